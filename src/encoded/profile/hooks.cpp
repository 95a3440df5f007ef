// The debug counter has words of its own; the session hook is the
// construction's compile checkpoint unchanged.
#include "encoded/profile/hooks.hpp"

namespace tarnwick::encoded::profile {

namespace {

// The pair goes whole to `pass_test_checkpoint`, and `count_overflowed` alone also builds the
// error of `profile_checkpoint_count_overflowed_error`, so a full counter is reported in the same
// words by either route.
const lib::TestCheckpointWords kProfileTestCheckpoints = {
    "encoded profile checkpoint count overflowed",
    "native encoded profile compilation was interrupted at a test checkpoint"};

}  // namespace

// The counter belongs to the caller and carries over from call to call: with the counter at 4 and
// `armed` at 5, this call is the one that stops.
NativeStatus check_profile_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase) {
    return lib::pass_test_checkpoint(counter, armed, phase, kProfileTestCheckpoints);
}

NativeError profile_checkpoint_count_overflowed_error() {
    return lib::native_invariant_error(kProfileTestCheckpoints.count_overflowed);
}

NativeStatus check_session_test_checkpoint_for_profile(lib::CompileCheckpointContext& context,
                                                       std::string_view phase) {
    return lib::poll_compile_checkpoint(context, phase);
}

NativeStatus forward_context_checkpoint(lib::CompileCheckpointContext& context, std::string_view phase) {
    return lib::poll_compile_checkpoint(context, phase);
}

ProfileStatus profile_checkpoint(lib::CompileCheckpointContext& context, std::string_view phase) {
    // Kept in a non-const local so that its error can be moved into the `ProfileError` that a
    // profile step returns.
    auto status = lib::poll_compile_checkpoint(context, phase);
    if (!status.ok()) return common::fail(ProfileError(std::move(status).error()));
    return {};
}

}  // namespace tarnwick::encoded::profile
