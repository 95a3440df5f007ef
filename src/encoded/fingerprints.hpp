// Source fingerprints of encoded slices and their merge into the structural,
// logical and signature fingerprints of a session, plus the deferred
// structural contexts those fingerprints rest on. Contributions are canonical
// byte strings that the merge sorts and deduplicates before hashing, so the
// fingerprints depend on the set of structures only, never on slicing or order.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded {

// The kind chooses the lists a root goes to; the tag is consulted only for axioms, to decide
// whether they are logical.
struct SliceRoot {
    uint32_t node_id;
    uint16_t tag;
    RootKind kind;
};

using ContributionList = std::vector<CanonicalBytes>;

// What one slice hands to the merge. Lists stand in the order the roots were visited and may hold
// duplicates; sort_fingerprint_contributions removes them after all slices are joined.
struct SourceFingerprintContributions {
    ContributionList ontology_annotation_roots;
    ContributionList axiom_roots;
    ContributionList extension_roots;
    // Holds the annotation-free bytes, while axiom_roots holds the full ones. Roots that differ
    // only in their full bytes thus become one entry here after the merge.
    ContributionList logical_axioms;
    ContributionList logical_extensions;
    // Filled as a side effect of writing each root in full, not by push_fingerprint_contribution.
    ContributionList signature_entities;
    // Both totals are copied from the slice's budget at the end, and the merge adds them up
    // against its own limits.
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
};

// Substitutes a stashed checkpoint error for the step's own error.
lib::StageError fingerprint_error(FingerprintBudget& budget, lib::EncodedError error);

lib::StageStatus push_fingerprint_contribution(ContributionList& list, CanonicalBytes&& bytes,
                                                FingerprintBudget& budget);

// Every root of the slice, in the order given, under a fresh budget.
template <class View>
lib::StageResult<SourceFingerprintContributions> compute_source_fingerprint(
    const EncodedView<View>& view, std::span<const SliceRoot> roots, AnonymousScopeMaps maps,
    const FingerprintLimits& limits, lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "source-fingerprint-preflight"));
    FingerprintBudget budget;
    budget.checkpoints = &checkpoints;
    budget.limits = limits;
    SourceFingerprintContributions out;
    // The maps are checked once, before the first root, as every write below relies on them.
    TW_TRY_STATUS(lib::stage_result(budget.stashed_error, check_anonymous_scope_maps(maps, budget)));
    for (const SliceRoot& root : roots) {
        TW_TRY_ASSIGN(CanonicalBytes bytes,
                      lib::stage_result(budget.stashed_error, write_canonical_node(view, root.node_id, maps, 0,
                                                                                   &out.signature_entities, budget)));
        switch (root.kind) {
            case RootKind::ontology_annotation:
                TW_TRY_STATUS(push_fingerprint_contribution(out.ontology_annotation_roots, std::move(bytes), budget));
                break;
            case RootKind::axiom:
            case RootKind::extension: {
                const bool extension = root.kind == RootKind::extension;
                // An extension always gives a logical contribution as well, an axiom only if its
                // tag is logical. A logical axiom therefore adds two entries and any other axiom
                // one.
                if (extension || is_logical_axiom_tag(root.tag)) {
                    // The root is written a second time here, without the signature list, since
                    // the first write has already been given it.
                    TW_TRY_ASSIGN(CanonicalBytes free,
                                  lib::stage_result(budget.stashed_error,
                                                    write_annotation_free_root(view, root.node_id, maps, budget)));
                    TW_TRY_STATUS(push_fingerprint_contribution(extension ? out.logical_extensions : out.logical_axioms,
                                                                std::move(free), budget));
                }
                TW_TRY_STATUS(push_fingerprint_contribution(extension ? out.extension_roots : out.axiom_roots,
                                                            std::move(bytes), budget));
                break;
            }
        }
    }
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "source-fingerprint-complete"));
    // Set only on success; a failed slice returns an error and none of its partial lists.
    out.work_used = budget.work_used;
    out.owned_bytes_used = budget.owned_bytes_used;
    return out;
}

// ---- Deferred structural contexts ---------------------------------------------

enum class StructuralContextKind : uint8_t { overlay, composite };

// The kind is stored beside bytes that also spell it out, and the two must agree. Only
// parse_deferred_structural_context checks this on creation.
struct DeferredStructuralContext {
    std::vector<uint8_t> bytes;
    StructuralContextKind kind;
};

// The constant has 36 characters and leaves out the zero byte that must follow it, so the kind
// word starts at offset 37.
inline constexpr std::string_view kStructuralContextDomain = "fesko-core:view-structure-context:v2";
// Inclusive: a context of exactly 131072 bytes passes the size test, one byte more fails.
inline constexpr uint64_t kStructuralContextMaxBytes = 131072;

// The label only names the field in error messages.
EncodedResult<uint64_t> read_leb128_u64(std::span<const uint8_t> buffer, uint64_t& cursor, std::string_view label);
EncodedResult<std::span<const uint8_t>> read_length_prefixed_bytes(std::span<const uint8_t> buffer, uint64_t& cursor,
                                                                   std::string_view label);
EncodedStatus decode_deferred_structural_context(StructuralContextKind kind, std::span<const uint8_t> bytes);
EncodedResult<DeferredStructuralContext> parse_deferred_structural_context(StructuralContextKind kind,
                                                                           std::vector<uint8_t>&& bytes);
EncodedResult<common::Sha256Digest> overlay_anchor_digest(const DeferredStructuralContext& context);

// ---- Merge -------------------------------------------------------------------------

struct MergedFingerprints {
    // Depends on the context, or equals the overlay anchor's digest when the alias is requested.
    common::Sha256Digest structural;
    // This digest and the signature digest do not include the context, so the same slices give the
    // same values under an overlay and a composite.
    common::Sha256Digest logical;
    common::Sha256Digest signature;
};

lib::StageResult<MergedFingerprints> merge_source_fingerprints(std::vector<SourceFingerprintContributions>&& records,
                                                                const DeferredStructuralContext& context,
                                                                bool anchor_alias, const FingerprintLimits& limits,
                                                                lib::CompileCheckpointContext& checkpoints);

// On success the slice is left empty but keeps its capacity.
lib::StageStatus append_fingerprint_contributions(ContributionList& merged, ContributionList& slice,
                                                   FingerprintBudget& budget);
// The merge must call this before hashing, because the hashers take the items in list order and do
// not look for duplicates.
lib::StageStatus sort_fingerprint_contributions(ContributionList& list, FingerprintBudget& budget);

// Compiled once, in fingerprints.cpp; the item view's instantiation is
// py/encoded_item_view.cpp's.
extern template lib::StageResult<SourceFingerprintContributions> compute_source_fingerprint<ByteView>(
    const EncodedView<ByteView>&, std::span<const SliceRoot>, AnonymousScopeMaps, const FingerprintLimits&,
    lib::CompileCheckpointContext&);

}  // namespace tarnwick::encoded
