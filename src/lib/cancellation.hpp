// Cancellation state shared between the thread that runs native work and the
// threads that interrupt, reset or report memory. The poll sits in the
// innermost loops of the engine and compilers, so its common path takes no
// lock, allocates nothing and reads the clock only when a deadline is set; the
// reason lock is taken only to copy the reason of an interrupted handle.
//
// Reading the clock costs more than the rest of a poll together, and the
// engine polls per row and per match, so a poll on the common path reads it
// only every `kClockStride`-th time: a passed deadline is noticed within that
// many polls. Every poll that fails for another reason reads it, so a passed
// deadline still wins over an interruption or the memory limit, and a new
// operation's first poll reads it (`require_clock_read`, which every
// `CancellationControl` calls when it is made), so an operation started after
// its deadline never runs. The first and last polls of a session operation
// read it too (`poll_cancellation_reading_clock`).
//
// A session whose configuration names a timeout bounds each of its operations
// by it as well as by the handle it was given: the operation polls a state of
// its own that holds only that deadline and is linked to the handle's state,
// so an interrupt, a memory report or the handle's deadline still reach it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/errors.hpp"

namespace tarnwick::lib {

// Nanoseconds on the raw monotonic clock since a per-process base captured on
// first use; 0 before the base, saturating at the largest value.
uint64_t elapsed_monotonic_ns();

class CancellationState {
public:
    CancellationState(uint64_t deadline_ns, uint64_t max_memory_bytes);
    // A state with a deadline of its own (0: none) that also answers for
    // `outer`: every poll polls both, memory reports go to `outer`. Linking
    // to a linked state links to its outer state under the nearer deadline.
    CancellationState(const std::shared_ptr<CancellationState>& outer, uint64_t deadline_ns);

    // True when this call interrupted the state; false when it already was.
    NativeResult<bool> interrupt(std::optional<std::string> reason);
    // Clears everything and installs new limits (0 = none).
    NativeStatus reset(uint64_t deadline_ns, uint64_t max_memory_bytes);
    void observe_memory(uint64_t memory_bytes);

    // Polls on the common path read the clock once per this many.
    static constexpr uint64_t kClockStride = 16;

    // Makes the next poll read the clock whatever the stride says.
    void require_clock_read() {
        clock_due_.store(true, std::memory_order_relaxed);
        if (outer_) outer_->clock_due_.store(true, std::memory_order_relaxed);
    }

    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }
    uint64_t poll_count() const { return poll_count_.load(std::memory_order_acquire); }
    uint64_t observed_memory_bytes() const { return observed_memory_bytes_.load(std::memory_order_acquire); }

    friend NativeStatus poll_cancellation(CancellationState& state);
    friend NativeStatus poll_one_state(CancellationState& state);
    friend NativeStatus poll_cancellation_reading_clock(CancellationState& state);
    friend uint64_t count_poll(CancellationState& state);
    friend NativeStatus poll_counted(CancellationState& state, uint64_t count, bool read_clock);

    // Marks the reason lock as poisoned, as a holder failing while holding it
    // would. Exists so tests can reach the poisoned-lock paths.
    void poison_reason_lock_for_testing();

private:
    // Fixed at construction; never itself linked.
    std::shared_ptr<CancellationState> outer_;
    std::mutex reason_lock_;
    bool reason_lock_poisoned_ = false;  // guarded by reason_lock_
    std::optional<std::string> reason_;  // guarded by reason_lock_
    std::atomic<uint64_t> deadline_ns_;
    std::atomic<uint64_t> observed_memory_bytes_{0};
    std::atomic<uint64_t> max_memory_bytes_;
    std::atomic<uint64_t> poll_count_{0};
    std::atomic<bool> interrupted_{false};
    // Set by `require_clock_read` and `reset`; the next poll reads the clock.
    std::atomic<bool> clock_due_{true};
    // The deadline a poll found passed (0: none), cleared by `reset`: a passed
    // deadline stays passed, so later polls fail without the clock. Keeping
    // the value rather than a flag means a poll that races a reset cannot
    // mark the new deadline passed.
    std::atomic<uint64_t> passed_deadline_{0};
};

using CancellationRef = std::shared_ptr<CancellationState>;

// Deadline for a timeout in seconds (absent: 0, no deadline).
NativeResult<uint64_t> cancellation_deadline_from_timeout(std::optional<double> timeout);
// The state an operation bounded by `timeout` seconds from now polls, linked
// to `outer`; `outer` itself when there is no timeout. A timeout too long to
// give a deadline bounds nothing; one too short to count is already over.
NativeResult<CancellationRef> operation_cancellation(const CancellationRef& outer, std::optional<double> timeout);
NativeResult<CancellationRef> new_cancellation_handle(std::optional<double> timeout,
                                                      std::optional<uint64_t> max_memory_bytes);
// The rest of a poll once it has been counted; `count` is the counter's value
// before this poll. Called by `poll_cancellation` when its quick test below
// cannot decide, and with `read_clock` by `poll_cancellation_reading_clock`.
NativeStatus poll_counted(CancellationState& state, uint64_t count, bool read_clock = false);

// Counts one poll, saturating; returns the counter's value before it.
inline uint64_t count_poll(CancellationState& state) {
    constexpr uint64_t kMax = ~uint64_t(0);
    uint64_t count = state.poll_count_.load(std::memory_order_relaxed);
    while (count != kMax && !state.poll_count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
    }
    return count;
}

// The first and the last poll of an operation: a poll that reads the clock
// whatever the stride says, so that neither an operation started after its
// deadline nor one whose deadline passed in its final stride reports success.
// It reads the clock itself rather than through `require_clock_read`, which
// another operation polling the same state could consume first.
inline NativeStatus poll_cancellation_reading_clock(CancellationState& state) {
    TW_TRY_STATUS(poll_counted(state, count_poll(state), true));
    if (state.outer_) return poll_counted(*state.outer_, count_poll(*state.outer_), true);
    return {};
}

// Inline because the engine polls per row and per match: the common case (not
// interrupted, within memory, no clock read due) is a counted poll and a few
// loads. Anything else takes the full path, which decides exactly as before.
inline NativeStatus poll_one_state(CancellationState& state) {
    constexpr uint64_t kMax = ~uint64_t(0);
    const uint64_t count = count_poll(state);
    const bool interrupted = state.interrupted_.load(std::memory_order_acquire);
    const uint64_t limit = state.max_memory_bytes_.load(std::memory_order_acquire);
    if (!interrupted && (limit == 0 || state.observed_memory_bytes_.load(std::memory_order_acquire) <= limit)) {
        const uint64_t deadline = state.deadline_ns_.load(std::memory_order_acquire);
        if (deadline == 0) return {};
        if (count != kMax && count % CancellationState::kClockStride != 0 &&
            !state.clock_due_.load(std::memory_order_relaxed) &&
            state.passed_deadline_.load(std::memory_order_relaxed) != deadline)
            return {};
    }
    return poll_counted(state, count);
}

inline NativeStatus poll_cancellation(CancellationState& state) {
    TW_TRY_STATUS(poll_one_state(state));
    if (state.outer_) return poll_one_state(*state.outer_);
    return {};
}

// What the engine and the compilers poll through.
class OperationControl {
public:
    virtual ~OperationControl() = default;
    virtual NativeStatus poll_operation_control() = 0;
    virtual NativeStatus observe_memory_and_poll(uint64_t memory_bytes) = 0;
};

class CancellationControl final : public OperationControl {
public:
    // Each control serves one operation: its first poll reads the clock.
    explicit CancellationControl(CancellationRef state) : state_(std::move(state)) {
        if (state_) state_->require_clock_read();
    }
    NativeStatus poll_operation_control() override;
    NativeStatus observe_memory_and_poll(uint64_t memory_bytes) override;

private:
    CancellationRef state_;
};

// A control over a state its caller keeps alive, for components that are
// handed the state rather than their operation's control.
class StateControl final : public OperationControl {
public:
    explicit StateControl(CancellationState& state) : state_(state) {}
    NativeStatus poll_operation_control() override { return poll_cancellation(state_); }
    NativeStatus observe_memory_and_poll(uint64_t memory_bytes) override {
        state_.observe_memory(memory_bytes);
        return poll_cancellation(state_);
    }

private:
    CancellationState& state_;
};

// The control of work that no handle bounds (state-trace replay, which its
// input's size bounds, and tests): every poll passes, memory reports are
// dropped.
OperationControl& unlimited_control();

// What an engine component receives: the operation's control and a cell that
// keeps the first unconverted poll error, so the owner can report the
// original code and details after the component failed with its own record.
class ComponentControl {
public:
    explicit ComponentControl(OperationControl& control) : control_(control) {}

    // Family A components (expansion, blocking, scheduler, ...).
    ComponentStatus poll_component();
    // Family B components (role runtimes, datatypes).
    ComponentStatus poll_runtime();

    const std::optional<NativeError>& first_error() const { return first_error_; }
    std::optional<NativeError> take_first_error() { return std::exchange(first_error_, std::nullopt); }

private:
    void keep_first(NativeError error);

    OperationControl& control_;
    std::optional<NativeError> first_error_;
};

}  // namespace tarnwick::lib
