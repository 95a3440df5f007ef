// The datatype phase. Each component gets its own DatatypeControl so that a
// timeout, interrupt or memory limit struck deep inside range compilation or
// solving leaves the phase with its own code, not as a datatype error. A
// contradiction that depends on no branch is installed as a clash with empty
// levels: clash resolution then refutes the state, which is the answer
// ("inconsistent", or "entailed" for a query), not an internal error.
#include "datatype_tableau/phase.hpp"

#include "datatype_tableau/decisions.hpp"

#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "datatypes/semantic_solver/solver.hpp"

namespace tarnwick::datatype_tableau {

using common::fail;
using datatypes::DatatypeControl;
using datatypes::DatatypeError;
using datatypes::DatatypeResult;
using datatypes::DatatypeStatus;
using namespace datatypes::semantic_solver;

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// The comparison is made before adding, so the sum cannot wrap: kU64Max - 1 plus 5 gives kU64Max.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
// The zero test comes first because the overflow test divides by a.
uint64_t sat_mul(uint64_t a, uint64_t b) { return (a != 0 && b > kU64Max / a) ? kU64Max : a * b; }

// Compiles one component's ranges and decides it with the solver, each
// under its own step budget; the caller turns an error into the phase's
// error.
DatatypeResult<SemanticSolution> decide_component(const DatatypeRuntime& runtime,
                                                  const TableauDatatypeComponent& tableau_component,
                                                  DatatypeControl& control) {
    const datatypes::DatatypeLimits limits = datatypes::default_datatype_limits();
    SolverStepCounter compile_budget("max_semantic_compile_steps", control, datatypes::kMaxSemanticCompileSteps,
                                     kSolverPollStride);
    SolverStepCounter solver_budget("max_semantic_solver_steps", control, datatypes::kMaxSemanticSolverSteps,
                                    kSolverPollStride);
    // The solver's component is a separate copy because its compiled ranges are filled in below,
    // while the tableau's component stays const and is still needed by the caller for the memo key
    // and the clash rows.
    DatatypeComponent component;
    component.variables = tableau_component.variables;
    component.range_constraints = tableau_component.range_constraints;
    for (const ValueConstraint& c : tableau_component.value_constraints)
        component.value_constraints.push_back(ValueConstraint{c.levels, datatypes::clone_data_value(c.value), c.variable});
    component.equalities = tableau_component.equalities;
    component.inequalities = tableau_component.inequalities;
    component.count_constraints = tableau_component.count_constraints;

    // Malformed input is refused here, before any range is compiled for it.
    TW_TRY_STATUS(check_datatype_component_shape(component));
    TW_TRY_STATUS(control.poll());
    // The estimate covers variables, constraints and levels but no compiled ranges. One variable
    // with one range constraint of one level is 40 + 4 + 4 = 48 bytes, so 96 are reported here and
    // 240 before the solver's own compilation below.
    TW_TRY_STATUS(control.observe_memory(sat_mul(2, component_memory_estimate(component))));
    TW_TRY_ASSIGN(component.compiled_ranges,
                  compile_component_ranges(runtime, component.range_constraints, compile_budget, control,
                                           datatypes::kMaxCompiledRanges));
    TW_TRY_STATUS(control.poll());
    TW_TRY_STATUS(check_datatype_component_shape(component));
    TW_TRY_STATUS(control.poll());
    TW_TRY_STATUS(control.observe_memory(sat_mul(5, component_memory_estimate(component))));
    // This second compilation draws on the solver's budget, not on the compile budget, so its
    // steps leave fewer for the solving that follows.
    TW_TRY_ASSIGN(CompileOutcome compiled, compile_semantic_ranges(component, limits, solver_budget));
    SemanticSolution answer;
    // Compilation can already settle the component. It then yields a finished solution and the
    // solver is not run.
    if (auto* refuted = std::get_if<SemanticSolution>(&compiled)) {
        answer = std::move(*refuted);
    } else {
        TW_TRY_ASSIGN(answer, solve_semantic_datatypes(std::get<CompiledComponent>(compiled), limits, solver_budget));
    }
    // A last poll lets a stop that arrived during solving win over the answer.
    TW_TRY_STATUS(control.poll());
    return answer;
}

}  // namespace

DatatypeResult<std::map<uint32_t, datatypes::RangeDnf>> compile_component_ranges(
    const DatatypeRuntime& runtime, const std::vector<RangeConstraint>& range_constraints,
    SolverStepCounter& compile_budget, DatatypeControl& control, uint64_t max_compiled_ranges) {
    std::map<uint32_t, datatypes::RangeDnf> compiled;
    for (const RangeConstraint& constraint : range_constraints) {
        TW_TRY_STATUS(charge_solver_step(compile_budget));
        if (compiled.count(constraint.range_id)) continue;
        // The count includes the ID about to be added: with an allowance of 2, the third distinct
        // ID gives 3 and fails, while repeats have already been skipped above. The test stands
        // before the memo lookup, so remembered ranges count too and the outcome does not depend
        // on what the memo happens to hold.
        const uint64_t keys = compiled.size() + 1;
        if (keys > max_compiled_ranges)
            return fail(datatypes::datatype_resource_limit_error("max_compiled_ranges", keys, max_compiled_ranges));
        if (runtime.decisions) {
            // The memo hands out its own copy, so the result can be moved into the map without
            // touching the stored one.
            if (auto kept = runtime.decisions->compiled_range(constraint.range_id)) {
                compiled.emplace(constraint.range_id, std::move(*kept));
                continue;
            }
        }
        TW_TRY_ASSIGN(datatypes::RangeDnf dnf, compile_data_range_by_id(runtime, constraint.range_id, control));
        // The memo takes its copy before the next line moves the DNF away. A failed compilation
        // has returned by now, so errors are never remembered.
        if (runtime.decisions) runtime.decisions->remember_compiled_range(constraint.range_id, dnf);
        compiled.emplace(constraint.range_id, std::move(dnf));
    }
    return compiled;
}

uint64_t component_memory_estimate(const DatatypeComponent& component) {
    // Levels are summed over all five constraint kinds first and weighted once at the end, at 4
    // bytes each.
    uint64_t levels = 0;
    for (const auto& c : component.range_constraints) levels = sat_add(levels, c.levels.size());
    for (const auto& c : component.value_constraints) levels = sat_add(levels, c.levels.size());
    for (const auto& c : component.equalities) levels = sat_add(levels, c.levels.size());
    for (const auto& c : component.inequalities) levels = sat_add(levels, c.levels.size());
    for (const auto& c : component.count_constraints) levels = sat_add(levels, c.levels.size());
    // Two variables and one equality with three levels come to 8 + 32 + 12 = 52 bytes.
    uint64_t e = sat_mul(40, component.range_constraints.size());
    e = sat_add(e, sat_mul(4, component.variables.size()));
    e = sat_add(e, sat_mul(104, component.value_constraints.size()));
    e = sat_add(e, sat_mul(32, component.equalities.size()));
    e = sat_add(e, sat_mul(32, component.inequalities.size()));
    e = sat_add(e, sat_mul(40, component.count_constraints.size()));
    // From 2^62 levels on, multiplying by 4 would wrap, so the estimate saturates instead.
    e = sat_add(e, levels >= (uint64_t{1} << 62) ? kU64Max : 4 * levels);
    return e;
}

// Establishes what the rest of the phase relies on: at least one variable, strictly ascending
// variables, sizes within the limits, and constraints that name only the component's own
// variables. An empty component is an error, not a trivially satisfiable one.
DatatypeStatus check_datatype_component_shape(const DatatypeComponent& component) {
    const auto& variables = component.variables;
    if (variables.empty())
        return fail(datatypes::datatype_invalid_error("semantic datatype components require at least one variable"));
    if (variables.size() > datatypes::kMaxVariables)
        return fail(datatypes::datatype_resource_limit_error("max_variables", variables.size(), datatypes::kMaxVariables));
    // Comparing neighbours with >= rejects both disorder, as in {5, 2}, and duplicates, as in {3,
    // 3}. The binary search further down depends on this having passed.
    for (size_t i = 1; i < variables.size(); ++i)
        if (variables[i - 1] >= variables[i])
            return fail(datatypes::datatype_invalid_error("semantic datatype variables must be sorted and unique"));
    // The limit applies to the five kinds together, so many small lists can exceed it although no
    // single one does.
    uint64_t total = 0;
    for (uint64_t n : {component.range_constraints.size(), component.value_constraints.size(),
                       component.equalities.size(), component.inequalities.size(),
                       component.count_constraints.size()})
        total = sat_add(total, n);
    if (total > datatypes::kMaxConstraints)
        return fail(datatypes::datatype_resource_limit_error("max_constraints", total, datatypes::kMaxConstraints));
    auto known = [&variables](uint32_t v) { return std::binary_search(variables.begin(), variables.end(), v); };
    bool ok = true;
    for (const auto& c : component.range_constraints) ok = ok && known(c.variable);
    for (const auto& c : component.value_constraints) ok = ok && known(c.variable);
    for (const auto& c : component.count_constraints) ok = ok && known(c.variable);
    for (const auto& c : component.equalities) ok = ok && known(c.left) && known(c.right);
    for (const auto& c : component.inequalities) ok = ok && known(c.left) && known(c.right);
    if (!ok)
        return fail(datatypes::datatype_invalid_error(
            "semantic datatype constraint references a variable outside its component"));
    return {};
}

// Tries the cheapest proof that nothing needs deciding first: the journal since the last clean
// pass, then the fingerprint alone, then the collected components. Only what remains is decided.
// The memo in the engine state moves forward only when every component is known to be satisfiable.
lib::NativeResult<DatatypePhaseOutcome> run_datatype_phase(native_tableau::EngineState& state, const DatatypeRuntime* runtime,
                                                           lib::OperationControl& control) {
    try {
        TW_TRY_STATUS(control.poll_operation_control());
        // The entries are only drained, and their values are not used: what has changed is worked
        // out from the journal and the fingerprint below. This happens before the runtime test, so
        // the queue is emptied even when datatypes are disabled.
        for (;;) {
            TW_TRY_ASSIGN(std::optional<uint32_t> entry,
                          store::take_integer_queue_entry(state.tableau, store::IntegerQueue::datatype_components));
            if (!entry) break;
        }
        if (!runtime || !runtime->enabled) return DatatypePhaseOutcome{};
        // Nearly every call finds the state of the last clean pass: its
        // fingerprint alone tells so, without building the components.
        auto mark_current = [&state] {
            // Lineage and position together name the point in the journal up to which all
            // components are known to be satisfiable. Call this only once that is established;
            // marking after a clash would hide the contradiction from the next call.
            state.datatype_memo.journal_lineage = state.tableau.core.journal.lineage();
            state.datatype_memo.journal_position = state.tableau.core.journal.size();
        };
        // Decides the components in order; the first unsatisfiable one is
        // installed as the clash.
        auto decide_in_order = [&](const CollectedComponents& collected) -> lib::NativeResult<DatatypePhaseOutcome> {
            // Counts answers read from the memo as well as those freshly decided.
            uint64_t solved = 0;
            for (const TableauDatatypeComponent& component : collected.components) {
                TW_TRY_STATUS(control.poll_operation_control());
                std::optional<DatatypeDecision> answer;
                // The memo keeps unsatisfiable answers too, so a clash can come straight from it.
                // Participant rows are not part of its key, which is why the clash below takes
                // them from the component at hand.
                if (runtime->decisions) answer = runtime->decisions->decision(component);
                if (!answer) {
                    DatatypeControl datatype_control(control);
                    auto decided = decide_component(*runtime, component, datatype_control);
                    // The control's own error is tested first and wins even if a decision was
                    // returned; an empty error then stands in for the missing one.
                    if (datatype_control.first_error()) {
                        DatatypeError ignored = decided.ok() ? DatatypeError{} : std::move(decided).error();
                        return fail(datatype_control.finish_error(std::move(ignored)));
                    }
                    if (!decided.ok()) return fail(lib::native_error_from_datatype_error(std::move(decided).error()));
                    answer = DatatypeDecision{std::move(decided.value().dependency_levels), decided.value().satisfiable};
                    if (runtime->decisions) {
                        // Only finished decisions get this far, since every failure has returned
                        // above. An interrupted or malformed component therefore leaves nothing in
                        // the memo.
                        runtime->decisions->remember_decision(component, *answer);
                        // The memo grows only on this path, so its size is reported here and not
                        // after a hit.
                        TW_TRY_STATUS(control.observe_memory_and_poll(runtime->decisions->bytes()));
                    }
                }
                ++solved;
                if (answer->satisfiable) continue;
                // An answer without levels is a contradiction of the root: the
                // clash with empty levels refutes the whole tableau.
                TW_TRY_STATUS(store::install_clash(state.tableau, store::ClashKind::datatype_unsatisfiable,
                                                   answer->dependency_levels, component.participant_rows,
                                                   std::nullopt));
                // The count includes the clashing component: if the third of five is
                // unsatisfiable, the result is 3 and the last two are not looked at.
                return DatatypePhaseOutcome{solved, true, true};
            }
            return DatatypePhaseOutcome{solved, true, false};
        };
        // Set only after a first clean pass over the whole collection; until then there is no mark
        // to compare with.
        if (state.datatype_memo.present) {
            TW_TRY_ASSIGN(DatatypeChanges changes, datatype_changes_since(*runtime, state.tableau,
                                                                          state.datatype_memo.journal_lineage,
                                                                          state.datatype_memo.journal_position));
            const DatatypeStateSince since = changes.since;
            if (since == DatatypeStateSince::unchanged) {
                // Moving the mark to the journal's present end spares the next call from going
                // over the same entries again.
                mark_current();
                return DatatypePhaseOutcome{};
            }
            // Every component stood decided satisfiable at the mark, and one
            // that holds none of the nodes the journal names since has the
            // same constraints: only the components around those nodes can
            // have become unsatisfiable, and in the whole collection's order
            // the first of them is the first that has.
            if (since == DatatypeStateSince::changed && changes.nodes) {
                TW_TRY_ASSIGN(CollectedComponents around,
                              collect_datatype_components_around(*runtime, state.tableau, *changes.nodes));
                TW_TRY_ASSIGN(DatatypePhaseOutcome outcome, decide_in_order(around));
                // Returning without a new mark keeps the last clean one, so a later call examines
                // these changes again.
                if (outcome.clash) return outcome;
                // Only part of the state was collected, so the stored fingerprint still describes
                // an older state. Clearing the flag keeps both comparisons below from using it
                // until a full pass stores a new one.
                state.datatype_memo.fingerprint_current = false;
                mark_current();
                // Nodes without a datatype row change nothing to decide.
                return around.components.empty() ? DatatypePhaseOutcome{} : outcome;
            }
            // When the journal gives no answer, computing the fingerprint alone may still show
            // that the state is the one last found clean.
            if (since == DatatypeStateSince::unknown && state.datatype_memo.fingerprint_current) {
                TW_TRY_ASSIGN(DatatypeStateFingerprint fingerprint, datatype_state_fingerprint(*runtime, state.tableau));
                if (state.datatype_memo.fingerprint == fingerprint) {
                    mark_current();
                    return DatatypePhaseOutcome{};
                }
            }
        }
        // Reached without a clean mark, with changes but no node list, or when the fingerprint was
        // stale or different.
        TW_TRY_ASSIGN(CollectedComponents collected, collect_datatype_components(*runtime, state.tableau));
        // This serves the case of changes without a node list, where the fingerprint has not been
        // compared yet.
        if (state.datatype_memo.present && state.datatype_memo.fingerprint_current &&
            state.datatype_memo.fingerprint == collected.fingerprint) {
            mark_current();
            return DatatypePhaseOutcome{};
        }
        TW_TRY_ASSIGN(DatatypePhaseOutcome outcome, decide_in_order(collected));
        // A clash leaves the memo as it was. Storing this fingerprint would make the next call
        // take an unsatisfiable state for a clean one.
        if (outcome.clash) return outcome;
        state.datatype_memo.fingerprint = collected.fingerprint;
        state.datatype_memo.fingerprint_current = true;
        state.datatype_memo.present = true;
        mark_current();
        return outcome;
    } catch (const std::exception& thrown) {
        // Only allocation failures become an error value; any other exception passes on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("datatype phase"));
    }
}

}  // namespace tarnwick::datatype_tableau
