// The item view's instance of the slice program, compiled once, in
// encoded_slice_program_item_view.cpp: session construction's road when a
// column is not a whole `bytes` object, and the probes' road always.
#pragma once

#include "encoded/slices/profile_session.hpp"
#include "encoded/slices/slice_program.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_named_class_driver_item_view.hpp"
#include "py/encoded_roles_item_view.hpp"
#include "py/encoded_slice_symbols_item_view.hpp"

namespace tarnwick::encoded::slices {

// Session construction's item-view program; the interpreter lock is held
// for the whole call.
lib::NativeResult<SliceProgramOutput> compile_slice_program_session_py_items(
    const SliceProgramArguments<py::ItemView>& arguments, lib::CompileCheckpointContext& checkpoints);

// The same behind the profile check of the slices.
lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_py_items(
    const SliceProgramArguments<py::ItemView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints);

extern template lib::NativeResult<SliceProgramOutput> compile_slice_program<py::ItemView, SessionHook>(
    const SliceProgramArguments<py::ItemView>&, SessionHook&);

}  // namespace tarnwick::encoded::slices
