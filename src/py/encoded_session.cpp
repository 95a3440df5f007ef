/*
 * Builds a native session object from one Python call that carries encoded slices, metadata and
 * configuration. The argument slots are first type-checked into borrowed pointers, then decoded
 * into owned inputs, and the slices are leased last. If the slice buffers can be retained,
 * compilation runs over raw bytes without the interpreter lock, otherwise over the item view with
 * it; both roads end in the same assembly, digest and session steps. One checkpoint context serves
 * context decoding, compilation and assembly. Failures travel as returned values and become Python
 * exceptions only at the entry point.
 */
#include "py/encoded_session.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoded/fingerprints.hpp"
#include "encoded/slices/session_back_half.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "lib/checkpoint.hpp"
#include "lib/panic.hpp"
#include "py/cancellation_handle.hpp"
#include "py/encoded_profile_contexts.hpp"
#include "py/encoded_session_program.hpp"
#include "py/encoded_slices.hpp"
#include "py/exceptions.hpp"
#include "py/native_session.hpp"
#include "py/readers.hpp"
#include "session/construction.hpp"
#include "session/core.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::native_error_from_input_wire;
using lib::poll_compile_checkpoint;

namespace {

namespace profile = encoded::profile;
using encoded::ByteView;
using encoded::symbols::EncodedSlice;

constexpr const char* kPanicMessage = "native encoded session-construction panic was contained";

// The order is the slot numbering that read_arguments relies on: `slices` is slot 0 and
// `cancel_at_checkpoint` slot 9, so a new entry in the middle shifts the ones after it. Slots 1
// and 2 are type-checked there without a null test, so they must be filled by then.
constexpr Param kParams[] = {
    {"slices", true, true},
    {"metadata", true, true},
    {"config", true, true},
    {"cancellation", true, true},
    {"validate_profile", true, false},
    {"deferred_fingerprints", true, false},
    {"ontology_identity_context", true, false},
    {"origin_context", true, false},
    {"max_owned_bytes", true, false},
    {"cancel_at_checkpoint", true, false},
};

// The `PyObject*` members are borrowed from the call's argument slots and own no reference, so
// this struct must not outlive the call.
struct Arguments {
    PyObject* slices = nullptr;
    PyObject* metadata = nullptr;
    PyObject* config = nullptr;
    CancellationRef cancellation;
    bool validate_profile = true;
    PyObject* deferred = nullptr;  // null: absent
    PyObject* identity = nullptr;
    PyObject* origin = nullptr;
    std::optional<uint64_t> max_owned_bytes;
    std::optional<uint64_t> cancel_at_checkpoint;
};

common::Failure<NativeError> invalid(const char* message) {
    return common::fail(encoded_view_invalid_native_error(message));
}

// ---- deferred fingerprint request ------------------------------------------------------

NativeResult<std::string> read_exact_text(PyObject* object, const char* not_text, const char* changed,
                                          const char* not_utf8) {
    // The exact check refuses subclasses of `str` as well. The caller supplies the messages so
    // that each field reports its own name.
    if (!PyUnicode_CheckExact(object)) return invalid(not_text);
    if (!PyUnicode_Check(object)) return invalid(changed);
    std::optional<std::string> text = utf8_of(object);
    if (!text) {
        // A string with a lone surrogate, for example, has no UTF-8 form. The failure is reported
        // as a NativeError, so the pending Python exception is dropped; left set, it would surface
        // in some later, unrelated call.
        PyErr_Clear();
        return invalid(not_utf8);
    }
    return std::move(*text);
}

// Returns a copy, so the result no longer depends on the Python object once the lock is released.
// `cap` and `label` go to the copying reader unchanged.
NativeResult<std::vector<uint8_t>> read_exact_bytes(PyObject* object, const char* not_bytes, const char* changed,
                                                    uint64_t cap, std::string_view label) {
    if (!PyBytes_CheckExact(object)) return invalid(not_bytes);
    if (!PyBytes_Check(object)) return invalid(changed);
    return copy_input_bytes(object, cap, label);
}

// Reads a tuple of version, context kind, structural mode, context bytes and cache template, in
// that order, so the first bad field decides the error. A null argument gives an empty optional,
// meaning no request, which is not a failure.
NativeResult<std::optional<SessionDeferredRequest>> read_deferred_fingerprint_request(PyObject* argument) {
    if (argument == nullptr) return std::optional<SessionDeferredRequest>();
    if (!PyTuple_CheckExact(argument)) return invalid("deferred fingerprint request is not an exact tuple");
    if (!PyTuple_Check(argument)) return invalid("deferred fingerprint request changed type");
    if (PyTuple_Size(argument) != 5) return invalid("deferred fingerprint request has the wrong field count");

    TW_TRY_ASSIGN(Ref version, get_slice_item(argument, 0, "deferred fingerprint version"));
    if (!PyLong_CheckExact(version.get())) return invalid("deferred fingerprint request version is unsupported");
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(version.get(), &overflow);
    // -1 is both a valid value and the failure result, hence the extra query. After clearing, the
    // negative number is refused by the range test that follows.
    if (number == -1 && PyErr_Occurred()) PyErr_Clear();
    // The range is tested before the value so that the two errors stay distinct: 300 is reported
    // as outside u8, while 2 fits a u8 and is reported as unsupported.
    if (overflow != 0 || number < 0 || number > 255) return invalid("deferred fingerprint version is outside u8");
    if (number != 1) return invalid("deferred fingerprint request version is unsupported");

    TW_TRY_ASSIGN(Ref kind_object, get_slice_item(argument, 1, "deferred fingerprint context kind"));
    TW_TRY_ASSIGN(std::string kind_text,
                  read_exact_text(kind_object.get(), "deferred fingerprint context kind is not an exact string",
                                  "deferred fingerprint context kind changed type",
                                  "deferred fingerprint context kind is not UTF-8"));
    // Left without a value because each branch below either assigns it or returns.
    encoded::StructuralContextKind kind;
    if (kind_text == "overlay") {
        kind = encoded::StructuralContextKind::overlay;
    } else if (kind_text == "composite") {
        kind = encoded::StructuralContextKind::composite;
    } else {
        return invalid("deferred fingerprint context kind is unsupported");
    }

    TW_TRY_ASSIGN(Ref mode_object, get_slice_item(argument, 2, "deferred structural fingerprint mode"));
    TW_TRY_ASSIGN(std::string mode_text,
                  read_exact_text(mode_object.get(), "deferred structural fingerprint mode is not an exact string",
                                  "deferred structural fingerprint mode changed type",
                                  "deferred structural fingerprint mode is not UTF-8"));
    bool anchor_alias;
    if (mode_text == "overlay-anchor-alias") {
        anchor_alias = true;
    } else if (mode_text == "effective") {
        anchor_alias = false;
    } else {
        return invalid("deferred structural fingerprint mode is unsupported");
    }
    // The two fields are valid one by one but not in each pairing: "composite" with
    // "overlay-anchor-alias" is refused, while "overlay" with "effective" passes.
    if (anchor_alias && kind != encoded::StructuralContextKind::overlay)
        return invalid("overlay anchor structural alias requires an overlay context");

    TW_TRY_ASSIGN(Ref context_object, get_slice_item(argument, 3, "deferred fingerprint context bytes"));
    TW_TRY_ASSIGN(std::vector<uint8_t> context_bytes,
                  read_exact_bytes(context_object.get(), "deferred fingerprint context is not exact bytes",
                                   "deferred fingerprint context changed type", kDeferredFingerprintContextCap,
                                   "deferred fingerprint context"));
    // The context is parsed before the template is looked at, so a malformed context is reported
    // ahead of a bad template.
    auto context = encoded::parse_deferred_structural_context(kind, std::move(context_bytes));
    if (!context.ok()) return common::fail(native_error_from_encoded(std::move(context).error()));

    TW_TRY_ASSIGN(Ref template_object, get_slice_item(argument, 4, "deferred compiler-cache template"));
    TW_TRY_ASSIGN(std::vector<uint8_t> template_bytes,
                  read_exact_bytes(template_object.get(), "deferred compiler-cache template is not exact bytes",
                                   "deferred compiler-cache template changed type", kDeferredCompilerCacheTemplateCap,
                                   "deferred compiler-cache template"));
    SessionDeferredRequest request;
    request.context = std::move(context).value();
    // Copied by range, not as a C string, so zero bytes inside the template are kept.
    request.cache_template.assign(template_bytes.begin(), template_bytes.end());
    request.anchor_alias = anchor_alias;
    return std::optional<SessionDeferredRequest>(std::move(request));
}

// With a deferred request only construction knows the fingerprints, so the
// metadata must carry placeholders where they go.
NativeStatus check_deferred_metadata_placeholders(const input_wire::OntologyMetadata& metadata) {
    // Five digests must equal the value-initialised digest and three schema numbers must be 2. A
    // single mismatch refuses the metadata.
    const input_wire::Digest zero{};
    const bool placeholders = metadata.ontology_fingerprint == zero && metadata.structural_fingerprint == zero &&
                              metadata.logical_fingerprint == zero && metadata.signature_fingerprint == zero &&
                              metadata.permanent_program_sha256 == zero &&
                              metadata.structural_fingerprint_schema == 2 && metadata.logical_fingerprint_schema == 2 &&
                              metadata.signature_fingerprint_schema == 2;
    if (!placeholders) return invalid("versioned deferred metadata does not contain canonical schema-2 placeholders");
    return {};
}

// ---- the two roads ----------------------------------------------------------------------------

// Assembly and the session, over owned values only: runs without the
// interpreter lock on both roads.
NativeResult<session::NativeSession> finish_session(SessionSliceOutput output, SessionInputs& inputs,
                                                    CompileCheckpointContext& checkpoints, bool gil_released) {
    // Stays empty when there was no deferred request. The template and the metadata are moved out
    // of `inputs` here, so one set of inputs can be finished only once.
    std::optional<std::string> cache_template;
    if (inputs.deferred) cache_template = std::move(inputs.deferred->cache_template);
    TW_TRY_ASSIGN(encoded::slices::AssembledEncodedSession assembled,
                  encoded::slices::assemble_encoded_session(std::move(output.program), output.fingerprints,
                                                            std::move(cache_template), std::move(inputs.metadata),
                                                            inputs.config, checkpoints, inputs.max_owned_bytes));
    // Works on the assembled document, so it has to run before the next step moves that document
    // into the session. The digest it returns is passed along with it.
    TW_TRY_ASSIGN(input_wire::Digest compiler_digest,
                  encoded::slices::publish_encoded_session_digests(assembled.document, assembled.transition_orders,
                                                                   checkpoints));
    // `gil_released` tells which road compiled the slices. It is false on the item-view road even
    // though this function itself runs without the lock there too.
    TW_TRY_ASSIGN(session::NativeSession built,
                  session::construct_native_session(std::move(assembled.document), inputs.config,
                                                    checkpoints.cancellation, compiler_digest, gil_released,
                                                    std::move(assembled.checked)));
    // An ontology is read under OWL's semantics, whose domain is never empty.
    TW_TRY_STATUS(session::require_nonempty_domain(built));
    return built;
}

// Decodes the arguments in a fixed order: metadata, configuration, deferred request, profile
// contexts, then slices. Later steps use earlier results, and a bad early argument is reported
// before the slices are touched.
NativeResult<session::NativeSession> construct(const Arguments& a) {
    // An absent value is fine and simply stays absent in the checkpoint context; an explicit 0 is
    // refused.
    if (a.cancel_at_checkpoint && *a.cancel_at_checkpoint == 0)
        return invalid("encoded session cancellation checkpoint must be positive");
    SessionInputs inputs;
    {
        // This copy is freed at the end of the block, so the decoded metadata must not point into
        // it.
        TW_TRY_ASSIGN(std::vector<uint8_t> bytes,
                      copy_input_bytes(a.metadata, kEncodedMetadataCap, "encoded session metadata"));
        auto metadata = input_wire::read_ontology_metadata(input_wire::Bytes(bytes));
        if (!metadata.ok()) return common::fail(native_error_from_input_wire(std::move(metadata).error()));
        inputs.metadata = std::move(metadata).value();
    }
    // Runs as soon as the metadata is decoded, so metadata that breaks the contract is refused
    // before the configuration is copied.
    TW_TRY_STATUS(session::check_core_contract(inputs.metadata));
    {
        TW_TRY_ASSIGN(std::vector<uint8_t> bytes, copy_input_bytes(a.config, kInputWireCap, "configuration wire"));
        TW_TRY_ASSIGN(inputs.config,
                      input_wire::read_config_document(std::move(bytes), input_wire::session_input_limits()));
    }
    // 0 selects the error policy; any other value the configuration reader lets through selects
    // ignoring with a warning.
    inputs.profile.policy = inputs.config.unsupported_datatypes == 0
                                ? profile::data_ranges::UnsupportedDatatypePolicy::error
                                : profile::data_ranges::UnsupportedDatatypePolicy::ignore_with_warning;
    TW_TRY_ASSIGN(inputs.deferred, read_deferred_fingerprint_request(a.deferred));
    // Needs the decoded metadata, and applies only with a request: without one the metadata's own
    // fingerprints are the ones used.
    if (inputs.deferred) TW_TRY_STATUS(check_deferred_metadata_placeholders(inputs.metadata));

    // One context is passed by reference to each later stage that polls, so what it records
    // carries over from one stage to the next.
    CompileCheckpointContext checkpoints{a.cancellation, 0, a.cancel_at_checkpoint};
    inputs.profile.validate_profile = a.validate_profile;
    if (a.validate_profile) {
        // Lets the context decoders poll without knowing the checkpoint type. It captures
        // `checkpoints` by reference and so must not be kept beyond this function.
        const ContextPoint point = [&checkpoints](std::string_view phase) {
            return poll_compile_checkpoint(checkpoints, phase);
        };
        TW_TRY_ASSIGN(inputs.profile.identity_documents, decode_ontology_identity_context(a.identity, point));
        TW_TRY_ASSIGN(inputs.profile.origin_rows, decode_origin_context(a.origin, point));
    } else if (a.identity != nullptr || a.origin != nullptr) {
        // A context given without validation would have no effect, so it is refused instead of
        // being dropped silently.
        return invalid("encoded profile contexts require profile validation");
    }
    // The slice program takes this as its explicit namespace. With a deferred request the metadata
    // holds just a placeholder here, so the seed is left empty to keep that placeholder from being
    // used as a real fingerprint.
    if (!inputs.deferred) inputs.logical_seed = inputs.metadata.logical_fingerprint;
    inputs.max_owned_bytes = a.max_owned_bytes;

    // `programs` owns the references behind the item-view handles, so it has to stay in scope
    // until compilation is over.
    TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(a.slices));
    // An empty optional means that some buffer could not be retained, and then the whole program
    // takes the item-view road. An allocation failure is an error and returns at once.
    TW_TRY_ASSIGN(std::optional<std::vector<RetainedSlice>> retained, retain_slice_buffers(programs));
    if (!retained) {
        // Runs under the lock because the item view reads its columns through Python objects.
        TW_TRY_ASSIGN(SessionSliceOutput output,
                      compile_session_slice_program<ItemView>(std::span<const EncodedSlice<ItemView>>(programs.slices), inputs,
                                               checkpoints));
        // The lambda captures by reference and runs within this call, so `output`, `inputs` and
        // `checkpoints` are still alive. `programs` is released after the call returns, when the
        // lock is held again.
        return without_gil([&] { return finish_session(std::move(output), inputs, checkpoints, false); });
    }
    // Must come before the lock is released, since it asks the `bytes` objects for their sizes and
    // addresses.
    TW_TRY_ASSIGN(std::vector<EncodedSlice<ByteView>> slices, collect_retained_slice_inputs(*retained));
    // The retained owners keep every byte range alive and unchanged while
    // the lock is released; nothing below touches a Python object.
    return without_gil([&]() -> NativeResult<session::NativeSession> {
        // A failure here is returned as a value and not raised, because no Python exception may be
        // set without the lock.
        TW_TRY_ASSIGN(SessionSliceOutput output,
                      compile_session_slice_program<ByteView>(std::span<const EncodedSlice<ByteView>>(slices), inputs, checkpoints));
        return finish_session(std::move(output), inputs, checkpoints, true);
    });
}

// On false a Python exception is already set, so the caller just returns null.
bool read_arguments(PyObject* const* slots, Arguments& a) {
    // Not type-checked here; extract_slice_programs demands an exact tuple later and reports it as
    // an invalid view.
    a.slices = slots[0];
    // Accepts subclasses of `bytes`, unlike the fields of the deferred request, which must be
    // exact.
    if (!PyBytes_Check(slots[1])) {
        argument_type_error(slots[1], "bytes", "metadata");
        return false;
    }
    a.metadata = slots[1];
    if (!PyBytes_Check(slots[2])) {
        argument_type_error(slots[2], "bytes", "config");
        return false;
    }
    a.config = slots[2];
    Ref handle = cancellation_handle_from_object(slots[3]);
    if (!handle) {
        // Whatever error the conversion left is replaced, so that a wrong handle gives the same
        // kind of argument error as the other parameters.
        PyErr_Clear();
        argument_type_error(slots[3], "CancellationHandle", "cancellation");
        return false;
    }
    a.cancellation = cancellation_state_of(handle.get());
    // An absent argument keeps the default of true. `None` does not count as absent here: it is
    // not a bool and is refused.
    if (slots[4] != nullptr) {
        if (!PyBool_Check(slots[4])) {
            argument_type_error(slots[4], "bool", "validate_profile");
            return false;
        }
        a.validate_profile = slots[4] == Py_True;
    }
    // For these three, `None` and a missing argument mean the same and both become null.
    a.deferred = is_none_or_absent(slots[5]) ? nullptr : slots[5];
    a.identity = is_none_or_absent(slots[6]) ? nullptr : slots[6];
    a.origin = is_none_or_absent(slots[7]) ? nullptr : slots[7];
    if (!convert_optional_u64(slots[8], "max_owned_bytes", a.max_owned_bytes)) return false;
    if (!convert_optional_u64(slots[9], "cancel_at_checkpoint", a.cancel_at_checkpoint)) return false;
    return true;
}

}  // namespace

// Parses the call, reads the slots and constructs. The first two steps leave a Python exception
// set when they fail, whereas construction hands back an error value that is raised here.
PyObject* create_encoded_session(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, std::size(kParams)> slots{};
        if (!extract_fastcall("_create_encoded_session_v1", kParams, args, nargs, kwnames, slots)) return nullptr;
        Arguments a;
        if (!read_arguments(slots.data(), a)) return nullptr;
        // Just the construction is wrapped, so a contained panic comes back through the same
        // result as an ordinary failure and is raised by the next line.
        auto built = contain_panic(kPanicMessage, [&] { return construct(a); });
        if (!built.ok()) return raise_native(std::move(built).error());
        return new_native_session_object(std::move(built).value());
    });
}

}  // namespace tarnwick::py
