// `_create_encoded_session_v1`: a NativeSession from encoded slices. The
// front half reads and checks every argument, then takes one of two roads:
// when every column, posting list and scope map is a whole `bytes` object
// (or a run of columns exactly filling one), the profile check, the slice
// program, assembly and session creation all run over borrowed bytes with
// the interpreter lock released; otherwise the profile check and the slice
// program read the columns through the item protocol with the lock held,
// and only assembly and session creation run without it.
#pragma once

#include "py/binding.hpp"

namespace tarnwick::py {

PyObject* create_encoded_session(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tarnwick::py
