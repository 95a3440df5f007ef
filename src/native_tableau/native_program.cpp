// Instantiation of a clause program into an engine state, and the session
// engine record built around the permanent one.
//
// Instantiation builds everything into a local record and hands it over only
// when every step succeeded, so a failure (a bad program, an interrupt
// between two individuals) leaves nothing behind for the caller to undo.
#include "native_tableau/native_program.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "existentials/shared.hpp"
#include "native_tableau/datatype_phase.hpp"
#include "rules/automaton_readings.hpp"
#include "rules/engine/checkpoints.hpp"
#include "rules/engine/dispatch.hpp"
#include "rules/engine/single.hpp"
#include "rules/ground_atoms.hpp"
#include "rules/split_absorption.hpp"

namespace tarnwick::native_tableau {

// An engine state is assembled from the records of the rule layer throughout.
using namespace rules;
using common::fail;

namespace {

using lib::wire_invalid_error;

// Without a cancellation reference there is nothing to ask, so the answer is plain success and the
// loops that call this on every pass run uninterrupted.
NativeStatus poll(const lib::CancellationRef& cancellation) {
    if (!cancellation) return {};
    return lib::poll_cancellation(*cancellation);
}

// Gives the number of symbols in one domain; their IDs are then taken to be 0 up to that number
// minus one. An absent domain is an error, not a count of zero: a program without data values must
// still carry an empty domain for them.
NativeResult<uint32_t> domain_size(const ClauseProgram& program, SymbolDomainKind kind) {
    const SymbolDomain* domain = rules::find_symbol_domain(program, kind);
    if (!domain) return fail(wire_invalid_error("input program is missing a symbol domain"));
    // Checked before the narrowing cast, which would otherwise wrap: 4294967299 symbols would come
    // out as 3, and only three nodes would be created for them. A count of exactly 4294967295
    // still passes, with 4294967294 as its highest ID.
    if (domain->values.size() > std::numeric_limits<uint32_t>::max())
        return fail(wire_invalid_error("symbol domain exceeds u32 identifiers"));
    return static_cast<uint32_t>(domain->values.size());
}

// A linear scan that stops at the first match and is false for an empty list.
// `resolve_existential_role_sentinels` uses it to learn whether a program has at-least predicates
// of one kind.
bool has_predicate_kind(const std::vector<CheckedPredicate>& predicates, PredicateKind kind) {
    return std::any_of(predicates.begin(), predicates.end(),
                       [kind](const CheckedPredicate& p) { return p.kind == kind; });
}

// Builds every part of an engine state into `out`: role runtimes, the
// tableau with its individual and data-value nodes, the datatype runtime,
// the existential index, the blocking plan, the rule engine, then the
// program's facts and ground disjunctions.
NativeStatus instantiate_into(EngineState& out, const ClauseProgram& program,
                              const std::vector<uint32_t>& named_individuals,
                              const lib::CancellationRef& cancellation, const InstantiationSettings& settings,
                              const CheckedProgramBase* base, const KnownPlans* plans,
                              std::optional<CheckedRuleProgram>& prechecked) {
    out.settings = settings;
    out.expressivity = program.expressivity;
    {
        // The control wraps the cancellation reference for the role builder alone and ends with
        // this block. Errors of the role layer have their own type and are translated before they
        // leave.
        lib::CancellationControl control(cancellation);
        auto runtimes = roles::build_role_runtimes(program.role_model, roles::RoleRuntimeLimits{}, control);
        if (!runtimes.ok()) return fail(lib::native_error_from_role_error(std::move(runtimes).error()));
        out.role_runtimes = std::move(runtimes).value();
    }
    out.tableau = store::new_tableau_state();
    // A sorted copy answers membership by bisection; a tree of a node per
    // individual cost more than creating the individuals' tableau nodes.
    std::vector<uint32_t> named(named_individuals.begin(), named_individuals.end());
    // The bisection in the node loop needs this order. Callers may pass the list unsorted or with
    // repeats; a repeat changes no answer.
    std::sort(named.begin(), named.end());

    // Both counts are read before any node exists, so a program that lacks either domain fails
    // before the tableau has grown.
    TW_TRY_ASSIGN(uint32_t individual_count, domain_size(program, SymbolDomainKind::individual));
    TW_TRY_ASSIGN(uint32_t data_value_count, domain_size(program, SymbolDomainKind::data_value));
    // The individual map as a table by ID, which grounding the facts reads
    // (the data-value nodes are that table for data identities already).
    std::vector<store::NodeHandle> individual_nodes;
    try {
        // With the whole capacity taken here, the later `push_back` calls never reallocate. An
        // allocation failure is turned into an error result; any other exception passes on
        // unchanged.
        individual_nodes.reserve(individual_count);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("individual node table"));
    }
    // Every individual of the domain gets a root node, not just the named ones; whether it is
    // named is only a flag on the node. IDs are visited in ascending order without gaps, so the
    // node of individual 5 is the sixth one created.
    for (uint32_t id = 0; id < individual_count; ++id) {
        TW_TRY_STATUS(poll(cancellation));
        TW_TRY_ASSIGN(store::NodeHandle node,
                      store::create_tableau_node(out.tableau, store::NodeKind::root, std::nullopt,
                                                 std::binary_search(named.begin(), named.end(), id), id,
                                                 std::nullopt, std::nullopt));
        // IDs ascend, so each entry goes at the end of the map.
        out.source_individual_nodes.emplace_hint(out.source_individual_nodes.end(), id, node);
        // Must stay in step with the loop: the table is read by position, so entry `id` has to be
        // the node of individual `id`. Skipping an individual would shift all later ones.
        individual_nodes.push_back(node);
    }
    try {
        out.data_value_nodes.reserve(data_value_count);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::native_invariant_error("datatype source-node allocation failed"));
    }
    // Data values follow the individuals and get concrete nodes that carry neither an individual
    // ID nor the named flag. Each node is recorded twice, in a map by ID and in a vector whose
    // position is the ID, and the two must agree.
    for (uint32_t id = 0; id < data_value_count; ++id) {
        TW_TRY_STATUS(poll(cancellation));
        TW_TRY_ASSIGN(store::NodeHandle node,
                      store::create_tableau_node(out.tableau, store::NodeKind::concrete, std::nullopt, false,
                                                 std::nullopt, std::nullopt, std::nullopt));
        out.data_identity_nodes.emplace_hint(out.data_identity_nodes.end(), id, node);
        out.data_value_nodes.push_back(node);
    }
    // Needs the finished `data_value_nodes`, so it cannot move above the loop that fills them.
    TW_TRY_ASSIGN(out.datatype_runtime, native_tableau::build_datatype_runtime(program, out.data_value_nodes, cancellation));

    CheckedRuleProgram checked;
    // A check made earlier is moved out and the caller's optional emptied, so it serves one
    // instantiation only, even if a later step here fails. In that case `base` is not consulted.
    if (prechecked) {
        checked = std::move(*prechecked);
        prechecked.reset();
    } else {
        // With a base the check runs against it; without one the program is checked on its own.
        TW_TRY_ASSIGN(checked, base ? check_clause_program(program, *base) : check_clause_program(program));
    }
    // The facts returned here cannot be asserted yet, since the rule engine does not exist. They
    // are kept until the program's own facts are in.
    TW_TRY_ASSIGN(const std::vector<GroundAtom> reading_facts,
                  rules::read_edges_through_automata(checked, program.role_model, program.positive_facts,
                                                     program.negative_facts));
    // Collected before absorption and the existential index, which both read this set.
    TW_TRY_ASSIGN(out.named_concept_predicates, collect_named_concept_predicates(program));
    // Without backjumping a clash goes back to the latest branch whatever it
    // rests on, so a split made later, as a narrowed split is, would be
    // tried again under every choice made before it: narrow only with it.
    if (settings.disjunction_learning)
        TW_TRY_STATUS(rules::absorb_universal_splits(checked, out.named_concept_predicates));
    // Reads `checked.predicates`, as do the blocking plan and the witness test below, so all of
    // them have to come before `checked` is moved into the rule engine.
    TW_TRY_ASSIGN(existentials::ExistentialRoleBounds bounds,
                  resolve_existential_role_sentinels(program.role_model, checked.predicates));
    {
        auto index = existentials::build_existential_expansion_index(program.predicates, bounds,
                                                                     out.named_concept_predicates);
        if (!index.ok()) return fail(lib::native_error_from_expansion_error(std::move(index).error()));
        // Takes over the index just built and joins it with the search limits; the last argument
        // is true only under the individual-reuse strategy. A refusal of the limits is translated
        // like a failure to build the index.
        auto limited = existentials::make_expansion_limits(
            std::move(index).value(), existentials::ExpansionLimits{.max_distinct_search_steps = 10'000'000,
                                                                      .distinct_search_poll_stride = 256,
                                                                      .max_witnesses_per_obligation = 1'000'000},
            settings.existentials == ExistentialStrategy::individual_reuse);
        if (!limited.ok()) return fail(lib::native_error_from_expansion_error(std::move(limited).error()));
        out.existential_index = std::move(limited).value();
        // Set last because the test takes the index itself as input, complete with its limits.
        out.existential_index.shared_witnesses =
            existentials::shared_witnesses_exact(program, checked, out.existential_index);
    }
    const blocking::BlockingMode mode = settings.blocking;
    TW_TRY_ASSIGN(out.blocking_plan, blocking::build_blocking_plan(program, checked.predicates, mode));
    // The state is derived from the plan stored in the line above, so the two have to be built in
    // this order.
    TW_TRY_ASSIGN(out.blocking_state, blocking::build_blocking_state(out.blocking_plan));

    PlanCompileWork plan_work;
    // The checked program is given away here and must not be read afterwards. The engine also
    // receives both identity maps, which is why all source nodes are created first.
    TW_TRY_ASSIGN(out.engine, engine::build_rule_engine(std::move(checked), out.source_individual_nodes,
                                                        out.data_identity_nodes, RuleLimits{},
                                                        settings.disjunction_learning, plan_work, plans));
    // Comes before the first assertion: the facts and disjunctions below go through this engine
    // into this tableau.
    TW_TRY_STATUS(engine::initialize_rule_engine(out.engine, out.tableau, cancellation));

    // Positive facts are all asserted before the negative ones, and both tables take the same
    // path.
    for (const GroundAtomTable* facts : {&program.positive_facts, &program.negative_facts}) {
        // Each fact is grounded one step ahead of its assertion, and the index
        // slots its row will probe start loading then: the tables outgrow the
        // caches, so the misses of the next fact overlap the work on this
        // one. Grounding changes nothing, and a fact that fails to ground
        // reports its error only in its turn.
        const size_t count = facts->size();
        GroundAtom next_fact;
        std::optional<NativeResult<GroundedAtom>> next;
        // Fills `next_fact` and `next` together and overwrites whatever they held, so the loop
        // must have moved the current pair out first. `i` must be below `count`. A failed
        // grounding is kept in `next` and only the prefetch is skipped.
        auto ground_ahead = [&](size_t i) {
            next_fact = (*facts)[i].decode();
            next.emplace(ground_rule_atom(next_fact, individual_nodes, out.data_value_nodes));
            if (next->ok()) store::prefetch_fact(out.tableau, next->value().predicate_id, next->value().nodes);
        };
        // For an empty table `next` stays unset, which is harmless because the loop that
        // dereferences it does not run.
        if (count != 0) ground_ahead(0);
        for (size_t i = 0; i < count; ++i) {
            TW_TRY_STATUS(poll(cancellation));
            // Takes the pair grounded one step earlier before `ground_ahead` replaces it. With
            // three facts, fact 0 is grounded before the loop; pass 0 grounds 1 and asserts 0,
            // pass 1 grounds 2 and asserts 1, and pass 2 only asserts 2.
            const GroundAtom fact = std::move(next_fact);
            NativeResult<GroundedAtom> current = std::move(*next);
            if (i + 1 < count) ground_ahead(i + 1);
            // Looked at after the next fact has been grounded, but returned before that fact's
            // result is read: if facts 4 and 5 both fail, the error of fact 4 is the one reported.
            if (!current.ok()) return fail(std::move(current).error());
            GroundedAtom grounded = std::move(current).value();
            // The span points into `fact`, so that local has to outlive the assertion. Pointing
            // into `next_fact` would not do, as it already holds the following fact.
            const std::span<const uint32_t> provenance(fact.provenance_ids.data(), fact.provenance_ids.size());
            TW_TRY_STATUS(engine::assert_ground_atom(
                out.engine, out.tableau, engine::GroundRuleAtom{grounded.predicate_id, std::move(grounded.nodes)}, {},
                true, provenance));
        }
    }
    // These are grounded directly before their assertion, without the step ahead, so an error
    // surfaces at once.
    for (const GroundAtom& fact : reading_facts) {
        TW_TRY_STATUS(poll(cancellation));
        TW_TRY_ASSIGN(GroundedAtom grounded, ground_rule_atom(fact, individual_nodes, out.data_value_nodes));
        const std::span<const uint32_t> provenance(fact.provenance_ids.data(), fact.provenance_ids.size());
        TW_TRY_STATUS(engine::assert_ground_atom(
            out.engine, out.tableau, engine::GroundRuleAtom{grounded.predicate_id, std::move(grounded.nodes)}, {},
            true, provenance));
    }
    // Dispatched once all facts are in the tableau.
    for (const GroundDisjunctionIR& disjunction : program.ground_disjunctions) {
        TW_TRY_STATUS(poll(cancellation));
        std::vector<engine::GroundRuleAtom> atoms;
        atoms.reserve(disjunction.disjuncts.size());
        // Every disjunct is grounded before anything is dispatched, so one that fails leaves no
        // part of its disjunction in the engine. A disjunction without disjuncts is still
        // dispatched, with an empty list of heads.
        for (const GroundAtom& disjunct : disjunction.disjuncts) {
            TW_TRY_ASSIGN(GroundedAtom grounded,
                          ground_rule_atom(disjunct, individual_nodes, out.data_value_nodes));
            atoms.push_back(engine::GroundRuleAtom{grounded.predicate_id, std::move(grounded.nodes)});
        }
        const std::vector<uint32_t> provenance(disjunction.provenance_ids.begin(), disjunction.provenance_ids.end());
        TW_TRY_STATUS(engine::dispatch_rule_heads(out.engine, out.tableau, std::move(atoms), {}, provenance, {}));
    }
    // Checks the tableau with all facts and disjunctions in it; a violation makes the whole
    // instantiation fail, so the caller gets no state.
    TW_TRY_STATUS(store::check_tableau_state_invariants(out.tableau));
    out.nominal_manager = nominals::new_nominal_manager();
    return {};
}

}  // namespace

// Has three outcomes: an error, an empty optional when learning is off or absorption changed
// nothing, and otherwise the full table of clauses after absorption. It works on its own checked
// copy and leaves `program` untouched.
NativeResult<std::optional<rules::ClauseTable>> absorbed_clause_table(const ClauseProgram& program,
                                                                     bool disjunction_learning) {
    if (!disjunction_learning) return std::optional<rules::ClauseTable>();
    TW_TRY_ASSIGN(CheckedRuleProgram checked, check_clause_program(program));
    TW_TRY_ASSIGN(const std::set<uint32_t> named, collect_named_concept_predicates(program));
    TW_TRY_ASSIGN(const bool rewritten, rules::absorb_universal_splits(checked, named));
    if (!rewritten) return std::optional<rules::ClauseTable>();
    try {
        std::vector<rules::DLClause> clauses;
        clauses.reserve(checked.clauses.size());
        // Each clause is emptied field by field into its new form, which is fine only because
        // `checked` is local and not read again. Order and clause IDs are kept.
        for (CheckedClause& c : checked.clauses)
            clauses.push_back(rules::DLClause{c.clause_id, std::move(c.body), std::move(c.head), std::move(c.join_order),
                                              std::move(c.provenance_ids)});
        return std::optional<rules::ClauseTable>(rules::ClauseTable(clauses));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("clause table"));
    }
}

// Returns predicate IDs, not class-expression IDs, of the concept predicates whose class
// expression is not marked generated. If predicate 7 refers to expression 2 and that one is not
// generated, the set gets 7.
NativeResult<std::set<uint32_t>> collect_named_concept_predicates(const ClauseProgram& program) {
    const SymbolDomain* domain = rules::find_symbol_domain(program, SymbolDomainKind::class_expression);
    if (!domain) return fail(wire_invalid_error("class-expression symbol domain is absent"));
    std::set<uint32_t> out;
    for (const Predicate& predicate : program.predicates) {
        if (predicate.kind != PredicateKind::concept_) continue;
        if (!predicate.symbol_id) return fail(wire_invalid_error("concept predicate has no class-expression ID"));
        // Has to precede the lookup below: with five expressions, IDs 0 to 4 pass and 5 is refused
        // instead of being read past the end.
        if (*predicate.symbol_id >= domain->values.size())
            return fail(wire_invalid_error("concept predicate class-expression ID is dangling"));
        if (!domain->values[*predicate.symbol_id].generated) out.insert(predicate.predicate_id);
    }
    return out;
}

// Makes sure the top and bottom role of each pair have different IDs. Pairs that already differ
// pass through unchanged; a shared ID is an error if the program has at-least predicates of that
// kind, and otherwise the bottom gets a substitute.
NativeResult<existentials::ExistentialRoleBounds> resolve_existential_role_sentinels(
    const RoleModelIR& role_model, const std::vector<CheckedPredicate>& predicates) {
    existentials::ExistentialRoleBounds out{role_model.top_object_role_id, role_model.bottom_object_role_id,
                                            role_model.top_data_property_id, role_model.bottom_data_property_id};
    // Gives a neighbouring ID: 0 becomes 1, while 4294967295 becomes 4294967294 because adding one
    // would wrap to 0. The result surely differs from `top` but may equal another role's ID, so it
    // is used only when no at-least predicate of that kind exists.
    auto separate = [](uint32_t top) { return top == std::numeric_limits<uint32_t>::max() ? top - 1 : top + 1; };
    if (out.top_object_role == out.bottom_object_role) {
        if (has_predicate_kind(predicates, PredicateKind::at_least_object))
            return fail(wire_invalid_error("object existential program aliases top and bottom roles"));
        out.bottom_object_role = separate(out.top_object_role);
    }
    // Decided independently of the object pair: only at-least data predicates count here.
    if (out.top_data_role == out.bottom_data_role) {
        if (has_predicate_kind(predicates, PredicateKind::at_least_data))
            return fail(wire_invalid_error("data existential program aliases top and bottom properties"));
        out.bottom_data_role = separate(out.top_data_role);
    }
    return out;
}

namespace {

// Instantiation with the program's check made earlier (`prechecked`, taken
// when present) or made here.
NativeResult<std::unique_ptr<EngineState>> instantiate_checked_program(const ClauseProgram& program,
                                                                       const std::vector<uint32_t>& named_individuals,
                                                                       const lib::CancellationRef& cancellation,
                                                                       const InstantiationSettings& settings,
                                                                       const CheckedProgramBase* base,
                                                                       const KnownPlans* plans,
                                                                       std::optional<CheckedRuleProgram>& prechecked) {
    // Polled before the allocation, so a request cancelled beforehand costs nothing.
    TW_TRY_STATUS(poll(cancellation));
    std::unique_ptr<EngineState> out;
    try {
        out = std::make_unique<EngineState>();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::native_invariant_error("engine state allocation failed"));
    }
    // Fills the state in place. On an error the macro returns early and `out` frees the half-built
    // state.
    TW_TRY_STATUS(instantiate_into(*out, program, named_individuals, cancellation, settings, base, plans, prechecked));
    return out;
}

}  // namespace

// Returns the memory of the active state. Outside an operation the tableau's share is remembered
// between calls, which is why the engine is taken by non-const reference.
NativeResult<uint64_t> estimate_active_memory(NativeProgram& engine) {
    if (!engine.permanent) return fail(lib::native_invariant_error("native program has no engine state"));
    const EngineState& state = engine.active();
    // During an operation the whole estimate is made afresh, and the memo of the permanent tableau
    // is neither read nor replaced.
    if (engine.operation) return engine::estimate_tableau_memory(state.tableau, state.engine);
    const store::TableauState& tableau = state.tableau;
    // Four sizes stand in for the tableau's content; the final 0 is the byte count, filled in
    // after estimating. Any new way of growing the permanent tableau has to move at least one of
    // the four, or the remembered bytes stay in use.
    const NativeProgram::TableauEstimate marks{tableau.trail_length, tableau.core.nodes.nodes.size(),
                                               tableau.core.facts.rows.size(), tableau.branches.size(), 0};
    auto& memo = engine.permanent_tableau_estimate;
    // One differing mark is enough: if the trail went from 120 to 125 and the rest stayed equal,
    // the tableau is estimated again.
    if (!memo || memo->trail != marks.trail || memo->nodes != marks.nodes || memo->rows != marks.rows ||
        memo->branches != marks.branches) {
        // Dropped before the estimate, which can fail; the next call then starts without a memo.
        memo.reset();
        TW_TRY_ASSIGN(uint64_t bytes, engine::estimate_tableau_part(tableau));
        memo = marks;
        memo->bytes = bytes;
    }
    // The rule engine's share is added on every call, since the marks cover only the tableau.
    return engine::estimate_with_rule_engine(memo->bytes, state.engine);
}

// The form without a base or known plans: the program is checked on its own and the engine builder
// receives a null plan pointer.
NativeResult<std::unique_ptr<EngineState>> instantiate_native_program(const ClauseProgram& program,
                                                                      const std::vector<uint32_t>& named_individuals,
                                                                      const lib::CancellationRef& cancellation,
                                                                      const InstantiationSettings& settings) {
    return instantiate_native_program(program, named_individuals, cancellation, settings, nullptr, nullptr);
}

NativeResult<std::unique_ptr<EngineState>> instantiate_native_program(const ClauseProgram& program,
                                                                      const std::vector<uint32_t>& named_individuals,
                                                                      const lib::CancellationRef& cancellation,
                                                                      const InstantiationSettings& settings,
                                                                      const CheckedProgramBase* base,
                                                                      const KnownPlans* plans) {
    // Left empty on purpose, so that the check is made during instantiation, against `base` if
    // there is one.
    std::optional<CheckedRuleProgram> unchecked;
    return instantiate_checked_program(program, named_individuals, cancellation, settings, base, plans, unchecked);
}

// Takes its program, names and optional check by value and moves them on; the record is assembled
// only after the permanent state has been built.
NativeResult<NativeProgram> build_native_program(std::shared_ptr<const ClauseProgram> program,
                                                 std::vector<uint32_t> named_individuals,
                                                 const Digest& permanent_program_digest,
                                                 const lib::CancellationRef& cancellation,
                                                 const InstantiationSettings& settings,
                                                 std::optional<CheckedRuleProgram> checked) {
    // Must come first, as the program is dereferenced for instantiation below.
    if (!program) return fail(wire_invalid_error("native program requires a clause program"));
    // `std::unique` drops only adjacent repeats, hence the sort before it: {7, 2, 7} becomes {2,
    // 7}. The record keeps this ascending list, the order `read_tableau_model` requires of its
    // named individuals.
    std::sort(named_individuals.begin(), named_individuals.end());
    named_individuals.erase(std::unique(named_individuals.begin(), named_individuals.end()), named_individuals.end());
    // Uses both `program` and `named_individuals`, so it has to run before they are moved into the
    // record.
    TW_TRY_ASSIGN(std::unique_ptr<EngineState> permanent,
                  instantiate_checked_program(*program, named_individuals, cancellation, settings, nullptr, nullptr,
                                              checked));
    NativeProgram out;
    out.settings = settings;
    out.program = std::move(program);
    out.named_individuals = std::move(named_individuals);
    out.permanent_program_digest = permanent_program_digest;
    out.permanent = std::move(permanent);
    out.construction_cancellation = cancellation;
    return out;
}

}  // namespace tarnwick::native_tableau
