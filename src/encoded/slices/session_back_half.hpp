// The back half of encoded session construction: the compiled slice program
// becomes the published session record. Deferred fingerprints and the
// compiler-cache key are settled first (before any checkpoint), then the
// permanent program is assembled and published, its digest is checked
// against the caller's metadata and the compiler digest is computed. The
// session itself is made by the session layer from what this returns, so
// this stage never sees an engine or a Python object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

// The merged source fingerprints a deferred request asked for.
struct DeferredFingerprintResults {
    bool present = false;
    common::Sha256Digest structural{};
    common::Sha256Digest logical{};
    common::Sha256Digest signature{};
};

// The assembled program in the document a session will hold, before its
// digests: the metadata's program digest is still the caller's.
struct AssembledEncodedSession {
    input_wire::OntologyDocument document;
    // The canonical order of each automaton's transitions, which the digests
    // read beside the role model.
    std::vector<std::vector<size_t>> transition_orders;
    // The engine's check of the document's program, made by assembly.
    rules::CheckedRuleProgram checked;
};

// Everything the session layer needs to create the session.
struct PublishedEncodedSession {
    input_wire::OntologyDocument document;
    input_wire::Digest compiler_digest{};
    // The engine's check of the document's program, made by assembly.
    rules::CheckedRuleProgram checked;
};

inline constexpr uint64_t kCompilerManifestByteLimit = common::kManifestBytes;

// The back half in two steps, so that the session layer can instantiate the
// engine of the assembled program while its digests are made. The first
// consumes its inputs and ends with the publication checkpoint; `metadata`
// ends up in the document. The second checks the program digest against
// the metadata (filling it in when it is all zero) and returns the compiler
// digest; it reads the document's program and writes only its metadata.
lib::NativeResult<AssembledEncodedSession> assemble_encoded_session(
    permanent_program::PermanentProgramInput input, const DeferredFingerprintResults& fingerprints,
    std::optional<std::string> cache_template, input_wire::OntologyMetadata metadata,
    const input_wire::NativeConfig& config, lib::CompileCheckpointContext& checkpoints,
    std::optional<uint64_t> max_owned_bytes);
lib::NativeResult<input_wire::Digest> publish_encoded_session_digests(
    input_wire::OntologyDocument& document, const std::vector<std::vector<size_t>>& transition_orders,
    lib::CompileCheckpointContext& checkpoints);

// Both steps in turn. Consumes its inputs; `metadata` ends up in the
// published document with its digest slots filled.
lib::NativeResult<PublishedEncodedSession> assemble_encoded_session_program(
    permanent_program::PermanentProgramInput input, const DeferredFingerprintResults& fingerprints,
    std::optional<std::string> cache_template, input_wire::OntologyMetadata metadata,
    const input_wire::NativeConfig& config, lib::CompileCheckpointContext& checkpoints,
    std::optional<uint64_t> max_owned_bytes);

}  // namespace tarnwick::encoded::slices
