// The single place where a NativeError becomes a Python exception. The
// exception classes belong to the Python package and are looked up anew on
// every conversion, so the package owns their constructors entirely.
#pragma once

#include "lib/errors.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::NativeError;

// Builds the exception object for `error`; never fails outward (a failure of
// the mapping itself is returned as a RuntimeError naming the error's code).
Ref native_error_to_exception(NativeError error);

// Sets the converted exception as the current Python error; returns nullptr so
// that entry points can `return raise_native(...)`.
PyObject* raise_native(NativeError error);

}  // namespace tarnwick::py
