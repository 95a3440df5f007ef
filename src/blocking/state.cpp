// Construction, copy, invalidation and the consistency check of the blocking
// state. The check reads only the state itself; whether its decisions are the
// ones a full recomputation would make is the verification's question.
#include "blocking/state.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

using common::hex_lower;

namespace {

// Builds the blocking state from a plan, copies it, lowers its restart point when something
// changes, and checks its assignments and candidate index against the stored projection.
// Assignments are keyed by node handle, while the projection's node order decides how they are
// collected and which failure is reported first. Both consistency checks need a stored projection
// and share one ordered walk that names the failure. Building and copying turn allocation failures
// into error results, whereas event logging drops the entry.
lib::NativeError state_invalid(std::string message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID",
                                  std::move(message));
}

}  // namespace

std::optional<std::string> BlockingEvent::digest_text() const {
    if (!digest) return std::nullopt;
    return hex_lower(*digest);
}

void BlockingEventLog::push_back(BlockingEvent event) {
    // Capacity is zero on a new log and again once a full chunk has given its buffer away, so the
    // room for a chunk is reserved in one step instead of being grown event by event.
    if (tail_.capacity() == 0) tail_.reserve(kChunkEvents);
    tail_.push_back(std::move(event));
    // A full chunk moves into constant shared storage, so later copies of the log need only its
    // pointer. After 1025 pushes, full_ holds one chunk and tail_ one event, which operator[]
    // finds at index 1024.
    if (tail_.size() == kChunkEvents) {
        full_.push_back(std::make_shared<const std::vector<BlockingEvent>>(std::move(tail_)));
        tail_ = {};
    }
}

bool BlockingEventLog::operator==(const BlockingEventLog& other) const {
    if (size() != other.size()) return false;
    // Compares events and not chunk pointers, so logs that were filled separately can still be
    // equal.
    for (size_t i = 0; i < size(); ++i)
        if (!((*this)[i] == other[i])) return false;
    return true;
}

bool assignments_equivalent(const BlockingAssignment& a, const BlockingAssignment& b) {
    if (a.node != b.node || a.blocked != b.blocked || a.directly != b.directly || a.cached != b.cached) return false;
    // The flags already match here, so testing one side is enough. The blocker of an open
    // assignment carries no meaning: two open assignments naming different blockers are still
    // equivalent.
    return a.blocked == 0 || a.blocker == b.blocker;
}

lib::NativeResult<BlockingState> build_blocking_state(const BlockingPlan& plan) {
    BlockingState state;
    try {
        state.concept_vocabulary =
            BlockingVocabularySet(std::set<uint32_t>(plan.concept_predicates.begin(), plan.concept_predicates.end()));
        state.role_vocabulary =
            BlockingVocabularySet(std::set<uint32_t>(plan.role_predicates.begin(), plan.role_predicates.end()));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("blocking state allocation failed"));
    }
    // One shared ID is enough to refuse the plan: concepts {3, 5} and roles {5, 8} fail at 5.
    for (uint32_t id : state.concept_vocabulary)
        if (state.role_vocabulary.contains(id))
            return common::fail(state_invalid("concept and object-role predicate IDs must be disjoint"));
    // Only the plain single checker is refused here; validated_single with inverse roles passes.
    if (plan.checker_kind == DirectCheckerKind::single && plan.inverse_roles)
        return common::fail(state_invalid("single direct blocking is unsound when inverse roles are enabled"));
    state.checker_kind = plan.checker_kind;
    state.inverse_roles = plan.inverse_roles;
    state.limits = plan.limits;
    state.plan_flags = plan.flags;
    // Zero is the lowest restart point: a new state has no decisions to keep, and a later
    // invalidation cannot raise it.
    state.dirty_from = 0;
    try {
        state.counted_neighbours = plan.counted_neighbours;
        // std::unique removes only neighbouring duplicates, so the sort has to come first.
        // Afterwards the rules are ascending and distinct, whatever order the plan listed them in.
        std::sort(state.counted_neighbours.begin(), state.counted_neighbours.end());
        state.counted_neighbours.erase(std::unique(state.counted_neighbours.begin(), state.counted_neighbours.end()),
                                       state.counted_neighbours.end());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("blocking state allocation failed"));
    }
    return state;
}

lib::NativeResult<BlockingState> clone_blocking_state(const BlockingState& state) {
    try {
        // The copy constructor keeps sealed event chunks and vocabularies shared, which is sound
        // because they are constant, while index_reads rebuilds its key pointers so that none
        // points into the source state.
        return BlockingState(state);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("blocking state copy allocation failed"));
    }
}

void append_blocking_event(BlockingState& state, BlockingEvent event) {
    // At the cap the new event is dropped and the older ones stay. A cap of zero therefore logs
    // nothing.
    if (state.event_log.size() >= state.event_cap()) return;
    // Overwrites whatever sequence the caller set, so an event's sequence equals its index in the
    // log.
    event.sequence = state.event_log.size();
    try {
        state.event_log.push_back(std::move(event));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        // The log is diagnostic; losing an entry must not fail blocking.
    }
}

void record_blocking_invalidation(BlockingState& state, uint32_t from, std::optional<NodeHandle> node) {
    // The restart point only moves down here: from 12, an invalidation at 5 gives 5, and a later
    // one at 9 leaves it at 5. When it is empty, the given value is taken as it is.
    state.dirty_from = state.dirty_from ? std::min(*state.dirty_from, from) : from;
    // This and the restart point are updated before the cap is tested, because a full log may
    // suppress the event but not the invalidation itself.
    state.validated_digest.reset();
    if (state.event_log.size() >= state.event_cap()) return;
    BlockingEvent event;
    event.kind = BlockingEventKind::invalidation;
    event.node = node;
    try {
        // Records the position this call was given, which can be higher than the merged restart
        // point.
        event.payload.push_back(from);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return;
    }
    append_blocking_event(state, std::move(event));
}

std::vector<BlockingAssignment> collect_blocking_assignments(const BlockingState& state) {
    std::vector<BlockingAssignment> out;
    if (!state.stored_projection) return out;
    // Follows the projection's order and not the map's handle order. Projected nodes without an
    // assignment are skipped, and assignments of nodes outside the projection are left out.
    for (NodeHandle handle : state.stored_projection->ordered_nodes) {
        auto it = state.assignments.find(handle);
        if (it != state.assignments.end()) out.push_back(it->second);
    }
    return out;
}

namespace {

// The checks of check_blocking_state in the order they report: assignments in
// creation order, then the index. Walks the assignment map with a lookup per
// node, so it runs only to name the first failure the fast walk found.
ComponentStatus first_blocking_state_failure(const BlockingState& state) {
    // Callers must have tested that a projection is stored, since it is dereferenced here without
    // a check.
    const BlockingProjection& projection = *state.stored_projection;
    for (const auto& assignment : collect_blocking_assignments(state)) {
        auto node = projection.nodes.find(assignment.node);
        if (node == projection.nodes.end())
            return common::fail(blocking_invariant("blocking assignment refers to a stale node"));
        if (assignment.blocked) {
            auto blocker = projection.nodes.find(assignment.blocker);
            if (blocker == projection.nodes.end())
                return common::fail(blocking_invariant("blocking assignment has a stale blocker"));
            // The blocker must be strictly older, which rules out self-blocking and cycles of
            // blockers: for a node with creation ID 4, a blocker with ID 3 passes and one with ID
            // 4 fails.
            if (blocker->second.creation_id >= node->second.creation_id)
                return common::fail(blocking_invariant("blocker does not precede blocked node"));
        }
    }
    for (const auto& [key, handles] : state.blocking_index) {
        for (NodeHandle handle : handles) {
            auto it = state.assignments.find(handle);
            if (it == state.assignments.end())
                return common::fail(blocking_invariant("blocking index refers to an unassigned node"));
            if (assignment_blocked_or_cached(it->second) ||
                !is_blocking_eligible(state.checker_kind, state.inverse_roles, projection.nodes, handle))
                return common::fail(blocking_invariant("blocking index contains an ineligible or stale entry"));
        }
    }
    return {};
}

}  // namespace

ComponentStatus check_blocking_state(const BlockingState& state) {
    if (!state.stored_projection) return common::fail(blocking_invariant("blocking projection is unavailable"));
    const BlockingProjection& projection = *state.stored_projection;
    if (state.assignments.size() != projection.ordered_nodes.size())
        return common::fail(blocking_invariant("blocking assignment count differs from the projected node count"));
    // Runs after every pass, so it must not cost a tree lookup per node: the
    // assignments are walked once in handle order and remembered by slot for
    // the index entries. Any failure is named by the ordered walk, so the
    // error is the one that walk would report first.
    bool sound = true;
    std::vector<const BlockingAssignment*> by_slot;
    try {
        // Sized by the slot of the last projected node: a last slot of 9 gives ten entries. An
        // empty projection is handled apart because back() would have no element to read.
        by_slot.assign(projection.nodes.empty() ? 0 : size_t(projection.nodes.back().first.slot) + 1, nullptr);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking state check"));
    }
    for (const auto& [handle, assignment] : state.assignments) {
        // The ordered walk does not see assignments outside the projection either, and their slots
        // could lie beyond the table.
        if (!projection.nodes.contains(handle)) continue;
        by_slot[handle.slot] = &assignment;
        const BlockingNodeRecord* node = projection.nodes.record(assignment.node);
        if (!node) {
            sound = false;
            break;
        }
        if (assignment.blocked) {
            const BlockingNodeRecord* blocker = projection.nodes.record(assignment.blocker);
            if (!blocker || blocker->creation_id >= node->creation_id) {
                sound = false;
                break;
            }
        }
    }
    // A failure among the assignments skips the index altogether. The break below leaves only the
    // inner loop, and the test of sound then ends the outer one.
    for (auto it = state.blocking_index.begin(); sound && it != state.blocking_index.end(); ++it) {
        for (NodeHandle handle : it->second) {
            const BlockingAssignment* assignment = nullptr;
            if (projection.nodes.contains(handle)) {
                // This entry is still null when a projected node has no assignment, and the test
                // below treats that as a failure. The map lookup is needed only for handles
                // outside the projection.
                assignment = by_slot[handle.slot];
            } else if (auto found = state.assignments.find(handle); found != state.assignments.end()) {
                assignment = &found->second;
            }
            if (!assignment || assignment_blocked_or_cached(*assignment) ||
                !is_blocking_eligible(state.checker_kind, state.inverse_roles, projection.nodes, handle)) {
                sound = false;
                break;
            }
        }
    }
    if (sound) return {};
    return first_blocking_state_failure(state);
}

ComponentStatus check_blocking_state_decided(const BlockingState& state, std::span<const NodeHandle> decided) {
    if (!state.stored_projection) return common::fail(blocking_invariant("blocking projection is unavailable"));
    const BlockingProjection& projection = *state.stored_projection;
    if (state.assignments.size() != projection.ordered_nodes.size())
        return common::fail(blocking_invariant("blocking assignment count differs from the projected node count"));
    // With an empty list only the counts are tested, and the index is not read unless a decided
    // node fails.
    for (const NodeHandle handle : decided) {
        auto it = state.assignments.find(handle);
        const BlockingNodeRecord* node = projection.nodes.record(handle);
        if (it == state.assignments.end() || !node || it->second.node != handle) return first_blocking_state_failure(state);
        if (it->second.blocked) {
            const BlockingNodeRecord* blocker = projection.nodes.record(it->second.blocker);
            if (!blocker || blocker->creation_id >= node->creation_id) return first_blocking_state_failure(state);
        }
    }
    return {};
}

bool blocking_assignment_covers(const BlockingState& state, NodeHandle node) {
    auto it = state.assignments.find(node);
    // A node without an assignment counts as uncovered, just like an open one.
    return it != state.assignments.end() && assignment_blocked_or_cached(it->second);
}

std::vector<NodeHandle> stale_store_blocks(const BlockingState& state, const TableauState& tableau) {
    std::vector<NodeHandle> out;
    // Without a projection there are no decisions to compare with, so no store mark is reported.
    if (!state.stored_projection) return out;
    for (const auto& slot : tableau.core.nodes.nodes) {
        // Only active nodes that carry a blocker in the store are compared. A cached assignment
        // also covers its node, so such a mark is not reported as stale.
        if (!slot || slot->lifecycle != store::NodeLifecycle::active || !slot->blocker) continue;
        if (!blocking_assignment_covers(state, slot->handle)) out.push_back(slot->handle);
    }
    return out;
}

}  // namespace tarnwick::blocking
