#include "encoded/permanent_program/digests.hpp"

#include <optional>
#include <string>

#include "encoded/permanent_program/canonical_program.hpp"
#include "encoded/permanent_program/digest_stream.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

lib::StageError stream_failure(ProgramDigestStream& stream, const char* message) {
    if (std::optional<lib::NativeError> control = stream.take_control_failure()) return std::move(*control);
    return lib::encoded_invariant_error(message);
}

StageResult<common::Sha256Digest> component_digest(const ManifestComponent& component,
                                                   lib::CompileCheckpointContext& checkpoints) {
    ProgramDigestStream stream(kManifestComponentCheckpoint, &checkpoints, std::nullopt);
    if (!serialize_manifest_component(component, stream).ok())
        return common::fail(stream_failure(stream, "compiler-manifest component serialization failed"));
    return std::move(stream).finish();
}

lib::StageStatus checkpoint(lib::CompileCheckpointContext& checkpoints, std::string_view phase) {
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, phase));
    return {};
}

constexpr uint64_t kSectionComponents = 5;

uint64_t item_components(const rules::ClauseProgram& program) {
    return uint64_t{program.clauses.size()} + program.ground_disjunctions.size() + program.negative_facts.size() +
           program.positive_facts.size();
}

// Component `k` of the manifest, in its order; `k` is below
// `item_components(program) + kSectionComponents`.
ManifestComponent component_at(const rules::ClauseProgram& program, rules::TransitionOrders orders, uint64_t k) {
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
        default: return ManifestComponent{SymbolTableComponent{program.symbol_domains, program.predicates}};
    }
}

// One 32-byte digest per item component must fit the manifest byte limit.
lib::StageStatus check_component_digest_room(uint64_t n, uint64_t manifest_byte_limit) {
    if (n > UINT64_MAX / 32)
        return common::fail(lib::encoded_resource_limit_error("compiler-manifest component ownership overflowed"));
    if (n * 32 > manifest_byte_limit)
        return common::fail(
            lib::encoded_resource_limit_error("compiler-manifest component digests exceed the manifest byte limit"));
    return {};
}

void write_hex(rules::IrJsonWriter& writer, const common::Sha256Digest& digest) { writer.hex_string(digest); }

void write_hex_list(rules::IrJsonWriter& writer, std::span<const common::Sha256Digest> digests) {
    writer.raw("[");
    for (size_t i = 0; i < digests.size(); ++i) {
        if (i) writer.raw(",");
        write_hex(writer, digests[i]);
    }
    writer.raw("]");
}

}  // namespace

StageResult<common::Sha256Digest> permanent_program_sha256(const rules::ClauseProgram& program,
                                                           rules::TransitionOrders orders,
                                                           lib::CompileCheckpointContext* checkpoints) {
    ProgramDigestStream stream(kProgramDigestCheckpoint, checkpoints, std::nullopt);
    if (!write_canonical_program(program, orders, stream).ok())
        return common::fail(stream_failure(stream, "permanent-program semantic serialization failed"));
    return std::move(stream).finish();
}

StageResult<common::Sha256Digest> publish_permanent_program_sha256(const rules::ClauseProgram& program,
                                                                   rules::TransitionOrders orders,
                                                                   common::Sha256Digest& expected,
                                                                   lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-preflight"));
    TW_TRY_ASSIGN(common::Sha256Digest digest, permanent_program_sha256(program, orders, &checkpoints));
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-publication"));
    if (expected == common::Sha256Digest{}) {
        expected = digest;
    } else if (expected != digest) {
        lib::NativeError error = lib::make_native_error(lib::ExceptionKind::BackendMismatchError,
                                                        "NATIVE_ENCODED_PARITY_MISMATCH",
                                                        "encoded permanent-program digest differs from its metadata");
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
    TW_TRY_STATUS(lib::reserve_exact(digests, n + kSectionComponents,
                                     "compiler-manifest component digest allocation failed"));
    for (uint64_t k = 0; k < n + kSectionComponents; ++k) {
        if (k < n) TW_TRY_STATUS(checkpoint(checkpoints, kManifestComponentCheckpoint));
        TW_TRY_ASSIGN(common::Sha256Digest digest,
                      component_digest(component_at(program, inputs.orders, k), checkpoints));
        digests.push_back(digest);
    }
    const std::span<const common::Sha256Digest> all(digests);
    const std::span<const common::Sha256Digest> clauses = all.subspan(0, program.clauses.size());
    const std::span<const common::Sha256Digest> disjunctions =
        all.subspan(clauses.size(), program.ground_disjunctions.size());
    const std::span<const common::Sha256Digest> negative =
        all.subspan(clauses.size() + disjunctions.size(), program.negative_facts.size());
    const std::span<const common::Sha256Digest> positive =
        all.subspan(clauses.size() + disjunctions.size() + negative.size(), program.positive_facts.size());
    const common::Sha256Digest& datatype_model = all[n];
    const common::Sha256Digest& expressivity = all[n + 1];
    const common::Sha256Digest& provenance = all[n + 2];
    const common::Sha256Digest& role_model = all[n + 3];
    const common::Sha256Digest& symbols = all[n + 4];

    const input_wire::OntologyMetadata& meta = *inputs.metadata;
    ProgramDigestStream stream(kManifestDigestCheckpoint, &checkpoints, inputs.manifest_byte_limit);
    std::string tag(kCompilerDigestTag);
    tag.push_back('\0');
    stream.absorb_prefix(tag);
    stream.set_chunk_position(tag.size());
    bool written;
    {
        rules::IrJsonWriter w(stream);
        w.raw("{\"components\":{\"clauses\":");
        write_hex_list(w, clauses);
        w.raw(",\"datatype_model\":");
        write_hex(w, datatype_model);
        w.raw(",\"expressivity\":");
        write_hex(w, expressivity);
        w.raw(",\"ground_disjunctions\":");
        write_hex_list(w, disjunctions);
        w.raw(",\"negative_facts\":");
        write_hex_list(w, negative);
        w.raw(",\"positive_facts\":");
        write_hex_list(w, positive);
        w.raw(",\"provenance\":");
        write_hex(w, provenance);
        w.raw(",\"role_model\":");
        write_hex(w, role_model);
        w.raw(",\"symbols\":");
        write_hex(w, symbols);
        w.raw("},\"core\":{\"adapter_protocol\":");
        w.u64(meta.adapter_protocol);
        w.raw(",\"api\":[");
        w.u64(meta.api_major);
        w.raw(",");
        w.u64(meta.api_minor);
        w.raw("],\"model_schema\":");
        w.u64(meta.model_schema);
        w.raw(",\"package\":");
        w.string(meta.package_version);
        w.raw(",\"wire\":[");
        w.u64(meta.wire_major);
        w.raw(",");
        w.u64(meta.wire_minor);
        w.raw("]},\"declared_entities\":[");
        for (size_t i = 0; i < inputs.declared_entities.size(); ++i) {
            const input_wire::DeclaredEntity& entity = inputs.declared_entities[i];
            if (i) w.raw(",");
            w.raw("{\"id\":");
            w.u64(entity.symbol_id);
            w.raw(",\"iri\":");
            w.string(entity.iri);
            w.raw(",\"kind\":");
            w.string(entity.kind);
            w.raw("}");
        }
        w.raw("],\"fingerprints\":{\"logical\":");
        write_hex(w, meta.logical_fingerprint);
        w.raw(",\"signature\":");
        write_hex(w, meta.signature_fingerprint);
        w.raw(",\"structural\":");
        write_hex(w, meta.structural_fingerprint);
        w.raw("},\"named_individuals\":[");
        for (size_t i = 0; i < inputs.named_individuals.size(); ++i) {
            if (i) w.raw(",");
            w.u64(inputs.named_individuals[i]);
        }
        w.raw("],\"schema_version\":1}");
        written = w.finish().ok();
    }
    if (!written) {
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
