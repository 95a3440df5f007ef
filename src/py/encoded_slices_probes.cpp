// Every slices probe holds the interpreter lock for the whole call and runs
// everything after argument extraction, the readers of `slices` included,
// inside one panic containment; the result object is made outside it. The
// slice records hold their own references to the caller's views, so they stay
// valid for the call whatever the caller's tuples do meanwhile.
#include "py/encoded_slices_probes.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/allocation_failure.hpp"
#include "common/limit_defaults.hpp"
#include "encoded/permanent_program/parity.hpp"
#include "encoded/slices/manifest.hpp"
#include "encoded/slices/named_class_manifest.hpp"
#include "encoded/slices/role_manifests.hpp"
#include "input_wire/program.hpp"
#include "json/canonical.hpp"
#include "lib/panic.hpp"
#include "py/cancellation_handle.hpp"
#include "py/encoded_probe_programs.hpp"
#include "py/encoded_probe_readers.hpp"
#include "py/encoded_probes.hpp"
#include "py/encoded_slices.hpp"
#include "py/exceptions.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::native_error_from_input_wire;

namespace {

namespace slices = encoded::slices;
namespace permanent = encoded::permanent_program;

// Each probe splits its Python arguments into slots, compiles the slice program, and reduces the
// result to a text, a boolean or nothing, which finish turns into a Python object or a raised
// error. slices_manifest and namespace_manifest hold that path for the manifest probes, which
// supply little more than a name and a writer. The validation, cancellation and parity probes call
// compile variants of their own instead of going through manifest_program. Errors from the encoded
// and input-wire layers are converted to native errors before they reach finish, since that is the
// only error kind it can raise.
constexpr const char* kPanic = "native encoded-selection validation panic was contained";

// The empty alternative comes first in Outcome, so a probe that has nothing to report stays
// distinct from one that answers false or returns an empty text.
struct NoValue {};
using Outcome = std::variant<NoValue, std::string, bool>;

// The lambdas return NativeResult, so an encoded error has to be mapped before it can leave them.
// The result is taken as an rvalue and its value moved out, so the caller must not read the
// original afterwards.
template <class T>
NativeResult<T> native(lib::EncodedResult<T>&& result) {
    if (!result.ok()) return common::fail(native_error_from_encoded(std::move(result).error()));
    return std::move(result).value();
}

// The error is tested before the variant is read, because the outcome holds no value when it
// failed. An error becomes the pending Python exception and a null return.
PyObject* finish(NativeResult<Outcome>&& outcome) {
    if (!outcome.ok()) return raise_native(std::move(outcome).error());
    // The test is on which alternative is held, not on its content, so an empty string still gives
    // a bytes object and not None.
    if (const auto* text = std::get_if<std::string>(&*outcome)) return bytes_result(*text);
    // The caller owns what a method returns, so the shared True or False object goes out as a
    // reference of its own.
    if (const auto* answer = std::get_if<bool>(&*outcome)) return Ref::borrow(*answer ? Py_True : Py_False).release();
    Py_RETURN_NONE;
}

// The manifest slice program over the `slices` argument.
NativeResult<SliceProgramOutput> manifest_program(PyObject* slices_object,
                                                  const std::optional<encoded::named_classes::Digest>& ns) {
    // The records borrow the views that the same struct keeps referenced, so programs must stay
    // alive until the compile returns. It is destroyed when this function ends, while the output
    // goes on to the writer.
    TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(slices_object));
    return compile_slice_program_manifest(programs.slices, ns);
}

// The last flag is false for exactly those parameters, here and in the local tables below, whose
// slots are later read as optional.
constexpr Param kSlicesParams[] = {{"slices", true, true}};
constexpr Param kNamespaceParams[] = {{"slices", true, true}, {"logical_fingerprint", true, false}};
// The order of a table fixes the slot numbers: the acceptance probe reads the slices from slot 0,
// the target from slot 1 and the word from slot 2.
constexpr Param kAcceptParams[] = {
    {"slices", true, true}, {"target_role_id", true, true}, {"word_role_ids", true, true}};

// A slices member that writes one merged result.
template <class Write>
PyObject* slices_manifest(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Write&& write) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, 1> slots{};
        // A failed extraction returns null at once and bypasses finish, which expects a native
        // error and not a Python one.
        if (!extract_fastcall(name, kSlicesParams, args, nargs, kwnames, slots)) return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            TW_TRY_ASSIGN(SliceProgramOutput output, manifest_program(slots[0], std::nullopt));
            // The writer returns an encoded result here, and native converts it.
            // namespace_manifest differs: its writer must already return a NativeResult.
            TW_TRY_ASSIGN(std::string text, native(write(output)));
            // Only the finished text leaves the lambda; the compiled output is released with it.
            return Outcome{std::move(text)};
        }));
    });
}

// A slices member that takes the optional namespace.
template <class Write>
PyObject* namespace_manifest(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             Write&& write) {
    return trap([&]() -> PyObject* {
        // The slots start out null, which is how an omitted logical_fingerprint can be recognised
        // below.
        std::array<PyObject*, 2> slots{};
        if (!extract_fastcall(name, kNamespaceParams, args, nargs, kwnames, slots)) return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            std::optional<encoded::named_classes::Digest> ns;
            // None and an omitted argument both leave ns empty, the same value slices_manifest
            // passes for its probes.
            if (!is_none_or_absent(slots[1])) {
                // The fingerprint is read before the slices, so when both are bad the caller sees
                // the fingerprint error and no slice work is done.
                TW_TRY_ASSIGN(ns, read_logical_fingerprint(slots[1]));
            }
            TW_TRY_ASSIGN(SliceProgramOutput output, manifest_program(slots[0], ns));
            // No conversion is applied here because session_domain_manifest can fail with native
            // errors of its own making.
            TW_TRY_ASSIGN(std::string text, write(output));
            return Outcome{std::move(text)};
        }));
    });
}

// The declared entities and named individuals of the merged program, keys
// in byte order.
NativeResult<std::string> session_domain_manifest(const encoded::named_classes::emission::NamedClassProgram& program) {
    constexpr std::string_view kLabel = "session-domain manifest";
    try {
        std::string out;
        json::Writer w(out, json::Writer::KeyOrder::as_given);
        w.begin_object();
        w.key("schema_version");
        w.u64_value(1);
        w.key("declared_entities");
        w.begin_array();
        // Entities, and the individuals after them, are written in the order the program holds
        // them. Nothing is sorted or dropped here, and an empty list gives an empty array.
        for (const encoded::named_classes::emission::PublishedDeclaredEntity& entity : program.declared_entities) {
            w.begin_object();
            w.key("id");
            w.u64_value(entity.entity_id);
            w.key("iri");
            w.string_value(entity.iri);
            w.key("kind");
            w.string_value(entity.kind);
            w.end_object();
        }
        w.end_array();
        w.key("named_individuals");
        w.begin_array();
        for (uint32_t id : program.named_individuals) w.u64_value(id);
        w.end_array();
        w.end_object();
        if (!w.finish().ok())
            return common::fail(native_error_from_encoded(slices::manifest_serialization_failed(kLabel)));
        // The size is checked once the whole text exists, so the limit bounds what is returned and
        // not the memory used to build it. The limit itself is allowed: with manifest_bytes at
        // 100, a text of 100 bytes passes and one of 101 is refused.
        if (static_cast<uint64_t>(out.size()) > program.manifest_bytes)
            return common::fail(native_error_from_encoded(slices::manifest_over_limit(kLabel)));
        return out;
    } catch (const std::exception& thrown) {
        // Only a failed allocation is reported as a serialization failure. Other exceptions are
        // thrown on unchanged and reach the panic containment around the calling lambda.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_error_from_encoded(slices::manifest_serialization_failed(kLabel)));
    }
}

// `None` or absent gives no handle; anything but a handle is refused.
bool read_optional_handle(PyObject* value, CancellationRef& out) {
    // Success without a handle leaves out as the caller initialised it, so the caller passes a
    // default CancellationRef to the compile.
    if (is_none_or_absent(value)) return true;
    Ref handle = cancellation_handle_from_object(value);
    if (!handle) {
        // The error left by the conversion is dropped so that the one raised names the argument
        // and the type it expects.
        PyErr_Clear();
        argument_type_error(value, "CancellationHandle", "cancellation");
        return false;
    }
    // What is kept is the state behind the handle; the reference to the handle object itself ends
    // with this function.
    out = cancellation_state_of(handle.get());
    return true;
}

// The reference program as the parity check reads it.
constexpr input_wire::InputLimits kReferenceLimits{
    .max_bytes = input_wire::kInputMaxBytes,
    .max_string_pool_bytes = common::kStringPoolBytes,
    .max_sections = input_wire::kInputMaxSections,
    .max_records = 1000000,
};
// This cap goes to the step that copies the reference bytes, while kReferenceLimits goes to the
// reader of that copy. A change to the accepted document size has to consider both.
constexpr uint64_t kReferenceCap = common::kInputDocumentBytes;

// The object pointers are taken from the argument slots and are not released here, so the struct
// must not outlive the call. The numbers are optional so that an omitted one differs from an
// explicit 0.
struct ParityArguments {
    PyObject* slices = nullptr;
    PyObject* reference = nullptr;
    PyObject* fingerprint = nullptr;
    std::optional<uint64_t> max_owned_bytes;
    std::optional<uint64_t> armed;
};

NativeResult<std::string> check_permanent_program_parity(const ParityArguments& a) {
    // An omitted checkpoint is passed on below as 0, so an explicit 0 would look the same as none.
    // It is refused here, before any argument is parsed; 1 is the smallest accepted value.
    if (a.armed && *a.armed == 0)
        return common::fail(
            encoded_view_invalid_native_error("permanent-program cancellation checkpoint must be positive"));
    std::optional<encoded::named_classes::Digest> ns;
    if (!is_none_or_absent(a.fingerprint)) {
        TW_TRY_ASSIGN(ns, read_logical_fingerprint(a.fingerprint));
    }
    // The reference is copied and parsed before the slices are read, so a malformed reference is
    // reported first and costs no compile.
    TW_TRY_ASSIGN(std::vector<uint8_t> copy,
                  copy_input_bytes(a.reference, kReferenceCap, "permanent-program reference wire"));
    auto reference = input_wire::read_ontology_document(std::move(copy), kReferenceLimits);
    if (!reference.ok()) return common::fail(native_error_from_input_wire(std::move(reference).error()));
    TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(a.slices));
    // The same checkpoints object is handed to the compile and then to the assembly, rather than a
    // fresh one for each stage.
    permanent::ParityCheckpoints checkpoints{0, a.armed.value_or(0)};
    TW_TRY_ASSIGN(SliceProgramOutput output, compile_slice_program_parity(programs.slices, ns, checkpoints));
    permanent::AssemblyLimits limits;
    // Without the argument the default of AssemblyLimits stands. An explicit 0 is not treated as
    // absent and is set as the limit.
    if (a.max_owned_bytes) limits.max_owned_bytes = *a.max_owned_bytes;
    // The output is moved into the assembly input, so nothing after this line may read it.
    auto assembled = permanent::assemble_permanent_program(slices::permanent_program_input(std::move(output)), limits,
                                                           checkpoints);
    if (!assembled.ok()) return common::fail(std::move(assembled).error().to_native());
    // Both programs are still owned by locals of this function, so the comparison can read them in
    // place and only its text is returned.
    return permanent::check_assembled_program_parity(*assembled, reference->program);
}

}  // namespace

PyObject* validate_encoded_slices(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Param params[] = {{"slices", true, true}, {"cancellation", true, false}};
    return trap([&]() -> PyObject* {
        std::array<PyObject*, 2> slots{};
        if (!extract_fastcall("_validate_encoded_slices_v1", params, args, nargs, kwnames, slots)) return nullptr;
        CancellationRef handle;
        // The handle is resolved outside the containment because a refusal sets a Python error
        // directly, which a native result could not carry.
        if (!read_optional_handle(slots[1], handle)) return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(slots[0]));
            // Validation yields only a status: a failure is raised by finish, and success reaches
            // the caller as None.
            TW_TRY_STATUS(compile_slice_program_validate(programs.slices, handle));
            return Outcome{NoValue{}};
        }));
    });
}

PyObject* debug_validate_encoded_slices_cancel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Param params[] = {{"slices", true, true}, {"cancel_at_checkpoint", true, true}};
    return trap([&]() -> PyObject* {
        std::array<PyObject*, 2> slots{};
        if (!extract_fastcall("_debug_validate_encoded_slices_cancel_v1", params, args, nargs, kwnames, slots))
            return nullptr;
        uint64_t target = 0;
        // This rejects values that do not convert to an unsigned 64-bit number. Zero does convert,
        // so it is refused separately inside the containment, as a native error.
        if (!convert_u64(slots[1], "cancel_at_checkpoint", target)) return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            if (target == 0)
                return common::fail(
                    encoded_view_invalid_native_error("encoded cancellation checkpoint must be positive"));
            TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(slots[0]));
            // The counter starts at zero in each call, so repeated calls share no count. Its final
            // value is not reported.
            uint64_t counter = 0;
            TW_TRY_STATUS(compile_slice_program_debug_cancel(programs.slices, counter, target));
            return Outcome{NoValue{}};
        }));
    });
}

PyObject* encoded_permanent_program_parity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Param params[] = {{"slices", true, true},
                                       {"reference_ir", true, true},
                                       {"logical_fingerprint", true, false},
                                       {"max_owned_bytes", true, false},
                                       {"cancel_at_checkpoint", true, false}};
    return trap([&]() -> PyObject* {
        std::array<PyObject*, 5> slots{};
        if (!extract_fastcall("_encoded_permanent_program_parity_v1", params, args, nargs, kwnames, slots))
            return nullptr;
        ParityArguments a;
        // These indexes follow the order of the parameter table above; moving an entry there means
        // changing them here as well.
        a.slices = slots[0];
        a.reference = slots[1];
        a.fingerprint = slots[2];
        // The type is checked ahead of the two numbers, so a wrong reference_ir is reported first.
        // Subclasses of bytes pass this check.
        if (!PyBytes_Check(a.reference)) return argument_type_error(a.reference, "PyBytes", "reference_ir");
        // An omitted number leaves the optional empty, and check_permanent_program_parity depends
        // on that to tell it from 0.
        if (!convert_optional_u64(slots[3], "max_owned_bytes", a.max_owned_bytes)) return nullptr;
        if (!convert_optional_u64(slots[4], "cancel_at_checkpoint", a.armed)) return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            TW_TRY_ASSIGN(std::string manifest, check_permanent_program_parity(a));
            return Outcome{std::move(manifest)};
        }));
    });
}

// Like the other probes built on slices_manifest, this one compiles without a namespace. To add
// another, pass its Python name and a writer that reads one part of the output.
PyObject* encoded_object_role_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return slices_manifest("_encoded_object_role_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_object_role_manifest(o.object_roles);
                           });
}

PyObject* encoded_data_property_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return slices_manifest("_encoded_data_property_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_data_property_manifest(o.data_properties);
                           });
}

PyObject* encoded_data_property_inclusions_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                           PyObject* kwnames) {
    // The name passed here is the one the argument extraction receives, so it should match the
    // name under which the probe is exposed.
    return slices_manifest("_encoded_data_property_inclusions_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_data_property_inclusions_manifest(o.data_inclusions);
                           });
}

PyObject* encoded_data_property_hierarchy_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                          PyObject* kwnames) {
    return slices_manifest("_encoded_data_property_hierarchy_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_data_property_hierarchy_manifest(o.data_hierarchy);
                           });
}

PyObject* encoded_simple_object_role_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                     PyObject* kwnames) {
    return slices_manifest("_encoded_simple_object_role_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_simple_role_manifest(o.simple_roles);
                           });
}

PyObject* encoded_complex_object_role_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                      PyObject* kwnames) {
    // The lambda gets the output by const reference and captures nothing, so a writer depends on
    // the compiled program alone.
    return slices_manifest("_encoded_complex_object_role_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_complex_role_manifest(o.complex_roles);
                           });
}

PyObject* encoded_role_characteristic_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                      PyObject* kwnames) {
    return slices_manifest("_encoded_role_characteristic_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_role_characteristic_manifest(o.role_characteristics);
                           });
}

PyObject* encoded_object_role_hierarchy_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                        PyObject* kwnames) {
    return slices_manifest("_encoded_object_role_hierarchy_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_object_role_hierarchy_manifest(o.object_hierarchy);
                           });
}

PyObject* encoded_object_role_semantics_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                        PyObject* kwnames) {
    return slices_manifest("_encoded_object_role_semantics_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_object_role_semantics_manifest(o.role_semantics);
                           });
}

PyObject* encoded_object_role_automata_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                       PyObject* kwnames) {
    return slices_manifest("_encoded_object_role_automata_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_object_role_automata_manifest(o.role_automata);
                           });
}

PyObject* encoded_role_model_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return slices_manifest("_encoded_role_model_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) { return slices::write_role_model_manifest(o.role_model); });
}

PyObject* encoded_role_clause_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return slices_manifest("_encoded_role_clause_slices_manifest_v1", args, nargs, kwnames,
                           [](const SliceProgramOutput& o) {
                               return slices::write_role_clause_manifest(o.role_clauses);
                           });
}

// The answer is computed from the compiled output, not from a written manifest. A word that is not
// accepted returns False; only bad arguments or a failed compile or check raise.
PyObject* encoded_object_role_slices_accepts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, 3> slots{};
        if (!extract_fastcall("_encoded_object_role_slices_accepts_v1", kAcceptParams, args, nargs, kwnames, slots))
            return nullptr;
        return finish(contain_panic(kPanic, [&]() -> NativeResult<Outcome> {
            // The target and the word are read before the slices, so a bad role ID fails without
            // the cost of a compile.
            TW_TRY_ASSIGN(uint32_t target, read_object_role_id(slots[1], "target role ID"));
            TW_TRY_ASSIGN(std::vector<uint32_t> word, read_object_role_word(slots[2]));
            TW_TRY_ASSIGN(SliceProgramOutput output, manifest_program(slots[0], std::nullopt));
            // The automata and the hierarchy must come from the same output, since the one target
            // and word are checked against both.
            TW_TRY_ASSIGN(bool accepted, native(encoded::roles::check_object_role_acceptance(
                                             output.role_automata, output.object_hierarchy, target, word)));
            return Outcome{accepted};
        }));
    });
}

PyObject* encoded_named_class_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The conversion sits inside the lambda because namespace_manifest passes on the writer's
    // result as it is.
    return namespace_manifest("_encoded_named_class_slices_manifest_v1", args, nargs, kwnames,
                              [](const SliceProgramOutput& o) -> NativeResult<std::string> {
                                  return native(slices::write_named_class_manifest(o.named_classes));
                              });
}

PyObject* encoded_session_domain_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    // This reads the same named_classes part as the named-class probe but writes only its declared
    // entities and named individuals.
    return namespace_manifest("_encoded_session_domain_slices_manifest_v1", args, nargs, kwnames,
                              [](const SliceProgramOutput& o) { return session_domain_manifest(o.named_classes); });
}

}  // namespace tarnwick::py
