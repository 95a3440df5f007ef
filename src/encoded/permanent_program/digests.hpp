// The two digests of an assembled program: the program digest (the plain
// SHA-256 of its canonical text) and the compiler digest (a tagged SHA-256 of
// a manifest listing one digest per clause, ground disjunction and fact and
// one per section, beside the session metadata's versions, fingerprints,
// declared entities and named individuals).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "input_wire/program.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::permanent_program {

inline constexpr std::string_view kCompilerDigestTag = "tarnwick/compiler-digest/v1";

// The program digest. With a checkpoint context the text is checkpointed by
// volume ("permanent-program-digest") and a checkpoint's error is returned
// unchanged; any other failure is an invariant error.
StageResult<common::Sha256Digest> permanent_program_sha256(const rules::ClauseProgram& program,
                                                           rules::TransitionOrders orders,
                                                           lib::CompileCheckpointContext* checkpoints);

// Session construction's digest step: the digest between its two named
// checkpoints, then the comparison with the metadata's expected digest
// (all zero: filled with the computed one).
StageResult<common::Sha256Digest> publish_permanent_program_sha256(const rules::ClauseProgram& program,
                                                                   rules::TransitionOrders orders,
                                                                   common::Sha256Digest& expected,
                                                                   lib::CompileCheckpointContext& checkpoints);

struct CompilerManifestInputs {
    const rules::ClauseProgram* program;
    rules::TransitionOrders orders;
    const input_wire::OntologyMetadata* metadata;
    std::span<const input_wire::DeclaredEntity> declared_entities;
    std::span<const uint32_t> named_individuals;
    uint64_t manifest_byte_limit = common::kManifestBytes;
};

StageResult<common::Sha256Digest> compiler_digest(const CompilerManifestInputs& inputs,
                                                  lib::CompileCheckpointContext& checkpoints);

}  // namespace tarnwick::encoded::permanent_program
