// The encoded probes: private module functions that run encoded compile
// stages over one document given as eleven column arguments and return what
// a stage produced, without building a session. Only probes whose every stage
// exists are registered.
#pragma once

#include "lib/py/binding.hpp"

namespace tarnwick::lib::py {

// _encoded_symbol_manifest_v1(*, <the eleven columns>) -> bytes
PyObject* encoded_symbol_manifest(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tarnwick::lib::py
