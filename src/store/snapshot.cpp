// Snapshots, rollback and the committed root. A rollback restores everything
// except the slot generations and the checkpoint sequence, which only grow:
// that single rule makes every handle from abandoned work stale and keeps a
// later node in the same slot from ever matching it. Snapshots share nothing
// with the live core, so rollback is a replacement, never a replay.
#include <algorithm>
#include <limits>

#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;
using detail::wire_invalid;

TableauState new_tableau_state() {
    TableauState state;
    state.committed_root = CoreSnapshot{state.core, 0};
    return state;
}

NativeResult<TableauCore> clone_tableau_core(const TableauCore& core) {
    try {
        return TableauCore(core);
    } catch (const std::bad_alloc&) {
        return fail(invariant("tableau core allocation failed"));
    }
}

NodeSlot clone_node_slot(const NodeSlot& slot) { return slot; }

NativeResult<CoreSnapshot> take_core_snapshot(const TableauState& state) {
    TW_TRY_ASSIGN(TableauCore core, clone_tableau_core(state.core));
    return CoreSnapshot{std::move(core), state.trail_length};
}

void rollback_tableau_core(TableauState& state, CoreSnapshot snapshot) {
    std::vector<uint32_t> kept = std::move(state.core.nodes.generations);
    state.core = std::move(snapshot.core);
    NodeArena& arena = state.core.nodes;
    size_t m = std::max(kept.size(), arena.generations.size());
    arena.generations.resize(m, 0);
    arena.nodes.resize(m);
    for (size_t i = 0; i < kept.size(); ++i) arena.generations[i] = std::max(arena.generations[i], kept[i]);
    arena.free_slots.clear();
    size_t limit = std::min<size_t>(arena.nodes.size(), size_t(1) << 32);
    for (size_t i = limit; i-- > 0;)
        if (!arena.nodes[i]) arena.free_slots.push_back(static_cast<uint32_t>(i));
    state.trail_length = snapshot.trail_length;
}

NativeStatus rollback_to_committed_root(TableauState& state) {
    CoreSnapshot root;
    try {
        root = state.committed_root;
    } catch (const std::bad_alloc&) {
        return fail(invariant("tableau core allocation failed"));
    }
    rollback_tableau_core(state, std::move(root));
    state.branches.clear();
    return check_tableau_state_invariants(state);
}

NativeResult<TableauState> snapshot_tableau_state(const TableauState& state) {
    try {
        return TableauState(state);
    } catch (const std::bad_alloc&) {
        return fail(invariant("tableau core allocation failed"));
    }
}

void restore_tableau_state(TableauState& state, TableauState saved) {
    uint64_t sequence = state.checkpoint_sequence;
    rollback_tableau_core(state, CoreSnapshot{std::move(saved.core), saved.trail_length});
    state.branches = std::move(saved.branches);
    state.committed_root = std::move(saved.committed_root);
    state.checkpoint_sequence = std::max(sequence, saved.checkpoint_sequence);
}

NativeStatus replace_operation_root(TableauState& state) {
    if (!state.branches.empty())
        return fail(wire_invalid("cannot replace the operation root while branches survive"));
    if (state.checkpoint_sequence == std::numeric_limits<uint64_t>::max())
        return fail(invariant("checkpoint sequence overflow"));
    TW_TRY_ASSIGN(CoreSnapshot root, take_core_snapshot(state));
    state.committed_root = std::move(root);
    ++state.checkpoint_sequence;
    return {};
}

}  // namespace tarnwick::store
