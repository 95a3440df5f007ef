// Undo records for the steps that change the core in a few enumerable ways.
// A blocking refresh runs before every existential expansion and, on large
// tableaux, changes a handful of marks; copying the whole core to be able to
// take those back cost more than the pass itself. The record notes the old
// value of everything such a step writes, and undoing writes those values
// back. It allocates only when it is begun, so a failure at any point of the
// step can always be undone.
#include <algorithm>

#include "common/allocation_failure.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;

namespace {

template <class T>
NativeStatus note(std::vector<T>& list, T value) {
    // Reserved room is the record's promise that undoing never allocates.
    if (list.size() == list.capacity()) return fail(invariant("undo record capacity exceeded"));
    list.push_back(std::move(value));
    return {};
}

}  // namespace

MarkingUndo begin_marking_undo(const TableauState& state) {
    MarkingUndo undo;
    undo.trail_length = state.trail_length;
    undo.blocked_count = state.core.nodes.blocked_count;
    return undo;
}

NativeStatus reserve_marking_undo(MarkingUndo& undo, size_t marks, size_t queued, size_t promoted_rows) {
    try {
        undo.marks.reserve(marks);
        undo.queued.reserve(queued);
        undo.promoted_rows.reserve(promoted_rows);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("undo record"));
    }
    return {};
}

NativeStatus note_node_mark(MarkingUndo& undo, const TableauState& state, NodeHandle node) {
    // set_node_blocked changes nothing for a handle that names no live node.
    const TableauNode* live = find_live_node(state.core.nodes, node);
    if (!live) return {};
    return note(undo.marks, MarkingUndo::NodeMark{node.slot, live->blocker, live->blocking_generation,
                                                  live->directly_blocked});
}

NativeStatus note_candidate_queued(MarkingUndo& undo, const TableauState& state, NodeHandle node) {
    const QueueItem item = QueueItem::node(node);
    if (state.core.existential_candidates.members.contains(item)) return {};
    return note(undo.queued, item);
}

NativeStatus note_row_promoted(MarkingUndo& undo, const TableauState& state, uint32_t row_id) {
    if (row_id >= state.core.facts.rows.size() || state.core.facts.rows[row_id].core) return {};
    return note(undo.promoted_rows, row_id);
}

void undo_marking(TableauState& state, MarkingUndo& undo) noexcept {
    NodeArena& arena = state.core.nodes;
    // A node marked twice gets its first old value back last.
    for (auto it = undo.marks.rbegin(); it != undo.marks.rend(); ++it) {
        if (it->slot >= arena.nodes.size() || !arena.nodes[it->slot]) continue;
        TableauNode& node = *arena.nodes[it->slot];
        node.blocker = it->blocker;
        node.blocking_generation = it->blocking_generation;
        node.directly_blocked = it->directly_blocked;
        note_node_changed(state.core, it->slot);
    }
    arena.blocked_count = undo.blocked_count;
    // Noted candidates were absent before the step, so any entry holding one
    // is the step's; one walk over the queue finds them all.
    NamedQueue& queue = state.core.existential_candidates;
    std::sort(undo.queued.begin(), undo.queued.end());
    if (!undo.queued.empty()) {
        for (auto it = queue.entries.begin(); it != queue.entries.end();) {
            if (std::binary_search(undo.queued.begin(), undo.queued.end(), it->second))
                it = queue.entries.erase(it);
            else
                ++it;
        }
        for (const QueueItem& item : undo.queued) queue.members.erase(item);
    }
    for (uint32_t row_id : undo.promoted_rows)
        if (row_id < state.core.facts.rows.size()) {
            state.core.facts.rows[row_id].core = false;
            note_row_changed(state.core, row_id);
        }
    state.trail_length = undo.trail_length;
}

}  // namespace tarnwick::store
