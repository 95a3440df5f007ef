// The encoded probes over a slice program (the `slices` argument): the slice
// validator and its deterministic cancellation test, the parity probe, and
// the manifest and acceptance probes that read one merged result of the
// manifest slice program. Each runs the whole slice program whatever it
// reads of it.
#pragma once

#include "py/binding.hpp"

namespace tarnwick::py {

#define TW_SLICES_PROBE(name) \
    PyObject* name(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

TW_SLICES_PROBE(validate_encoded_slices)
TW_SLICES_PROBE(debug_validate_encoded_slices_cancel)
TW_SLICES_PROBE(encoded_permanent_program_parity)
TW_SLICES_PROBE(encoded_object_role_slices_manifest)
TW_SLICES_PROBE(encoded_data_property_slices_manifest)
TW_SLICES_PROBE(encoded_data_property_inclusions_slices_manifest)
TW_SLICES_PROBE(encoded_data_property_hierarchy_slices_manifest)
TW_SLICES_PROBE(encoded_simple_object_role_slices_manifest)
TW_SLICES_PROBE(encoded_complex_object_role_slices_manifest)
TW_SLICES_PROBE(encoded_role_characteristic_slices_manifest)
TW_SLICES_PROBE(encoded_object_role_hierarchy_slices_manifest)
TW_SLICES_PROBE(encoded_object_role_semantics_slices_manifest)
TW_SLICES_PROBE(encoded_object_role_automata_slices_manifest)
TW_SLICES_PROBE(encoded_role_model_slices_manifest)
TW_SLICES_PROBE(encoded_role_clause_slices_manifest)
TW_SLICES_PROBE(encoded_object_role_slices_accepts)
TW_SLICES_PROBE(encoded_named_class_slices_manifest)
TW_SLICES_PROBE(encoded_session_domain_slices_manifest)

#undef TW_SLICES_PROBE

}  // namespace tarnwick::py
