// The probes hold the interpreter lock for the whole call (the item view and
// the context decoders read through the interpreter), so an interrupt from
// another Python thread can only have arrived before the call; it is seen at
// the first poll. Everything after argument extraction runs inside one panic
// containment.
#include "py/encoded_profile_probes.hpp"

#include <array>
#include <optional>
#include <string>

#include "encoded/profile/contexts/origins.hpp"
#include "encoded/slices/profile_manifest.hpp"
#include "encoded/slices/profile_slice_program.hpp"
#include "lib/panic.hpp"
#include "py/encoded_slices.hpp"
#include "py/cancellation_handle.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_profile_contexts.hpp"
#include "py/encoded_profile_walks.hpp"
#include "py/exceptions.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::Panic;
using lib::poll_cancellation;

namespace {

namespace profile = encoded::profile;

// Value-initialised, so the column probe validates under the defaults that EncodedViewLimits
// declares; its callers have no argument that changes them.
constexpr encoded::EncodedViewLimits kProfileProbeViewLimits{};

// Shared by all three probes, so a contained panic is reported with the same text whichever entry
// was called.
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
// Also the slot index of the first optional keyword: with eleven columns in slots 0 to 10, the
// policy is slot 11, the identity context 12, the origin context 13 and the handle 14. Reordering
// kManifestParams means changing these offsets in encoded_profile_manifest.
constexpr size_t kColumns = encoded::kColumnCount;

// Profile stages fail with a ProfileError, which converts itself and is consumed by doing so; view
// and manifest-writer failures go through native_error_from_encoded instead.
NativeError from_stage(profile::ProfileError error) { return std::move(error).to_native(); }

// An absent policy means the same as "error". The match is exact, so text in another letter case
// is refused rather than defaulted.
NativeResult<UnsupportedDatatypePolicy> read_policy(const std::optional<std::string>& text) {
    if (!text || *text == "error") return UnsupportedDatatypePolicy::error;
    if (*text == "ignore_with_warning") return UnsupportedDatatypePolicy::ignore_with_warning;
    return common::fail(encoded_view_invalid_native_error("encoded profile unsupported-datatype policy is not recognized"));
}

// The contexts applied to the finished program, then the manifest.
template <class Hook>
NativeResult<std::string> finish_profile_probe(
    profile::ProfileProgram program, const std::vector<profile::contexts::OntologyIdentityDocument>& documents,
    const std::optional<std::vector<profile::contexts::OriginRow>>& origins, Hook& hook) {
    // The program is moved in and comes back with the contexts applied, so only `applied` may be
    // used from here on.
    auto applied = encoded::slices::apply_profile_contexts(std::move(program), documents, origins, hook);
    if (!applied.ok()) return common::fail(from_stage(std::move(applied).error()));
    // The flag comes from the optional, not from the row count, so an origin context decoded to
    // zero rows can still count as present.
    auto text = encoded::slices::write_profile_manifest(*applied, origins.has_value());
    if (!text.ok()) return common::fail(native_error_from_encoded(std::move(text).error()));
    return std::move(text).value();
}

// The object pointers are copied from the call's argument slots without taking references, so this
// must not outlive the call that filled it.
struct ManifestArguments {
    std::array<PyObject*, kColumns> columns{};
    std::optional<std::string> policy;
    PyObject* identity = nullptr;
    PyObject* origin = nullptr;
    CancellationRef handle;
};

// The stages run in a fixed order and the first failure is the one reported: cancellation, policy,
// contexts, columns, view, walk, then the shared finish.
NativeResult<std::string> profile_manifest_of(const ManifestArguments& a) {
    CancellationState* state = a.handle.get();
    // Polled before the policy is read, so a handle that is already cancelled is reported as such
    // even when another argument is also bad.
    if (state != nullptr) TW_TRY_STATUS(poll_cancellation(*state));
    TW_TRY_ASSIGN(UnsupportedDatatypePolicy policy, read_policy(a.policy));
    // The phase name is dropped because a real handle answers the same at every point; with no
    // handle each point succeeds.
    const ContextPoint point = [state](std::string_view) -> NativeStatus {
        if (state == nullptr) return {};
        return poll_cancellation(*state);
    };
    // Both contexts are decoded before the columns are read, so a malformed context fails without
    // paying for validation and the walk.
    TW_TRY_ASSIGN(auto documents, decode_ontology_identity_context(a.identity, point));
    TW_TRY_ASSIGN(auto origins, decode_origin_context(a.origin, point));
    TW_TRY_ASSIGN(auto columns, read_encoded_columns(a.columns));
    auto view = validate_encoded_columns_py_items(columns, kProfileProbeViewLimits);
    if (!view.ok()) return common::fail(native_error_from_encoded(std::move(view).error()));
    auto program = walk_profile_roots_document(*view, profile::ProfileLimits(), policy, state);
    if (!program.ok()) return common::fail(from_stage(std::move(program).error()));
    // The walk made and dropped its own hook. This one covers applying the contexts and polls the
    // same state, so cancellation still works after the walk.
    profile::CancellableProfileHook hook{state};
    return finish_profile_probe(std::move(program).value(), documents, origins, hook);
}

// Callers run this after contain_panic has returned, so the throw goes to the enclosing trap. The
// pending Python error is reported and cleared first, leaving none set while the exception
// unwinds.
PyObject* bytes_of(const std::string& text) {
    PyObject* object = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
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
        // Drops the exception left by the failed conversion, so that the one raised next, which
        // names the argument, is the one the caller sees.
        PyErr_Clear();
        argument_type_error(value, "CancellationHandle", "cancellation");
        return false;
    }
    out = cancellation_state_of(handle.get());
    return true;
}

bool read_optional_text(PyObject* value, const char* name, std::optional<std::string>& out) {
    // Absent leaves `out` empty, which read_policy takes as the default. A None that reaches this
    // point is not a str and is refused, whereas read_optional_handle accepts None as absent.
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

// Argument problems return null straight away, with the Python exception already set. Failures in
// the native stages come back as a result value and become an exception only at raise_native.
PyObject* encoded_profile_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        // Zeroed so that an optional keyword nobody filled reads as null, which the optional
        // readers treat as absent.
        std::array<PyObject*, std::size(kManifestParams)> slots{};
        if (!extract_fastcall("_encoded_profile_manifest_v1", kManifestParams, args, nargs, kwnames, slots))
            return nullptr;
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

namespace {

// The body reads slots by position: 0 slices, 1 policy, 2 identity context, 3 origin context, 4
// handle. A reorder here must be matched there.
constexpr Param kSlicesParams[] = {
    {"slices", true, true},
    {"unsupported_datatypes", true, false},
    {"ontology_identity_context", true, false},
    {"origin_context", true, false},
    {"cancellation", true, false},
};

// Not the same order as kSlicesParams: the identity context is slot 1, the checkpoint 2 and the
// origin context 3. The identity context is required here, and there is no policy or handle.
constexpr Param kDebugParams[] = {
    {"slices", true, true},
    {"ontology_identity_context", true, true},
    {"cancel_at_checkpoint", true, true},
    {"origin_context", true, false},
};

// Contexts, slices, walks and merge, contexts applied, manifest: the body of
// both slice probes, differing only in the hook and the policy.
template <class Hook>
NativeResult<std::string> slices_manifest_of(PyObject* slices, PyObject* identity, PyObject* origin,
                                             bool identity_required, UnsupportedDatatypePolicy policy, Hook& hook) {
    // Passes the phase name on and captures the hook by reference. Decoding, the slice walks and
    // the context stage thus share one hook, and any state it carries, such as the debug probe's
    // counter, runs on between them.
    const ContextPoint point = [&hook](std::string_view phase) { return hook(phase); };
    TW_TRY_ASSIGN(auto documents, decode_ontology_identity_context(identity, point, identity_required));
    TW_TRY_ASSIGN(auto origins, decode_origin_context(origin, point));
    TW_TRY_ASSIGN(SlicePrograms programs, extract_slice_programs(slices));
    // The span only points into programs.slices, so `programs` has to stay alive and unchanged
    // while the slices run.
    auto merged = encoded::slices::run_profile_slices(
        std::span<const encoded::symbols::EncodedSlice<ItemView>>(programs.slices), policy, hook);
    if (!merged.ok()) return common::fail(from_stage(std::move(merged).error()));
    return finish_profile_probe(std::move(merged).value(), documents, origins, hook);
}

}  // namespace

PyObject* encoded_profile_slices_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, std::size(kSlicesParams)> slots{};
        if (!extract_fastcall("_encoded_profile_slices_manifest_v1", kSlicesParams, args, nargs, kwnames, slots))
            return nullptr;
        std::optional<std::string> policy_text;
        if (!read_optional_text(slots[1], "unsupported_datatypes", policy_text)) return nullptr;
        CancellationRef handle;
        if (!read_optional_handle(slots[4], handle)) return nullptr;
        auto manifest = contain_panic(kPanicMessage, [&]() -> NativeResult<std::string> {
            TW_TRY_ASSIGN(UnsupportedDatatypePolicy policy, read_policy(policy_text));
            profile::CancellableProfileHook hook{handle.get()};
            return slices_manifest_of(slots[0], slots[2], slots[3], false, policy, hook);
        });
        if (!manifest.ok()) return raise_native(std::move(manifest).error());
        return bytes_of(*manifest);
    });
}

PyObject* debug_encoded_profile_context_cancel(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, std::size(kDebugParams)> slots{};
        if (!extract_fastcall("_debug_encoded_profile_context_cancel_v1", kDebugParams, args, nargs, kwnames, slots))
            return nullptr;
        uint64_t armed = 0;
        // A value that cannot be converted is an argument error raised here; a zero converts and
        // is refused later as a native error.
        if (!convert_u64(slots[2], "cancel_at_checkpoint", armed)) return nullptr;
        auto manifest = contain_panic(kPanicMessage, [&]() -> NativeResult<std::string> {
            // Checked before any decoding, so zero is refused whatever the other arguments hold;
            // the smallest usable checkpoint is 1.
            if (armed == 0)
                return common::fail(
                    encoded_view_invalid_native_error("encoded profile cancellation checkpoint must be positive"));
            // The hook keeps the address of this local, so the counter is declared first and both
            // live until the whole manifest is built.
            uint64_t counter = 0;
            profile::DebugCancelProfileHook hook{&counter, armed};
            return slices_manifest_of(slots[0], slots[1], slots[3], true, UnsupportedDatatypePolicy::error, hook);
        });
        if (!manifest.ok()) return raise_native(std::move(manifest).error());
        return bytes_of(*manifest);
    });
}

}  // namespace tarnwick::py
