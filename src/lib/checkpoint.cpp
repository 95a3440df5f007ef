// A cancellation error wins over the armed test checkpoint at the same point,
// and a failed poll does not advance the counter.
#include "lib/checkpoint.hpp"

#include <limits>

#include "common/checked.hpp"

namespace tarnwick::lib {

NativeStatus poll_compile_checkpoint(CompileCheckpointContext& context, std::string_view phase) {
    TW_TRY_STATUS(poll_cancellation(*context.cancellation));
    if (context.checkpoint_counter == std::numeric_limits<uint64_t>::max())
        return common::fail(native_invariant_error("encoded session checkpoint count overflowed"));
    ++context.checkpoint_counter;
    if (context.armed_checkpoint && *context.armed_checkpoint == context.checkpoint_counter) {
        auto error = make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED",
                                       "native encoded session construction was interrupted at a test checkpoint");
        error = add_error_detail(std::move(error), "checkpoint", common::decimal(context.checkpoint_counter));
        return common::fail(add_error_detail_copied(std::move(error), "phase", phase));
    }
    return {};
}

}  // namespace tarnwick::lib
