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

StageResult<blocking::Sha256Digest> component_digest(const ManifestComponent& component,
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

template <class Table, class Component>
lib::StageStatus digest_items(const Table& table, std::vector<blocking::Sha256Digest>& out,
                              lib::CompileCheckpointContext& checkpoints, Component component_of) {
    TW_TRY_STATUS(lib::reserve_exact(out, table.size(), "compiler-manifest component digest allocation failed"));
    for (const auto& item : table) {
        TW_TRY_STATUS(checkpoint(checkpoints, kManifestComponentCheckpoint));
        TW_TRY_ASSIGN(blocking::Sha256Digest digest, component_digest(component_of(item), checkpoints));
        out.push_back(digest);
    }
    return {};
}

void write_hex(rules::IrJsonWriter& writer, const blocking::Sha256Digest& digest) { writer.hex_string(digest); }

void write_hex_list(rules::IrJsonWriter& writer, const std::vector<blocking::Sha256Digest>& digests) {
    writer.raw("[");
    for (size_t i = 0; i < digests.size(); ++i) {
        if (i) writer.raw(",");
        write_hex(writer, digests[i]);
    }
    writer.raw("]");
}

}  // namespace

StageResult<blocking::Sha256Digest> permanent_program_sha256(const rules::ClauseProgram& program,
                                                             rules::TransitionOrders orders,
                                                             lib::CompileCheckpointContext* checkpoints) {
    ProgramDigestStream stream(kProgramDigestCheckpoint, checkpoints, std::nullopt);
    if (!write_canonical_program(program, orders, stream).ok())
        return common::fail(stream_failure(stream, "permanent-program semantic serialization failed"));
    return std::move(stream).finish();
}

StageResult<blocking::Sha256Digest> publish_permanent_program_sha256(const rules::ClauseProgram& program,
                                                                     rules::TransitionOrders orders,
                                                                     blocking::Sha256Digest& expected,
                                                                     lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-preflight"));
    TW_TRY_ASSIGN(blocking::Sha256Digest digest, permanent_program_sha256(program, orders, &checkpoints));
    TW_TRY_STATUS(checkpoint(checkpoints, "permanent-program-digest-publication"));
    if (expected == blocking::Sha256Digest{}) {
        expected = digest;
    } else if (expected != digest) {
        lib::NativeError error = lib::make_native_error(lib::ExceptionKind::BackendMismatchError,
                                                        "NATIVE_ENCODED_PARITY_MISMATCH",
                                                        "encoded permanent-program digest differs from its metadata");
        return common::fail(lib::add_error_detail(std::move(error), "section", "program_sha256"));
    }
    return digest;
}

StageResult<blocking::Sha256Digest> compiler_digest(const CompilerManifestInputs& inputs,
                                                    lib::CompileCheckpointContext& checkpoints) {
    const rules::ClauseProgram& program = *inputs.program;
    TW_TRY_STATUS(checkpoint(checkpoints, "compiler-manifest-preflight"));
    uint64_t n = uint64_t{program.clauses.size()} + program.ground_disjunctions.size() +
                 program.negative_facts.size() + program.positive_facts.size();
    if (n > UINT64_MAX / 32)
        return common::fail(lib::encoded_resource_limit_error("compiler-manifest component ownership overflowed"));
    if (n * 32 > inputs.manifest_byte_limit)
        return common::fail(
            lib::encoded_resource_limit_error("compiler-manifest component digests exceed the manifest byte limit"));

    std::vector<blocking::Sha256Digest> clauses, disjunctions, negative, positive;
    TW_TRY_STATUS(digest_items(program.clauses, clauses, checkpoints,
                               [](const rules::ClauseView& v) { return ManifestComponent{v}; }));
    TW_TRY_STATUS(digest_items(program.ground_disjunctions, disjunctions, checkpoints,
                               [](const rules::GroundDisjunctionIR& d) { return ManifestComponent{&d}; }));
    TW_TRY_STATUS(digest_items(program.negative_facts, negative, checkpoints,
                               [](const rules::GroundAtomView& v) { return ManifestComponent{v}; }));
    TW_TRY_STATUS(digest_items(program.positive_facts, positive, checkpoints,
                               [](const rules::GroundAtomView& v) { return ManifestComponent{v}; }));
    TW_TRY_ASSIGN(blocking::Sha256Digest datatype_model,
                  component_digest(ManifestComponent{&program.datatype_model}, checkpoints));
    TW_TRY_ASSIGN(blocking::Sha256Digest expressivity,
                  component_digest(ManifestComponent{&program.expressivity}, checkpoints));
    TW_TRY_ASSIGN(blocking::Sha256Digest provenance,
                  component_digest(ManifestComponent{&program.provenance}, checkpoints));
    TW_TRY_ASSIGN(blocking::Sha256Digest role_model,
                  component_digest(ManifestComponent{RoleModelComponent{&program.role_model, inputs.orders}},
                                   checkpoints));
    TW_TRY_ASSIGN(blocking::Sha256Digest symbols,
                  component_digest(ManifestComponent{SymbolTableComponent{program.symbol_domains, program.predicates}},
                                   checkpoints));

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
    blocking::Sha256Digest digest = std::move(stream).finish();
    TW_TRY_STATUS(checkpoint(checkpoints, "compiler-manifest-publication"));
    return digest;
}

}  // namespace tarnwick::encoded::permanent_program
