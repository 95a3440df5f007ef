// The blocking manager pass: brings a BlockingState's decisions up to date
// with the tableau. It projects and hashes the tableau, then decides each tree
// node in creation order (blocked by a blocker found for it, blocked through
// its parent, covered by the signature cache, or open), keeping every
// decision of a node created before the smallest creation ID that a change or
// invalidation touched. The pass never writes to the store; the scheduler
// applies the returned changes with set_node_blocked.
//
// Changes are computed against the manager's previous assignments and, in
// addition, against the blocker marks the store actually holds: a backtrack
// restores the store's marks but not the manager's assignments, and a pass
// that compared with its own memory alone would leave a stale mark in the
// store for ever (a node deferred as blocked that nothing blocks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blocking/state.hpp"
#include "lib/cancellation.hpp"

namespace tarnwick::blocking {

struct BlockingAssignmentChange {
    std::optional<BlockingAssignment> before;
    std::optional<BlockingAssignment> after;
    NodeHandle node;
    bool operator==(const BlockingAssignmentChange&) const = default;
};

struct BlockingPassResult {
    // Ascending handle order; only nodes of the new projection (a node that
    // left it is no longer active, so the store holds no mark to change).
    std::vector<BlockingAssignmentChange> changes;
    std::vector<NodeHandle> requeue;                // creation order
    std::string digest_text;
    std::optional<uint32_t> restart_point;  // absent: nothing to decide
    bool followed = false;  // the projection followed the tableau's journal instead of being taken whole
    uint64_t nodes_decided = 0;
    uint64_t signatures_built = 0;
    uint64_t candidate_checks = 0;
    uint64_t index_insertions = 0;
};

// What the store mark of a node must be under an assignment: the blocker and
// the directly flag when blocked, none otherwise (a cached node is not blocked
// in the store).
struct StoreBlockMark {
    std::optional<NodeHandle> blocker;
    bool directly = false;
    bool operator==(const StoreBlockMark&) const = default;
};
StoreBlockMark store_mark_for(const std::optional<BlockingAssignment>& assignment);

// A test hook: while on, every pass also takes the projection again and
// decides every node from scratch, and fails with an invariant error when the
// pass kept or decided anything differently. Process-wide; off by default.
void set_blocking_full_rebuild_check(bool enabled);

ComponentResult<BlockingPassResult> run_blocking_pass(BlockingState& state, const TableauState& tableau,
                                                      lib::OperationControl& control);

// Adds one candidate check (saturating); fails above the limit, polls the
// control (when given) whenever the count is a multiple of the stride.
ComponentStatus charge_blocking_candidate_check(uint64_t& counter, uint64_t limit, uint64_t stride,
                                                lib::OperationControl* control);

// The rules for deciding one node, shared by the pass and the verification.
struct BlockingDecider {
    const BlockingProjection& projection;
    const common::Sha256Digest& digest;
    const RejectedPairMemo& rejected_pairs;
    DirectCheckerKind checker_kind;
    bool inverse_roles;
    BlockingPlanFlags plan_flags;
    BlockingSignatureCache* cache;  // null: no cache consulted
    uint64_t candidate_limit;
    uint64_t poll_stride;
    lib::OperationControl* control;  // null: no polling
    std::map<NodeHandle, BlockingAssignment>& assignments;
    BlockingIndex& index;
    uint64_t nodes_decided = 0;
    uint64_t signatures_built = 0;
    uint64_t candidate_checks = 0;
    uint64_t index_insertions = 0;
    // When given, each decision records the candidate list it read there.
    BlockingIndexReads* reads = nullptr;
    // Tree nodes kept out of blocking (ascending); null: none.
    const std::vector<NodeHandle>* anchored = nullptr;

    ComponentStatus decide(NodeHandle node);
    // Eligible under the checker kind and not anchored.
    bool may_block(NodeHandle node) const;
};

}  // namespace tarnwick::blocking
