// The debugging hooks: deterministic cancellable busy work, which proves that
// the interpreter lock is released and that a second operation is refused,
// and a panic raised inside an operation, which proves containment.
#include "session/operations.hpp"

#include "lib/panic.hpp"

namespace tarnwick::session {

using lib::CancellationState;
using lib::Panic;
using lib::poll_cancellation;
using lib::poll_cancellation_reading_clock;
using lib::wire_invalid_error;

NativeStatus check_poll_stride(uint64_t poll_stride) {
    if (poll_stride < 1 || poll_stride > 1'000'000)
        return common::fail(wire_invalid_error("poll_stride must be between one and one million"));
    return {};
}

NativeResult<uint64_t> debug_long_work(SessionOperation& operation, uint64_t iterations, uint64_t poll_stride) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeResult<uint64_t> {
        CancellationState& cancellation = *operation.cancellation();
        uint64_t checksum = 0;
        uint64_t stride = 0;
        for (uint64_t i = 0; i < iterations; ++i) {
            if (stride == 0)
                TW_TRY_STATUS(i == 0 ? poll_cancellation_reading_clock(cancellation) : poll_cancellation(cancellation));
            checksum = (i * 2654435769ULL) ^ ((checksum << 7) | (checksum >> 57));
            if (++stride == poll_stride) stride = 0;
        }
        TW_TRY_STATUS(poll_cancellation_reading_clock(cancellation));
        operation.state().debug_events.push("debug_work_complete", iterations);
        return checksum;
    });
}

NativeStatus debug_inject_panic(SessionOperation& operation) {
    return contain_session_panic(operation.core(), []() -> NativeStatus { throw Panic(); });
}

}  // namespace tarnwick::session
