// Node arena: creating nodes, telling live handles from stale ones, following
// merge representatives, and the blocking and pending-obligation marks kept on
// a node. A slot's generation only grows, so comparing a handle with the
// node's own handle is the whole staleness test. Walks along representative
// and parent links are bounded by the slot count: a walk longer than that has
// revisited a slot, which is exactly a cycle, without keeping a visited set.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;
using detail::stale_handle;
using lib::wire_invalid_error;

namespace {

// Live says nothing about the lifecycle: a merged or pruned node is still found here until its
// slot is freed. Callers that need a node in reasoning must test for active as well.
const TableauNode* live_node(const NodeArena& nodes, NodeHandle handle) { return find_live_node(nodes, handle); }

// Through the arena's writing accessor, so that the slot counts as written.
TableauNode* live_node_mut(NodeArena& nodes, NodeHandle handle) {
    // The check uses the const view, so a stale handle does not mark any slot as written.
    if (!live_node(nodes, handle)) return nullptr;
    return &*nodes.nodes[handle.slot];
}

// The slot counts as written as soon as this succeeds, even if the caller then decides to change
// nothing.
NativeResult<TableauNode*> active_node_mut(NodeArena& nodes, NodeHandle handle) {
    TW_TRY_STATUS(get_active_node(nodes, handle));
    return live_node_mut(nodes, handle);
}

}  // namespace

NativeResult<uint32_t> check_node_slot_live(const NodeArena& nodes, NodeHandle handle) {
    if (!live_node(nodes, handle)) return fail(stale_handle());
    return handle.slot;
}

NativeResult<const TableauNode*> get_live_node(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = live_node(nodes, handle);
    if (!node) return fail(stale_handle());
    return node;
}

// Keeps two failures apart: a stale handle, and a live node that was merged or pruned.
NativeResult<const TableauNode*> get_active_node(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = live_node(nodes, handle);
    if (!node) return fail(stale_handle());
    if (node->lifecycle != NodeLifecycle::active) return fail(wire_invalid_error("node is not active"));
    return node;
}

// Example: A was merged into B under {2}, and B into C under {1, 2}. Resolving A gives C with
// levels 1 and 2. The end of the chain may be a pruned node, so callers that need an active one
// use resolve_active_representative.
NativeResult<ResolvedNode> resolve_node_representative(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = live_node(nodes, handle);
    if (!node) return fail(stale_handle());
    ResolvedNode out{handle, {}};
    if (!node->representative) return out;
    size_t steps = 0;
    while (node->representative) {
        // With 3 slots a chain without a cycle takes at most 2 steps, so the fourth step is
        // certain to be in a cycle.
        if (++steps > nodes.nodes.size()) return fail(invariant("cycle in node representative relation"));
        // The dependency is stored on the node that was merged away, so it is read before moving
        // on to the representative.
        out.dependency.insert(out.dependency.end(), node->merge_dependency.begin(), node->merge_dependency.end());
        NodeHandle next = *node->representative;
        node = live_node(nodes, next);
        if (!node) return fail(stale_handle());
        out.handle = next;
    }
    // The joined sets may repeat levels or be out of order, so they are normalized once after the
    // walk.
    out.dependency = detail::normalized_levels(out.dependency);
    return out;
}

NativeResult<ResolvedNode> resolve_active_representative(const NodeArena& nodes, NodeHandle handle) {
    TW_TRY_ASSIGN(ResolvedNode resolved, resolve_node_representative(nodes, handle));
    TW_TRY_STATUS(get_active_node(nodes, resolved.handle));
    return resolved;
}

// True for a pruned node and for one whose chain of merges ends in a pruned node. A stale handle
// is an error, not false. The first test answers for plain active nodes without building a
// dependency set.
NativeResult<bool> resolves_to_pruned_node(const NodeArena& nodes, NodeHandle handle) {
    if (find_plain_active_node(nodes, handle)) return false;
    TW_TRY_ASSIGN(ResolvedNode resolved, resolve_node_representative(nodes, handle));
    TW_TRY_ASSIGN(const TableauNode* node, get_live_node(nodes, resolved.handle));
    return node->lifecycle == NodeLifecycle::pruned;
}

// Gives nullopt both for a stale handle and for an inactive node; a caller that must tell them
// apart needs get_active_node.
std::optional<NodeExistentials> read_node_existentials(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = live_node(nodes, handle);
    if (!node || node->lifecycle != NodeLifecycle::active) return std::nullopt;
    return NodeExistentials{node->handle, node->existentials, node->creation_id, node->parent, node->kind};
}

namespace {

// Freed slots are reused, so slot order is not creation order: if slot 0 now holds creation ID 9
// and slot 1 holds 4, slot 1 comes first. The predicate sees active nodes only.
template <class Keep>
NativeResult<std::vector<NodeHandle>> collect_in_creation_order(const NodeArena& nodes, Keep keep) {
    try {
        std::vector<std::pair<uint32_t, NodeHandle>> found;
        for (const NodeSlot& slot : nodes.nodes)
            if (slot && slot->lifecycle == NodeLifecycle::active && keep(*slot))
                found.emplace_back(slot->creation_id, slot->handle);
        std::sort(found.begin(), found.end());
        std::vector<NodeHandle> out;
        out.reserve(found.size());
        for (const auto& entry : found) out.push_back(entry.second);
        return out;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("active node"));
    }
}

}  // namespace

NativeResult<std::vector<NodeHandle>> collect_active_nodes(const NodeArena& nodes) {
    return collect_in_creation_order(nodes, [](const TableauNode&) { return true; });
}

// Compares the stored parent link with this exact handle. Merging does not rewrite parent links,
// so children of a node that was merged into this one are not listed.
NativeResult<std::vector<NodeHandle>> collect_active_children(const NodeArena& nodes, NodeHandle handle) {
    TW_TRY_STATUS(get_active_node(nodes, handle));
    return collect_in_creation_order(nodes, [&](const TableauNode& n) { return n.parent == handle; });
}

// Strict: a node is not its own ancestor. The candidate is compared by handle before the parent is
// looked up, and nodes on the way may be merged or pruned, but a stale link is an error.
NativeResult<bool> is_tree_ancestor(const NodeArena& nodes, NodeHandle node, NodeHandle candidate) {
    TW_TRY_ASSIGN(const TableauNode* current, get_live_node(nodes, node));
    size_t steps = 0;
    while (current->parent) {
        NodeHandle p = *current->parent;
        if (p == candidate) return true;
        if (++steps > nodes.nodes.size()) return fail(invariant("cycle in tree parent relation"));
        current = live_node(nodes, p);
        if (!current) return fail(stale_handle());
    }
    return false;
}

NativeResult<NodeHandle> create_tableau_node(TableauState& state, NodeKind kind, std::optional<NodeHandle> parent,
                                             bool is_owl_named_individual,
                                             std::optional<uint32_t> source_individual_id,
                                             std::optional<uint32_t> nominal_level,
                                             std::optional<uint32_t> cardinality_tag) {
    NodeArena& arena = state.core.nodes;
    uint32_t depth = 0;
    // Only tree nodes have a parent, which must be active and of object sort. Their depth is the
    // parent's plus one; all other kinds start at 0.
    if (kind == NodeKind::tree) {
        if (!parent) return fail(wire_invalid_error("tree nodes require a parent"));
        TW_TRY_ASSIGN(const TableauNode* p, get_active_node(arena, *parent));
        if (p->sort != NodeSort::object) return fail(wire_invalid_error("tree node parent must have object sort"));
        if (p->tree_depth == std::numeric_limits<uint32_t>::max()) return fail(invariant("tree depth overflow"));
        depth = p->tree_depth + 1;
    } else if (parent) {
        return fail(wire_invalid_error("root, NI, and concrete nodes cannot have a parent"));
    }
    if (is_owl_named_individual && (kind != NodeKind::root || !source_individual_id))
        return fail(wire_invalid_error("only source named-individual roots may carry the named guard"));

    // Every check that can fail comes before the first change.
    uint32_t slot;
    bool appended = arena.free_slots.empty();
    if (appended) {
        // Slot numbers are 32 bits wide, so with 2^32 slots the next index would wrap to 0.
        if (arena.nodes.size() >= (uint64_t(1) << 32)) return fail(invariant("node arena exceeds u32 slots"));
        slot = static_cast<uint32_t>(arena.nodes.size());
    } else {
        // Only looked at here; the slot is taken off the free list after the remaining checks, so
        // a failed creation does not lose it.
        slot = arena.free_slots.back();
    }
    // A reused slot continues from its last generation. If slot 4 was last used at generation 2,
    // the new node gets 3 and old handles to it no longer match. A fresh slot starts at 1.
    uint32_t old_generation = appended ? 0 : arena.generations[slot];
    if (old_generation == std::numeric_limits<uint32_t>::max()) return fail(invariant("node generation overflow"));
    if (state.core.next_creation_id == std::numeric_limits<uint32_t>::max())
        return fail(invariant("node creation ID overflow"));
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    if (appended) {
        try {
            arena.nodes.emplace_back();
            arena.generations.push_back(0);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            // The two arrays must stay equally long, as both are indexed by slot. If nodes grew
            // but generations did not, the extra node slot is taken back.
            if (arena.nodes.size() > arena.generations.size()) arena.nodes.pop_back();
            return fail(lib::allocation_failed_error("node arena"));
        }
    } else {
        arena.free_slots.pop_back();
    }
    uint32_t generation = old_generation + 1;
    arena.generations[slot] = generation;

    TableauNode node;
    node.source_individual_id = source_individual_id;
    node.nominal_level = nominal_level;
    node.cardinality_tag = cardinality_tag;
    node.handle = NodeHandle{slot, generation};
    node.parent = parent;
    node.creation_id = state.core.next_creation_id++;
    node.tree_depth = depth;
    node.creation_level = detail::current_level(state);
    node.sort = kind == NodeKind::concrete ? NodeSort::data : NodeSort::object;
    node.is_owl_named_individual = is_owl_named_individual;
    node.kind = kind;
    // The node is filled in aside and moved in whole, so the slot never holds a partly set node.
    arena.nodes[slot] = std::move(node);
    note_node_changed(state.core, slot);
    ++state.trail_length;
    return NodeHandle{slot, generation};
}

// Passing no blocker unblocks the node. A call that sets the same blocker again still raises the
// blocking generation and the trail length.
NativeStatus set_node_blocked(TableauState& state, NodeHandle node, std::optional<NodeHandle> blocker,
                              bool directly) {
    NodeArena& arena = state.core.nodes;
    TW_TRY_ASSIGN(TableauNode* target, active_node_mut(arena, node));
    if (target->sort == NodeSort::data) return fail(wire_invalid_error("concrete nodes cannot be blocked"));
    if (blocker) {
        // Blockers must be active, which is why merging and pruning release the nodes they block
        // before retiring them.
        TW_TRY_ASSIGN(const TableauNode* b, get_active_node(arena, *blocker));
        if (b->sort == NodeSort::data) return fail(wire_invalid_error("a concrete node cannot be a blocker"));
    }
    if (target->blocking_generation == std::numeric_limits<uint32_t>::max())
        return fail(invariant("blocking generation overflow"));
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    // The count moves only when the node changes between blocked and unblocked; replacing one
    // blocker with another leaves it alone.
    if (target->blocker.has_value() != blocker.has_value()) {
        if (blocker)
            ++arena.blocked_count;
        else
            --arena.blocked_count;
    }
    target->blocker = blocker;
    // The flag is dropped when there is no blocker, so an unblocked node is never marked as
    // directly blocked.
    target->directly_blocked = directly && blocker.has_value();
    ++target->blocking_generation;
    note_node_changed(state.core, node.slot);
    ++state.trail_length;
    return {};
}

NativeStatus set_node_existential_pending(TableauState& state, NodeHandle node, uint32_t obligation, bool pending) {
    TW_TRY_ASSIGN(TableauNode* target, active_node_mut(state.core.nodes, node));
    auto& set = target->existentials;
    // The obligations are kept sorted and without duplicates, and the search also yields the
    // insertion point. With {3, 7, 9}, adding 8 inserts before 9, while adding 7 finds it present
    // and returns without a journal or trail entry.
    auto it = std::lower_bound(set.begin(), set.end(), obligation);
    bool present = it != set.end() && *it == obligation;
    if (present == pending) return {};
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    TW_TRY_STATUS(detail::advance_trail(state));
    if (pending)
        set.insert(it, obligation);
    else
        set.erase(it);
    note_node_changed(state.core, node.slot);
    return {};
}

}  // namespace tarnwick::store
