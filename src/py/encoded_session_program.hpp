// What the front half of encoded session construction hands to the slice
// program, and the one place where the slice program is called for a
// session on either view.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "encoded/slices/profile_session.hpp"
#include "encoded/slices/session_back_half.hpp"
#include "encoded/slices/slice_program.hpp"
#include "encoded/symbols/transaction.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"
#include "py/encoded_slice_program_item_view.hpp"

namespace tarnwick::py {

using lib::CompileCheckpointContext;

struct SessionDeferredRequest {
    encoded::DeferredStructuralContext context;
    std::string cache_template;
    bool anchor_alias = false;
};

// Everything decoded from the arguments; owns no Python object, so both
// roads may carry it across the release of the interpreter lock.
struct SessionInputs {
    input_wire::OntologyMetadata metadata;
    input_wire::NativeConfig config;
    // The profile check's policy, contexts and switch.
    encoded::slices::ProfileSessionInputs profile;
    std::optional<SessionDeferredRequest> deferred;
    // The metadata's logical fingerprint, exactly when no deferred request
    // was given.
    std::optional<common::Sha256Digest> logical_seed;
    std::optional<uint64_t> max_owned_bytes;
};

struct SessionSliceOutput {
    encoded::permanent_program::PermanentProgramInput program;
    encoded::slices::DeferredFingerprintResults fingerprints;
};

// The profile check and the session instance of the slice program on
// either view, and what assembly keeps of the program's output. The
// deferred structural context moves into the program (nothing after it
// reads the context).
template <class View>
NativeResult<SessionSliceOutput> compile_session_slice_program(
    std::span<const encoded::symbols::EncodedSlice<View>> slices, SessionInputs& inputs,
    CompileCheckpointContext& checkpoints) {
    encoded::slices::SliceProgramArguments<View> arguments;
    arguments.slices = slices;
    arguments.explicit_namespace = inputs.logical_seed;
    std::optional<encoded::slices::SliceFingerprintRequest> request;
    if (inputs.deferred) {
        request.emplace();
        request->context = std::move(inputs.deferred->context);
        request->overlay_anchor_alias = inputs.deferred->anchor_alias;
        arguments.fingerprints = &*request;
    }
    arguments.max_owned_bytes = inputs.max_owned_bytes;
    NativeResult<encoded::slices::SliceProgramOutput> compiled = [&] {
        if constexpr (std::is_same_v<View, encoded::ByteView>)
            return encoded::slices::compile_profile_slices_session_bytes(arguments, inputs.profile, checkpoints);
        else
            return encoded::slices::compile_profile_slices_session_py_items(arguments, inputs.profile, checkpoints);
    }();
    if (!compiled.ok()) return common::fail(std::move(compiled).error());
    SessionSliceOutput out;
    if (compiled->fingerprints) {
        out.fingerprints.present = true;
        out.fingerprints.structural = compiled->fingerprints->structural;
        out.fingerprints.logical = compiled->fingerprints->logical;
        out.fingerprints.signature = compiled->fingerprints->signature;
    }
    out.program = encoded::slices::permanent_program_input(std::move(compiled).value());
    return out;
}

}  // namespace tarnwick::py
