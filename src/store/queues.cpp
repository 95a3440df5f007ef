// The scheduler's named work queues and the ground-disjunction records. They
// live inside the core so that a branch saves and restores them together with
// the facts they refer to. A queue pairs a priority map with a membership set:
// an item is never present twice, and re-enqueuing keeps its first place.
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

// The trailing return is reached only by a value outside the enumeration, which falls back to the
// existential candidates. A new queue needs its own case here, or its items would land in that
// queue unnoticed.
NamedQueue& node_queue(TableauCore& core, NodeQueue queue) {
    switch (queue) {
        case NodeQueue::existential_candidates: return core.existential_candidates;
        case NodeQueue::blocking_invalidations: return core.blocking_invalidations;
    }
    return core.existential_candidates;
}

// Delta rows are reachable here, so they can be enqueued through enqueue_integer, although both
// forms of take_integer_queue_entry turn that queue away before they call this. An unlisted value
// falls back to the delta rows.
NamedQueue& integer_queue(TableauCore& core, IntegerQueue queue) {
    switch (queue) {
        case IntegerQueue::delta_rows: return core.delta_rows;
        case IntegerQueue::annotated_equalities: return core.annotated_equalities;
        case IntegerQueue::datatype_components: return core.datatype_components;
    }
    return core.delta_rows;
}

// The record a taken disjunction is marked processed in; its copy on write
// may need room.
NativeResult<GroundDisjunctionRecord*> writable_disjunction(TableauState& state, uint32_t id) {
    try {
        return &state.core.disjunctions.mutable_at(id);
    } catch (const std::exception& thrown) {
        // Only what is_allocation_failure accepts becomes a result; other exceptions travel on
        // unchanged. The other handlers below follow the same rule.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("ground disjunction"));
    }
}

}  // namespace

// Returns true for a new entry and false for an item already waiting. Membership is tested first,
// so a repeated item is no error even when its priority is taken: item 7 queued under {2, 7} and
// offered again under {1, 7} stays under {2, 7}. The trail is left to the callers.
NativeResult<bool> insert_queue_entry(NamedQueue& queue, QueueItem item, QueuePriority priority) {
    if (queue.members.contains(item)) return false;
    // A map holds one item per key, so emplacing under a used priority would drop this item while
    // its membership stayed behind.
    if (queue.entries.contains(priority))
        return fail(wire_invalid_error("queue priorities must uniquely include a stable identifier"));
    try {
        auto inserted = queue.members.insert(item).first;
        try {
            queue.entries.emplace(std::move(priority), item);
        } catch (...) {
            // Set and map must name the same items. A membership without an entry would make later
            // enqueues of the item return false although nothing could ever take it out.
            queue.members.erase(inserted);
            throw;
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("queue entry"));
    }
    return true;
}

// Removes one entry from both containers and returns the iterator after it, so a caller can go on
// walking the map. The membership goes first because the item is read through the iterator, which
// the map's erase invalidates. The iterator must not be the end.
NamedQueueEntries::iterator take_queue_entry_at(NamedQueue& queue, NamedQueueEntries::iterator at) {
    queue.members.erase(at->second);
    return queue.entries.erase(at);
}

// Takes the entry with the lowest priority in map order. The item is copied out before its map
// node is destroyed. The trail does not move here, so a caller that counts the take must do so
// itself.
std::optional<QueueItem> take_queue_entry(NamedQueue& queue) {
    if (queue.entries.empty()) return std::nullopt;
    const QueueItem item = queue.entries.begin()->second;
    take_queue_entry_at(queue, queue.entries.begin());
    return item;
}

// The counterpart of take_queue_entry for the other end of the map. The empty test has to come
// first, since an empty map has no element before its end.
std::optional<QueueItem> take_last_queue_entry(NamedQueue& queue) {
    if (queue.entries.empty()) return std::nullopt;
    const QueueItem item = std::prev(queue.entries.end())->second;
    take_queue_entry_at(queue, std::prev(queue.entries.end()));
    return item;
}

// A stale handle is refused before anything is queued. The trail grows by one only when the item
// is new.
NativeStatus enqueue_node(TableauState& state, NodeQueue queue, NodeHandle handle, QueuePriority priority) {
    TW_TRY_STATUS(check_node_slot_live(state.core.nodes, handle));
    // Tested before the insertion, so an entry is never queued that the trail could not count. At
    // the limit even a repeated item fails.
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_ASSIGN(bool inserted,
                  insert_queue_entry(node_queue(state.core, queue), QueueItem::node(handle), std::move(priority)));
    if (inserted) ++state.trail_length;
    return {};
}

// Works as enqueue_node does, but the value is not checked against any store, so naming something
// that exists is up to the caller.
NativeStatus enqueue_integer(TableauState& state, IntegerQueue queue, uint32_t value, QueuePriority priority) {
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_ASSIGN(bool inserted,
                  insert_queue_entry(integer_queue(state.core, queue), QueueItem::integer(value), std::move(priority)));
    if (inserted) ++state.trail_length;
    return {};
}

NativeResult<std::optional<uint32_t>> take_integer_queue_entry(TableauState& state, IntegerQueue name) {
    if (name == IntegerQueue::delta_rows) return fail(wire_invalid_error("native integer queue is unknown"));
    NamedQueue* queue = &integer_queue(state.core, name);
    // An empty queue is an answer and not a change, so it returns before the trail moves.
    if (queue->entries.empty()) return std::optional<uint32_t>{};
    // Counting comes before removal: when the trail is full, the queue still has its entry.
    TW_TRY_STATUS(detail::advance_trail(state));
    QueueItem item = *take_queue_entry(*queue);
    if (item.tag != QueueItemKind::integer) return fail(invariant("integer queue contains a node handle"));
    return std::optional<uint32_t>{item.value};
}

// Takes the first entry as the shorter form does, but hands its container nodes to the caller in
// `take`, so undo_queue_take can put them back. `take` is written only once an entry is being
// removed; an empty queue or a full trail leaves it as it was.
NativeResult<std::optional<uint32_t>> take_integer_queue_entry(TableauState& state, IntegerQueue name,
                                                               QueueTake& take) {
    if (name == IntegerQueue::delta_rows) return fail(wire_invalid_error("native integer queue is unknown"));
    NamedQueue& queue = integer_queue(state.core, name);
    if (queue.entries.empty()) return std::optional<uint32_t>{};
    // Read before the trail advances, because undo restores this number: a take that moves the
    // trail from 41 to 42 is undone to 41.
    const uint64_t trail_length = state.trail_length;
    TW_TRY_STATUS(detail::advance_trail(state));
    take.queue = name;
    take.trail_length = trail_length;
    // Extracting detaches the map node without freeing it, so putting it back later needs no
    // allocation. The set's node below is kept for the same reason.
    take.entry = queue.entries.extract(queue.entries.begin());
    const QueueItem item = take.entry.mapped();
    take.member = queue.members.extract(item);
    // `take` is complete by now, so a caller that gets this failure can still undo the removal.
    if (item.tag != QueueItemKind::integer) return fail(invariant("integer queue contains a node handle"));
    return std::optional<uint32_t>{item.value};
}

// Relinks the kept nodes, which allocates nothing. The trail length is overwritten and not
// decremented, so other counted changes must not come between take and undo, and several takes are
// undone newest first. Pass only a take that was filled: the trail is written even when both nodes
// are empty.
void undo_queue_take(TableauState& state, QueueTake take) noexcept {
    NamedQueue& queue = integer_queue(state.core, take.queue);
    if (!take.entry.empty()) queue.entries.insert(std::move(take.entry));
    if (!take.member.empty()) queue.members.insert(std::move(take.member));
    state.trail_length = take.trail_length;
}

// Stores a new active record whose id is its index in the store, and queues that id. The caller
// gets either both or neither.
NativeResult<uint32_t> add_ground_disjunction(TableauState& state, std::vector<uint32_t> disjunct_ids,
                                              std::span<const uint32_t> dependency) {
    // Sorting a copy brings duplicates side by side, as {4, 2, 4} becomes {2, 4, 4}, while the
    // record keeps the caller's order.
    std::vector<uint32_t> sorted = disjunct_ids;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(wire_invalid_error("ground disjunct identifiers must be nonempty and unique"));
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    auto& records = state.core.disjunctions;
    if (records.size() >= (uint64_t(1) << 32)) return fail(invariant("disjunction store exceeds u32"));
    // The trail grows by two at the end, so both steps must fit. The highest length accepted is
    // the maximum less two; one more would wrap round to zero.
    if (state.trail_length >= std::numeric_limits<uint64_t>::max() - 1)
        return fail(invariant("trail length overflow"));
    auto id = static_cast<uint32_t>(records.size());
    // Every queued ID names a record, so the new one is above them all.
    DisjunctionQueue& queue = state.core.disjunction_queue;
    if (!queue.ids.empty() && queue.ids.back() >= id)
        return fail(invariant("disjunction queue references a missing record"));
    // The queue entry is made first so a failure leaves neither behind.
    try {
        queue.ids.push_back(id);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("queue entry"));
    }
    try {
        GroundDisjunctionRecord record;
        record.disjunct_ids = std::move(disjunct_ids);
        record.base_dependency = detail::normalized_levels(dependency);
        record.disjunction_id = id;
        record.creation_checkpoint = detail::current_level(state);
        record.active = true;
        records.push_back(std::move(record));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        // The id was appended last, so dropping the back element removes exactly that one. The
        // trail has not been advanced yet.
        queue.ids.pop_back();
        return fail(lib::allocation_failed_error("ground disjunction"));
    }
    state.trail_length += 2;
    return id;
}

// Returns the lowest pending id whose record is active and unprocessed, or nothing once the queue
// is used up. Entries are passed by moving `head` and not by erasing them. Each skipped entry
// costs one trail step and the taken one costs two: one skip and then a take add three.
NativeResult<std::optional<uint32_t>> take_disjunction(TableauState& state) {
    DisjunctionQueue& queue = state.core.disjunction_queue;
    for (;;) {
        if (queue.empty()) return std::optional<uint32_t>{};
        TW_TRY_STATUS(detail::advance_trail(state));
        const uint32_t id = queue.ids[static_cast<size_t>(queue.head)];
        if (id >= state.core.disjunctions.size())
            return fail(invariant("disjunction queue references a missing record"));
        const GroundDisjunctionRecord& record = state.core.disjunctions[id];
        if (!record.active || record.processed) {
            ++queue.head;
            continue;
        }
        // Getting a writable record may fail, so it precedes the move of `head` and the mark.
        // Write through `taken` and not `record`, since copy on write may have put the writable
        // record elsewhere.
        TW_TRY_ASSIGN(GroundDisjunctionRecord * taken, writable_disjunction(state, id));
        TW_TRY_STATUS(detail::advance_trail(state));
        ++queue.head;
        taken->processed = true;
        return std::optional<uint32_t>{id};
    }
}

// Takes one chosen disjunction out of turn. An unknown, inactive, processed or no longer queued id
// gives nothing and leaves the trail alone; a successful take costs two steps, as in
// take_disjunction.
NativeResult<std::optional<uint32_t>> take_disjunction_at(TableauState& state, uint32_t id) {
    if (id >= state.core.disjunctions.size()) return std::optional<uint32_t>{};
    const GroundDisjunctionRecord& record = state.core.disjunctions[id];
    if (!record.active || record.processed) return std::optional<uint32_t>{};
    DisjunctionQueue& queue = state.core.disjunction_queue;
    // Entries before `head` are already used up, so the search starts there. With ids {3, 5, 8}
    // and head 1, id 3 is not found, while taking 8 leaves {3, 5}. The erased place is never
    // before `head`, which therefore needs no change.
    auto place = std::find(queue.ids.begin() + static_cast<std::ptrdiff_t>(queue.head), queue.ids.end(), id);
    if (place == queue.ids.end()) return std::optional<uint32_t>{};
    TW_TRY_STATUS(detail::advance_trail(state));
    TW_TRY_ASSIGN(GroundDisjunctionRecord * taken, writable_disjunction(state, id));
    TW_TRY_STATUS(detail::advance_trail(state));
    // The queue stays ascending without it, and names no taken record.
    queue.ids.erase(place);
    taken->processed = true;
    return std::optional<uint32_t>{id};
}

// Replaces the levels a disjunction rests on when support_preferred favours the new ones over the
// stored ones. Otherwise it returns false with no trail step.
NativeResult<bool> improve_ground_disjunction_base(TableauState& state, uint32_t disjunction_id,
                                                   std::span<const uint32_t> dependency) {
    if (disjunction_id >= state.core.disjunctions.size() || !state.core.disjunctions[disjunction_id].active)
        return fail(wire_invalid_error("ground disjunction is unavailable"));
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    if (!support_preferred(dependency, state.core.disjunctions[disjunction_id].base_dependency)) return false;
    DependencySet levels;
    GroundDisjunctionRecord* record = nullptr;
    try {
        levels = detail::normalized_levels(dependency);
        record = &state.core.disjunctions.mutable_at(disjunction_id);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("ground disjunction"));
    }
    TW_TRY_STATUS(detail::advance_trail(state));
    // Branches opened on this disjunction carry their own copy of its base and would keep the old
    // one. The kind is tested too, because source_id is matched as a disjunction id only for that
    // kind. Their initial_base_dependency stays as it was.
    for (BranchRecord& branch : state.branches)
        if (branch.choice_kind == BranchChoiceKind::ground_disjunction && branch.source_id == disjunction_id)
            branch.base_dependency = levels;
    // Moved only after the loop, which still copies from `levels`.
    record->base_dependency = std::move(levels);
    return true;
}

// Returns false without a trail step when the predicate is already in the set, so repeating the
// call changes nothing.
NativeResult<bool> mark_individual_reuse_disabled(TableauState& state, uint32_t predicate_id) {
    if (state.core.reuse_disabled.contains(predicate_id)) return false;
    TW_TRY_STATUS(detail::advance_trail(state));
    try {
        state.core.reuse_disabled.insert(predicate_id);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        // The step was counted before the insertion, so a failed insertion takes it back.
        --state.trail_length;
        return fail(lib::allocation_failed_error("reuse set"));
    }
    return true;
}

// Returns false when the level has no entry. The trail advances before the erase, so a full trail
// leaves the entry in place.
NativeResult<bool> erase_reuse_branch_state(TableauState& state, uint32_t level) {
    auto found = state.core.reuse_branches.find(level);
    if (found == state.core.reuse_branches.end()) return false;
    TW_TRY_STATUS(detail::advance_trail(state));
    state.core.reuse_branches.erase(found);
    return true;
}

}  // namespace tarnwick::store
