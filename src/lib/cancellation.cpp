// Deadlines are kept as nanoseconds past a per-process base on the raw
// monotonic clock so that a deadline fits one atomic word; the timeout is
// converted exactly (round half to even on the nanosecond) so that the same
// float always yields the same deadline offset.
#include "lib/cancellation.hpp"

#include <stdexcept>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::lib {

namespace {

// Turns timeouts into deadlines, builds and resets the state that threads share, and decides what
// a poll reports. A timeout in seconds becomes whole nanoseconds, is added to the time elapsed
// since the process base and is stored; polls compare that same elapsed time with it. In the
// stored limits 0 stands for none, so code that accepts a limit must keep a real one from becoming
// 0. Limits and flags are atomics that a poll reads without a lock, while the reason text needs
// the mutex. The controls at the end pass poll results on to the engine and convert them for its
// components.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

uint64_t raw_clock_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    // The seconds are widened to 128 bits before the multiplication, so the product cannot wrap; a
    // total beyond 64 bits is clamped on the next line.
    unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return ns > kMaxU64 ? kMaxU64 : static_cast<uint64_t>(ns);
}

uint64_t clock_base() {
    // A function-local static is initialized once even when several threads arrive together, so
    // all of them measure from the same base.
    static const uint64_t base = raw_clock_ns();
    return base;
}


NativeError reason_mutex_poisoned() { return native_invariant_error("cancellation reason mutex is poisoned"); }

NativeError unrepresentable_timeout() { return wire_invalid_error("cancellation timeout cannot be represented safely"); }

// Exact nanoseconds of a finite positive double, rounded half to even;
// nullopt when it does not fit 64 bits.
std::optional<uint64_t> timeout_nanoseconds(double seconds) {
    // The double is taken apart into its exponent field and 52 stored mantissa bits so that the
    // rest is integer arithmetic. For 1.5 s the field is 1023 and the exponent -52; the scaled
    // mantissa shifted right by 52 gives exactly 1500000000.
    uint64_t bits = std::bit_cast<uint64_t>(seconds);
    int exponent_field = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int exponent;
    if (exponent_field == 0) {
        exponent = -1074;  // subnormal
    } else {
        // Normal numbers leave their leading one bit out of the encoding, so it is put back here;
        // subnormals have none.
        mantissa |= uint64_t{1} << 52;
        exponent = exponent_field - 1075;
    }
    // value = mantissa * 2^exponent seconds; ns = mantissa * 1e9 * 2^exponent.
    unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000000u;  // < 2^83
    if (exponent >= 0) {
        // With this exponent the value is at least 2^116, far past 64 bits. Leaving here also
        // keeps the shift below the 128-bit width, where it would be undefined.
        if (exponent >= 64) return std::nullopt;
        unsigned __int128 shifted = scaled << exponent;
        // Shifting back and comparing reveals bits pushed out of the top of the 128-bit value,
        // which the plain range test would miss.
        if ((shifted >> exponent) != scaled || shifted > kMaxU64) return std::nullopt;
        return static_cast<uint64_t>(shifted);
    }
    // The exponent is negative here, so the shift is at least 1 and `shift - 1` below is a valid
    // count.
    int shift = -exponent;
    if (shift >= 100) return 0;  // scaled < 2^83, so the quotient is below one half
    unsigned __int128 quotient = scaled >> shift;
    unsigned __int128 remainder = scaled - (quotient << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // An exact tie goes to the even neighbour: 2^-10 s is 976562.5 ns and gives 976562, while 3 *
    // 2^-10 s is 2929687.5 ns and gives 2929688.
    if (remainder > half || (remainder == half && (quotient & 1))) ++quotient;
    if (quotient > kMaxU64) return std::nullopt;
    return static_cast<uint64_t>(quotient);
}

}  // namespace

uint64_t elapsed_monotonic_ns() {
    // The base is read before the clock: on the first call the base is captured here, and the
    // other order would put `now` ahead of it.
    uint64_t base = clock_base();
    uint64_t now = raw_clock_ns();
    return now < base ? 0 : now - base;
}

NativeResult<uint64_t> cancellation_deadline_from_timeout(std::optional<double> timeout) {
    if (!timeout) return uint64_t{0};
    double seconds = *timeout;
    if (!std::isfinite(seconds) || !(seconds > 0.0))
        return common::fail(wire_invalid_error("cancellation timeout must be finite and strictly positive"));
    // 2^64 seconds is only a coarse cut-off. Timeouts above about 18.4 billion seconds pass it but
    // exceed 64 bits in nanoseconds, and the conversion below refuses them.
    if (seconds >= 18446744073709551616.0) return common::fail(unrepresentable_timeout());
    auto total = timeout_nanoseconds(seconds);
    // A timeout such as 1e-10 s rounds to 0 ns and is refused, which also keeps the returned
    // deadline from being 0, the value for no deadline.
    if (!total || *total == 0) return common::fail(unrepresentable_timeout());
    auto deadline = common::checked_add(elapsed_monotonic_ns(), *total);
    if (!deadline) return common::fail(unrepresentable_timeout());
    return *deadline;
}

NativeResult<CancellationRef> new_cancellation_handle(std::optional<double> timeout,
                                                      std::optional<uint64_t> max_memory_bytes) {
    TW_TRY_ASSIGN(uint64_t deadline, cancellation_deadline_from_timeout(timeout));
    // An explicit 0 is refused because the state stores 0 for no limit, so accepting it would turn
    // the tightest request into an unbounded one.
    if (max_memory_bytes && *max_memory_bytes == 0)
        return common::fail(wire_invalid_error("max_memory_bytes must be positive when supplied"));
    return std::make_shared<CancellationState>(deadline, max_memory_bytes.value_or(0));
}

CancellationState::CancellationState(uint64_t deadline_ns, uint64_t max_memory_bytes)
    : deadline_ns_(deadline_ns), max_memory_bytes_(max_memory_bytes) {}

CancellationState::CancellationState(const std::shared_ptr<CancellationState>& outer, uint64_t deadline_ns)
    : outer_(outer && outer->outer_ ? outer->outer_ : outer), deadline_ns_(deadline_ns), max_memory_bytes_(0) {
    // Links stay one level deep: a linked `outer` is skipped in favour of its own outer state, so
    // a poll visits at most two states. The skipped state's deadline would be lost, so the nearer
    // one is kept: 900 requested and 500 inherited gives 500. It is read once, at construction.
    if (outer && outer->outer_) {
        const uint64_t inherited = outer->deadline_ns_.load(std::memory_order_acquire);
        if (inherited != 0 && (deadline_ns == 0 || inherited < deadline_ns))
            deadline_ns_.store(inherited, std::memory_order_relaxed);
    }
}

NativeResult<CancellationRef> operation_cancellation(const CancellationRef& outer, std::optional<double> timeout) {
    if (!timeout) return outer;
    const double seconds = *timeout;
    if (!std::isfinite(seconds) || !(seconds > 0.0))
        return common::fail(wire_invalid_error("cancellation timeout must be finite and strictly positive"));
    // Stays 0 when the timeout is too large in seconds, in nanoseconds or once added to the
    // elapsed time; the test below then returns `outer` unchanged.
    uint64_t deadline = 0;
    if (seconds < 18446744073709551616.0) {
        const std::optional<uint64_t> total = timeout_nanoseconds(seconds);
        if (total) {
            // Raising a rounded 0 to 1 ns keeps the sum nonzero, so a tiny timeout makes a
            // deadline that is due almost at once instead of none.
            const auto sum = common::checked_add(elapsed_monotonic_ns(), std::max<uint64_t>(*total, 1));
            if (sum) deadline = *sum;
        }
    }
    if (deadline == 0) return outer;
    try {
        return std::make_shared<CancellationState>(outer, deadline);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("operation cancellation allocation failed"));
    }
}

NativeResult<bool> CancellationState::interrupt(std::optional<std::string> reason) {
    if (reason && reason->empty())
        return common::fail(wire_invalid_error("cancellation reason must be nonempty when supplied"));
    // The lock spans both the test and the store, so of several concurrent calls one returns true
    // and its reason is the one kept.
    std::lock_guard<std::mutex> guard(reason_lock_);
    if (reason_lock_poisoned_) return common::fail(reason_mutex_poisoned());
    if (interrupted_.load(std::memory_order_acquire)) return false;
    // The reason is stored before the flag is raised, so a poll that sees the flag and then takes
    // the lock finds the matching reason.
    reason_ = std::move(reason);
    interrupted_.store(true, std::memory_order_seq_cst);
    return true;
}

NativeStatus CancellationState::reset(uint64_t deadline_ns, uint64_t max_memory_bytes) {
    // The lock excludes `interrupt` and the copying of a reason, but polls read the atomics
    // without it and may see a mix of old and new values while the stores below run.
    std::lock_guard<std::mutex> guard(reason_lock_);
    if (reason_lock_poisoned_) return common::fail(reason_mutex_poisoned());
    reason_.reset();
    observed_memory_bytes_.store(0, std::memory_order_seq_cst);
    max_memory_bytes_.store(max_memory_bytes, std::memory_order_seq_cst);
    deadline_ns_.store(deadline_ns, std::memory_order_seq_cst);
    poll_count_.store(0, std::memory_order_seq_cst);
    interrupted_.store(false, std::memory_order_seq_cst);
    clock_due_.store(true, std::memory_order_seq_cst);
    passed_deadline_.store(0, std::memory_order_seq_cst);
    return {};
}

void CancellationState::observe_memory(uint64_t memory_bytes) {
    if (outer_) {
        outer_->observe_memory(memory_bytes);
        return;
    }
    // Keeps the highest report: with 100 stored, 80 changes nothing and 150 replaces it. A failed
    // exchange reloads `current`, so the loop ends once another thread has stored as much.
    uint64_t current = observed_memory_bytes_.load(std::memory_order_relaxed);
    while (current < memory_bytes &&
           !observed_memory_bytes_.compare_exchange_weak(current, memory_bytes, std::memory_order_acq_rel)) {
    }
}

void CancellationState::poison_reason_lock_for_testing() {
    std::lock_guard<std::mutex> guard(reason_lock_);
    reason_lock_poisoned_ = true;
}

// Works on one state and does not count the poll, so callers run `count_poll` first and poll the
// outer state separately. The deadline is tested first, then the interruption, then memory.
NativeStatus poll_counted(CancellationState& state, uint64_t count, bool read_clock_now) {
    const bool interrupted = state.interrupted_.load(std::memory_order_acquire);
    const uint64_t limit = state.max_memory_bytes_.load(std::memory_order_acquire);
    const uint64_t observed = state.observed_memory_bytes_.load(std::memory_order_acquire);
    // Observing exactly the limit passes. Both values are loaded once, so the error below reports
    // the same pair that was compared.
    const bool over_memory = limit != 0 && observed > limit;

    uint64_t deadline = state.deadline_ns_.load(std::memory_order_acquire);
    if (deadline != 0) {
        // `count` is this poll's number less one, so a fresh or reset state's
        // first poll reads the clock; a saturated counter reads it every time.
        bool read_clock = read_clock_now || interrupted || over_memory || count == kMaxU64 ||
                          count % CancellationState::kClockStride == 0;
        if (state.clock_due_.load(std::memory_order_relaxed)) {
            state.clock_due_.store(false, std::memory_order_relaxed);
            read_clock = true;
        }
        // `deadline` is nonzero here, so the initial 0 can never match. A match skips the clock
        // read below.
        bool passed = state.passed_deadline_.load(std::memory_order_relaxed) == deadline;
        if (!passed && read_clock && elapsed_monotonic_ns() >= deadline) {
            state.passed_deadline_.store(deadline, std::memory_order_relaxed);
            passed = true;
        }
        if (passed)
            return common::fail(make_native_error(ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT",
                                                  "native reasoning operation exceeded its timeout"));
    }

    if (interrupted) {
        std::optional<std::string> reason;
        {
            // Only the copy is made under the lock; the error record is built after it is
            // released.
            std::lock_guard<std::mutex> guard(state.reason_lock_);
            if (state.reason_lock_poisoned_) return common::fail(reason_mutex_poisoned());
            try {
                reason = state.reason_;
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                // A holder that fails while holding the lock poisons it for good.
                state.reason_lock_poisoned_ = true;
                return common::fail(reason_mutex_poisoned());
            }
        }
        return common::fail(make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED",
                                              reason ? std::move(*reason)
                                                     : std::string("native reasoning operation was interrupted")));
    }

    if (over_memory)
        return common::fail(
            resource_limit_error("native reasoning memory limit exceeded", "max_memory_bytes", observed, limit));
    return {};
}

OperationControl& unlimited_control() {
    class Unlimited final : public OperationControl {
    public:
        NativeStatus poll_operation_control() override { return {}; }
        NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
    };
    static Unlimited control;
    return control;
}

NativeStatus CancellationControl::poll_operation_control() { return poll_cancellation(*state_); }

NativeStatus CancellationControl::observe_memory_and_poll(uint64_t memory_bytes) {
    // The report goes in first so that the poll right after it already fails when this amount
    // exceeds the limit.
    state_->observe_memory(memory_bytes);
    return poll_cancellation(*state_);
}

void ComponentControl::keep_first(NativeError error) {
    if (!first_error_) first_error_ = std::move(error);
}

ComponentStatus ComponentControl::poll_component() {
    auto polled = control_.poll_operation_control();
    if (polled.ok()) return {};
    // The conversion reads the native error before the next line moves it away, so these two steps
    // cannot be swapped.
    auto converted = component_error_from_native_named_limit(polled.error());
    keep_first(std::move(polled).error());
    return common::fail(std::move(converted));
}

ComponentStatus ComponentControl::poll_runtime() {
    auto polled = control_.poll_operation_control();
    if (polled.ok()) return {};
    auto converted = datatype_error_from_native(polled.error());
    keep_first(std::move(polled).error());
    return common::fail(std::move(converted));
}

}  // namespace tarnwick::lib
