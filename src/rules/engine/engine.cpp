// Construction, initialisation and self-checks of the rule engine.
// Initialisation is the only time unconditional clauses are joined, and it
// runs as one transaction over the tableau: the state is committed as the
// root first, so any failure can roll back to exactly what the caller had,
// and the initialised state is committed again at the end so that later
// operations roll back to a state that already holds the reflexive
// equalities and the unconditional conclusions.
#include "lib/panic.hpp"
#include "rules/engine/engine.hpp"

#include <limits>

#include "common/checked.hpp"
#include "rules/engine/apply.hpp"
#include "rules/engine/checkpoints.hpp"
#include "rules/engine/heads.hpp"
#include "rules/joins.hpp"

namespace tarnwick::rules::engine {

using common::fail;
using lib::native_invariant_error;

namespace {

// The engine may hold no map at all, so a null one reads as an empty map and callers can pass a
// plain reference either way. The reference points into the shared map or at the function's
// static, so nothing is copied, but it must not outlive the engine's hold on the map.
const RuleNodeMap& map_or_empty(const SharedRuleNodeMap& map) {
    static const RuleNodeMap kEmpty;
    return map ? *map : kEmpty;
}

// A null reference means the caller cannot cancel, and the poll then succeeds without asking
// anything.
NativeStatus poll(const lib::CancellationRef& cancellation) {
    if (!cancellation) return {};
    return lib::poll_cancellation(*cancellation);
}

// Gives each active node the fact that it equals itself, under the equality predicate of the
// node's own sort. The predicates are first reduced to one per sort, so the node loop needs a
// single lookup.
NativeStatus add_reflexive_equalities(const HyperresolutionEngine& engine, TableauState& state) {
    std::map<SortFlag, uint32_t> equality_by_sort;
    for (const CheckedPredicate& predicate : engine.rules.predicates)
        if (predicate.kind == PredicateKind::equality && !predicate.argument_sorts.empty()) {
            // A new slot starts at 0, so taking the maximum leaves the highest predicate ID for
            // the sort whatever order the predicates come in: IDs 4 and 9 of one sort give 9. An
            // equality predicate without argument sorts was skipped above, as there is no first
            // sort to read.
            auto& slot = equality_by_sort[predicate.argument_sorts[0]];
            slot = std::max(slot, predicate.predicate_id);
        }
    if (equality_by_sort.empty()) return {};
    TW_TRY_ASSIGN(std::vector<NodeHandle> nodes, store::collect_active_nodes(state.core.nodes));
    for (NodeHandle handle : nodes) {
        TW_TRY_ASSIGN(const store::TableauNode* node, store::get_active_node(state.core.nodes, handle));
        auto found = equality_by_sort.find(node_sort_flag(*node));
        // A sort that no equality predicate covers is not an error; its nodes simply get no
        // reflexive fact.
        if (found == equality_by_sort.end()) continue;
        TW_TRY_STATUS(add_rule_fact(state, GroundRuleAtom{found->second, {handle, handle}}, {}, true, {}));
    }
    return {};
}

// One unconditional clause: charge the steps so far, join it against the
// active nodes and apply its matches.
// Returns whether a clash ended the initialisation.
NativeResult<bool> run_unconditional_clause(HyperresolutionEngine& engine, TableauState& state,
                                            const lib::CancellationRef& cancellation, uint32_t clause_id,
                                            const RuleLimits& limits, uint64_t& completed, uint64_t& matched) {
    // The context is new for this clause and counts its steps from zero. The limits passed in must
    // therefore already be reduced by what earlier clauses used.
    TW_TRY_ASSIGN(JoinContext ctx, new_join_context(engine.rules, state, cancellation, limits));
    TW_TRY_STATUS(poll(cancellation));
    if (clause_id >= engine.rules.clauses.size()) return fail(wire_invalid_error("clause ID is dangling"));
    JoinMatchSet matches;
    TW_TRY_STATUS(join_unconditional_clause(ctx, clause_id, matches));
    TW_TRY_STATUS(poll(cancellation));
    // The clause's steps join the running total only once its join has succeeded. The caller
    // charges that total against the next clause.
    auto total = common::checked_add(completed, ctx.join_steps);
    if (!total) return fail(native_invariant_error("native join-step counter overflow"));
    completed = *total;
    // The join is finished before the first match is applied, so facts added in this loop produce
    // no further matches of this clause here.
    for (const JoinMatch& match : take_join_matches(matches)) {
        TW_TRY_STATUS(poll(cancellation));
        if (matched == std::numeric_limits<uint64_t>::max())
            return fail(native_invariant_error("native unconditional-match counter overflow"));
        ++matched;
        // Matches are counted across all unconditional clauses, so the total is held against the
        // engine's full limit and not the reduced one in `limits`. The count goes up before the
        // test: with a limit of 2, the third match fails before it is applied and is reported as
        // 3.
        const uint64_t allowed = engine.rules.limits.max_matches_per_generation;
        if (matched > allowed)
            return fail(lib::resource_limit_error("hyperresolution match limit exceeded", "max_matches_per_generation",
                                                  matched, allowed));
        // Whether the match changed the tableau does not matter here, only whether applying it
        // failed; a clash is read from the state instead.
        TW_TRY_STATUS(apply_rule_match(engine, state, match));
        if (state.core.clash) return true;
    }
    return false;
}

NativeStatus initialize_in_transaction(HyperresolutionEngine& engine, TableauState& state,
                                       const lib::CancellationRef& cancellation) {
    TW_TRY_STATUS(store::replace_operation_root(state));
    // The individual and data identity maps are checked against the nodes before any fact is
    // added.
    TW_TRY_STATUS(check_rule_node_maps(state.core.nodes, map_or_empty(engine.rules.source_individual_nodes),
                                       map_or_empty(engine.rules.data_identity_nodes)));
    TW_TRY_STATUS(add_reflexive_equalities(engine, state));
    uint64_t completed = 0, matched = 0;
    for (uint32_t clause_id : engine.rules.unconditional_clause_ids) {
        TW_TRY_STATUS(poll(cancellation));
        // The step limit is shared by all the clauses, so each one runs under limits charged with
        // the steps already completed.
        TW_TRY_ASSIGN(RuleLimits limits, charge_join_steps(engine.rules.limits, completed));
        // Kept apart because the call may raise `completed` and still fail afterwards, for example
        // on the match limit. The error must be rebased on the steps that preceded this clause.
        const uint64_t before = completed;
        auto clash = run_unconditional_clause(engine, state, cancellation, clause_id, limits, completed, matched);
        if (!clash.ok())
            return fail(lib::rebase_join_step_limit_error(std::move(clash).error(), before,
                                                          engine.rules.limits.max_join_steps));
        // A clash is a result and not a failure: the remaining clauses are skipped, but the
        // clashed state is still checked and committed below, and the engine counts as
        // initialised.
        if (clash.value()) break;
    }
    // This has to come before the second commit. Once the root has moved, a rollback would return
    // to the initialised state and no longer to the one the caller had.
    TW_TRY_STATUS(store::check_tableau_state_invariants(state));
    return store::replace_operation_root(state);
}

}  // namespace

// For callers that do not need the compile work; the counter is dropped on return.
NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning) {
    PlanCompileWork work;
    return build_rule_engine(std::move(program), std::move(source_individual_nodes), std::move(data_identity_nodes),
                             limits, disjunction_learning, work);
}

// Compiles without any known plans to draw on.
NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning, PlanCompileWork& work) {
    return build_rule_engine(std::move(program), std::move(source_individual_nodes), std::move(data_identity_nodes),
                             limits, disjunction_learning, work, nullptr);
}

NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning, PlanCompileWork& work,
                                                      const KnownPlans* known) {
    TW_TRY_ASSIGN(CompiledRules rules,
                  compile_hyperresolution_rules(std::move(program), std::move(source_individual_nodes),
                                                std::move(data_identity_nodes), limits, disjunction_learning, work,
                                                known));
    // Building only compiles the rules. No tableau is touched until initialize_rule_engine runs,
    // and check_rule_engine_ready refuses the engine before that.
    HyperresolutionEngine engine;
    engine.rules = std::move(rules);
    return engine;
}

static NativeStatus initialize_rule_engine_unguarded(HyperresolutionEngine& engine, TableauState& state,
                                    lib::CancellationRef cancellation) {
    // Initialisation succeeds at most once per engine. The flag is set only after the transaction
    // has succeeded, so a failed attempt that returns an error does not trip this check later.
    if (engine.initialized) return fail(wire_invalid_error("native hyperresolution engine is already initialized"));
    TW_TRY_STATUS(poll(cancellation));
    EngineCancellationScope scope(engine, cancellation);
    auto outcome = initialize_in_transaction(engine, state, cancellation);
    if (!outcome.ok()) {
        // The cause is taken out first so that it can be returned unchanged when the rollback
        // works. If the rollback fails too, the state is no longer known to be the caller's, so an
        // invariant error replaces the cause and carries its code along with the rollback's own
        // text.
        NativeError cause = std::move(outcome).error();
        auto rollback = store::rollback_to_committed_root(state);
        if (rollback.ok()) return fail(std::move(cause));
        return fail(native_invariant_error("rule operation recovery failed after " + std::string(cause.code) + ": " +
                                           rollback.error().text()));
    }
    engine.initialized = 1;
    return {};
}

NativeStatus initialize_rule_engine(HyperresolutionEngine& engine, TableauState& state,
                                    lib::CancellationRef cancellation) {
    return lib::guard_allocation(
        [&] { return initialize_rule_engine_unguarded(engine, state, std::move(cancellation)); },
        [] { return lib::allocation_failed_error("rule engine"); });
}

NativeStatus check_rule_engine_ready(const HyperresolutionEngine& engine, const TableauState& state) {
    // The structural checks come before the initialised flag, so a damaged registry or node map is
    // reported as such even on an engine that was never initialised. The registry check walks
    // every atom.
    TW_TRY_STATUS(check_rule_checkpoint_accounting(engine));
    TW_TRY_STATUS(check_rule_atom_registry(engine.rule_atom_ids, engine.rule_atoms));
    TW_TRY_STATUS(check_rule_node_maps(state.core.nodes, map_or_empty(engine.rules.source_individual_nodes),
                                       map_or_empty(engine.rules.data_identity_nodes)));
    if (!engine.initialized) return fail(native_invariant_error("production rule engine is not initialized"));
    return {};
}

NativeStatus check_rule_atom_registry(const RuleAtomIds& ids, const std::vector<GroundRuleAtom>& atoms) {
    // The walk below relies on equal sizes. With them, atoms [A, B] and a map sending both A and B
    // to 0 fail at B, since position 0 holds A.
    if (ids.size() != atoms.size())
        return fail(native_invariant_error("rule atom registry maps and vectors have different lengths"));
    // Positions are u32, so 2^32 atoms, at positions 0 to 2^32 - 1, are the most that can be
    // numbered.
    constexpr uint64_t kMaxAtoms = uint64_t(1) << 32;
    if (atoms.size() <= kMaxAtoms) {
        // Of equal sizes, the map is the bijection exactly when each of its
        // entries names the position of its own atom: its keys are distinct,
        // so are their positions then, and they cover every one. One walk in
        // key order costs what a single lookup per atom would multiply.
        for (const auto& [atom, position] : ids)
            if (position >= atoms.size() || !(atoms[position] == atom))
                return fail(native_invariant_error("rule atom registry is not a canonical bijection"));
        return {};
    }
    // Only a list above the limit gets here, and it ends in an error either way: a wrong entry at
    // a lower position is reported first, otherwise the walk stops at position 2^32.
    uint64_t position = 0;
    for (const GroundRuleAtom& atom : atoms) {
        if (position == kMaxAtoms) return fail(native_invariant_error("rule atom registry exceeds u32"));
        auto found = ids.find(atom);
        if (found == ids.end() || found->second != position)
            return fail(native_invariant_error("rule atom registry is not a canonical bijection"));
        ++position;
    }
    return {};
}

NativeStatus check_rule_checkpoint_owner(const HyperresolutionEngine& engine, uint64_t owner, uint64_t sequence) {
    // Sequences are looked up in this engine's table alone, so the owner is compared first; a
    // sequence from another engine could otherwise match an unrelated checkpoint here.
    if (owner != engine.owner()) return fail(wire_invalid_error("rule checkpoint belongs to a different engine"));
    TW_TRY_STATUS(check_rule_checkpoint_accounting(engine));
    auto found = engine.active_checkpoints.find(sequence);
    if (found == engine.active_checkpoints.end())
        return fail(wire_invalid_error("rule checkpoint is stale or already consumed"));
    // Checks the registry copy stored in the checkpoint, not the engine's live one, which may have
    // changed since.
    return check_rule_atom_registry(found->second.rule_atom_ids, found->second.rule_atoms);
}

}  // namespace tarnwick::rules::engine
