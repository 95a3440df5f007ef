// The two digests of an assembled program: the program digest (the plain
// SHA-256 of its canonical text) and the compiler digest (a tagged SHA-256 of
// a manifest listing one digest per clause, ground disjunction and fact and
// one per section, beside the session metadata's versions, fingerprints,
// declared entities and named individuals).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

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
    uint64_t manifest_byte_limit = 536870912;
};

// The compiler manifest's component digests, hashed ahead on a thread of
// their own while the caller hashes the program digest: on a large program
// the two streams are about the same length and neither needs the other.
// The worker reads only the program, which nobody changes while it runs,
// polls no checkpoint and charges nothing. `compiler_digest` then takes each
// digest it finished and passes the checkpoints its stream would have passed
// (one per full 8,192 bytes), so the checkpoint numbering, the errors and
// the digests are those of hashing every component in turn; a component the
// worker did not finish is hashed in turn. Nothing is hashed ahead for fewer
// than `min_components` clauses, disjunctions and facts, for more component
// digests than the manifest byte limit admits, or when no thread can start.
// The destructor stops the worker at its next 8,192 bytes and joins it.
class ManifestComponentPrefetch {
public:
    static constexpr uint64_t kDefaultMinComponents = 4096;

    // Reads the program and orders of `inputs`, which must outlive it.
    explicit ManifestComponentPrefetch(const CompilerManifestInputs& inputs,
                                       uint64_t min_components = kDefaultMinComponents);
    ~ManifestComponentPrefetch();
    ManifestComponentPrefetch(const ManifestComponentPrefetch&) = delete;
    ManifestComponentPrefetch& operator=(const ManifestComponentPrefetch&) = delete;

    static constexpr uint32_t kNotDone = UINT32_MAX;
    struct Entry {
        common::Sha256Digest digest{};
        uint32_t stride_checkpoints = kNotDone;
    };
    // Waits for the worker (at once when there is none).
    void wait();
    // Component `k` in manifest order (clauses, ground disjunctions, negative
    // facts, positive facts, then the datatype model, expressivity,
    // provenance, role model and symbols), or null when it is to be hashed
    // in turn. Only after `wait`.
    const Entry* entry(uint64_t k) const;
    bool started() const { return worker_.joinable() || joined_; }

private:
    void run() noexcept;

    const rules::ClauseProgram* program_;
    rules::TransitionOrders orders_;
    std::vector<Entry> entries_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    bool joined_ = false;
};

StageResult<common::Sha256Digest> compiler_digest(const CompilerManifestInputs& inputs,
                                                  lib::CompileCheckpointContext& checkpoints,
                                                  ManifestComponentPrefetch* prefetch = nullptr);

}  // namespace tarnwick::encoded::permanent_program
