// Snapshots, rollback and the committed root. A rollback restores everything
// except the slot generations and the checkpoint sequence, which only grow:
// that single rule makes every handle from abandoned work stale and keeps a
// later node in the same slot from ever matching it. Snapshots share nothing
// with the live core, so rollback is a replacement, never a replay.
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

TableauState new_tableau_state() {
    TableauState state;
    state.committed_root = CoreSnapshot{state.core, 0};
    state.committed_root_bytes = {};
    return state;
}

NativeResult<TableauCore> clone_tableau_core(const TableauCore& core) {
    try {
        return TableauCore(core);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau core"));
    }
}

NodeSlot clone_node_slot(const NodeSlot& slot) { return slot; }

namespace {

// Whether storage shaped by `kept` is near enough `source`'s size to take
// its copy: a much larger one would hold on to memory the copy is not
// charged for.
bool storage_fits(const TableauCore& kept, const TableauCore& source) {
    auto near = [](size_t capacity, size_t size) { return capacity <= 2 * size + 64; };
    return near(kept.facts.rows.capacity(), source.facts.rows.size()) &&
           near(kept.facts.arguments.capacity(), source.facts.arguments.size()) &&
           near(kept.nodes.nodes.capacity(), source.nodes.nodes.size());
}

}  // namespace

TableauCore RecycledCore::copy_of(const TableauCore& source) {
    if (!kept_ || !storage_fits(*kept_, source)) {
        kept_.reset();
        return TableauCore(source);
    }
    TableauCore out = std::move(*kept_);
    kept_.reset();
    // Copy-assignment writes into the buffers already there; it gives what
    // the copy constructor gives (the journal restarts under a new lineage
    // either way).
    out = source;
    return out;
}

void RecycledCore::keep(TableauCore&& core) noexcept { kept_.emplace(std::move(core)); }

NativeResult<CoreSnapshot> take_core_snapshot(const TableauState& state) {
    TW_TRY_ASSIGN(TableauCore core, clone_tableau_core(state.core));
    return CoreSnapshot{std::move(core), state.trail_length};
}

namespace {

NativeStatus rollback_core(TableauState& state, CoreSnapshot snapshot, const JournalMark* since) {
    NodeArena& restored = snapshot.core.nodes;
    const std::vector<uint32_t>& kept = state.core.nodes.generations;
    const size_t m = std::max(kept.size(), restored.generations.size());
    // Every allocation happens before the live core is touched.
    try {
        restored.generations.reserve(m);
        restored.nodes.reserve(m);
        restored.free_slots.reserve(m);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau rollback"));
    }
    restored.generations.resize(m, 0);
    restored.nodes.resize(m);
    for (size_t i = 0; i < kept.size(); ++i) restored.generations[i] = std::max(restored.generations[i], kept[i]);
    restored.free_slots.clear();
    size_t limit = std::min<size_t>(restored.nodes.size(), size_t(1) << 32);
    for (size_t i = limit; i-- > 0;)
        if (!restored.nodes[i]) restored.free_slots.push_back(static_cast<uint32_t>(i));
    ChangeJournal live = std::move(state.core.journal);
    TableauCore replaced = std::move(state.core);
    state.core = std::move(snapshot.core);
    state.recycled.keep(std::move(replaced));
    // Whatever a reader of the journal saw belongs to the core replaced,
    // unless the journal can say where the two differ.
    if (since)
        continue_journal(state.core, std::move(live), *since);
    else
        state.core.journal.restart();
    state.trail_length = snapshot.trail_length;
    return {};
}

}  // namespace

NativeStatus rollback_tableau_core(TableauState& state, CoreSnapshot snapshot) {
    return rollback_core(state, std::move(snapshot), nullptr);
}

NativeStatus rollback_tableau_core(TableauState& state, CoreSnapshot snapshot, const JournalMark& since) {
    return rollback_core(state, std::move(snapshot), &since);
}

NativeStatus rollback_to_committed_root(TableauState& state) {
    CoreSnapshot root;
    try {
        root = state.committed_root;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau core"));
    }
    TW_TRY_STATUS(rollback_tableau_core(state, std::move(root)));
    state.branches.clear();
    return check_tableau_state_invariants(state);
}

NativeResult<TableauState> snapshot_tableau_state(const TableauState& state) {
    try {
        return TableauState(state);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau core"));
    }
}

NativeStatus restore_tableau_state(TableauState& state, TableauState saved) {
    uint64_t sequence = state.checkpoint_sequence;
    TW_TRY_STATUS(rollback_tableau_core(state, CoreSnapshot{std::move(saved.core), saved.trail_length}));
    state.branches = std::move(saved.branches);
    state.committed_root = std::move(saved.committed_root);
    state.committed_root_bytes = saved.committed_root_bytes;
    state.checkpoint_sequence = std::max(sequence, saved.checkpoint_sequence);
    // The state is put back whole once an operation is over: the core just
    // replaced is not kept for a search that has ended, since nothing
    // charges the memory it holds.
    state.recycled = RecycledCore{};
    return {};
}

NativeResult<StepSnapshot> take_step_snapshot(const TableauState& state) {
    StepSnapshot copy;
    TW_TRY_ASSIGN(copy.core, take_core_snapshot(state));
    try {
        copy.branches.reserve(state.branches.size());
        for (const BranchRecord& branch : state.branches) {
            BranchRecord& record = copy.branches.emplace_back();
            record.choice_kind = branch.choice_kind;
            record.checkpoint = branch.checkpoint;
            record.saved_bytes = branch.saved_bytes;
            record.bytes_below = branch.bytes_below;
            record.saved_origin = branch.saved_origin;
            record.alternatives = branch.alternatives;
            record.base_dependency = branch.base_dependency;
            record.initial_base_dependency = branch.initial_base_dependency;
            record.learned_dependency = branch.learned_dependency;
            record.next_alternative = branch.next_alternative;
            record.level = branch.level;
            record.source_id = branch.source_id;
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau core"));
    }
    copy.checkpoint_sequence = state.checkpoint_sequence;
    return copy;
}

NativeStatus restore_step_snapshot(TableauState& state, StepSnapshot saved) {
    const size_t kept = saved.branches.size();
    // Sequences are never issued twice, so a record with the old sequence is
    // the old branch (or a copy of it) and still holds the old saved core.
    bool intact = state.branches.size() >= kept;
    for (size_t i = 0; intact && i < kept; ++i)
        intact = state.branches[i].checkpoint.sequence == saved.branches[i].checkpoint.sequence;
    if (!intact) return fail(invariant("a branch below the step was dropped or replaced"));
    // A branch the step opened reduced the copy of the old top to an undo
    // record against the copy the new branch held; the old top, the top again,
    // needs its whole copy back.
    std::optional<CoreSnapshot> old_top;
    if (kept > 0 && state.branches.size() > kept && state.branches[kept - 1].saved_delta) {
        TW_TRY_ASSIGN(old_top, rebuild_saved_core(state, static_cast<uint32_t>(kept - 1)));
    }
    const uint64_t sequence = state.checkpoint_sequence;
    TW_TRY_STATUS(rollback_tableau_core(state, std::move(saved.core)));
    for (size_t i = 0; i < kept; ++i) {
        BranchRecord& live = state.branches[i];
        BranchRecord& restored = saved.branches[i];
        if (i + 1 == kept && old_top) {
            // The record copied with the snapshot still has the whole copy's size.
            restored.saved = std::move(*old_top);
            restored.saved_delta.reset();
            restored.saved_origin.rebuilt = true;
        } else {
            restored.saved = std::move(live.saved);
            restored.saved_delta = std::move(live.saved_delta);
            restored.saved_bytes = live.saved_bytes;
            restored.saved_origin = live.saved_origin;
        }
    }
    state.branches = std::move(saved.branches);
    settle_bytes_below(state, 0);
    state.checkpoint_sequence = std::max(sequence, saved.checkpoint_sequence);
    // The state is put back whole once an operation is over: the core just
    // replaced is not kept for a search that has ended, since nothing
    // charges the memory it holds.
    state.recycled = RecycledCore{};
    return {};
}

NativeStatus replace_operation_root(TableauState& state) {
    if (!state.branches.empty())
        return fail(wire_invalid_error("cannot replace the operation root while branches survive"));
    if (state.checkpoint_sequence == std::numeric_limits<uint64_t>::max())
        return fail(invariant("checkpoint sequence overflow"));
    TW_TRY_ASSIGN(CoreSnapshot root, take_core_snapshot(state));
    state.committed_root = std::move(root);
    state.committed_root_bytes = {};
    ++state.checkpoint_sequence;
    // The search that led here is over; see restore_tableau_state.
    state.recycled = RecycledCore{};
    return {};
}

namespace {

template <class T>
uint64_t vector_bytes(const std::vector<T>& v) {
    return uint64_t(v.capacity()) * sizeof(T);
}
template <class T>
uint64_t vector_bytes(const TrackedVector<T>& v) {
    return vector_bytes(v.cells());
}

// A red-black tree node of libstdc++ carries four words besides its value.
constexpr uint64_t kTreeNodeOverhead = 32;

uint64_t queue_bytes(const NamedQueue& q) {
    uint64_t total = 0;
    for (const auto& [priority, item] : q.entries)
        total += kTreeNodeOverhead + sizeof(QueuePriority) + sizeof(QueueItem) + vector_bytes(priority);
    return total + q.members.size() * (kTreeNodeOverhead + sizeof(QueueItem));
}

}  // namespace

uint64_t core_allocated_bytes(const TableauCore& core) {
    uint64_t total = sizeof(TableauCore);
    total += vector_bytes(core.nodes.nodes) + vector_bytes(core.nodes.generations) +
             vector_bytes(core.nodes.free_slots);
    for (const NodeSlot& slot : core.nodes.nodes)
        if (slot) total += vector_bytes(slot->merge_dependency) + vector_bytes(slot->existentials);
    const FactStore& f = core.facts;
    total += vector_bytes(f.rows) + vector_bytes(f.arguments) + vector_bytes(f.argument_rows) +
             vector_bytes(f.support_pool) + vector_bytes(f.provenance_pool) + vector_bytes(f.predicate_prev) +
             vector_bytes(f.predicate_next) + vector_bytes(f.positional_prev) + vector_bytes(f.positional_next) +
             vector_bytes(f.incidence_prev) + vector_bytes(f.incidence_next);
    total += f.fact_key_index.allocated_bytes() + f.node_incidence_index.allocated_bytes() +
             f.predicate_index.allocated_bytes() + f.positional_index.allocated_bytes();
    total += core.disjunctions.allocated_bytes();
    for (const auto& d : core.disjunctions) total += vector_bytes(d.disjunct_ids) + vector_bytes(d.base_dependency);
    for (const NamedQueue* q : {&core.delta_rows, &core.annotated_equalities, &core.existential_candidates,
                                &core.datatype_components, &core.blocking_invalidations})
        total += queue_bytes(*q);
    total += vector_bytes(core.disjunction_queue.ids);
    total += core.reuse_nodes.size() * (kTreeNodeOverhead + 12) + core.reuse_disabled.size() * (kTreeNodeOverhead + 4);
    for (const auto& [level, entry] : core.reuse_branches) {
        total += kTreeNodeOverhead + sizeof(ReuseBranchState) + vector_bytes(entry.supports);
        for (const auto& s : entry.supports) total += vector_bytes(s);
    }
    return total;
}

}  // namespace tarnwick::store
