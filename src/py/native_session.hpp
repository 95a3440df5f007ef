// The Python class NativeSession over the native session core, and the two
// module functions that belong to it: `create_session` and `self_test`.
#pragma once

#include "py/binding.hpp"
#include "session/core.hpp"

namespace tarnwick::py {

// The class's type object, built on first use and kept for the process.
PyTypeObject* native_session_type();

// Moves a constructed session into a new Python object; on failure the
// session is dropped and nullptr returned with the Python error set.
PyObject* new_native_session_object(session::NativeSession session);

PyObject* create_session(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* self_test(PyObject* module, PyObject* unused);

}  // namespace tarnwick::py
