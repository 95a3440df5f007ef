/*
 * Compiles the slice program for the item view with the session hook and gives it two entry
 * points. One wraps the caller's checkpoints in a hook, the other passes them to the template that
 * checks the profile first.
 */
#include "py/encoded_slice_program_item_view.hpp"

namespace tarnwick::encoded::slices {

template lib::NativeResult<SliceProgramOutput> compile_slice_program<py::ItemView, SessionHook>(
    const SliceProgramArguments<py::ItemView>&, SessionHook&);

lib::NativeResult<SliceProgramOutput> compile_slice_program_session_py_items(
    const SliceProgramArguments<py::ItemView>& arguments, lib::CompileCheckpointContext& checkpoints) {
    // The hook points at the caller's checkpoints and lives for this call alone.
    SessionHook hook{&checkpoints};
    return compile_slice_program<py::ItemView, SessionHook>(arguments, hook);
}

lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_py_items(
    const SliceProgramArguments<py::ItemView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints) {
    return compile_profile_slices_session<py::ItemView>(arguments, inputs, checkpoints);
}

}  // namespace tarnwick::encoded::slices
