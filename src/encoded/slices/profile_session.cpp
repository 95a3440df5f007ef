#include "encoded/slices/profile_session.hpp"

namespace tarnwick::encoded::slices {

lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints) {
    return compile_profile_slices_session<ByteView>(arguments, inputs, checkpoints);
}

}  // namespace tarnwick::encoded::slices
