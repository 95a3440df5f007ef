// What the front half of encoded session construction hands to the slice
// program, and the one place where the slice program is called for a
// session on either view.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "encoded/profile/datatype_preflight.hpp"
#include "encoded/profile/origins.hpp"
#include "encoded/slices/session_back_half.hpp"
#include "encoded/symbols/transaction.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"

namespace tarnwick::lib::py {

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
    encoded::profile::UnsupportedDatatypePolicy policy = encoded::profile::UnsupportedDatatypePolicy::error;
    std::optional<SessionDeferredRequest> deferred;
    std::vector<encoded::profile::OntologyIdentityDocument> documents;
    std::optional<std::vector<encoded::profile::OriginRow>> origins;
    bool validate_profile = true;
    // The metadata's logical fingerprint, exactly when no deferred request
    // was given.
    std::optional<blocking::Sha256Digest> logical_seed;
    std::optional<uint64_t> max_owned_bytes;
};

struct SessionSliceOutput {
    encoded::permanent_program::PermanentProgramInput program;
    encoded::slices::DeferredFingerprintResults fingerprints;
};

template <class View>
NativeResult<SessionSliceOutput> compile_session_slice_program(
    std::span<const encoded::symbols::EncodedSlice<View>> slices, const SessionInputs& inputs,
    CompileCheckpointContext& checkpoints) {
    (void)slices;
    (void)inputs;
    (void)checkpoints;
    return common::fail(native_invariant_error("encoded slice program is not built yet"));
}

}  // namespace tarnwick::lib::py
