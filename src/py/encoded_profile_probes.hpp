// The profile probes: the OWL 2 DL profile check run without a session,
// answered with the profile manifest whatever the verdict.
#pragma once

#include "py/binding.hpp"

namespace tarnwick::py {

// _encoded_profile_manifest_v1(*, <eleven columns>, unsupported_datatypes="error",
//     ontology_identity_context=None, origin_context=None, cancellation=None)
PyObject* encoded_profile_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// _encoded_profile_slices_manifest_v1(*, slices, unsupported_datatypes="error",
//     ontology_identity_context=None, origin_context=None, cancellation=None)
PyObject* encoded_profile_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// _debug_encoded_profile_context_cancel_v1(*, slices, ontology_identity_context,
//     cancel_at_checkpoint, origin_context=None)
PyObject* debug_encoded_profile_context_cancel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tarnwick::py
