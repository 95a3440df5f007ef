// The encoded probes over one document given as eleven column arguments:
// private module functions that run encoded compile stages and return what
// a stage produced (a manifest, an acceptance answer, or None for the
// validation probes), without building a session.
#pragma once

#include <string>

#include "py/binding.hpp"

namespace tarnwick::py {

#define TW_DOCUMENT_PROBE(name) \
    PyObject* name(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

TW_DOCUMENT_PROBE(validate_encoded_columns)
TW_DOCUMENT_PROBE(validate_encoded_selection)
TW_DOCUMENT_PROBE(encoded_symbol_manifest)
TW_DOCUMENT_PROBE(encoded_object_role_manifest)
TW_DOCUMENT_PROBE(encoded_data_property_manifest)
TW_DOCUMENT_PROBE(encoded_data_property_inclusions_manifest)
TW_DOCUMENT_PROBE(encoded_data_property_hierarchy_manifest)
TW_DOCUMENT_PROBE(encoded_simple_object_role_manifest)
TW_DOCUMENT_PROBE(encoded_complex_object_role_manifest)
TW_DOCUMENT_PROBE(encoded_role_characteristic_manifest)
TW_DOCUMENT_PROBE(encoded_object_role_hierarchy_manifest)
TW_DOCUMENT_PROBE(encoded_object_role_semantics_manifest)
TW_DOCUMENT_PROBE(encoded_object_role_automata_manifest)
TW_DOCUMENT_PROBE(encoded_role_model_manifest)
TW_DOCUMENT_PROBE(encoded_role_clause_manifest)
TW_DOCUMENT_PROBE(encoded_object_role_accepts)
TW_DOCUMENT_PROBE(encoded_named_class_manifest)

#undef TW_DOCUMENT_PROBE

// What the probes share with the slices probes: a new bytes object (a
// failure to make one is reported as a panic of the call, after the pending
// error is written out as unraisable) and the outcome of a probe's native
// part.
PyObject* bytes_result(const std::string& text);

}  // namespace tarnwick::py
