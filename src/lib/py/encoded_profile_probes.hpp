// The profile probes: the OWL 2 DL profile check run without a session,
// answered with the profile manifest whatever the verdict.
#pragma once

#include "lib/py/binding.hpp"

namespace tarnwick::lib::py {

// _encoded_profile_manifest_v1(*, <eleven columns>, unsupported_datatypes="error",
//     ontology_identity_context=None, origin_context=None, cancellation=None)
PyObject* encoded_profile_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tarnwick::lib::py
