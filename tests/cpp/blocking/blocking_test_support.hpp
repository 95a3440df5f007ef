// Shared fixtures of the blocking tests: a control that counts polls and can
// be told to fail, plans and states built by hand from a small vocabulary,
// and readable names for assignments.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "blocking/manager.hpp"
#include "blocking/plan.hpp"
#include "blocking/state.hpp"
#include "common/sha256.hpp"
#include "store_test_support.hpp"

namespace blocking_test {

using namespace tarnwick::blocking;
using tarnwick::common::hex_lower;
using tarnwick::common::sha256_digest;
using tarnwick::common::Sha256Digest;
using tarnwick::store::NodeHandle;
using tarnwick::store::TableauState;

// Every poll counts, the failing ones included, so a test can read off how many polls an operation
// made and aim a failure at one of them.
struct TestControl final : tarnwick::lib::OperationControl {
    uint64_t polls = 0;
    uint64_t observed = 0;
    std::optional<uint64_t> fail_at_poll;  // the poll (1-based) that reports an interrupt

    tarnwick::lib::NativeStatus poll_operation_control() override {
        ++polls;
        // Once reached, the failure persists: with fail_at_poll = 3, polls 1 and 2 succeed, while
        // 3, 4 and all later ones report the interrupt. Left empty, no poll fails.
        if (fail_at_poll && polls >= *fail_at_poll)
            return tarnwick::common::fail(tarnwick::lib::make_native_error(
                tarnwick::lib::ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED",
                "native reasoning operation was interrupted"));
        return {};
    }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        // Keeps the largest byte count reported, not a sum; the call then counts as a poll and can
        // fail like one.
        observed = std::max(observed, bytes);
        return poll_operation_control();
    }
};

// Concepts 1..9 label nodes, roles 20..29 label edges.
inline BlockingPlan hand_plan(DirectCheckerKind kind, uint8_t strategy, bool inverse = false,
                              std::vector<uint32_t> concepts = {1, 2, 3, 4, 5, 6, 7, 8, 9},
                              std::vector<uint32_t> roles = {20, 21, 22}) {
    BlockingPlan plan;
    plan.concept_predicates = std::move(concepts);
    plan.role_predicates = std::move(roles);
    plan.checker_kind = kind;
    plan.inverse_roles = inverse;
    // The third flag is derived from the strategy, and the checker kind is stored here as well as
    // in checker_kind, so both copies agree in a plan built here.
    plan.flags = BlockingPlanFlags{0, strategy,
                                   static_cast<uint8_t>(strategy == kSearchValidatedAnywhere ? 1 : 0), kind};
    return plan;
}

inline BlockingState hand_state(DirectCheckerKind kind, uint8_t strategy, bool inverse = false) {
    auto state = build_blocking_state(hand_plan(kind, strategy, inverse));
    EXPECT_TRUE(state.ok());
    // A plan that does not build is recorded as a failure and replaced by a default state, so the
    // value of a failed result is not read.
    return state.ok() ? std::move(state).value() : BlockingState{};
}

// The pass works on state in place but sees the store as const; the tableau gets the new marks
// only through apply_changes.
inline BlockingPassResult pass_ok(BlockingState& state, const TableauState& tableau) {
    TestControl control;
    auto result = run_blocking_pass(state, tableau, control);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result).value() : BlockingPassResult{};
}

// Applies a pass's changes to the store as the scheduler's refresh does.
inline void apply_changes(TableauState& tableau, const BlockingPassResult& result) {
    for (const auto& change : result.changes) {
        EXPECT_TRUE(change.after.has_value());
        StoreBlockMark mark = store_mark_for(change.after);
        auto status = tarnwick::store::set_node_blocked(tableau, change.node, mark.blocker, mark.directly);
        // A fatal assertion leaves only this helper: the remaining changes stay unapplied and the
        // calling test goes on.
        ASSERT_TRUE(status.ok()) << status.error().message;
    }
}

// An empty result means that the state has no entry for the node, which differs from an entry that
// is not blocked.
inline std::optional<BlockingAssignment> assignment_of(const BlockingState& state, NodeHandle node) {
    auto it = state.assignments.find(node);
    if (it == state.assignments.end()) return std::nullopt;
    return it->second;
}

inline bool blocked_by(const BlockingState& state, NodeHandle node, NodeHandle blocker) {
    auto a = assignment_of(state, node);
    return a && a->blocked && a->blocker == blocker;
}

// False for a node without an assignment and for a cached one, so a false result does not prove
// that the node is blocked.
inline bool is_open(const BlockingState& state, NodeHandle node) {
    auto a = assignment_of(state, node);
    return a && !a->blocked && !a->cached;
}

}  // namespace blocking_test
