/*
 * Instantiates the slice compiler for the Python item view and the session hook, and offers a
 * plain function that wraps the caller's checkpoint context in that hook before compiling.
 */
#include "lib/py/encoded_slice_program_item_view.hpp"

namespace tarnwick::encoded::slices {

template lib::NativeResult<SliceProgramOutput> compile_slice_program<lib::py::ItemView, SessionHook>(
    const SliceProgramArguments<lib::py::ItemView>&, SessionHook&);

lib::NativeResult<SliceProgramOutput> compile_slice_program_session_py_items(
    const SliceProgramArguments<lib::py::ItemView>& arguments, lib::CompileCheckpointContext& checkpoints) {
    SessionHook hook{&checkpoints};
    return compile_slice_program<lib::py::ItemView, SessionHook>(arguments, hook);
}

}  // namespace tarnwick::encoded::slices
