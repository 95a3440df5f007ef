/*
 * Canonical text is hashed as it is produced: serialisers write into a `ProgramDigestStream`,
 * which hashes, counts and polls for cancellation. The program digest is one such stream over the
 * whole program. The compiler digest takes two passes: it first hashes the components one by one
 * in a fixed order, then writes a JSON manifest of those digests and the session metadata into a
 * tagged, size-limited stream. `component_at` and `write_compiler_manifest` share that component
 * order by position alone, so a change to one has to be matched in the other. When a stream
 * refuses a write, the checkpoint's own error takes precedence over the general failure reported
 * for the serialisation.
 */
#include "encoded/permanent_program/digests.hpp"

#include <optional>
#include <string>

#include "common/allocation_failure.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "encoded/permanent_program/digest_stream.hpp"
#include "json/canonical.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

// Serialisers report just that they failed, so the cause is recovered from the stream. A parked
// checkpoint error is moved out and returned as it is; without one, the failure becomes an
// invariant error with `message`.
lib::StageError stream_failure(ProgramDigestStream& stream, const char* message) {
    if (std::optional<lib::NativeError> control = stream.take_control_failure()) return std::move(*control);
    return lib::encoded_invariant_error(message);
}

// Each component gets a fresh stream, so its hash and its stride count both start at zero. No byte
// limit applies here; the manifest limit counts the manifest's own text and not the text of the
// components.
StageResult<common::Sha256Digest> component_digest(const ManifestComponent& component,
                                                   lib::CompileCheckpointContext& checkpoints) {
    ProgramDigestStream stream(kManifestComponentCheckpoint, &checkpoints, std::nullopt);
    if (!serialize_manifest_component(component, stream).ok())
        return common::fail(stream_failure(stream, "compiler-manifest component serialization failed"));
    return std::move(stream).finish();
}

// Turns a poll's native error into a stage status, so the digest steps can pass it on with the
// same macro as their other failures.
lib::StageStatus checkpoint(lib::CompileCheckpointContext& checkpoints, std::string_view phase) {
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, phase));
    return {};
}

// Has to equal the number of cases in `component_at`'s switch, and the section digests
// `write_compiler_manifest` reads at `n` to `n + 4`.
constexpr uint64_t kSectionComponents = 5;
constexpr uint64_t kCompilerManifestSchemaVersion = 1;

// The first operand is widened, so the whole sum is done in 64 bits.
uint64_t item_components(const rules::ClauseProgram& program) {
    return uint64_t{program.clauses.size()} + program.ground_disjunctions.size() + program.negative_facts.size() +
           program.positive_facts.size();
}

// Component `k` of the manifest, in its order; `k` is below
// `item_components(program) + kSectionComponents`.
ManifestComponent component_at(const rules::ClauseProgram& program, rules::TransitionOrders orders, uint64_t k) {
    // Each list is tried in turn and its length subtracted when `k` lies beyond it. With 3
    // clauses, 2 disjunctions, 1 negative and 4 positive facts, `k` = 6 becomes 3, then 1, then 0
    // and selects the first positive fact; `k` = 10 ends at 0 in the switch and selects the
    // datatype model.
    if (k < program.clauses.size()) return ManifestComponent{program.clauses[k]};
    k -= program.clauses.size();
    if (k < program.ground_disjunctions.size()) return ManifestComponent{&program.ground_disjunctions[k]};
    k -= program.ground_disjunctions.size();
    if (k < program.negative_facts.size()) return ManifestComponent{program.negative_facts[k]};
    k -= program.negative_facts.size();
    if (k < program.positive_facts.size()) return ManifestComponent{program.positive_facts[k]};
    k -= program.positive_facts.size();
    switch (k) {
        case 0: return ManifestComponent{&program.datatype_model};
        case 1: return ManifestComponent{&program.expressivity};
        case 2: return ManifestComponent{&program.provenance};
        case 3: return ManifestComponent{RoleModelComponent{&program.role_model, orders}};
        // Takes 4, the symbol table, and would also take anything larger, which is why the caller
        // has to keep `k` in range.
        default: return ManifestComponent{SymbolTableComponent{program.symbol_domains, program.predicates}};
    }
}

// One 32-byte digest per item component must fit the manifest byte limit.
lib::StageStatus check_component_digest_room(uint64_t n, uint64_t manifest_byte_limit) {
    // Tested before the multiplication below, which could otherwise wrap and let a huge count
    // pass.
    if (n > UINT64_MAX / 32)
        return common::fail(lib::encoded_resource_limit_error("compiler-manifest component ownership overflowed"));
    // Refuses before any component is hashed. With 3 items, a limit of 96 bytes passes and 95
    // fails. This is an early lower bound; the stream still counts the real text, in which a
    // digest takes 64 hex characters.
    if (n * 32 > manifest_byte_limit)
        return common::fail(
            lib::encoded_resource_limit_error("compiler-manifest component digests exceed the manifest byte limit"));
    return {};
}

// The compiler manifest's text on its way into the digest stream: written
// by the JSON writer into a buffer that is handed on whenever it holds a
// checkpoint stride, so the text is never held whole (a program's clause
// digests alone can pass the limit it is counted against).
class StreamedManifest {
public:
    explicit StreamedManifest(ProgramDigestStream& stream) : stream_(stream), writer_(buffer_) {}

    json::Writer& writer() { return writer_; }
    // Hands the buffer on once it holds a stride; false once the stream
    // refused, after which nothing more is worth writing.
    bool drain() {
        // The test comes after a value was written, so the buffer may exceed a stride by that
        // value's length. The stream cuts the text at stride boundaries itself, so the size of a
        // piece affects neither the hash nor the checkpoints.
        if (buffer_.size() >= kDigestCheckpointStride) hand_on();
        return !refused_;
    }
    // Whether the whole text was written and taken.
    bool finish() {
        // The remainder shorter than a stride is still in the buffer and has to be handed on
        // before the result is judged.
        hand_on();
        return !refused_ && writer_.finish().ok();
    }

private:
    void hand_on() {
        // Once refused, the stream is not called again, but the buffer is still cleared so that
        // text written before the caller notices does not pile up.
        if (!refused_ && !stream_.write(buffer_)) refused_ = true;
        buffer_.clear();
    }

    ProgramDigestStream& stream_;
    // Declared before `writer_`, which is constructed on it; members are initialised in
    // declaration order.
    std::string buffer_;
    json::Writer writer_;
    bool refused_ = false;
};

// Drains after each digest, since a large program's list is far longer than a stride: the hex of
// 128 digests alone fills 8,192 bytes. On refusal the array is left open, which is harmless
// because the text is then discarded.
bool write_digest_list(StreamedManifest& text, std::string_view key, std::span<const common::Sha256Digest> digests) {
    json::Writer& w = text.writer();
    w.key(key);
    w.begin_array();
    for (const common::Sha256Digest& digest : digests) {
        w.hex_value(digest);
        if (!text.drain()) return false;
    }
    w.end_array();
    return true;
}

void write_digest(json::Writer& w, std::string_view key, const common::Sha256Digest& digest) {
    w.key(key);
    w.hex_value(digest);
}

void write_pair(json::Writer& w, std::string_view key, uint64_t first, uint64_t second) {
    w.key(key);
    w.begin_array();
    w.u64_value(first);
    w.u64_value(second);
    w.end_array();
}

// {"components":{...},"core":{...},"declared_entities":[...],
// "fingerprints":{...},"named_individuals":[...],"schema_version":1}; false
// when the stream refused some of the text or the writer failed.
bool write_compiler_manifest(StreamedManifest& text, const CompilerManifestInputs& inputs,
                             std::span<const common::Sha256Digest> all) {
    // `all` holds the digests in `component_at`'s order, so the four item lists are consecutive
    // slices cut by the program's own list lengths.
    const rules::ClauseProgram& program = *inputs.program;
    const std::span<const common::Sha256Digest> clauses = all.subspan(0, program.clauses.size());
    const std::span<const common::Sha256Digest> disjunctions =
        all.subspan(clauses.size(), program.ground_disjunctions.size());
    const std::span<const common::Sha256Digest> negative =
        all.subspan(clauses.size() + disjunctions.size(), program.negative_facts.size());
    const std::span<const common::Sha256Digest> positive =
        all.subspan(clauses.size() + disjunctions.size() + negative.size(), program.positive_facts.size());
    // Index of the first section digest: the sections follow all items, so the datatype model is
    // at `n` and the symbols at `n + 4`.
    const size_t n = clauses.size() + disjunctions.size() + negative.size() + positive.size();
    const input_wire::OntologyMetadata& meta = *inputs.metadata;

    json::Writer& w = text.writer();
    w.begin_object();
    w.key("components");
    w.begin_object();
    // Object keys are written by hand in ascending order, here and below. That is why sections and
    // item lists alternate although their digests lie in another order, and a new key has to go in
    // at its sorted place to keep the text canonical.
    if (!write_digest_list(text, "clauses", clauses)) return false;
    write_digest(w, "datatype_model", all[n]);
    write_digest(w, "expressivity", all[n + 1]);
    if (!write_digest_list(text, "ground_disjunctions", disjunctions)) return false;
    if (!write_digest_list(text, "negative_facts", negative)) return false;
    if (!write_digest_list(text, "positive_facts", positive)) return false;
    write_digest(w, "provenance", all[n + 2]);
    write_digest(w, "role_model", all[n + 3]);
    write_digest(w, "symbols", all[n + 4]);
    w.end_object();
    w.key("core");
    w.begin_object();
    w.key("adapter_protocol");
    w.u64_value(meta.adapter_protocol);
    write_pair(w, "api", meta.api_major, meta.api_minor);
    w.key("model_schema");
    w.u64_value(meta.model_schema);
    w.key("package");
    w.string_value(meta.package_version);
    write_pair(w, "wire", meta.wire_major, meta.wire_minor);
    w.end_object();
    w.key("declared_entities");
    w.begin_array();
    for (const input_wire::DeclaredEntity& entity : inputs.declared_entities) {
        w.begin_object();
        w.key("id");
        w.u64_value(entity.symbol_id);
        w.key("iri");
        w.string_value(entity.iri);
        w.key("kind");
        w.string_value(entity.kind);
        w.end_object();
        if (!text.drain()) return false;
    }
    w.end_array();
    w.key("fingerprints");
    w.begin_object();
    write_digest(w, "logical", meta.logical_fingerprint);
    write_digest(w, "signature", meta.signature_fingerprint);
    write_digest(w, "structural", meta.structural_fingerprint);
    w.end_object();
    w.key("named_individuals");
    w.begin_array();
    for (uint32_t individual : inputs.named_individuals) {
        w.u64_value(individual);
        if (!text.drain()) return false;
    }
    w.end_array();
    w.key("schema_version");
    w.u64_value(kCompilerManifestSchemaVersion);
    w.end_object();
    return text.finish();
}

}  // namespace

StageResult<common::Sha256Digest> permanent_program_sha256(const rules::ClauseProgram& program,
                                                           rules::TransitionOrders orders,
                                                           lib::CompileCheckpointContext* checkpoints) {
    // Without a byte limit, the stream itself can refuse only for a failed checkpoint or an
    // overflowing byte count.
    ProgramDigestStream stream(kProgramDigestCheckpoint, checkpoints, std::nullopt);
    if (!write_canonical_program(program, orders, stream).ok())
        return common::fail(stream_failure(stream, "permanent-program semantic serialization failed"));
    // `finish` is callable only on an rvalue: it consumes the hash state, and the stream is not to
    // be written afterwards.
    return std::move(stream).finish();
}

StageResult<common::Sha256Digest> publish_permanent_program_sha256(const rules::ClauseProgram& program,
                                                                   rules::TransitionOrders orders,
                                                                   common::Sha256Digest& expected,
                                                                   lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-preflight"));
    TW_TRY_ASSIGN(common::Sha256Digest digest, permanent_program_sha256(program, orders, &checkpoints));
    // Polled before `expected` is touched, so a run cancelled at any point up to here leaves the
    // caller's value unchanged.
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-publication"));
    if (expected == common::Sha256Digest{}) {
        expected = digest;
    } else if (expected != digest) {
        lib::NativeError error = lib::make_native_error(lib::ExceptionKind::BackendMismatchError,
                                                        "NATIVE_ENCODED_PARITY_MISMATCH",
                                                        "encoded permanent-program digest differs from its metadata");
        // The detail names the metadata section that disagreed; `expected` keeps its value.
        return common::fail(lib::add_error_detail(std::move(error), "section", "program_sha256"));
    }
    return digest;
}

StageResult<common::Sha256Digest> compiler_digest(const CompilerManifestInputs& inputs,
                                                  lib::CompileCheckpointContext& checkpoints) {
    const rules::ClauseProgram& program = *inputs.program;
    TW_TRY_STATUS(checkpoint(checkpoints, "compiler-manifest-preflight"));
    const uint64_t n = item_components(program);
    TW_TRY_STATUS(check_component_digest_room(n, inputs.manifest_byte_limit));

    // Every component's digest in manifest order; the item components pass a
    // checkpoint of their own before their stream's.
    std::vector<common::Sha256Digest> digests;
    // The sum cannot wrap, because the room check has already bounded `n` by `UINT64_MAX / 32`.
    // Reserving the exact count turns an allocation failure into a reported error and keeps
    // `push_back` from reallocating.
    TW_TRY_STATUS(lib::reserve_exact(digests, n + kSectionComponents,
                                     "compiler-manifest component digest allocation failed"));
    for (uint64_t k = 0; k < n + kSectionComponents; ++k) {
        // A component shorter than a stride never reaches a checkpoint inside its own stream, so a
        // long run of small clauses could not be cancelled without this poll.
        if (k < n) TW_TRY_STATUS(checkpoint(checkpoints, kManifestComponentCheckpoint));
        TW_TRY_ASSIGN(common::Sha256Digest digest,
                      component_digest(component_at(program, inputs.orders, k), checkpoints));
        digests.push_back(digest);
    }
    ProgramDigestStream stream(kManifestDigestCheckpoint, &checkpoints, inputs.manifest_byte_limit);
    std::string tag(kCompilerDigestTag);
    tag.push_back('\0');
    // The tag and its NUL are hashed but not counted against the limit. They do advance the
    // stride: the tag is 27 bytes, 28 with the NUL, so the first checkpoint falls after 8,164
    // bytes of manifest text.
    stream.absorb_prefix(tag);
    stream.set_chunk_position(tag.size());
    // Stays false if an allocation failure interrupts the writing, which then ends in the
    // invariant error below.
    bool written = false;
    try {
        StreamedManifest text(stream);
        written = write_compiler_manifest(text, inputs, digests);
    } catch (const std::exception& thrown) {
        // The writer's buffer and frames are the only allocations here; the
        // failure is the serialisation's.
        if (!common::is_allocation_failure(thrown)) throw;
    }
    if (!written) {
        // Asked first, because a failed checkpoint also shows up as a refused write. `failed()`
        // then identifies the limit or a count overflow, and what remains is a failure of the
        // writing itself.
        if (std::optional<lib::NativeError> control = stream.take_control_failure())
            return common::fail(lib::StageError(std::move(*control)));
        if (stream.failed())
            return common::fail(lib::encoded_resource_limit_error(
                "compiler-manifest serialization exceeds the manifest byte limit"));
        return common::fail(lib::encoded_invariant_error("compiler-manifest serialization failed"));
    }
    common::Sha256Digest digest = std::move(stream).finish();
    TW_TRY_STATUS(checkpoint(checkpoints, "compiler-manifest-publication"));
    return digest;
}

}  // namespace tarnwick::encoded::permanent_program
