/*
 * Turns the compiled input of the permanent program into a session document and computes the
 * digests published with it. Assembly settles any deferred fingerprints in the metadata, runs the
 * program assembler and moves its results into a document. Digest publication then works on that
 * document, using the transition orders that assembly returned beside it. The order matters
 * because the compiler digest takes in metadata whose program digest is settled only by
 * publication. A failure at any step returns at once as a native error, and the later steps do not
 * run.
 */
#include "encoded/slices/session_back_half.hpp"

#include <utility>

#include "encoded/permanent_program/assembly.hpp"
#include "encoded/permanent_program/digests.hpp"
#include "encoded/slices/compiler_cache_template.hpp"

namespace tarnwick::encoded::slices {

namespace {

// Takes the error by value because the conversion consumes it; callers move it out of the failed
// result.
lib::NativeError from_stage(lib::StageError error) { return std::move(error).to_native(); }

// A deferred request and its template travel together; either one alone
// means the front half lost track of the other.
lib::NativeStatus settle_deferred_fingerprints(const DeferredFingerprintResults& fingerprints,
                                               std::optional<std::string>& cache_template,
                                               input_wire::OntologyMetadata& metadata,
                                               const input_wire::NativeConfig& config) {
    // Catches both mismatches with one comparison: results present without a template, and a
    // template without results.
    if (fingerprints.present != cache_template.has_value())
        return common::fail(
            lib::native_invariant_error("deferred fingerprint results lost their compiler-cache template"));
    // With nothing deferred, the metadata keeps the fingerprints the caller gave it.
    if (!fingerprints.present) return {};
    // These three go in before the template writer is handed the metadata, so the key is made with
    // the settled values in place.
    metadata.structural_fingerprint = fingerprints.structural;
    metadata.logical_fingerprint = fingerprints.logical;
    metadata.signature_fingerprint = fingerprints.signature;
    TW_TRY_ASSIGN(common::Sha256Digest key, write_compiler_cache_template(*cache_template, metadata, config));
    metadata.ontology_fingerprint = key;
    // The template is spent once its key is stored, so its text is released before assembly starts
    // allocating.
    cache_template.reset();
    return {};
}

}  // namespace

lib::NativeResult<AssembledEncodedSession> assemble_encoded_session(
    permanent_program::PermanentProgramInput input, const DeferredFingerprintResults& fingerprints,
    std::optional<std::string> cache_template, input_wire::OntologyMetadata metadata,
    const input_wire::NativeConfig& config, lib::CompileCheckpointContext& checkpoints,
    std::optional<uint64_t> max_owned_bytes) {
    TW_TRY_STATUS(settle_deferred_fingerprints(fingerprints, cache_template, metadata, config));

    permanent_program::AssemblyLimits limits;
    // Without a caller's bound, the default in AssemblyLimits stays in force.
    if (max_owned_bytes) limits.max_owned_bytes = *max_owned_bytes;
    permanent_program::SessionCheckpoints policy{&checkpoints};
    auto assembled = permanent_program::assemble_permanent_program(std::move(input), limits, policy);
    if (!assembled.ok()) return common::fail(from_stage(std::move(assembled).error()));
    permanent_program::AssembledProgram program = std::move(assembled).value();
    // Polled only after assembly has succeeded and before the document is filled, so a stop here
    // discards the program and returns no partial session.
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "encoded-session-publication"));

    AssembledEncodedSession out;
    out.document.metadata = std::move(metadata);
    out.document.program = std::move(program.program);
    out.document.declared_entities = std::move(program.domains.declared_entities);
    out.document.named_individuals = std::move(program.domains.named_individuals);
    out.transition_orders = std::move(program.transition_orders);
    out.checked = std::move(program.checked);
    return out;
}

lib::NativeResult<input_wire::Digest> publish_encoded_session_digests(
    input_wire::OntologyDocument& document, const std::vector<std::vector<size_t>>& transition_orders,
    lib::CompileCheckpointContext& checkpoints) {
    const rules::TransitionOrders orders(transition_orders);
    // The manifest holds the metadata by address and reads it only when the
    // compiler digest is made, after publication has filled in its digest.
    const permanent_program::CompilerManifestInputs manifest{&document.program,
                                                             orders,
                                                             &document.metadata,
                                                             document.declared_entities,
                                                             document.named_individuals,
                                                             kCompilerManifestByteLimit};
    // Must run before compiler_digest, which reads the metadata slot passed here. The returned
    // value is used only for its status, since the manifest reaches the digest through the
    // metadata.
    auto digest = permanent_program::publish_permanent_program_sha256(
        document.program, orders, document.metadata.permanent_program_sha256, checkpoints);
    if (!digest.ok()) return common::fail(from_stage(std::move(digest).error()));

    auto compiler = permanent_program::compiler_digest(manifest, checkpoints);
    if (!compiler.ok()) return common::fail(from_stage(std::move(compiler).error()));
    return *compiler;
}

lib::NativeResult<PublishedEncodedSession> assemble_encoded_session_program(
    permanent_program::PermanentProgramInput input, const DeferredFingerprintResults& fingerprints,
    std::optional<std::string> cache_template, input_wire::OntologyMetadata metadata,
    const input_wire::NativeConfig& config, lib::CompileCheckpointContext& checkpoints,
    std::optional<uint64_t> max_owned_bytes) {
    TW_TRY_ASSIGN(AssembledEncodedSession assembled,
                  assemble_encoded_session(std::move(input), fingerprints, std::move(cache_template),
                                           std::move(metadata), config, checkpoints, max_owned_bytes));
    // Works on the document in place, so the document may be moved into the result only
    // afterwards. The transition orders are needed just for this call and are not passed on.
    TW_TRY_ASSIGN(input_wire::Digest compiler,
                  publish_encoded_session_digests(assembled.document, assembled.transition_orders, checkpoints));
    PublishedEncodedSession out;
    out.compiler_digest = compiler;
    out.document = std::move(assembled.document);
    out.checked = std::move(assembled.checked);
    return out;
}

}  // namespace tarnwick::encoded::slices
