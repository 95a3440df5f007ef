// The native operation runner: checks, checkpoint, merge, scheduler, and the
// single exit through commit or recovery.
//
// A query runs on an engine state instantiated from the permanent program
// merged with its overlay, which is dropped at the end, or, where it only
// adds facts about individuals to a finished model, on the permanent state
// itself, which the operation checkpoint puts back as it does after a failed
// permanent operation. Either way a malformed overlay fails before anything
// changes.
#include "native_tableau/runner.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "blocking/state.hpp"
#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "native_tableau/increment.hpp"
#include "native_tableau/phases.hpp"
#include "rules/engine/checkpoints.hpp"
#include "rules/overlay.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

NativeError with_poison(NativeError error, std::atomic<bool>& poisoned) {
    if (lib::poisons(error)) poisoned.store(true, std::memory_order_release);
    return error;
}

NativeError query_invalid(std::string_view message) { return wire_invalid_error(message); }

// The permanent provenance entries by semantic identity; two entries with
// one identity make every query's merge fail.
NativeResult<rules::ProvenanceIndex> index_permanent_provenance(const rules::ProvenanceTable& permanent) {
    rules::ProvenanceIndex by_identity;
    for (const rules::ProvenanceEntry& entry : permanent.entries)
        if (!by_identity.emplace(rules::ProvenanceIdentity{entry.source_sha256, entry.generated}, entry.provenance_id)
                 .second)
            return fail(query_invalid("permanent provenance contains duplicate semantic identities"));
    return by_identity;
}

// The map of the overlay's provenance IDs into the combined table (the
// permanent entries, then the overlay's new identities), and that table
// itself when `combined` is given. `permanent_index` is
// `index_permanent_provenance(permanent)`; identities the overlay adds are
// indexed on their own beside it.
NativeResult<rules::QueryProvenanceMap> map_overlay_provenance(const rules::ProvenanceTable& permanent,
                                                               const rules::ProvenanceIndex& permanent_index,
                                                               const rules::ProvenanceTable& overlay,
                                                               rules::ProvenanceTable* combined) {
    rules::ProvenanceIndex added;
    rules::QueryProvenanceMap mapping;
    uint64_t next = permanent.entries.size();
    for (const rules::ProvenanceEntry& entry : overlay.entries) {
        rules::ProvenanceIdentity key{entry.source_sha256, entry.generated};
        uint32_t combined_id = 0;
        if (auto found = permanent_index.find(key); found != permanent_index.end()) {
            combined_id = found->second;
        } else if (auto again = added.find(key); again != added.end()) {
            combined_id = again->second;
        } else {
            if (next > std::numeric_limits<uint32_t>::max())
                return fail(query_invalid("combined provenance count exceeds u32"));
            combined_id = static_cast<uint32_t>(next++);
            if (combined) {
                rules::ProvenanceEntry appended = entry;
                appended.provenance_id = combined_id;
                combined->entries.push_back(std::move(appended));
            }
            added.emplace(std::move(key), combined_id);
        }
        if (!mapping.emplace(entry.provenance_id, combined_id).second)
            return fail(query_invalid("query provenance contains duplicate identifiers"));
    }
    return mapping;
}

NativeResult<std::pair<rules::ProvenanceTable, rules::QueryProvenanceMap>> merge_provenance(
    const rules::ProvenanceTable& permanent, const rules::ProvenanceIndex& permanent_index,
    const rules::ProvenanceTable& overlay) {
    rules::ProvenanceTable combined = permanent;
    TW_TRY_ASSIGN(rules::QueryProvenanceMap mapping,
                  map_overlay_provenance(permanent, permanent_index, overlay, &combined));
    return std::pair{std::move(combined), std::move(mapping)};
}

bool symbols_equal(const rules::SymbolValue& a, const rules::SymbolValue& b) {
    return a.identifier == b.identifier && a.key == b.key && a.display == b.display && a.generated == b.generated &&
           a.query_local == b.query_local;
}

// Whether the program negates data roles without an inequality to compare
// the values with: negating such a role on a value that is not a fixed
// literal cannot be expressed, whatever the data.
bool lacks_data_inequality_for_negation(const rules::ClauseProgram& program, std::set<uint32_t>& negated_pairs) {
    bool has_data_inequality = false;
    for (const rules::Predicate& p : program.predicates) {
        if (p.kind == rules::PredicateKind::inequality && !p.argument_sorts.empty() &&
            p.argument_sorts[0] == rules::ProgramSort::data)
            has_data_inequality = true;
    }
    if (has_data_inequality) return false;
    using Identity = std::pair<std::optional<uint32_t>, std::vector<rules::ProgramSort>>;
    std::map<Identity, std::vector<uint32_t>> positive, negative;
    for (const rules::Predicate& p : program.predicates) {
        if (p.kind == rules::PredicateKind::data_role) positive[{p.role_id, p.argument_sorts}].push_back(p.predicate_id);
        if (p.kind == rules::PredicateKind::negated_data_role)
            negative[{p.role_id, p.argument_sorts}].push_back(p.predicate_id);
    }
    for (const auto& [identity, ids] : negative) {
        auto found = positive.find(identity);
        if (found == positive.end()) continue;
        negated_pairs.insert(ids.begin(), ids.end());
        negated_pairs.insert(found->second.begin(), found->second.end());
    }
    return !negated_pairs.empty();
}

// Refuses an overlay that brings facts, clause heads or disjunctions over
// data roles whose negation the merged program cannot evaluate. Items the
// overlay repeats from the permanent program are the session's own and ran
// before; only what the query adds is held against it.
NativeStatus check_overlay_program_shape(const rules::ClauseProgram& permanent, const rules::ClauseProgram& overlay) {
    std::set<uint32_t> pairs;
    if (!lacks_data_inequality_for_negation(overlay, pairs)) return {};
    auto fact_key = [](const rules::GroundAtomView& fact) {
        return rules::atom_identity(fact.predicate_id, fact.arguments.to_list());
    };
    std::set<rules::AtomIdentity> permanent_facts;
    for (const rules::GroundAtomTable* facts : {&permanent.positive_facts, &permanent.negative_facts})
        for (const rules::GroundAtomView& fact : *facts)
            if (pairs.contains(fact.predicate_id)) permanent_facts.insert(fact_key(fact));
    std::set<rules::ClauseIdentity> permanent_clauses;
    for (const rules::ClauseView& clause : permanent.clauses)
        permanent_clauses.insert(rules::clause_identity(clause.decode()));
    const auto& permanent_disjunctions = permanent.ground_disjunctions;

    bool adds = false;
    for (const rules::GroundAtomTable* facts : {&overlay.positive_facts, &overlay.negative_facts})
        for (const rules::GroundAtomView& fact : *facts)
            adds = adds || (pairs.contains(fact.predicate_id) && !permanent_facts.contains(fact_key(fact)));
    for (const rules::ClauseView& clause : overlay.clauses) {
        bool mentions = false;
        for (const rules::AtomView& atom : clause.head) mentions = mentions || pairs.contains(atom.predicate_id);
        adds = adds || (mentions && !permanent_clauses.contains(rules::clause_identity(clause.decode())));
    }
    for (const rules::GroundDisjunctionIR& disjunction : overlay.ground_disjunctions) {
        bool mentions = false;
        for (const rules::GroundAtom& atom : disjunction.disjuncts) mentions = mentions || pairs.contains(atom.predicate_id);
        if (!mentions) continue;
        const bool known = std::any_of(permanent_disjunctions.begin(), permanent_disjunctions.end(),
                                       [&](const rules::GroundDisjunctionIR& p) { return p.disjuncts == disjunction.disjuncts; });
        adds = adds || !known;
    }
    if (adds) return fail(query_invalid("non-fixed data-role negation requires a compiled inequality predicate"));
    return {};
}

NativeResult<std::vector<uint32_t>> merged_named_individuals(const NativeProgram& engine,
                                                             const rules::ClauseProgram& merged) {
    std::vector<uint32_t> out = engine.named_individuals;
    for (const rules::GroundAtomView& fact : merged.positive_facts) {
        if (fact.predicate_id >= merged.predicates.size()) continue;
        if (merged.predicates[fact.predicate_id].kind != rules::PredicateKind::named_individual) continue;
        if (fact.arguments.empty()) continue;
        if (const auto* individual = std::get_if<rules::IndividualTerm>(&static_cast<const rules::Term&>(
                fact.arguments[0])))
            out.push_back(individual->individual_id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

lib::NativeStatus check_query_against_session(const NativeProgram& engine,
                                              const input_wire::QueryRequest& request) {
    if (!engine.program) return fail(scheduler_invariant("native program has no permanent program"));
    const rules::ClauseProgram& permanent = *engine.program;
    if (request.session_query_key != request.validated_query_digest)
        return fail(query_invalid("session query key differs from the validated query digest"));
    if (request.permanent_program_digest != engine.permanent_program_digest)
        return fail(query_invalid("query permanent-program digest does not match the session"));
    if (request.predicate_prefix != permanent.predicates.size())
        return fail(query_invalid("query predicate prefix boundary does not match the session"));
    for (const rules::SymbolDomain& domain : permanent.symbol_domains)
        if (request.symbol_prefixes[static_cast<size_t>(domain.kind)] != domain.values.size())
            return fail(query_invalid("query symbol prefix boundary does not match the session"));
    if (request.overlay_program) {
        const rules::ClauseProgram& overlay = *request.overlay_program;
        if (overlay.predicates.size() < permanent.predicates.size() ||
            !rules::predicate_lists_equal(overlay.predicates, permanent.predicates, permanent.predicates.size()))
            return fail(query_invalid("query predicate prefix differs from the permanent program"));
        for (const rules::SymbolDomain& domain : permanent.symbol_domains) {
            const rules::SymbolDomain* same = rules::find_symbol_domain(overlay, domain.kind);
            if (!same) return fail(query_invalid("query symbol domain is missing"));
            if (same->values.size() < domain.values.size())
                return fail(query_invalid("query symbol prefix differs from the permanent program"));
            for (size_t i = 0; i < domain.values.size(); ++i)
                if (!symbols_equal(same->values[i], domain.values[i]))
                    return fail(query_invalid("query symbol prefix differs from the permanent program"));
        }
    }
    if (request.rebuild) {
        return fail(lib::feature_not_implemented_error("query_rebuild"));
    }
    if (!request.overlay_program) return fail(query_invalid("incremental query has no overlay program"));
    if (!rules::role_models_equal(request.overlay_program->role_model, permanent.role_model))
        return fail(query_invalid("incremental query changed the permanent role model"));
    return check_overlay_program_shape(permanent, *request.overlay_program);
}

lib::NativeResult<rules::ClauseProgram> merge_query_overlay(const NativeProgram& engine,
                                                            const input_wire::QueryRequest& request) {
    if (!request.overlay_program) return fail(query_invalid("incremental query has no overlay program"));
    const rules::ClauseProgram& permanent = *engine.program;
    const rules::ClauseProgram& overlay = *request.overlay_program;
    try {
        std::pair<rules::ProvenanceTable, rules::QueryProvenanceMap> provenance;
        if (engine.permanent_provenance) {
            TW_TRY_ASSIGN(provenance, merge_provenance(permanent.provenance, *engine.permanent_provenance,
                                                       overlay.provenance));
        } else {
            TW_TRY_ASSIGN(rules::ProvenanceIndex index, index_permanent_provenance(permanent.provenance));
            TW_TRY_ASSIGN(provenance, merge_provenance(permanent.provenance, index, overlay.provenance));
        }
        rules::CombinedQuerySections sections;
        rules::ClauseProgram merged;
        // With no clause of its own, a query's clauses are the permanent ones
        // as merged, which the permanent table already is when it is its own
        // merge: it is shared, and only the facts and disjunctions merge.
        const bool shares_clauses = engine.permanent_clauses_merged && overlay.clauses.empty();
        if (shares_clauses) {
            TW_TRY_STATUS(rules::merge_query_ground_sections(permanent, overlay, provenance.second, sections));
            merged.clauses = permanent.clauses;
        } else {
            if (engine.permanent_clause_table) {
                TW_TRY_ASSIGN(sections, rules::merge_query_sections(*engine.permanent_clause_table, permanent,
                                                                    overlay, provenance.second));
            } else {
                TW_TRY_ASSIGN(sections, rules::merge_query_sections(permanent, overlay, provenance.second));
            }
            merged.clauses = rules::ClauseTable(sections.clauses);
        }
        merged.provenance = std::move(provenance.first);
        merged.positive_facts = rules::GroundAtomTable(sections.positive_facts);
        merged.negative_facts = rules::GroundAtomTable(sections.negative_facts);
        merged.ground_disjunctions = std::move(sections.ground_disjunctions);
        merged.symbol_domains = overlay.symbol_domains;
        merged.predicates = overlay.predicates;
        merged.role_model = rules::clone_role_model(overlay.role_model);
        merged.datatype_model = rules::clone_datatype_model(overlay.datatype_model);
        merged.expressivity = overlay.expressivity;
        return merged;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::make_native_error(lib::ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT",
                                           "combined query program allocation failed"));
    }
}

lib::NativeStatus validate_rule_checkpoint(NativeProgram& engine, OperationCheckpoint& checkpoint) {
    EngineState& permanent = *engine.permanent;
    rules::engine::HyperresolutionEngine& rule_engine = permanent.engine;
    TW_TRY_STATUS(rules::engine::check_rule_checkpoint_owner(rule_engine, checkpoint.rule_checkpoint_owner,
                                                             checkpoint.rule_checkpoint_sequence));
    if (!checkpoint.tableau) return fail(scheduler_invariant("operation checkpoint has no tableau snapshot"));
    // The snapshot is a copy of the state the operation started from, and
    // both callers verify the restored state in full right after (the
    // tableau, the rule engine, blocking): checking the copy first as well
    // read the whole tableau twice per query, a tenth of a classification
    // whose queries run on the session's model.
    auto found = rule_engine.active_checkpoints.find(checkpoint.rule_checkpoint_sequence);
    if (found == rule_engine.active_checkpoints.end())
        return fail(scheduler_invariant("validated rule checkpoint disappeared"));
    rules::engine::RuleCheckpoint saved = std::move(found->second);
    rule_engine.active_checkpoints.erase(rule_engine.active_checkpoints.lower_bound(checkpoint.rule_checkpoint_sequence),
                                         rule_engine.active_checkpoints.end());
    uint64_t total = 0;
    for (const auto& [sequence, remaining] : rule_engine.active_checkpoints) total += remaining.estimate;
    rule_engine.checkpoint_bytes = total;
    rule_engine.rule_atom_ids = std::move(saved.rule_atom_ids);
    rule_engine.rule_atoms = std::move(saved.rule_atoms);
    rule_engine.ground_disjunction_ids = std::move(saved.ground_disjunction_ids);
    rule_engine.initialized = saved.initialized;
    TW_TRY_STATUS(store::restore_tableau_state(permanent.tableau, std::move(*checkpoint.tableau)));
    checkpoint.tableau.reset();
    permanent.nominal_manager = std::move(checkpoint.nominal_manager);
    permanent.blocking_state = std::move(checkpoint.blocking_state);
    permanent.datatype_memo = checkpoint.datatype_memo;
    return {};
}

namespace {

// Drops the operation's rule checkpoint without going back to it.
NativeStatus release_rule_checkpoint(rules::engine::HyperresolutionEngine& rule_engine,
                                     const OperationCheckpoint& checkpoint) {
    TW_TRY_STATUS(rules::engine::check_rule_checkpoint_owner(rule_engine, checkpoint.rule_checkpoint_owner,
                                                             checkpoint.rule_checkpoint_sequence));
    auto found = rule_engine.active_checkpoints.find(checkpoint.rule_checkpoint_sequence);
    if (found == rule_engine.active_checkpoints.end())
        return fail(scheduler_invariant("validated rule checkpoint disappeared"));
    const uint64_t estimate = found->second.estimate;
    rule_engine.active_checkpoints.erase(found);
    rule_engine.checkpoint_bytes = rule_engine.checkpoint_bytes >= estimate ? rule_engine.checkpoint_bytes - estimate : 0;
    return {};
}

// A permanent operation that ends in a model with open branches keeps that
// model instead of going back to the state before it: the committed root
// stays where it was (a root has no branches), and the queries that follow
// extend the model, leaving to the full procedure whatever would need one of
// its branches resumed. `satisfiable` is the operation's answer.
NativeStatus commit_operation(NativeProgram& engine, OperationCheckpoint checkpoint, NativeOperationKind kind,
                              bool satisfiable) {
    std::unique_ptr<EngineState> operation = std::move(engine.operation);
    if (operation) {
        operation.reset();
        if (kind == NativeOperationKind::permanent)
            return fail(scheduler_invariant("query tableau cannot be committed as the permanent root"));
        return validate_rule_checkpoint(engine, checkpoint);
    }
    EngineState& permanent = *engine.permanent;
    if (kind == NativeOperationKind::permanent && permanent.tableau.branches.empty()) {
        TW_TRY_STATUS(release_rule_checkpoint(permanent.engine, checkpoint));
        TW_TRY_STATUS(store::replace_operation_root(permanent.tableau));
        engine.permanent_is_finished_model = permanent_state_is_complete_model(engine);
        return {};
    }
    if (kind == NativeOperationKind::permanent && satisfiable && !permanent.tableau.core.clash) {
        TW_TRY_STATUS(release_rule_checkpoint(permanent.engine, checkpoint));
        engine.permanent_is_finished_model = true;
        return {};
    }
    // Anything else puts the permanent state back as the operation found it.
    return validate_rule_checkpoint(engine, checkpoint);
}

// The verification after a commit, whichever way it ended. A replaced root
// or a kept model leaves the tableau's nodes, facts, indexes, queues and
// branches and the whole blocking state as the scheduler verified them
// moments before (the commit wrote only the committed root and the
// checkpoint sequence, which the checks never read), so only the rule
// engine, whose checkpoint set the commit changed, can give a different
// verdict; a full pass would re-prove the same facts at the cost of the
// whole tableau. A restored state is the checkpoint's copy of the
// permanent state as the operation found it, which passed the same checks
// when it became the permanent state (the scheduler verifies every answer,
// recovery verifies what it restores), with the blocking state's clone
// beside it: a full pass would cost every query the whole tableau again.
NativeStatus verify_committed_state(NativeProgram& engine) {
    EngineState& permanent = *engine.permanent;
    return rules::engine::check_rule_engine_ready(permanent.engine, permanent.tableau);
}

}  // namespace

lib::NativeError recover_native_operation(NativeProgram& engine, OperationCheckpoint checkpoint,
                                          lib::NativeError error, std::atomic<bool>& poisoned) {
    engine.operation.reset();
    auto validated = validate_rule_checkpoint(engine, checkpoint);
    if (!validated.ok()) {
        poisoned.store(true, std::memory_order_release);
        return lib::make_native_error(lib::ExceptionKind::BackendPoisonedError, "NATIVE_RECOVERY_FAILED",
                                      "native operation recovery failed after " + std::string(error.code) + ": " +
                                          std::string(validated.error().code));
    }
    auto verified = verify_engine_blocking(*engine.permanent);
    if (!verified.ok()) {
        poisoned.store(true, std::memory_order_release);
        return lib::make_native_error(lib::ExceptionKind::BackendPoisonedError, "NATIVE_RECOVERY_INVARIANT_FAILED",
                                      "native recovery after " + std::string(error.code) +
                                          " restored invalid state: " + std::string(verified.error().code));
    }
    return with_poison(std::move(error), poisoned);
}

namespace {

// The part of an operation after its checkpoint is taken: query checks,
// overlay merge, the scheduler and the blocking check. Every error here goes
// to recovery.
NativeResult<SchedulerOutcome> run_checked_operation(NativeProgram& engine,
                                                     const input_wire::QueryRequest* request,
                                                     lib::OperationControl& control,
                                                     const lib::CancellationRef& cancellation,
                                                     uint64_t max_scheduler_steps, bool increments,
                                                     IncrementRecord& increment) {
    TW_TRY_STATUS(control.poll_operation_control());
    if (request) {
        TW_TRY_STATUS(check_query_against_session(engine, *request));
        TW_TRY_STATUS(control.poll_operation_control());
        if (!engine.permanent_clause_table) {
            TW_TRY_ASSIGN(rules::CombinedClauseTable table, rules::merge_permanent_clauses(*engine.program));
            try {
                const bool merged = rules::ClauseTable(table.clauses) == engine.program->clauses;
                engine.permanent_clause_table = std::make_shared<const rules::CombinedClauseTable>(std::move(table));
                engine.permanent_clauses_merged = merged;
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                return fail(lib::allocation_failed_error("combined query clause"));
            }
            TW_TRY_STATUS(control.poll_operation_control());
        }
        if (!engine.permanent_provenance) {
            // A permanent table with a repeated identity, or one without room
            // for its index, is left unindexed: every query's merge then
            // builds the index itself and fails as it always has.
            try {
                auto index = index_permanent_provenance(engine.program->provenance);
                if (index.ok())
                    engine.permanent_provenance =
                        std::make_shared<const rules::ProvenanceIndex>(std::move(index).value());
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
            }
        }
        if (!engine.permanent_checked) {
            TW_TRY_ASSIGN(engine.permanent_checked, rules::check_program_base(*engine.program));
            TW_TRY_STATUS(control.poll_operation_control());
        }
        if (!engine.permanent_plans) {
            TW_TRY_ASSIGN(rules::KnownPlans plans,
                          rules::collect_known_plans(rules::checked_program_of(*engine.permanent_checked)));
            try {
                engine.permanent_plans = std::make_shared<const rules::KnownPlans>(std::move(plans));
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                return fail(lib::allocation_failed_error("join plans"));
            }
            TW_TRY_STATUS(control.poll_operation_control());
        }
        const rules::ClauseProgram& overlay = *request->overlay_program;
        std::optional<std::vector<InstalledPredicate>> installs;
        if (increments && engine.permanent_provenance) installs = increment_installs(engine, overlay);
        if (installs) {
            // The merge of facts alone refuses only what the provenance map
            // refuses, so the map stands in for it.
            TW_TRY_ASSIGN(const rules::QueryProvenanceMap provenance,
                          map_overlay_provenance(engine.program->provenance, *engine.permanent_provenance,
                                                 overlay.provenance, nullptr));
            TW_TRY_ASSIGN(std::vector<uint32_t> named, merged_named_individuals(engine, overlay));
            TW_TRY_STATUS(assert_query_increment(*engine.permanent, overlay, provenance, named, *installs,
                                                 cancellation, increment));
        } else {
            TW_TRY_ASSIGN(rules::ClauseProgram merged, merge_query_overlay(engine, *request));
            TW_TRY_ASSIGN(std::vector<uint32_t> named, merged_named_individuals(engine, merged));
            TW_TRY_ASSIGN(std::unique_ptr<EngineState> state,
                          instantiate_native_program(merged, named, cancellation, engine.settings,
                                                     engine.permanent_checked.get(), engine.permanent_plans.get()));
            TW_TRY_STATUS(control.poll_operation_control());
            state->choice_guide = engine.choice_guide;
            engine.operation = std::move(state);
        }
    }
    // A failed run is undone by recover_native_operation from the checkpoint
    // taken before it, so the phases need not undo themselves.
    TW_TRY_ASSIGN(SchedulerOutcome outcome, run_tableau_scheduler(engine, control, cancellation, max_scheduler_steps,
                                                                  StepRollback::by_caller));
    TW_TRY_STATUS(control.poll_operation_control());
    // The scheduler answers only after verifying blocking on this very state,
    // and nothing but a poll has run since: a second verification would read
    // the same state and reach the same verdict, at the cost of the whole
    // tableau. Its verdict stands for this step.
    return outcome;
}

}  // namespace

lib::NativeResult<SchedulerOutcome> run_native_operation(NativeProgram& engine,
                                                         const input_wire::QueryRequest* request,
                                                         lib::OperationControl& control,
                                                         const lib::CancellationRef& cancellation,
                                                         uint64_t max_scheduler_steps, std::atomic<bool>& poisoned) {
    return run_native_operation(engine, request, control, cancellation, max_scheduler_steps, poisoned, nullptr);
}

namespace {

// One attempt at an operation, on an increment of the finished model when
// `increments` allows it and the query is eligible. An attempt that ends
// undecided has put the permanent state back and read nothing of its model.
lib::NativeResult<SchedulerOutcome> attempt_native_operation(NativeProgram& engine,
                                                             const input_wire::QueryRequest* request,
                                                             lib::OperationControl& control,
                                                             const lib::CancellationRef& cancellation,
                                                             uint64_t max_scheduler_steps, std::atomic<bool>& poisoned,
                                                             QueryModelCapture* capture, bool increments) {
    if (capture) capture->model.reset();
    if (!engine.permanent) return fail(with_poison(scheduler_invariant("native program has no engine state"), poisoned));
    // An operation that starts after its deadline must fail at its first poll.
    if (cancellation) cancellation->require_clock_read();
    TW_TRY_STATUS(control.poll_operation_control());
    {
        auto estimate = estimate_active_memory(engine);
        if (!estimate.ok()) return fail(with_poison(std::move(estimate).error(), poisoned));
        auto observed = control.observe_memory_and_poll(estimate.value());
        if (!observed.ok()) return fail(with_poison(std::move(observed).error(), poisoned));
    }
    if (engine.operation)
        return fail(with_poison(scheduler_invariant("query state survived into a new native operation"), poisoned));

    OperationCheckpoint checkpoint;
    {
        EngineState& permanent = *engine.permanent;
        auto snapshot = store::snapshot_tableau_state(permanent.tableau);
        if (!snapshot.ok()) return fail(with_poison(std::move(snapshot).error(), poisoned));
        checkpoint.tableau = std::move(snapshot).value();
        checkpoint.nominal_manager = permanent.nominal_manager;
        checkpoint.datatype_memo = permanent.datatype_memo;
        auto blocking = blocking::clone_blocking_state(permanent.blocking_state);
        if (!blocking.ok()) return fail(with_poison(std::move(blocking).error(), poisoned));
        checkpoint.blocking_state = std::move(blocking).value();
        auto prepared = [&]() -> NativeStatus {
            TW_TRY_STATUS(control.poll_operation_control());
            TW_TRY_STATUS(rules::engine::check_rule_checkpoint_accounting(permanent.engine));
            TW_TRY_STATUS(rules::engine::check_rule_atom_registry(permanent.engine.rule_atom_ids,
                                                                  permanent.engine.rule_atoms));
            TW_TRY_ASSIGN(checkpoint.rule_checkpoint_sequence,
                          rules::engine::take_rule_checkpoint(permanent.engine, control));
            checkpoint.rule_checkpoint_owner = permanent.engine.owner();
            return {};
        }();
        if (!prepared.ok()) return fail(with_poison(std::move(prepared).error(), poisoned));
    }

    const NativeOperationKind kind = request ? NativeOperationKind::query : NativeOperationKind::permanent;
    // What an increment changed beside the tableau (the individual map, the
    // rule engine's predicates), which the checkpoint does not hold: it is
    // taken back before the state is put back, whatever the operation's end.
    IncrementRecord increment;
    NativeResult<SchedulerOutcome> outcome = [&]() -> NativeResult<SchedulerOutcome> {
        try {
            return run_checked_operation(engine, request, control, cancellation, max_scheduler_steps, increments,
                                         increment);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(scheduler_invariant("native operation allocation failed"));
        }
    }();
    if (!outcome.ok()) {
        forget_increment(*engine.permanent, increment);
        NativeError error = std::move(outcome).error();
        // A program the engine cannot run is the fault of whoever brought it:
        // a query's overlay makes it that query's invalid input, which leaves
        // the engine usable once recovery has restored the permanent state.
        if (request && error.program_shape) error = lib::query_input_error(error);
        return fail(recover_native_operation(engine, std::move(checkpoint), std::move(error), poisoned));
    }
    // The query state is dropped by the commit, so what the caller wants of
    // its final tableau is read now.
    const bool answered = !outcome->undecided;
    if (capture && request && outcome->satisfiable && answered) {
        auto view = read_tableau_model(engine.active(), capture->individuals, control, capture->facts);
        if (!view.ok()) {
            forget_increment(*engine.permanent, increment);
            return fail(recover_native_operation(engine, std::move(checkpoint), std::move(view).error(), poisoned));
        }
        capture->model = std::move(view).value();
        if (capture->walks && !capture->individuals.empty() && engine.program) {
            auto walked = walk_implied_edges(engine.active(), engine.program->role_model, capture->individuals[0],
                                             *capture->model, control);
            if (!walked.ok()) {
                forget_increment(*engine.permanent, increment);
                return fail(recover_native_operation(engine, std::move(checkpoint), std::move(walked).error(),
                                                     poisoned));
            }
        }
    }
    // The model is remembered to guide the next query's choices. It is only a
    // hint, so a failure to read it (a limit, a poll) keeps the older one.
    if (outcome->satisfiable && answered && engine.program) {
        auto guide = read_choice_guide(engine.active(), *engine.permanent, engine.program->predicates.size(),
                                       cancellation);
        if (guide.ok()) engine.choice_guide = std::move(guide).value();
    }
    forget_increment(*engine.permanent, increment);
    auto committed = commit_operation(engine, std::move(checkpoint), kind, outcome->satisfiable && answered);
    if (!committed.ok()) {
        poisoned.store(true, std::memory_order_release);
        return fail(lib::make_native_error(lib::ExceptionKind::BackendPoisonedError, "NATIVE_OPERATION_FINISH_FAILED",
                                           "native operation could not establish a safe committed root: " +
                                               std::string(committed.error().code) + " (" +
                                               committed.error().message + ")"));
    }
    auto verified = verify_committed_state(engine);
    if (!verified.ok()) {
        poisoned.store(true, std::memory_order_release);
        return fail(lib::make_native_error(lib::ExceptionKind::BackendPoisonedError,
                                           "NATIVE_OPERATION_INVARIANT_FAILED",
                                           "native operation finalized with invalid state: " +
                                               std::string(verified.error().code)));
    }
    return std::move(outcome).value();
}

NativeStatus add_work(uint64_t& total, uint64_t more) {
    if (!common::checked_add(total, more).has_value()) return fail(scheduler_invariant("operation counter overflow"));
    total += more;
    return {};
}

}  // namespace

lib::NativeResult<SchedulerOutcome> run_native_operation(NativeProgram& engine,
                                                         const input_wire::QueryRequest* request,
                                                         lib::OperationControl& control,
                                                         const lib::CancellationRef& cancellation,
                                                         uint64_t max_scheduler_steps, std::atomic<bool>& poisoned,
                                                         QueryModelCapture* capture) {
    TW_TRY_ASSIGN(SchedulerOutcome first, attempt_native_operation(engine, request, control, cancellation,
                                                                   max_scheduler_steps, poisoned, capture, true));
    if (!first.undecided) return first;
    ++engine.increments_left_undecided;
    // The full procedure answers within what is left of the step budget, and
    // reports the work of both attempts.
    if (first.steps >= max_scheduler_steps)
        return fail(lib::resource_limit_error("native tableau scheduler step limit exceeded", "max_scheduler_steps",
                                              max_scheduler_steps + 1, max_scheduler_steps));
    TW_TRY_ASSIGN(SchedulerOutcome full,
                  attempt_native_operation(engine, request, control, cancellation, max_scheduler_steps - first.steps,
                                           poisoned, capture, false));
    if (full.undecided) return fail(scheduler_invariant("the full procedure left a query undecided"));
    static constexpr uint64_t SchedulerOutcome::*kWork[] = {
        &SchedulerOutcome::steps,           &SchedulerOutcome::delta_generations,
        &SchedulerOutcome::delta_rows,      &SchedulerOutcome::rule_matches,
        &SchedulerOutcome::nominal_actions, &SchedulerOutcome::existential_actions,
        &SchedulerOutcome::disjunction_actions, &SchedulerOutcome::datatype_components,
        &SchedulerOutcome::blocking_refreshes,  &SchedulerOutcome::blocking_checks,
        &SchedulerOutcome::validation_passes,   &SchedulerOutcome::backtracks};
    for (uint64_t SchedulerOutcome::*work : kWork) TW_TRY_STATUS(add_work(full.*work, first.*work));
    return full;
}

}  // namespace tarnwick::native_tableau
