// Module start-up: multi-phase initialisation with one execution step that
// adds the constants, the classes and the functions in a fixed order, each
// name appended to `__all__` as it is added. The module keeps no state and
// defines no exception classes of its own; what it keeps per process (its
// type objects, the exit hook) is why it loads in the main interpreter only.
#include <array>
#include <string_view>

#include "lib/panic.hpp"
#include "lib/version.hpp"
#include "py/binding.hpp"
#include "py/cancellation_handle.hpp"
#include "py/encoded_probes.hpp"
#include "py/encoded_profile_probes.hpp"
#include "py/encoded_slices_probes.hpp"
#include "py/encoded_session.hpp"
#include "py/exceptions.hpp"
#include "py/native_session.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::NativeStatus;
using lib::Panic;
using lib::parse_version_source;

namespace {

// The include supplies the initialisers of this array, so the version text is part of the binary
// and no file has to be found or read at import. Nothing here adds a terminating zero, which is
// why module_init hands the bytes on together with their size instead of as a C string.
constexpr unsigned char kEmbeddedVersionFile[] = {
#include "embedded_version.inc"
};

// The strings behind `FEATURES`, kept in byte order. The size is written by hand and must change
// with the list: a tenth string with the 9 left in place does not compile, but a removed string
// compiles and leaves a null pointer in the last element, which module_init would then pass to
// PyUnicode_FromString.
constexpr std::array<const char*, 9> kFeatures = {
    "abi3-py310",   "cancellable-mock-work", "classification", "encoded-structural-compiler-v2",
    "full_reasoner", "incremental_updates",  "realization",    "state-trace-v1",
    "wire-v1",
};

// Publishes `value` under `name` and returns false, with a Python error set, when a step fails. A
// null `value` is expected: callers pass the result of a constructor call straight in, and the
// error that call set stays in place. Names are not checked for duplicates, so a second call with
// the same name would replace the attribute but list the name twice in `__all__`.
bool add_attribute(PyObject* module, const char* name, Ref value) {
    if (!value) return false;
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    // On a fresh module the first call finds no `__all__`. The AttributeError has to be cleared
    // before the next C API calls, which must not run with an exception pending; then an empty
    // list is installed. Later calls find that list and append to it.
    if (!all) {
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        // PyModule_AddObjectRef takes its own reference instead of stealing one. The module and
        // `all` therefore hold the same list, and the append further down changes what Python sees
        // as `__all__`.
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    // The name is listed before the attribute is set. If the last step fails, `__all__` names
    // something the module does not have, but module_init then returns -1 and the import fails as
    // a whole.
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    // The module gets its own reference here too, and the one held by `value` is dropped on
    // return. Callers therefore give their reference away and have nothing left to release, on
    // success or on failure.
    return PyModule_AddObjectRef(module, name, value.get()) == 0;
}

// Lets a test watch a panic travel the whole way from the throw to a Python exception. It takes no
// arguments and touches no session, so it can be called at any time without changing later
// results.
PyObject* debug_encoded_selection_panic(PyObject*, PyObject*) {
    return trap([]() -> PyObject* {
        // The body does nothing but throw, so the status tested next comes from the containment
        // and not from any validation work. The text given here is the message for a contained
        // panic.
        auto contained = contain_panic("native encoded-selection validation panic was contained",
                                       []() -> NativeStatus { throw Panic(); });
        // With a body that always throws, this is the expected way out; None is returned only if
        // the containment were to report success.
        if (!contained.ok()) return raise_native(std::move(contained).error());
        Py_RETURN_NONE;
    });
}

// The module functions, in registration order.
PyMethodDef kFunctions[] = {
    {"_validate_encoded_columns_v1", TW_FASTCALL(validate_encoded_columns), METH_FASTCALL | METH_KEYWORDS,
     "_validate_encoded_columns_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, field_kinds, "
     "field_values, field_lengths, item_kinds, item_values, item_lengths, scalar_bytes)\n--\n\n"},
    {"_validate_encoded_selection_v1", TW_FASTCALL(validate_encoded_selection), METH_FASTCALL | METH_KEYWORDS,
     "_validate_encoded_selection_v1(*, posting_mode, postings, root_kinds, root_ids, node_tags, "
     "node_field_offsets, field_kinds, field_values, field_lengths, item_kinds, item_values, "
     "item_lengths, scalar_bytes)\n--\n\n"},
    {"_validate_encoded_slices_v1", TW_FASTCALL(validate_encoded_slices), METH_FASTCALL | METH_KEYWORDS,
     "_validate_encoded_slices_v1(*, slices, cancellation=None)\n--\n\n"},
    {"_debug_validate_encoded_slices_cancel_v1", TW_FASTCALL(debug_validate_encoded_slices_cancel),
     METH_FASTCALL | METH_KEYWORDS,
     "_debug_validate_encoded_slices_cancel_v1(*, slices, "
     "cancel_at_checkpoint)\n--\n\n"
     "Deterministically inject cancellation at each private orchestration checkpoint.\n\n"
     "This is test-only evidence for transactional disposal and is not an encoded compiler\n"
     "capability. Production cancellation uses `CancellationHandle` above."},
    {"_encoded_permanent_program_parity_v1", TW_FASTCALL(encoded_permanent_program_parity),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_permanent_program_parity_v1(*, slices, reference_ir, logical_fingerprint=None, "
     "max_owned_bytes=None, "
     "cancel_at_checkpoint=None)\n--\n\n"
     "Private exact-parity probe for the encoded permanent-program prerequisite.\n\n"
     "This publishes no session and is deliberately absent from `FEATURES`."},
    {"_debug_encoded_selection_panic_v1", debug_encoded_selection_panic, METH_NOARGS,
     "_debug_encoded_selection_panic_v1()\n--\n\n"},
    {"_encoded_profile_manifest_v1", TW_FASTCALL(encoded_profile_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_profile_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, field_kinds, "
     "field_values, field_lengths, item_kinds, item_values, item_lengths, scalar_bytes, "
     "unsupported_datatypes='error', ontology_identity_context=None, origin_context=None, cancellation=None)"
     "\n--\n\n"},
    {"_encoded_profile_slices_manifest_v1", TW_FASTCALL(encoded_profile_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_profile_slices_manifest_v1(*, slices, unsupported_datatypes='error', "
     "ontology_identity_context=None, origin_context=None, cancellation=None)\n--\n\n"},
    {"_debug_encoded_profile_context_cancel_v1", TW_FASTCALL(debug_encoded_profile_context_cancel),
     METH_FASTCALL | METH_KEYWORDS,
     "_debug_encoded_profile_context_cancel_v1(*, slices, ontology_identity_context, cancel_at_checkpoint, "
     "origin_context=None)\n--\n\nDeterministically inject cancellation into the private profile-context "
     "transaction."},
    {"_encoded_symbol_manifest_v1", TW_FASTCALL(encoded_symbol_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_symbol_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, field_kinds, "
     "field_values, field_lengths, item_kinds, item_values, item_lengths, scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_manifest_v1", TW_FASTCALL(encoded_object_role_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_slices_manifest_v1", TW_FASTCALL(encoded_object_role_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_data_property_manifest_v1", TW_FASTCALL(encoded_data_property_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_data_property_slices_manifest_v1", TW_FASTCALL(encoded_data_property_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_data_property_inclusions_manifest_v1", TW_FASTCALL(encoded_data_property_inclusions_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_inclusions_manifest_v1(*, root_kinds, root_ids, node_tags, "
     "node_field_offsets, field_kinds, field_values, field_lengths, item_kinds, item_values, "
     "item_lengths, scalar_bytes)\n--\n\n"},
    {"_encoded_data_property_inclusions_slices_manifest_v1",
     TW_FASTCALL(encoded_data_property_inclusions_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_inclusions_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_data_property_hierarchy_manifest_v1", TW_FASTCALL(encoded_data_property_hierarchy_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_hierarchy_manifest_v1(*, root_kinds, root_ids, node_tags, "
     "node_field_offsets, field_kinds, field_values, field_lengths, item_kinds, item_values, "
     "item_lengths, scalar_bytes)\n--\n\n"},
    {"_encoded_data_property_hierarchy_slices_manifest_v1",
     TW_FASTCALL(encoded_data_property_hierarchy_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_data_property_hierarchy_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_simple_object_role_manifest_v1", TW_FASTCALL(encoded_simple_object_role_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_simple_object_role_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_simple_object_role_slices_manifest_v1", TW_FASTCALL(encoded_simple_object_role_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_simple_object_role_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_complex_object_role_manifest_v1", TW_FASTCALL(encoded_complex_object_role_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_complex_object_role_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_complex_object_role_slices_manifest_v1", TW_FASTCALL(encoded_complex_object_role_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_complex_object_role_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_role_characteristic_manifest_v1", TW_FASTCALL(encoded_role_characteristic_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_characteristic_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_role_characteristic_slices_manifest_v1", TW_FASTCALL(encoded_role_characteristic_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_characteristic_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_object_role_hierarchy_manifest_v1", TW_FASTCALL(encoded_object_role_hierarchy_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_hierarchy_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_hierarchy_slices_manifest_v1", TW_FASTCALL(encoded_object_role_hierarchy_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_hierarchy_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_object_role_semantics_manifest_v1", TW_FASTCALL(encoded_object_role_semantics_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_semantics_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_semantics_slices_manifest_v1", TW_FASTCALL(encoded_object_role_semantics_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_semantics_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_object_role_automata_manifest_v1", TW_FASTCALL(encoded_object_role_automata_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_automata_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_automata_slices_manifest_v1", TW_FASTCALL(encoded_object_role_automata_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_automata_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_role_model_manifest_v1", TW_FASTCALL(encoded_role_model_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_model_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_role_model_slices_manifest_v1", TW_FASTCALL(encoded_role_model_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_model_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_role_clause_manifest_v1", TW_FASTCALL(encoded_role_clause_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_clause_manifest_v1(*, root_kinds, root_ids, node_tags, node_field_offsets, "
     "field_kinds, field_values, field_lengths, item_kinds, item_values, item_lengths, "
     "scalar_bytes)\n--\n\n"},
    {"_encoded_role_clause_slices_manifest_v1", TW_FASTCALL(encoded_role_clause_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_role_clause_slices_manifest_v1(*, slices)\n--\n\n"},
    {"_encoded_object_role_accepts_v1", TW_FASTCALL(encoded_object_role_accepts), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_accepts_v1(*, target_role_id, word_role_ids, root_kinds, root_ids, node_tags, "
     "node_field_offsets, field_kinds, field_values, field_lengths, item_kinds, item_values, "
     "item_lengths, scalar_bytes)\n--\n\n"},
    {"_encoded_object_role_slices_accepts_v1", TW_FASTCALL(encoded_object_role_slices_accepts),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_object_role_slices_accepts_v1(*, slices, target_role_id, word_role_ids)\n--\n\n"},
    {"_encoded_named_class_manifest_v1", TW_FASTCALL(encoded_named_class_manifest), METH_FASTCALL | METH_KEYWORDS,
     "_encoded_named_class_manifest_v1(*, logical_fingerprint, root_kinds, root_ids, node_tags, "
     "node_field_offsets, field_kinds, field_values, field_lengths, item_kinds, item_values, "
     "item_lengths, scalar_bytes)\n--\n\n"},
    {"_encoded_named_class_slices_manifest_v1", TW_FASTCALL(encoded_named_class_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_named_class_slices_manifest_v1(*, slices, logical_fingerprint=None)\n--\n\n"},
    {"_encoded_session_domain_slices_manifest_v1", TW_FASTCALL(encoded_session_domain_slices_manifest),
     METH_FASTCALL | METH_KEYWORDS,
     "_encoded_session_domain_slices_manifest_v1(*, slices, logical_fingerprint=None)\n--\n\n"},
    {"self_test", self_test, METH_NOARGS, "self_test()\n--\n\n"},
    {"_create_encoded_session_v1", TW_FASTCALL(create_encoded_session), METH_FASTCALL | METH_KEYWORDS,
     "_create_encoded_session_v1(*, slices, metadata, config, cancellation, validate_profile=True, "
     "deferred_fingerprints=None, ontology_identity_context=None, origin_context=None, max_owned_bytes=None, "
     "cancel_at_checkpoint=None)\n--\n\nPrivate direct encoded-program constructor behind the advertised coarse\n"
     "encoded-session capability."},
    {"create_session", TW_FASTCALL(create_session), METH_FASTCALL | METH_KEYWORDS,
     "create_session(ir, config, cancellation)\n--\n\n"},
};

// The execution step, run by the import machinery for each module object it creates from the
// definition, after PyInit__native has returned. It returns 0 on success; -1 with a Python error
// set makes the import fail. The order of the steps is also the order of `__all__`: the version,
// three numbers, `FEATURES`, two classes, then the functions of kFunctions.
int module_init(PyObject* module) {
    return trap_int([&]() -> int {
        if (!module) return -1;
        // PyModule_Check also accepts subclasses of the module type. Anything else is refused
        // here, before the exit hook is registered and before the first attribute is set.
        if (!PyModule_Check(module)) {
            raise_downcast_error(module, "module");
            return -1;
        }
        // The type objects, the cached Sequence class and the exit hook are
        // per process: an object of one interpreter must never be called
        // from another, so only the main interpreter may load the module.
        if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
            // The main interpreter has the ID 0, so any other ID ends in this ImportError. The
            // test has to stay ahead of register_exit_gate and the type accessors, so that a
            // refused load leaves nothing behind for the process.
            PyErr_SetString(PyExc_ImportError, "tarnwick._native can only be loaded in the main interpreter");
            return -1;
        }
        if (!register_exit_gate()) return -1;
        // The elements are unsigned char, so sizeof gives the number of bytes. The view refers to
        // static storage and stays valid for the rest of the process.
        std::string_view source(reinterpret_cast<const char*>(kEmbeddedVersionFile), sizeof kEmbeddedVersionFile);
        auto version = parse_version_source(source);
        if (!version) {
            // The version is embedded at build time, so this error points to a bad build and not
            // to anything the importing program did. Importing again in the same process parses
            // the same bytes and fails the same way.
            PyErr_SetString(PyExc_RuntimeError, "canonical Python package version source is malformed");
            return -1;
        }
        // The text is passed with its length, since it need not be followed by a zero byte. If the
        // string cannot be built, add_attribute receives null, returns false and leaves the Python
        // error as it is.
        if (!add_attribute(module, "__version__", Ref::steal(PyUnicode_FromStringAndSize(
                                                      version->data(), static_cast<Py_ssize_t>(version->size())))))
            return -1;
        // The three numbers share the literal 1 and nothing else ties them together. When one of
        // them has to change, it must leave this loop and get a call of its own, or the other two
        // change with it.
        for (const char* name : {"ABI_VERSION", "IR_SCHEMA_VERSION", "STATE_TRACE_VERSION"})
            if (!add_attribute(module, name, Ref::steal(PyLong_FromLong(1)))) return -1;
        // PyTuple_New leaves the slots empty, and a tuple may only be filled while nobody else
        // holds it. The tuple is therefore completed in the loop before add_attribute makes it
        // visible.
        Ref features = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kFeatures.size())));
        if (!features) return -1;
        for (size_t i = 0; i < kFeatures.size(); ++i) {
            // A raw pointer on purpose: PyTuple_SetItem steals the reference even when it fails,
            // so an owning Ref would release the string a second time. On an early return
            // `features` drops the tuple together with the strings already stored in it.
            PyObject* text = PyUnicode_FromString(kFeatures[i]);
            if (!text || PyTuple_SetItem(features.get(), static_cast<Py_ssize_t>(i), text) < 0) return -1;
        }
        if (!add_attribute(module, "FEATURES", std::move(features))) return -1;
        // The accessor keeps its type object for the whole process and lends the pointer out,
        // hence borrow and not steal. Stealing would let the module release a reference that
        // belongs to the accessor.
        if (!add_attribute(module, "CancellationHandle",
                           Ref::borrow(reinterpret_cast<PyObject*>(cancellation_handle_type()))))
            return -1;
        // native_session_type builds the type on its first call and returns the same object
        // afterwards, so a second module object created in this process publishes the same class,
        // and sessions made through either one are instances of it.
        if (!add_attribute(module, "NativeSession", Ref::borrow(reinterpret_cast<PyObject*>(native_session_type()))))
            return -1;
        // Read from the module instead of written as a constant, so the `__module__` of the
        // functions follows the name under which the module was imported.
        Ref module_name = Ref::steal(PyModule_GetNameObject(module));
        if (!module_name) return -1;
        // The loop runs over the array itself, so kFunctions needs no closing null entry, and
        // adding one would pass a null name on. The functions are not listed in kModule, because
        // methods given there would not be added to `__all__`.
        for (PyMethodDef& def : kFunctions) {
            // The function object keeps the pointer to `def` and does not copy the entry, so the
            // table must have static storage. The module is passed as `self` and as the owner of
            // the functions, which keeps it alive as long as one of them is.
            Ref function = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
            if (!function) return -1;
            // Reads back the name that the function object took from its table entry. The
            // attribute and the `__all__` entry therefore match the function's own `__name__`.
            Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
            if (!name) return -1;
            auto text = utf8_of(name.get());
            if (!text) return -1;
            // The function is handed over to add_attribute. Names with a leading underscore go
            // into `__all__` as well, so a star import brings in the private probes along with
            // `create_session`.
            if (!add_attribute(module, text->c_str(), std::move(function))) return -1;
        }
        return 0;
    });
}

// The import machinery walks the slots until it meets the entry with ID 0, so that entry has to
// stay last. With no creation slot, the default module object is made and passed to module_init.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_init)},
    {0, nullptr},
};

// The size 0 says that the module has no state of its own; multi-phase initialisation does not
// accept a negative size. The method table is null because module_init adds the functions, and the
// three null hooks at the end have no state to visit or free.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace tarnwick::py

// The import system looks this symbol up by name, `PyInit_` followed by `_native`, so the function
// and the module must be renamed together. It only returns the prepared definition; no module
// exists yet and module_init has not run when it returns.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&tarnwick::py::kModule); }
