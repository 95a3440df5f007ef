// The probes hold the interpreter lock for the whole call (the item view and
// the context decoders read through the interpreter), so an interrupt from
// another Python thread can only have arrived before the call; it is seen at
// the first poll. Everything after argument extraction runs inside one panic
// containment.
#include "lib/py/encoded_profile_probes.hpp"

#include <array>
#include <optional>
#include <string>

#include "encoded/profile/origins.hpp"
#include "encoded/slices/profile_manifest.hpp"
#include "lib/panic.hpp"
#include "lib/py/cancellation_handle.hpp"
#include "lib/py/encoded_item_view.hpp"
#include "lib/py/encoded_profile_contexts.hpp"
#include "lib/py/encoded_profile_walks.hpp"
#include "lib/py/exceptions.hpp"

namespace tarnwick::lib::py {

namespace {

namespace profile = encoded::profile;

constexpr encoded::EncodedViewLimits kProfileProbeViewLimits{
    100000000, 100000000, 400000000, 400000000, 8589934592ull, 2000000000,
};

constexpr const char* kPanicMessage = "native encoded-selection validation panic was contained";

// The eleven columns then the four optional keywords.
constexpr Param kManifestParams[] = {
    {"root_kinds", true, true},
    {"root_ids", true, true},
    {"node_tags", true, true},
    {"node_field_offsets", true, true},
    {"field_kinds", true, true},
    {"field_values", true, true},
    {"field_lengths", true, true},
    {"item_kinds", true, true},
    {"item_values", true, true},
    {"item_lengths", true, true},
    {"scalar_bytes", true, true},
    {"unsupported_datatypes", true, false},
    {"ontology_identity_context", true, false},
    {"origin_context", true, false},
    {"cancellation", true, false},
};
// Doubles as the index of the first optional slot: columns fill slots 0 to 10, then the policy is
// slot 11, the identity context 12, the origin context 13 and the cancellation handle 14.
// Reordering kManifestParams means changing those offsets in encoded_profile_manifest too.
constexpr size_t kColumns = encoded::kColumnCount;

NativeError from_stage(profile::ProfileError error) { return std::move(error).to_native(); }

// An omitted keyword and the text "error" give the same strict policy. The match is exact, so
// "Error" or an empty string is refused as an invalid view, not treated as the default.
NativeResult<UnsupportedDatatypePolicy> read_policy(const std::optional<std::string>& text) {
    if (!text || *text == "error") return UnsupportedDatatypePolicy::error;
    if (*text == "ignore_with_warning") return UnsupportedDatatypePolicy::ignore_with_warning;
    return common::fail(encoded_view_invalid_native_error("encoded profile unsupported-datatype policy is not recognized"));
}

// The stages after the walk, shared by every probe: the identity documents,
// the origin rows, the manifest.
template <class Hook>
NativeResult<std::string> finish_profile_probe(profile::ProfileProgram program,
                                               const std::vector<profile::OntologyIdentityDocument>& documents,
                                               const std::optional<std::vector<profile::OriginRow>>& origins,
                                               Hook& hook) {
    const profile::ProfileLimits limits;
    // With no identity documents the ontology check is skipped entirely. When it runs, it takes
    // the program by move and hands back a new one, so `program` must be reassigned before a later
    // stage uses it.
    if (!documents.empty()) {
        auto checked = profile::check_profile_ontology_documents(std::move(program), documents, origins.has_value(),
                                                                 limits, hook);
        if (!checked.ok()) return common::fail(from_stage(std::move(checked).error()));
        program = std::move(checked).value();
    }
    // This tests whether a context was given, not whether it has rows: an engaged but empty row
    // list still goes through canonicalization and still tells the manifest writer that origins
    // were present.
    if (origins) {
        auto tied = profile::canonicalize_profile_origin_rows(std::move(program), *origins, limits, hook);
        if (!tied.ok()) return common::fail(from_stage(std::move(tied).error()));
        program = std::move(tied).value();
    }
    auto text = encoded::slices::write_profile_manifest(program, origins.has_value());
    if (!text.ok()) return common::fail(native_error_from_encoded(std::move(text).error()));
    return std::move(text).value();
}

// The PyObject pointers are borrowed from the call's arguments and hold no reference, so this
// struct must not outlive the call. `identity` and `origin` stay null when their keyword is
// omitted.
struct ManifestArguments {
    std::array<PyObject*, kColumns> columns{};
    std::optional<std::string> policy;
    PyObject* identity = nullptr;
    PyObject* origin = nullptr;
    CancellationRef handle;
};

// The order of steps decides which error a caller sees when several inputs are bad: cancellation
// first, then policy, identity context, origin context, columns and finally the profile walk.
NativeResult<std::string> profile_manifest_of(const ManifestArguments& a) {
    CancellationState* state = a.handle.get();
    if (state != nullptr) TW_TRY_STATUS(poll_cancellation(*state));
    TW_TRY_ASSIGN(UnsupportedDatatypePolicy policy, read_policy(a.policy));
    // Handed to both context decoders as their poll point. The label argument is ignored, and
    // without a handle each poll succeeds at once.
    const ContextPoint point = [state](std::string_view) -> NativeStatus {
        if (state == nullptr) return {};
        return poll_cancellation(*state);
    };
    TW_TRY_ASSIGN(auto documents, decode_ontology_identity_context(a.identity, point));
    TW_TRY_ASSIGN(auto origins, decode_origin_context(a.origin, point));
    TW_TRY_ASSIGN(auto columns, read_encoded_columns(a.columns));
    auto view = validate_encoded_columns_py_items(columns, kProfileProbeViewLimits);
    if (!view.ok()) return common::fail(native_error_from_encoded(std::move(view).error()));
    // The walk and the later hook share the same state pointer, so one handle can interrupt
    // either. A null pointer means that no handle was given.
    auto program = walk_profile_roots_document(*view, profile::ProfileLimits(), policy, state);
    if (!program.ok()) return common::fail(from_stage(std::move(program).error()));
    profile::CancellableProfileHook hook{state};
    return finish_profile_probe(std::move(program).value(), documents, origins, hook);
}

PyObject* bytes_of(const std::string& text) {
    PyObject* object = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    // Writing the error out also clears it, so no Python exception is still pending while Panic
    // unwinds to the trap in the entry function.
    if (object == nullptr) {
        PyErr_WriteUnraisable(nullptr);
        throw Panic();
    }
    return object;
}

// `None` or absent gives no handle; anything but a handle is refused.
bool read_optional_handle(PyObject* value, CancellationRef& out) {
    if (value == nullptr || value == Py_None) return true;
    Ref handle = cancellation_handle_from_object(value);
    if (!handle) {
        // The conversion's own exception is dropped so that the caller sees a type error naming
        // the `cancellation` argument instead.
        PyErr_Clear();
        argument_type_error(value, "CancellationHandle", "cancellation");
        return false;
    }
    out = cancellation_state_of(handle.get());
    return true;
}

// Absence leaves `out` empty, but an explicit None is refused because it is not a str;
// read_optional_handle, by contrast, accepts None. A false return makes the entry function return
// null, so an exception must be pending by then.
bool read_optional_text(PyObject* value, const char* name, std::optional<std::string>& out) {
    if (value == nullptr) return true;
    if (!PyUnicode_Check(value)) {
        argument_type_error(value, "str", name);
        return false;
    }
    auto text = utf8_of(value);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

}  // namespace

PyObject* encoded_profile_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, std::size(kManifestParams)> slots{};
        if (!extract_fastcall("_encoded_profile_manifest_v1", kManifestParams, args, nargs, kwnames, slots))
            return nullptr;
        // The text and the handle are read before the containment starts, since their failures are
        // already Python exceptions and need no conversion from a native error.
        ManifestArguments a;
        for (size_t i = 0; i < kColumns; ++i) a.columns[i] = slots[i];
        if (!read_optional_text(slots[kColumns], "unsupported_datatypes", a.policy)) return nullptr;
        a.identity = slots[kColumns + 1];
        a.origin = slots[kColumns + 2];
        if (!read_optional_handle(slots[kColumns + 3], a.handle)) return nullptr;
        auto manifest = contain_panic(kPanicMessage, [&] { return profile_manifest_of(a); });
        if (!manifest.ok()) return raise_native(std::move(manifest).error());
        return bytes_of(*manifest);
    });
}

}  // namespace tarnwick::lib::py
