// Cancellation polling, its precedence, limits and cross-thread interrupts,
// and the compile checkpoints that number polls.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/checkpoint.hpp"

namespace tarnwick::lib {
namespace cancellation_test {

// Takes cancellation handles from creation to their failing polls, then does the same for what is
// built on them: linked operation states, controls that convert errors, and numbered checkpoints.
// Most tests get a state from handle(), with a timeout in seconds and a memory limit in bytes,
// change it through interrupt, observe_memory or reset, and read the effect from the next poll. A
// poll counts itself even when it fails and does not clear what stopped it; reset does. Deadlines
// lie on a monotonic clock that ordinary polls read only now and then, so tests with short
// timeouts sleep past the deadline before they expect a timeout.
CancellationRef handle(std::optional<double> timeout = std::nullopt, std::optional<uint64_t> memory = std::nullopt) {
    auto made = new_cancellation_handle(timeout, memory);
    EXPECT_TRUE(made.ok());
    return made.value();
}

TEST(CancellationTimeout, RefusesNonPositiveNonFiniteAndUnrepresentableValues) {
    // Negative zero compares equal to zero, so it is not strictly positive either.
    const double bad_domain[] = {0.0, -0.0, -1.0, std::nan(""), INFINITY, -INFINITY};
    for (double t : bad_domain) {
        auto result = cancellation_deadline_from_timeout(t);
        ASSERT_FALSE(result.ok()) << t;
        EXPECT_EQ(result.error().message, "cancellation timeout must be finite and strictly positive");
        EXPECT_EQ(result.error().code, "NATIVE_WIRE_INVALID");
    }
    // These are finite and positive but do not fit a uint64_t of nanoseconds: 2e10 seconds is 2e19
    // ns, above the maximum of about 1.8e19, and 1e-10 seconds is 0.1 ns, which rounds to zero.
    const double unrepresentable[] = {1e30, 1e-10, 18446744073709551616.0, 2e10};
    for (double t : unrepresentable) {
        auto result = cancellation_deadline_from_timeout(t);
        ASSERT_FALSE(result.ok()) << t;
        EXPECT_EQ(result.error().message, "cancellation timeout cannot be represented safely");
    }
    // Zero is the value for "no deadline", so a tiny timeout that rounds to zero has to be
    // refused; otherwise it would turn into no timeout at all.
    EXPECT_EQ(cancellation_deadline_from_timeout(std::nullopt).value(), 0u);
    // Below half a nanosecond rounds to zero; above rounds up to one.
    EXPECT_FALSE(cancellation_deadline_from_timeout(0.4e-9).ok());
    EXPECT_TRUE(cancellation_deadline_from_timeout(0.6e-9).ok());
    EXPECT_FALSE(cancellation_deadline_from_timeout(std::numeric_limits<double>::denorm_min()).ok());
    // The deadline is the current time plus 2.5e9 ns, and that time lies between the two clock
    // readings, so both bounds hold however slowly the test runs.
    uint64_t before = elapsed_monotonic_ns();
    uint64_t deadline = cancellation_deadline_from_timeout(2.5).value();
    EXPECT_GE(deadline, before + 2500000000u);
    EXPECT_LE(deadline, elapsed_monotonic_ns() + 2500000000u);
}

TEST(CancellationPoll, RunningHandleCountsEveryPoll) {
    auto state = handle();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(poll_cancellation(*state).ok());
    EXPECT_EQ(state->poll_count(), 5u);
    // Zero for both arguments means no deadline and no memory limit; the poll count starts again
    // as well.
    ASSERT_TRUE(state->reset(0, 0).ok());
    EXPECT_EQ(state->poll_count(), 0u);
}

TEST(CancellationPoll, DeadlineWinsOverInterruptWhichWinsOverMemory) {
    // All three causes are in place before the first poll: a deadline one microsecond away, 101
    // bytes against 100, and an interruption.
    auto state = handle(1e-6, 100);
    state->observe_memory(101);
    ASSERT_TRUE(state->interrupt(std::string("stop")).value());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(poll_cancellation(*state).error().code, "REASONER_TIMEOUT");
    EXPECT_EQ(poll_cancellation(*state).error().kind, ExceptionKind::ReasonerTimeoutError);
    // The reset drops the deadline, the interruption and the observed memory, so the last two are
    // set again to compare just that pair.
    ASSERT_TRUE(state->reset(0, 100).ok());
    state->observe_memory(101);
    ASSERT_TRUE(state->interrupt(std::nullopt).value());
    auto interrupted = poll_cancellation(*state);
    EXPECT_EQ(interrupted.error().message, "native reasoning operation was interrupted");
    EXPECT_EQ(interrupted.error().kind, ExceptionKind::ReasonerInterruptedError);
    ASSERT_TRUE(state->reset(0, 100).ok());
    state->observe_memory(101);
    auto memory = poll_cancellation(*state);
    EXPECT_EQ(memory.error().message, "native reasoning memory limit exceeded");
    EXPECT_EQ(memory.error().details,
              (ErrorDetails{{"allowed", "100"}, {"limit", "max_memory_bytes"}, {"observed", "101"}}));
    // Only the failed poll since the last reset is counted.
    EXPECT_EQ(state->poll_count(), 1u);
}

// Polls on the common path read the clock only every kClockStride-th time;
// a passed deadline must still be noticed within that many polls, at once by
// the first poll of a new operation, and whenever the poll would fail anyway.
// The deadlines leave room for a loaded machine to run the early polls.
TEST(CancellationPoll, PassedDeadlineIsNoticedWithinTheClockStride) {
    constexpr uint64_t stride = CancellationState::kClockStride;
    auto state = handle(0.02);
    // The first poll reads the clock, so it has to run while the 20 ms deadline is still ahead.
    ASSERT_TRUE(poll_cancellation(*state).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Counts the polls that still succeed after the deadline. At most stride - 1 may do so, which
    // means the stride-th poll at the latest must fail.
    uint64_t passed = 0;
    while (poll_cancellation(*state).ok()) ASSERT_LT(++passed, stride);
    // A timed-out state keeps failing, whichever polls read the clock.
    for (uint64_t i = 0; i < 2 * stride; ++i) ASSERT_FALSE(poll_cancellation(*state).ok());
}

TEST(CancellationPoll, AnOperationsFirstPollAndEveryFailingPollReadTheClock) {
    // The loop makes offset + 1 good polls first, so the late poll is tried at each position
    // within the stride.
    for (uint64_t offset = 0; offset < CancellationState::kClockStride; ++offset) {
        SCOPED_TRACE(offset);
        auto state = handle(0.02, 100);
        for (uint64_t i = 0; i <= offset; ++i) ASSERT_TRUE(poll_cancellation(*state).ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The deadline wins over the memory limit and the interruption.
        state->observe_memory(101);
        // Memory is over the limit, so this poll fails whatever the clock says. It must read the
        // clock before it picks the error, or it would answer RESOURCE_LIMIT at the positions
        // where the stride skips the reading.
        EXPECT_EQ(poll_cancellation(*state).error().code, "REASONER_TIMEOUT");
        ASSERT_TRUE(state->interrupt(std::nullopt).value());
        EXPECT_EQ(poll_cancellation(*state).error().code, "REASONER_TIMEOUT");

        // This handle has no memory limit and no interruption, so nothing but the deadline can
        // make its poll fail.
        auto quiet = handle(0.02);
        for (uint64_t i = 0; i <= offset; ++i) ASSERT_TRUE(poll_cancellation(*quiet).ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A new control over an already polled handle counts as a new operation, so its first poll
        // reads the clock at whatever position the handle's own count stands.
        CancellationControl control(quiet);
        EXPECT_EQ(control.poll_operation_control().error().code, "REASONER_TIMEOUT");
    }
}

TEST(CancellationPoll, AReadingClockPollSeesAPassedDeadlineAtEveryPointOfTheStride) {
    // Operations end with this poll: a deadline passed in their last stride
    // must not leave them reporting success.
    std::vector<CancellationRef> states;
    // The handles are all polled before one common sleep. Each is left at a different position of
    // the stride, with offset + 1 polls behind it.
    for (uint64_t offset = 0; offset < CancellationState::kClockStride; ++offset) {
        states.push_back(handle(0.02));
        for (uint64_t i = 0; i <= offset; ++i) ASSERT_TRUE(poll_cancellation(*states.back()).ok());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (uint64_t offset = 0; offset < states.size(); ++offset) {
        SCOPED_TRACE(offset);
        auto polled = poll_cancellation_reading_clock(*states[offset]);
        ASSERT_FALSE(polled.ok());
        EXPECT_EQ(polled.error().code, "REASONER_TIMEOUT");
        // The offset + 1 early polls plus the failing one, which is counted too.
        EXPECT_EQ(states[offset]->poll_count(), offset + 2);
    }
    auto running = handle(60.0);
    EXPECT_TRUE(poll_cancellation_reading_clock(*running).ok());
}

TEST(CancellationPoll, MemoryEqualToTheLimitPassesAndTheMaximumNeverDrops) {
    auto state = handle(std::nullopt, 100);
    // Only a value above the limit fails, so 100 of 100 still passes.
    state->observe_memory(100);
    EXPECT_TRUE(poll_cancellation(*state).ok());
    state->observe_memory(101);
    // The state keeps the highest value reported. A later, lower report of 50 does not bring the
    // poll back to success.
    state->observe_memory(50);
    EXPECT_EQ(state->observed_memory_bytes(), 101u);
    EXPECT_FALSE(poll_cancellation(*state).ok());
    // Inside the state a limit of zero means unlimited, so a caller's explicit zero is refused
    // here and not taken as "no limit".
    EXPECT_FALSE(new_cancellation_handle(std::nullopt, 0).ok());
    EXPECT_EQ(new_cancellation_handle(std::nullopt, 0).error().message, "max_memory_bytes must be positive when supplied");
}

TEST(OperationCancellation, WithoutATimeoutIsTheHandleItself) {
    CancellationRef outer = handle();
    // Compares the references themselves: the same state comes back, with no second one linked to
    // it.
    EXPECT_EQ(operation_cancellation(outer, std::nullopt).value(), outer);
    // Too long to give a deadline bounds nothing more than the handle.
    EXPECT_EQ(operation_cancellation(outer, 1e30).value(), outer);
    // Invalid timeouts stay errors; only one that is too long falls back to the plain handle.
    EXPECT_FALSE(operation_cancellation(outer, 0.0).ok());
    EXPECT_FALSE(operation_cancellation(outer, std::nan("")).ok());
}

TEST(OperationCancellation, ATimeoutTooShortToCountIsAlreadyOver) {
    CancellationRef outer = handle();
    // 1e-12 seconds rounds to zero nanoseconds. cancellation_deadline_from_timeout refuses such a
    // value, but here it gives a separate state whose time is already up.
    CancellationRef linked = operation_cancellation(outer, 1e-12).value();
    ASSERT_NE(linked, outer);
    auto polled = poll_cancellation(*linked);
    ASSERT_FALSE(polled.ok());
    EXPECT_EQ(polled.error().code, "REASONER_TIMEOUT");
    // The handle itself has no deadline and keeps running.
    EXPECT_TRUE(poll_cancellation(*outer).ok());
}

TEST(OperationCancellation, TheHandlesInterruptMemoryAndDeadlineReachTheLinkedState) {
    CancellationRef outer = handle(std::nullopt, 1000);
    CancellationRef linked = operation_cancellation(outer, 3600.0).value();
    // A poll of the linked state also polls the handle behind it, so the two polls below raise the
    // handle's own count by two.
    const uint64_t before = outer->poll_count();
    EXPECT_TRUE(poll_cancellation(*linked).ok());
    EXPECT_TRUE(poll_cancellation_reading_clock(*linked).ok());
    EXPECT_EQ(outer->poll_count(), before + 2);

    // Memory reported to the linked state is passed on to the handle, whose limit of 1000 then
    // decides the poll.
    linked->observe_memory(1001);
    EXPECT_EQ(outer->observed_memory_bytes(), 1001u);
    auto over = poll_cancellation(*linked);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code, "RESOURCE_LIMIT");

    // Resetting the handle removes its limit and the 1001 observed bytes, so the linked state can
    // next fail only through the interruption.
    ASSERT_TRUE(outer->reset(0, 0).ok());
    ASSERT_TRUE(outer->interrupt(std::string("enough")).value());
    auto stopped = poll_cancellation(*linked);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "enough");

    // One nanosecond is the shortest timeout that gives a deadline, and it has passed by the time
    // of the poll. The linked state's own hour does not extend it.
    CancellationRef timed_out = handle(1e-9);
    CancellationRef late = operation_cancellation(timed_out, 3600.0).value();
    auto passed = poll_cancellation(*late);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.error().code, "REASONER_TIMEOUT");
}

TEST(OperationCancellation, LinkingALinkedStateKeepsTheNearerDeadline) {
    CancellationRef outer = handle();
    CancellationRef near = operation_cancellation(outer, 1e-12).value();
    // The new state has an hour of its own, but the one it is linked to has already run out, and
    // the nearer deadline decides.
    CancellationRef far = operation_cancellation(near, 3600.0).value();
    EXPECT_FALSE(poll_cancellation(*far).ok());
    ASSERT_TRUE(outer->interrupt(std::nullopt).value());
    // Two links lie between this state and the handle. The handle was interrupted before either
    // was made, and the interruption still reaches the outermost poll.
    CancellationRef open = operation_cancellation(operation_cancellation(outer, 3600.0).value(), 3600.0).value();
    auto polled = poll_cancellation(*open);
    ASSERT_FALSE(polled.ok());
    EXPECT_EQ(polled.error().code, "REASONER_INTERRUPTED");
}

TEST(CancellationInterrupt, FirstReasonStaysUntilReset) {
    auto state = handle();
    // An empty reason is refused before anything is stored, so the handle is still running
    // afterwards.
    EXPECT_EQ(state->interrupt(std::string("")).error().message, "cancellation reason must be nonempty when supplied");
    EXPECT_FALSE(state->interrupted());
    EXPECT_TRUE(state->interrupt(std::nullopt).value());
    // The value tells whether this call was the one that interrupted the handle. A repeated call
    // succeeds with false and leaves the first reason in place, even when that was the default
    // text.
    EXPECT_FALSE(state->interrupt(std::string("later")).value());
    EXPECT_EQ(poll_cancellation(*state).error().message, "native reasoning operation was interrupted");
    ASSERT_TRUE(state->reset(0, 0).ok());
    EXPECT_TRUE(state->interrupt(std::string("stop")).value());
    EXPECT_EQ(poll_cancellation(*state).error().message, "stop");
}

TEST(CancellationInterrupt, PoisonedReasonLockFailsResetInterruptAndInterruptedPolls) {
    auto state = handle();
    ASSERT_TRUE(poll_cancellation(*state).ok());
    ASSERT_TRUE(state->interrupt(std::nullopt).value());
    // From here on an interrupted poll cannot get at the reason it has to report, so it answers
    // with an internal error in place of the interruption.
    state->poison_reason_lock_for_testing();
    EXPECT_EQ(poll_cancellation(*state).error().message, "cancellation reason mutex is poisoned");
    EXPECT_EQ(poll_cancellation(*state).error().kind, ExceptionKind::InternalInvariantError);
    EXPECT_FALSE(state->reset(0, 0).ok());
    EXPECT_TRUE(state->interrupted());  // the refused reset changed nothing
    EXPECT_FALSE(state->interrupt(std::nullopt).ok());
}

TEST(CancellationInterrupt, AnotherThreadStopsALongPollingLoop) {
    auto state = handle();
    std::atomic<bool> started{false};
    std::thread worker_thread;
    NativeStatus outcome;
    uint64_t polls = 0;
    // Only the worker writes polls and outcome, and the main thread reads them after join, which
    // orders the accesses; that is why neither needs to be atomic.
    worker_thread = std::thread([&] {
        started = true;
        for (;;) {
            ++polls;
            auto polled = poll_cancellation(*state);
            if (!polled.ok()) {
                outcome = std::move(polled);
                return;
            }
        }
    });
    while (!started) std::this_thread::yield();
    // The started flag is set before the first poll, so this wait gives the loop time to make
    // some.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(state->interrupt(std::string("from another thread")).value());
    worker_thread.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "from another thread");
    // The worker counts each poll before making it, so its total includes the failing one, as the
    // state's does.
    EXPECT_EQ(state->poll_count(), polls);
}

TEST(ComponentControl, KeepsTheFirstUnconvertedError) {
    auto state = handle(std::nullopt, 10);
    CancellationControl control(state);
    ComponentControl component(control);
    EXPECT_TRUE(component.poll_component().ok());
    // This call goes to the control directly; the component meets the exceeded limit in its own
    // poll just below.
    ASSERT_TRUE(control.observe_memory_and_poll(11).error().code == "RESOURCE_LIMIT");
    auto first = component.poll_component();
    ASSERT_FALSE(first.ok());
    EXPECT_STREQ(first.error().limit, "max_memory_bytes");
    // An interruption outranks memory, so the second poll fails for a different cause. That makes
    // it visible that first_error() keeps the earlier one.
    ASSERT_TRUE(state->interrupt(std::nullopt).value());
    auto second = component.poll_runtime();
    EXPECT_EQ(std::get<RuntimeErrorKind>(second.error().kind), RuntimeErrorKind::cancelled);
    ASSERT_TRUE(component.first_error().has_value());
    // The component's callers get converted errors, while first_error() still has the original
    // code and details, such as the 11 observed bytes.
    EXPECT_EQ(component.first_error()->code, "RESOURCE_LIMIT");
    EXPECT_EQ(component.first_error()->details.at("observed"), "11");
}

TEST(CompileCheckpoint, NumbersCheckpointsAndStopsAtTheArmedOne) {
    // The counter starts at 0 and 3 is armed, so two checkpoints pass and the third stops,
    // reporting its number and the phase name it was given.
    CompileCheckpointContext context{handle(), 0, 3};
    EXPECT_TRUE(poll_compile_checkpoint(context, "a").ok());
    EXPECT_TRUE(poll_compile_checkpoint(context, "b").ok());
    auto armed = poll_compile_checkpoint(context, "program-preflight");
    ASSERT_FALSE(armed.ok());
    EXPECT_EQ(armed.error().message, "native encoded session construction was interrupted at a test checkpoint");
    EXPECT_EQ(armed.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(armed.error().details, (ErrorDetails{{"checkpoint", "3"}, {"phase", "program-preflight"}}));
    EXPECT_TRUE(poll_compile_checkpoint(context, "d").ok());  // past the armed one
}

TEST(CompileCheckpoint, CancellationWinsAndDoesNotAdvanceTheCounter) {
    auto state = handle();
    ASSERT_TRUE(state->interrupt(std::nullopt).value());
    // Checkpoint 1 is armed, so the first call would stop in any case. The handle's interruption
    // is checked earlier, which gives its message and leaves the counter at 0.
    CompileCheckpointContext context{state, 0, 1};
    auto polled = poll_compile_checkpoint(context, "first");
    EXPECT_EQ(polled.error().message, "native reasoning operation was interrupted");
    EXPECT_EQ(context.checkpoint_counter, 0u);

    // The handle is running and nothing is armed, so the only failure left is that the counter
    // cannot go past the uint64_t maximum.
    CompileCheckpointContext full{handle(), std::numeric_limits<uint64_t>::max(), std::nullopt};
    EXPECT_EQ(poll_compile_checkpoint(full, "x").error().message, "encoded session checkpoint count overflowed");
}

}  // namespace cancellation_test
}  // namespace tarnwick::lib
