// Merging two nodes into one and pruning tree subtrees. A merge re-states
// every fact of the merged node about the survivor under the merge's levels
// and deactivates the old rows, so the indexes never mention a node that has
// left reasoning; the merged node keeps its slot (its handle stays live) and
// points at its representative until a rollback frees the slot.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;

namespace {

// Comparison is member by member in declaration order, and the smaller key survives a merge.
// Reordering the fields would change which node survives.
struct SurvivorKey {
    uint32_t rank;
    uint32_t nominal_level;
    uint32_t creation_id;
    auto operator<=>(const SurvivorKey&) const = default;
};

// A named individual takes rank 0 whatever its kind. A node without a nominal level counts as
// 2^31, so it sorts behind one with a small level: of two unnamed roots, level 1 created tenth
// beats no level created second, because creation_id is compared last.
SurvivorKey survivor_key(const TableauNode& node) {
    uint32_t rank;
    if (node.is_owl_named_individual) {
        rank = 0;
    } else {
        switch (node.kind) {
            case NodeKind::ni: rank = 1; break;
            case NodeKind::root: rank = 2; break;
            case NodeKind::tree: rank = 3; break;
            default: rank = 4; break;
        }
    }
    return SurvivorKey{rank, node.nominal_level.value_or(uint32_t(1) << 31), node.creation_id};
}

// Unblocks every active node whose blocker satisfies `hit`, in slot order.
template <class Hit>
NativeStatus release_blocked(TableauState& state, Hit hit) {
    // Relies on set_node_blocked and retire_node keeping the count exact. A count that fell too
    // low would skip the scan and leave nodes blocked by one that has gone.
    if (state.core.nodes.blocked_count == 0) return {};
    std::vector<NodeHandle> released;
    for (const NodeSlot& slot : state.core.nodes.nodes)
        if (slot && slot->lifecycle == NodeLifecycle::active && slot->blocker && hit(*slot->blocker))
            released.push_back(slot->handle);
    // Clearing goes through set_node_blocked, so each release also moves the count, the blocking
    // generation, the journal and the trail. The scan has ended by now, so nothing is written
    // while slots are being walked.
    for (NodeHandle h : released) TW_TRY_STATUS(set_node_blocked(state, h, std::nullopt, false));
    return {};
}

// Rows of a node's incidence entry, ascending.
std::vector<uint32_t> incident_rows(const FactStore& facts, NodeHandle node) {
    // Returns a copy of the list, not a view of the index, so callers can add and deactivate facts
    // while looping over it. A node with no incidence entry gives an empty list.
    std::vector<uint32_t> rows;
    auto set = RowListAccess::find(facts, IndexKind::incidence, incidence_key(node));
    if (!set) return rows;
    rows.reserve(set->count);
    for (uint32_t cell = set->head; cell != kNoLink; cell = facts.incidence_next[cell])
        rows.push_back(facts.argument_rows[cell]);
    return rows;
}

// Marks a node as having left reasoning; the caller has checked it is live.
NativeStatus retire_node(TableauState& state, NodeHandle handle, NodeLifecycle lifecycle) {
    TableauNode& node = *state.core.nodes.nodes[handle.slot];
    // Both overflow checks and the journal reservation come before the first write, so a failure
    // here leaves the node's lifecycle and blocker as they were. note_node_changed cannot report
    // an error; if its append failed it would restart the journal.
    if (node.blocking_generation == std::numeric_limits<uint32_t>::max())
        return fail(invariant("blocking generation overflow"));
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    // Must run before blocker.reset(), since the blocker is what tells whether this node was
    // counted.
    if (node.blocker) --state.core.nodes.blocked_count;
    node.lifecycle = lifecycle;
    node.blocker.reset();
    node.directly_blocked = false;
    ++node.blocking_generation;
    note_node_changed(state.core, handle.slot);
    ++state.trail_length;
    return {};
}

// kOnPath marks slots of the walk in progress and is replaced by a verdict when the walk ends.
// Slots of inactive nodes that no walk passes through stay kUnknown.
constexpr uint8_t kUnknown = 0, kInside = 1, kOutside = 2, kOnPath = 3;

// For every slot of an active node, whether the node is the root or lies below
// it, following parent links through nodes of any lifecycle. Each slot is
// decided once, so the pass is linear in the arena instead of one ancestor
// walk per node; a walk that meets its own path has found a parent cycle.
NativeResult<std::vector<uint8_t>> mark_subtree(const NodeArena& nodes, NodeHandle root) {
    // Example: A hangs from the root and B from A. The walk from A stops at once because its
    // parent is the root, and marks A kInside. The walk from B then reaches A, finds the known
    // verdict and copies it, without climbing further.
    std::vector<uint8_t> mark(nodes.nodes.size(), kUnknown);
    std::vector<uint32_t> path;
    for (const NodeSlot& start : nodes.nodes) {
        if (!start || start->lifecycle != NodeLifecycle::active || mark[start->handle.slot] != kUnknown) continue;
        path.clear();
        uint8_t verdict = kOutside;
        const TableauNode* node = &*start;
        if (node->handle == root) verdict = kInside;
        while (verdict != kInside) {
            mark[node->handle.slot] = kOnPath;
            path.push_back(node->handle.slot);
            // Running out of parents keeps the initial kOutside verdict for the whole path.
            if (!node->parent) break;
            NodeHandle parent = *node->parent;
            // Tested before the parent is looked up, so the root never joins a path and its own
            // ancestors are not visited from below it.
            if (parent == root) {
                verdict = kInside;
                break;
            }
            // A stale parent link fails the whole pass; it is not read as being outside the
            // subtree.
            auto next = get_live_node(nodes, parent);
            if (!next.ok()) {
                for (uint32_t s : path) mark[s] = kUnknown;
                return common::fail(std::move(next).error());
            }
            node = next.value();
            uint8_t known = mark[node->handle.slot];
            if (known == kOnPath) return fail(invariant("cycle in tree parent relation"));
            if (known != kUnknown) {
                verdict = known;
                break;
            }
        }
        // The path is empty only when the walk started at the root itself, which then needs its
        // mark set directly.
        if (path.empty()) mark[start->handle.slot] = verdict;
        for (uint32_t s : path) mark[s] = verdict;
    }
    return mark;
}

}  // namespace

// Ancestry outranks the key: when one node lies above the other, the upper one survives, so a
// survivor never hangs below the node merged into it. Only unrelated nodes are compared by
// survivor_key, and equal keys keep a.
NativeResult<MergePair> choose_merge_survivor(const NodeArena& nodes, const TableauNode& a, const TableauNode& b) {
    TW_TRY_ASSIGN(bool b_above_a, is_tree_ancestor(nodes, a.handle, b.handle));
    if (b_above_a) return MergePair{b.handle, a.handle};
    TW_TRY_ASSIGN(bool a_above_b, is_tree_ancestor(nodes, b.handle, a.handle));
    if (a_above_b) return MergePair{a.handle, b.handle};
    if (survivor_key(b) < survivor_key(a)) return MergePair{b.handle, a.handle};
    return MergePair{a.handle, b.handle};
}

// Takes the handles as given and does not follow representatives, so an already merged node is an
// error here although the merge itself would resolve it.
NativeResult<MergePair> preview_merge_survivor(const NodeArena& nodes, NodeHandle a, NodeHandle b) {
    TW_TRY_ASSIGN(const TableauNode* node_a, get_active_node(nodes, a));
    TW_TRY_ASSIGN(const TableauNode* node_b, get_active_node(nodes, b));
    return choose_merge_survivor(nodes, *node_a, *node_b);
}

namespace {

static NativeResult<NodeHandle> merge_in_store_unprotected(TableauState& state, NodeHandle left, NodeHandle right,
                                        std::span<const uint32_t> dependency) {
    TW_TRY_ASSIGN(ResolvedNode l, resolve_node_representative(state.core.nodes, left));
    TW_TRY_ASSIGN(ResolvedNode r, resolve_node_representative(state.core.nodes, right));
    // Facts moved by this merge hold only under the caller's levels plus those of earlier merges
    // that led to l and r. With dependency {3}, left resolved through a merge at {1} and right
    // unmerged, d holds 1 and 3.
    DependencySet d = union_dependency_sets(dependency, l.dependency, std::span<const uint32_t>(r.dependency));
    // Both sides already share a representative, so success is returned before anything has been
    // changed.
    if (l.handle == r.handle) return l.handle;
    TW_TRY_ASSIGN(const TableauNode* a, get_active_node(state.core.nodes, l.handle));
    TW_TRY_ASSIGN(const TableauNode* b, get_active_node(state.core.nodes, r.handle));
    if (a->sort != b->sort) return fail(invariant("cannot merge object and concrete nodes"));
    TW_TRY_ASSIGN(MergePair pair, choose_merge_survivor(state.core.nodes, *a, *b));
    const NodeHandle s = pair.survivor, m = pair.merged;
    // Everything above only reads. From here on a failure returns without restoring earlier state;
    // merge_nodes_transactional is the entry that puts a snapshot back.
    TW_TRY_STATUS(detail::advance_checkpoint_sequence(state));
    // A blocker has to be an active node, so nodes blocked by m are released before m is retired.
    // A blocker set on m itself is cleared later by retire_node.
    TW_TRY_STATUS(release_blocked(state, [&](NodeHandle blocker) { return blocker == m; }));

    std::vector<NodeHandle> arguments;
    // The row list is fixed before the loop, so rows that add_fact creates for the survivor are
    // not visited.
    for (uint32_t row_id : incident_rows(state.core.facts, m)) {
        TW_TRY_ASSIGN(FactRowView row, fact_row_at(state.core.facts, row_id));
        if (!row.active) continue;
        // Copied out: every add_fact below may move the pools the view points into.
        const uint32_t predicate = row.predicate_id;
        const bool core = row.core;
        arguments.assign(row.arguments.begin(), row.arguments.end());
        // Replaces every occurrence, so a fact over (m, m) or (m, s) becomes one over (s, s).
        std::replace(arguments.begin(), arguments.end(), m, s);
        std::vector<DependencySet> supports = row.supports.to_vector();
        std::vector<uint32_t> provenance(row.provenance_ids.begin(), row.provenance_ids.end());
        // Each support is restated separately, so alternative derivations stay apart: supports {2}
        // and {4} with d = {1} become {1, 2} and {1, 4}, not one set of all three levels.
        for (const DependencySet& support : supports)
            TW_TRY_STATUS(add_fact(state, predicate, arguments, union_dependency_sets(support, d), core, std::nullopt));
        // Provenance IDs are attached in a second pass, each under the preferred support joined
        // with d. The pass above sends no ID, and a row without provenance needs no preferred
        // support.
        if (!provenance.empty()) {
            TW_TRY_ASSIGN(DependencySet preferred, select_preferred_support(supports));
            DependencySet levels = union_dependency_sets(preferred, d);
            for (uint32_t id : provenance) TW_TRY_STATUS(add_fact(state, predicate, arguments, levels, core, id));
        }
        // The old row goes last, once all its supports and provenance have been restated about the
        // survivor.
        TW_TRY_STATUS(deactivate_fact_row(state, row_id));
    }

    if (!check_node_slot_live(state.core.nodes, m).ok()) return fail(invariant("merge source disappeared"));
    TableauNode& merged = *state.core.nodes.nodes[m.slot];
    // These two fields form the link that resolve_node_representative follows: it steps from m to
    // s and adds d to the result. retire_node then journals the slot and counts the change on the
    // trail.
    merged.representative = s;
    merged.merge_dependency = std::move(d);
    TW_TRY_STATUS(retire_node(state, m, NodeLifecycle::merged));
    return s;
}

NativeResult<NodeHandle> merge_in_store(TableauState& state, NodeHandle left, NodeHandle right,
                                        std::span<const uint32_t> dependency) {
    return detail::contain_index_faults([&] { return merge_in_store_unprotected(state, left, right, dependency); });
}

}  // namespace

// Turns an allocation failure into an error result and lets other exceptions through. It neither
// checks the dependency levels nor undoes a partial merge; the two entries below add one or both.
NativeResult<NodeHandle> merge_nodes_in_store(TableauState& state, NodeHandle left, NodeHandle right,
                                              std::span<const uint32_t> dependency) {
    try {
        return merge_in_store(state, left, right, dependency);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("node merge"));
    }
}

NativeResult<NodeHandle> merge_nodes_checked(TableauState& state, NodeHandle left, NodeHandle right,
                                             std::span<const uint32_t> dependency) {
    // Checked before any change, as a fact may not depend on a branch level that is not open yet.
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    return merge_nodes_in_store(state, left, right, dependency);
}

NativeResult<NodeHandle> merge_nodes_transactional(TableauState& state, NodeHandle left, NodeHandle right,
                                                   std::span<const uint32_t> dependency) {
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    // The snapshot follows the level check, so a rejected dependency costs no copy.
    TW_TRY_ASSIGN(CoreSnapshot snapshot, take_core_snapshot(state));
    auto merged = merge_nodes_in_store(state, left, right, dependency);
    // The merge result is kept aside so that the rollback can run first. If the rollback fails
    // too, its error is returned in place of the merge's.
    if (!merged.ok()) TW_TRY_STATUS(rollback_tableau_core(state, std::move(snapshot)));
    return merged;
}

namespace {

// Does not check the root: an inactive root is left out of the result, but active nodes below it
// are still pruned. prune_active_subtree adds that check.
static NativeResult<std::vector<NodeHandle>> prune_subtree_unprotected(TableauState& state, NodeHandle root) {
    TW_TRY_STATUS(detail::advance_checkpoint_sequence(state));
    struct Member {
        uint32_t depth;
        uint32_t creation_id;
        NodeHandle handle;
    };
    std::vector<Member> subtree;
    TW_TRY_ASSIGN(std::vector<uint8_t> inside, mark_subtree(state.core.nodes, root));
    for (const NodeSlot& slot : state.core.nodes.nodes)
        if (slot && slot->lifecycle == NodeLifecycle::active && inside[slot->handle.slot] == kInside)
            subtree.push_back(Member{slot->tree_depth, slot->creation_id, slot->handle});
    // Deepest first, so children are retired before their parents, with creation order breaking
    // ties. Depths 3, 2, 2 with creation IDs 7, 5, 4 give 7, 4, 5. The caller receives the handles
    // in this order.
    std::sort(subtree.begin(), subtree.end(), [](const Member& x, const Member& y) {
        if (x.depth != y.depth) return x.depth > y.depth;
        return x.creation_id < y.creation_id;
    });
    std::vector<NodeHandle> members;
    members.reserve(subtree.size());
    for (const Member& m : subtree) members.push_back(m.handle);
    // A second copy in handle order, because binary_search needs it and members is ordered by
    // depth.
    std::vector<NodeHandle> lookup = members;
    std::sort(lookup.begin(), lookup.end());
    TW_TRY_STATUS(release_blocked(
        state, [&](NodeHandle blocker) { return std::binary_search(lookup.begin(), lookup.end(), blocker); }));

    std::vector<uint32_t> rows;
    for (NodeHandle h : members) {
        auto incident = incident_rows(state.core.facts, h);
        rows.insert(rows.end(), incident.begin(), incident.end());
    }
    // A fact between two members is listed under both of them. Rows 4, 9 and 9, 12 become 4, 9,
    // 12, so each row is handled once and in ascending order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (uint32_t row_id : rows) {
        if (row_id >= state.core.facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
        if (state.core.facts.rows[row_id].active) TW_TRY_STATUS(deactivate_fact_row(state, row_id));
    }
    // Nodes are retired only after their rows are inactive and their blocked dependents released,
    // so no active row or blocker link is left pointing at a pruned node.
    for (NodeHandle h : members) {
        TW_TRY_STATUS(check_node_slot_live(state.core.nodes, h));
        TW_TRY_STATUS(retire_node(state, h, NodeLifecycle::pruned));
    }
    return members;
}

NativeResult<std::vector<NodeHandle>> prune_subtree(TableauState& state, NodeHandle root) {
    return detail::contain_index_faults([&] { return prune_subtree_unprotected(state, root); });
}

}  // namespace

NativeResult<std::vector<NodeHandle>> prune_node_subtree(TableauState& state, NodeHandle root) {
    try {
        return prune_subtree(state, root);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("node prune"));
    }
}

// A merged or pruned root is refused, so on success the result holds at least the root, as its
// last element.
NativeResult<std::vector<NodeHandle>> prune_active_subtree(TableauState& state, NodeHandle root) {
    TW_TRY_STATUS(get_active_node(state.core.nodes, root));
    return prune_node_subtree(state, root);
}

}  // namespace tarnwick::store
