// Engine-level node merges. The merge proper is all-or-nothing: the core is
// copied before anything changes and put back on any failure up to the merge
// itself, since a half-done merge (children pruned, obligations moved, but the
// nodes still apart) would be a tableau no rule could reason about. The
// re-assertion that follows is ordinary rule work and is left to the callers'
// rollback like every other derivation. Inside a WholeRollbackScope the
// caller's rollback already undoes a failed merge, so no copy is taken: on
// tableaux with many nodes the copy cost more than the merge.
#include "lib/panic.hpp"
#include "rules/engine/merges.hpp"

#include <algorithm>

#include "rules/engine/heads.hpp"
#include "rules/engine/single.hpp"

namespace tarnwick::rules::engine {

using common::fail;

namespace {

NativeStatus poll_if_given(lib::CancellationState* cancellation) {
    if (!cancellation) return {};
    return lib::poll_cancellation(*cancellation);
}

// Active rows that mention the node, ascending, from its incidence set.
NativeResult<std::vector<uint32_t>> incident_rows(const store::FactStore& facts, NodeHandle node) {
    std::vector<uint32_t> rows;
    TW_TRY_STATUS(store::append_incident_rows(facts, node, rows));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Whether a clause body names an individual or data value whose node is now
// `node`.
NativeResult<bool> names_node(const HyperresolutionEngine& engine, const TableauState& state, NodeHandle node) {
    for (NodeHandle named : engine.rules.body_constant_nodes) {
        TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(state.core.nodes, named));
        if (resolved.handle == node) return true;
    }
    return false;
}

// Re-states every fact of `node` from before the current generation as a new
// row, so that the next delta generation joins it again. A merge that takes a
// named node away needs it: the survivor's own facts now match body atoms
// that name the merged node, and no fact of theirs is new. The merged node's
// facts are re-stated by the merge itself.
NativeStatus restate_older_rows(TableauState& state, NodeHandle node, lib::CancellationState* cancellation) {
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, incident_rows(state.core.facts, node));
    std::vector<NodeHandle> arguments;
    for (uint32_t row_id : rows) {
        TW_TRY_STATUS(poll_if_given(cancellation));
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        if (!row.active || row.generation >= state.core.write_generation) continue;
        // Copied out: the row goes before its facts come back, and every
        // add_fact may move the pools the view points into.
        const uint32_t predicate = row.predicate_id;
        const bool core = row.core;
        arguments.assign(row.arguments.begin(), row.arguments.end());
        const std::vector<DependencySet> supports = row.supports.to_vector();
        const std::vector<uint32_t> provenance(row.provenance_ids.begin(), row.provenance_ids.end());
        TW_TRY_STATUS(store::deactivate_fact_row(state, row_id));
        for (const DependencySet& support : supports)
            TW_TRY_STATUS(store::add_fact(state, predicate, arguments, support, core, std::nullopt));
        if (!provenance.empty()) {
            TW_TRY_ASSIGN(DependencySet preferred, store::select_preferred_support(supports));
            for (uint32_t id : provenance) TW_TRY_STATUS(store::add_fact(state, predicate, arguments, preferred, core, id));
        }
    }
    return {};
}

// The nodes outside the subtrees below `roots` that share a row with a node
// inside them, ascending. An obligation such a node settled through a node
// of those subtrees (a successor reached through a merge, not a child) has
// lost its witness once they are pruned.
NativeResult<std::vector<NodeHandle>> neighbours_outside(const TableauState& state, std::span<const NodeHandle> roots) {
    std::vector<NodeHandle> inside;
    std::vector<NodeHandle> stack(roots.begin(), roots.end());
    while (!stack.empty()) {
        const NodeHandle node = stack.back();
        stack.pop_back();
        inside.push_back(node);
        TW_TRY_ASSIGN(std::vector<NodeHandle> children, store::collect_active_children(state.core.nodes, node));
        stack.insert(stack.end(), children.begin(), children.end());
    }
    std::sort(inside.begin(), inside.end());
    std::vector<NodeHandle> outside;
    for (const NodeHandle node : inside) {
        TW_TRY_ASSIGN(std::vector<uint32_t> rows, incident_rows(state.core.facts, node));
        for (uint32_t row_id : rows) {
            TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
            if (!row.active) continue;
            for (const NodeHandle argument : row.arguments)
                if (!std::binary_search(inside.begin(), inside.end(), argument)) outside.push_back(argument);
        }
    }
    std::sort(outside.begin(), outside.end());
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
    return outside;
}

// Marks every at-least obligation of the node pending again and queues it;
// the existential phase discharges those that still have their successors.
NativeStatus reopen_obligations(const HyperresolutionEngine& engine, TableauState& state, NodeHandle node) {
    TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(state.core.nodes, node));
    const store::TableauNode* live = store::find_live_node(state.core.nodes, resolved.handle);
    if (!live || live->lifecycle != store::NodeLifecycle::active) return {};
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, incident_rows(state.core.facts, resolved.handle));
    bool reopened = false;
    for (uint32_t row_id : rows) {
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        if (!row.active || row.arguments.empty() || row.arguments[0] != resolved.handle) continue;
        TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(engine.predicates(), row.predicate_id));
        if (predicate->kind != PredicateKind::at_least_object && predicate->kind != PredicateKind::at_least_data)
            continue;
        TW_TRY_STATUS(store::set_node_existential_pending(state, resolved.handle, row.predicate_id, true));
        reopened = true;
    }
    if (!reopened) return {};
    TW_TRY_ASSIGN(std::vector<int64_t> priority, node_queue_priority(state, resolved.handle));
    return store::enqueue_node(state, store::NodeQueue::existential_candidates, resolved.handle, std::move(priority));
}

// Everything up to and including the merge proper; the caller rolls back
// on failure.
NativeResult<MergeResult> merge_core(HyperresolutionEngine& engine, TableauState& state, NodeHandle a, NodeHandle b,
                                     std::span<const uint32_t> levels, lib::CancellationState* cancellation) {
    const store::NodeArena& arena = state.core.nodes;
    TW_TRY_ASSIGN(store::ResolvedNode ra, store::resolve_node_representative(arena, a));
    TW_TRY_ASSIGN(store::ResolvedNode rb, store::resolve_node_representative(arena, b));
    TW_TRY_ASSIGN(const store::TableauNode* node_a, store::get_active_node(arena, ra.handle));
    TW_TRY_ASSIGN(const store::TableauNode* node_b, store::get_active_node(arena, rb.handle));
    const DependencySet d = store::union_dependency_sets(levels, ra.dependency, std::span<const uint32_t>(rb.dependency));
    MergeResult result;
    result.survivor = ra.handle;
    if (ra.handle == rb.handle) return result;
    if (node_a->sort != node_b->sort) return fail(lib::native_invariant_error("cannot merge object and concrete nodes"));
    TW_TRY_ASSIGN(bool clash, check_merge_inequality(engine.rules.inequality_predicates, state, ra.handle, rb.handle,
                                                     node_sort_flag(*node_a), d));
    if (clash) {
        result.clash = true;
        return result;
    }
    TW_TRY_ASSIGN(store::MergePair pair, store::preview_merge_survivor(state.core.nodes, ra.handle, rb.handle));
    const NodeHandle s = pair.survivor, m = pair.merged;
    TW_TRY_ASSIGN(const bool named_away, names_node(engine, state, m));
    TW_TRY_ASSIGN(const store::TableauNode* merged_node, store::get_active_node(state.core.nodes, m));
    const std::vector<uint32_t> obligations = merged_node->existentials;
    TW_TRY_ASSIGN(std::vector<NodeHandle> children, store::collect_active_children(state.core.nodes, m));
    TW_TRY_ASSIGN(const std::vector<NodeHandle> bereaved, neighbours_outside(state, children));
    for (NodeHandle child : children) {
        TW_TRY_STATUS(poll_if_given(cancellation));
        TW_TRY_ASSIGN(std::vector<NodeHandle> pruned, store::prune_active_subtree(state, child));
        result.pruned.insert(result.pruned.end(), pruned.begin(), pruned.end());
    }
    for (uint32_t obligation : obligations)
        TW_TRY_STATUS(store::set_node_existential_pending(state, s, obligation, true));
    TW_TRY_ASSIGN(NodeHandle kept, store::merge_nodes_checked(state, s, m, d));
    if (kept != s) return fail(lib::native_invariant_error("state merge orientation changed after it was selected"));
    if (named_away) TW_TRY_STATUS(restate_older_rows(state, s, cancellation));
    for (const NodeHandle node : bereaved) {
        if (node == m) continue;
        TW_TRY_STATUS(reopen_obligations(engine, state, node));
    }
    TW_TRY_ASSIGN(const store::TableauNode* survivor, store::get_active_node(state.core.nodes, s));
    const bool has_obligations = !survivor->existentials.empty();
    TW_TRY_ASSIGN(std::vector<int64_t> priority, node_queue_priority(state, s));
    if (has_obligations)
        TW_TRY_STATUS(store::enqueue_node(state, store::NodeQueue::existential_candidates, s, priority));
    TW_TRY_STATUS(store::enqueue_node(state, store::NodeQueue::blocking_invalidations, s, std::move(priority)));
    TW_TRY_STATUS(poll_if_given(cancellation));
    result.survivor = s;
    result.merged = true;
    result.merged_node = m;
    return result;
}

}  // namespace

static NativeResult<MergeResult> merge_and_reassert(HyperresolutionEngine& engine, TableauState& state,
                                                    NodeHandle a, NodeHandle b, std::span<const uint32_t> levels,
                                                    lib::CancellationState* cancellation);

static NativeResult<MergeResult> merge_tableau_nodes_unguarded(HyperresolutionEngine& engine, TableauState& state, NodeHandle a,
                                              NodeHandle b, std::span<const uint32_t> levels,
                                              lib::CancellationState* cancellation) {
    // The first merge of a chain (depth 0 on entry) carries out the
    // equalities its re-assertion, and theirs, put off; every exit clears
    // what is left, so no equality outlives the operation that met it.
    const bool outermost = engine.merge_depth == 0;
    struct DepthGuard {
        HyperresolutionEngine& engine;
        bool outermost;
        ~DepthGuard() {
            --engine.merge_depth;
            if (outermost) {
                engine.pending_equalities.clear();
                engine.carry_out_next_equality = false;
            }
        }
    } guard{engine, outermost};
    ++engine.merge_depth;
    TW_TRY_ASSIGN(MergeResult result, merge_and_reassert(engine, state, a, b, levels, cancellation));
    if (!outermost) return result;
    while (!engine.pending_equalities.empty() && !state.core.clash) {
        TW_TRY_STATUS(poll_if_given(cancellation));
        HyperresolutionEngine::PendingEquality equality = std::move(engine.pending_equalities.front());
        engine.pending_equalities.pop_front();
        // Its merge runs inside this one (so it does not drain the list
        // itself) and puts off the equalities it meets in turn.
        engine.carry_out_next_equality = true;
        auto done = assert_ground_atom(engine, state, std::move(equality.atom), equality.levels, equality.core,
                                       equality.provenance_ids);
        engine.carry_out_next_equality = false;
        TW_TRY_STATUS(std::move(done));
    }
    if (state.core.clash) result.clash = true;
    return result;
}

static NativeResult<MergeResult> merge_and_reassert(HyperresolutionEngine& engine, TableauState& state,
                                                    NodeHandle a, NodeHandle b, std::span<const uint32_t> levels,
                                                    lib::CancellationState* cancellation) {
    // The saved copy is the largest allocation of a merge: it is reported
    // to the memory observer (which also polls) before it is made.
    TW_TRY_STATUS(poll_if_given(cancellation));
    std::optional<store::CoreSnapshot> saved;
    if (!engine.whole_rollback_covered) {
        TW_TRY_STATUS(store::observe_core_copy(state, cancellation));
        TW_TRY_ASSIGN(saved, store::take_core_snapshot(state));
    }
    // A failed allocation inside the merge proper must still roll it back.
    auto core = lib::guard_allocation([&] { return merge_core(engine, state, a, b, levels, cancellation); },
                                      [] { return lib::allocation_failed_error("rule engine"); });
    if (!core.ok() && !saved) return core;
    if (!core.ok()) {
        NativeError cause = std::move(core).error();
        auto rollback = store::rollback_tableau_core(state, std::move(*saved));
        // The same family as the engine's other failed recoveries.
        if (!rollback.ok())
            return fail(lib::native_invariant_error("rule operation recovery failed after " + std::string(cause.code) +
                                                    ": " + rollback.error().text()));
        return fail(std::move(cause));
    }
    MergeResult result = std::move(core).value();
    if (!result.merged) return result;

    const NodeHandle s = result.survivor;
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, incident_rows(state.core.facts, s));
    for (uint32_t row_id : rows) {
        TW_TRY_STATUS(poll_if_given(cancellation));
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        // A nested merge may have moved or pruned the row since it was
        // listed; its facts then live on elsewhere and were asserted there.
        // Deliberately skipped although every listed row would be re-asserted
        // otherwise: a row whose node a nested merge pruned cannot be
        // asserted again (its node is no longer active), and a moved row's
        // facts already hold on the survivor under the same levels.
        if (!row.active) continue;
        if (row.arguments.empty()) return fail(positive_arity_error());
        // Copied out: each assertion may move the pools the view points into.
        GroundRuleAtom atom{row.predicate_id, {row.arguments.begin(), row.arguments.end()}};
        const std::vector<DependencySet> supports = row.supports.to_vector();
        const std::vector<uint32_t> provenance(row.provenance_ids.begin(), row.provenance_ids.end());
        const bool core_flag = row.core;
        for (const DependencySet& support : supports) {
            TW_TRY_STATUS(assert_ground_atom(engine, state, atom, support, core_flag, provenance));
            if (state.core.clash) {
                result.clash = true;
                return result;
            }
        }
    }
    return result;
}

NativeResult<MergeResult> merge_tableau_nodes(HyperresolutionEngine& engine, TableauState& state, NodeHandle a,
                                              NodeHandle b, std::span<const uint32_t> levels,
                                              lib::CancellationState* cancellation) {
    return lib::guard_allocation(
        [&] { return merge_tableau_nodes_unguarded(engine, state, a, b, levels, cancellation); },
        [] { return lib::allocation_failed_error("rule engine"); });
}

NativeResult<bool> check_merge_inequality(const std::map<SortFlag, uint32_t>& inequality_predicates,
                                          TableauState& state, NodeHandle ra, NodeHandle rb, SortFlag sort,
                                          std::span<const uint32_t> levels) {
    auto found = inequality_predicates.find(sort);
    if (found == inequality_predicates.end()) return false;
    TW_TRY_ASSIGN(std::vector<int64_t> key_a, node_queue_priority(state, ra));
    TW_TRY_ASSIGN(std::vector<int64_t> key_b, node_queue_priority(state, rb));
    if (key_b < key_a) std::swap(ra, rb);
    // Rows are asserted older node first, but a store merge re-states a row
    // on the survivor without knowing the predicate is symmetric, so the
    // other order is looked up too, exactly as the join does.
    const store::FactBinding key[] = {{0, ra}, {1, rb}};
    const store::FactBinding reversed[] = {{0, rb}, {1, ra}};
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, store::find_fact_candidates(state, found->second, key));
    TW_TRY_ASSIGN(std::vector<uint32_t> other, store::find_fact_candidates(state, found->second, reversed));
    rows.insert(rows.end(), other.begin(), other.end());
    if (rows.empty()) return false;
    std::optional<DependencySet> best;
    for (uint32_t row_id : rows) {
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        for (std::span<const uint32_t> support : row.supports)
            if (!best || store::support_preferred(support, *best)) best = DependencySet(support.begin(), support.end());
    }
    if (!best) return fail(lib::native_invariant_error("inequality row has no dependency support"));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    TW_TRY_STATUS(store::install_clash(state, store::ClashKind::equality_inequality,
                                       store::union_dependency_sets(levels, *best), std::move(rows), std::nullopt));
    return true;
}

}  // namespace tarnwick::rules::engine
