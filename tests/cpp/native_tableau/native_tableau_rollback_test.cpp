// The tentative phases (blocking refresh, completion with its validation, and
// the existential phase) undo themselves when they fail. These tests make the
// control fail at every poll of every such call along whole runs and compare
// the state afterwards with a copy taken before the call.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "blocking/state.hpp"
#include "native_tableau/phases.hpp"
#include "native_tableau_support.hpp"

namespace native_test {
namespace native_tableau_rollback_test {

// Fails exactly the k-th poll (0: never), as a cancellation would.
class FailingPoll final : public lib::OperationControl {
public:
    explicit FailingPoll(uint64_t fail_at) : fail_at_(fail_at) {}
    lib::NativeStatus poll_operation_control() override {
        if (++polls_ == fail_at_)
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                       "REASONER_INTERRUPTED", "interrupted by the test"));
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }
    uint64_t polls() const { return polls_; }

private:
    uint64_t polls_ = 0;
    uint64_t fail_at_;
};

struct Coverage {
    uint64_t failed_calls = 0;
    uint64_t changing_refreshes = 0;  // a refresh or completion that changed the tableau
    uint64_t branching_expansions = 0;
};

// What a rollback to `before` must yield: the state as it was, except that
// slot generations and the checkpoint sequence keep what the failed call
// issued, since they only ever grow.
store::TableauState rolled_back(const store::TableauState& before, const store::TableauState& after) {
    store::TableauState expected = before;
    expected.core.nodes.generations = after.core.nodes.generations;
    EXPECT_TRUE(store::rollback_tableau_core(expected, store::CoreSnapshot{before.core, before.trail_length}).ok());
    EXPECT_GE(after.checkpoint_sequence, before.checkpoint_sequence);
    expected.checkpoint_sequence = after.checkpoint_sequence;
    return expected;
}

using Call = std::function<lib::NativeStatus(native_tableau::EngineState&, lib::OperationControl&)>;

// A state the call reaches by a first part that stands on its own: the
// completion's blocking pass keeps its result when the validation after it
// fails. A failure at a later poll than `polls` must leave this state.
struct Stage {
    uint64_t polls = 0;
    store::TableauState tableau;
    blocking::BlockingState blocking;
};

// Runs `call` failing at poll 1, 2, ... until a run gets through; after every
// failed run the tableau and the blocking state must be as before the call
// (or as after its first part). Returns whether the successful run changed
// the tableau.
bool expect_undone_at_every_poll(native_tableau::EngineState& state, const char* name, const Call& call, Coverage& coverage,
                                 const std::optional<Stage>& stage = std::nullopt) {
    const store::TableauState tableau = state.tableau;
    const blocking::BlockingState blocking = state.blocking_state;
    for (uint64_t k = 1;; ++k) {
        FailingPoll control(k);
        auto status = call(state, control);
        if (status.ok()) return !(state.tableau == tableau);
        SCOPED_TRACE(std::string(name) + ", failing poll " + std::to_string(k));
        if (status.error().message != "interrupted by the test" || control.polls() < k) {
            ADD_FAILURE() << "unexpected failure: " << error_text(status.error());
            return false;
        }
        ++coverage.failed_calls;
        const bool later = stage && k > stage->polls;
        const store::TableauState expected = rolled_back(later ? stage->tableau : tableau, state.tableau);
        const blocking::BlockingState& expected_blocking = later ? stage->blocking : blocking;
        const bool undone = state.tableau == expected && state.blocking_state == expected_blocking;
        EXPECT_TRUE(state.tableau == expected)
            << "the tableau is not as it was: trail " << state.tableau.trail_length << " for "
            << expected.trail_length << ", core " << (state.tableau.core == expected.core) << ", branches "
            << (state.tableau.branches == expected.branches) << ", root "
            << (state.tableau.committed_root == expected.committed_root);
        EXPECT_TRUE(state.blocking_state == expected_blocking) << "the blocking state is not as it was";
        if (!undone) return false;
        state.tableau = tableau;
        state.blocking_state = blocking;
    }
}

// The completion's first part run on its own: the state it leaves and the
// polls it takes.
Stage completion_pass(native_tableau::EngineState& state) {
    const store::TableauState tableau = state.tableau;
    const blocking::BlockingState blocking = state.blocking_state;
    FailingPoll counter(0);
    auto pass = native_tableau::refresh_blocking(state, counter);
    EXPECT_TRUE(pass.ok()) << error_of(pass);
    Stage stage{counter.polls(), state.tableau, state.blocking_state};
    state.tableau = tableau;
    state.blocking_state = blocking;
    return stage;
}

template <class R>
lib::NativeStatus status_of(R result) {
    if (result.ok()) return {};
    return common::fail(std::move(result).error());
}

// A scheduler loop reduced to the phases that matter here; every tentative
// call goes through the sweep above.
void sweep_run(const ProgramSketch& sketch, native_tableau::InstantiationSettings settings, Coverage& coverage) {
    auto cancellation = fresh_cancellation();
    auto built = native_tableau::instantiate_native_program(build_program(sketch), {}, cancellation, settings);
    ASSERT_TRUE(built.ok()) << error_of(built);
    native_tableau::EngineState& state = *built.value();
    lib::CancellationControl plain(cancellation);
    for (int step = 0; step < 300 && !::testing::Test::HasFailure(); ++step) {
        if (state.tableau.core.clash) {
            auto resolved = native_tableau::resolve_clash(state, plain, cancellation);
            ASSERT_TRUE(resolved.ok()) << error_of(resolved);
            if (resolved.value() == native_tableau::PhaseTransition::refuted) return;
            blocking::record_blocking_invalidation(state.blocking_state, 0, std::nullopt);
            continue;
        }
        auto delta = native_tableau::run_delta_phase(state, cancellation);
        ASSERT_TRUE(delta.ok()) << error_of(delta);
        if (delta.value().rows != 0 || state.tableau.core.clash) continue;
        if (!state.tableau.core.existential_candidates.entries.empty()) {
            if (expect_undone_at_every_poll(
                    state, "refresh",
                    [](native_tableau::EngineState& s, lib::OperationControl& c) {
                        return status_of(native_tableau::refresh_blocking(s, c));
                    },
                    coverage))
                ++coverage.changing_refreshes;
            auto code = existentials::ExistentialTransition::nothing_queued;
            const size_t branches = state.tableau.branches.size();
            expect_undone_at_every_poll(
                state, "expansion",
                [&code](native_tableau::EngineState& s, lib::OperationControl& c) {
                    auto result = native_tableau::run_existential_phase(s, c);
                    if (result.ok()) code = result.value();
                    return status_of(std::move(result));
                },
                coverage);
            if (state.tableau.branches.size() > branches) ++coverage.branching_expansions;
            if (existentials::settled_an_obligation(code)) continue;
        }
        auto disjunction = native_tableau::run_disjunction_phase(state, cancellation);
        ASSERT_TRUE(disjunction.ok()) << error_of(disjunction);
        if (disjunction.value() != native_tableau::PhaseTransition::idle) continue;
        native_tableau::CompletionOutcome outcome{};
        const Stage pass = completion_pass(state);
        if (expect_undone_at_every_poll(
                state, "completion",
                [&outcome](native_tableau::EngineState& s, lib::OperationControl& c) {
                    auto result = native_tableau::complete_saturated_state(s, c);
                    if (result.ok()) outcome = result.value().outcome;
                    return status_of(std::move(result));
                },
                coverage, pass))
            ++coverage.changing_refreshes;
        if (outcome == native_tableau::CompletionOutcome::satisfiable) return;
    }
}

TEST(NativeTableauRollback, FailedTentativePhasesLeaveTheStateAsItWas) {
    const ProgramSketch programs[] = {
        // A chain cut by blocking, with a disjunction at every witness.
        {1,
         {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
          {{at(B, {v(0)})}, {at(SomeRB, {v(0)})}},
          {{at(B, {v(0)})}, {at(A, {v(0)}), at(C, {v(0)})}}},
         {fact(A, {0})},
         {},
         {}},
        // The chain's consequence reaches the root and refutes it.
        {1,
         {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
          {{at(B, {v(0)})}, {at(SomeRB, {v(0)})}},
          {{at(R, {v(0), v(1)}), at(B, {v(1)})}, {at(C, {v(0)})}},
          {{at(A, {v(0)}), at(C, {v(0)})}, {}}},
         {fact(A, {0})},
         {},
         {}},
        // Two named individuals whose successors can share a witness.
        {2,
         {{{at(A, {v(0)})}, {at(TwoRB, {v(0)})}}, {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}}},
         {fact(A, {0}), fact(A, {1}), fact(R, {0, 1})},
         {},
         {}},
    };
    Coverage coverage;
    for (size_t i = 0; i < std::size(programs); ++i) {
        for (uint8_t blocking : {0, 1, 2, 3}) {
            for (uint8_t strategy : {0, 1, 2}) {
                SCOPED_TRACE("program " + std::to_string(i) + " blocking " + std::to_string(blocking) +
                             " strategy " + std::to_string(strategy));
                sweep_run(programs[i], native_tableau::InstantiationSettings{false, static_cast<native_tableau::ExistentialStrategy>(strategy),
                    ::tarnwick::blocking::BlockingMode(blocking)}, coverage);
            }
        }
    }
    // The sweep proves something only if it hit calls that change the state.
    EXPECT_GT(coverage.failed_calls, 100u);
    EXPECT_GT(coverage.changing_refreshes, 0u);
    EXPECT_GT(coverage.branching_expansions, 0u) << "no expansion opened a reuse branch";
}

// A mark no decision stands behind, on a node with an obligation that is not
// queued: the refresh removes the mark and queues the node, and every failure
// after either change must take both back.
TEST(NativeTableauRollback, FailedRefreshTakesBackARemovedMarkAndAQueuedCandidate) {
    auto cancellation = fresh_cancellation();
    ProgramSketch sketch{2, {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}}}, {fact(A, {0}), fact(A, {1})}, {}, {}};
    auto built = native_tableau::instantiate_native_program(build_program(sketch), {}, cancellation, {});
    ASSERT_TRUE(built.ok()) << error_of(built);
    native_tableau::EngineState& state = *built.value();
    for (int i = 0; i < 20; ++i) {
        auto delta = native_tableau::run_delta_phase(state, cancellation);
        ASSERT_TRUE(delta.ok()) << error_of(delta);
        if (delta.value().rows == 0) break;
    }
    const store::NodeHandle first = state.source_individual_nodes.at(0);
    const store::NodeHandle second = state.source_individual_nodes.at(1);
    store::NamedQueue& queue = state.tableau.core.existential_candidates;
    ASSERT_EQ(queue.members.size(), 2u);
    for (auto it = queue.entries.begin(); it != queue.entries.end(); ++it) {
        if (it->second != store::QueueItem::node(second)) continue;
        queue.entries.erase(it);
        break;
    }
    queue.members.erase(store::QueueItem::node(second));
    ASSERT_TRUE(store::set_node_blocked(state.tableau, second, first, true).ok());

    Coverage coverage;
    const bool changed = expect_undone_at_every_poll(
        state, "refresh",
        [](native_tableau::EngineState& s, lib::OperationControl& c) { return status_of(native_tableau::refresh_blocking(s, c)); },
        coverage);
    EXPECT_TRUE(changed);
    EXPECT_GE(coverage.failed_calls, 3u) << "failures before, between and after the two changes";
    EXPECT_FALSE(store::get_active_node(state.tableau.core.nodes, second).value()->blocker);
    EXPECT_TRUE(queue.members.contains(store::QueueItem::node(second)));
}

}  // namespace native_tableau_rollback_test
}  // namespace native_test
