// A cancellation error wins over the armed test checkpoint at the same point,
// and a failed poll does not advance the counter.
#include "lib/checkpoint.hpp"

#include <limits>

#include "common/checked.hpp"

namespace tarnwick::lib {

// Lets a test stop a compilation at a chosen numbered step. `poll_compile_checkpoint` polls the
// cancellation state and then hands the context's counter to `pass_test_checkpoint`, which
// advances it and compares it with the armed number. Callers must keep one counter for the whole
// run, since the numbers carry on from it.
const TestCheckpointWords kSessionConstructionCheckpoints = {
    "encoded session checkpoint count overflowed",
    "native encoded session construction was interrupted at a test checkpoint"};

const TestCheckpointWords kEncodedCompilationCheckpoints = {
    "encoded checkpoint count overflowed", "native encoded compilation was interrupted at a test checkpoint"};

NativeStatus pass_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase,
                                  const TestCheckpointWords& words) {
    // Testing before the increment keeps the counter from wrapping to 0, which would match the 0
    // that stands for nothing armed.
    if (counter == std::numeric_limits<uint64_t>::max())
        return common::fail(native_invariant_error(words.count_overflowed));
    ++counter;
    if (counter != armed) return {};
    auto error = make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED", words.interrupted);
    error = add_error_detail(std::move(error), "checkpoint", common::decimal(counter));
    return common::fail(add_error_detail_copied(std::move(error), "phase", phase));
}

NativeStatus poll_compile_checkpoint(CompileCheckpointContext& context, std::string_view phase) {
    TW_TRY_STATUS(poll_cancellation(*context.cancellation));
    // An absent armed number becomes 0, which the counter cannot equal after its increment.
    return pass_test_checkpoint(context.checkpoint_counter, context.armed_checkpoint.value_or(0), phase,
                                kSessionConstructionCheckpoints);
}

}  // namespace tarnwick::lib
