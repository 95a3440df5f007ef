// An inclusion is kept once per (sub, super) pair: of several axioms giving
// one pair, the smallest provenance stays, so the result does not depend on
// root order or on how the axioms were cut into slices. Every compiled axiom
// still counts once among the compiled roots.
#include "encoded/roles/data_inclusions.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

namespace {

// Hashes sub- and equivalent-data-property axioms, gathers inclusions and digests under one
// budget, and turns them into a sorted result without repeated pairs. The compile in the header
// and the merge here both fill two loose lists and pass them to finish_data_property_inclusions,
// which sorts, drops repeats, applies the limits and checks the outcome. The merge first rewrites
// the ids of each slice into ids of the merged signature, because ids from different slices cannot
// be compared. Budget totals are stored in the result, and a later merge charges them again as its
// starting cost.
constexpr uint64_t kInclusionOwnedBytes = 44;
constexpr uint64_t kDigestOwnedBytes = 32;
constexpr const char* kAxiomAllocation = "canonical data-property axiom allocation failed";

// The pair comes first so that entries same_pair calls equal end up adjacent. Within a pair the
// builtin flag outranks the digest: a non-builtin (3, 7) with a larger digest still sorts ahead of
// a builtin (3, 7) with a smaller one.
bool inclusion_less(const DataPropertyInclusion& a, const DataPropertyInclusion& b) {
    if (a.sub_property_id != b.sub_property_id) return a.sub_property_id < b.sub_property_id;
    if (a.super_property_id != b.super_property_id) return a.super_property_id < b.super_property_id;
    if (a.builtin != b.builtin) return !a.builtin;
    return digest_less(a.provenance_sha256, b.provenance_sha256);
}

// Coarser than operator==, since provenance and builtin are ignored. It must test just the leading
// keys of inclusion_less, or equal pairs could be separated in the sorted list and both survive.
bool same_pair(const DataPropertyInclusion& a, const DataPropertyInclusion& b) {
    return a.sub_property_id == b.sub_property_id && a.super_property_id == b.super_property_id;
}

}  // namespace

// The subproperty is written before the superproperty, so an axiom and its reverse get different
// digests. The input is keys and not ids, which lets the digest stay the same when a merge
// renumbers the properties.
EncodedResult<Sha256Digest> digest_sub_data_property(std::string_view sub_key, std::string_view super_key,
                                                     lib::CompileBudget& budget) {
    ChargedBytes statement(budget, kAxiomAllocation);
    // The 3 stands for the single bytes written here: the tag, the set kind and the zero count.
    // Another byte in the statement needs the same change in this sum.
    TW_TRY_STATUS(statement.expect(3 + framed_key_length(sub_key) + framed_key_length(super_key)));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::SubDataPropertyOf))));
    TW_TRY_STATUS(append_key_field(statement, sub_key));
    TW_TRY_STATUS(append_key_field(statement, super_key));
    // A set kind followed by a count of zero is an empty set, standing where annotations would go.
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.byte(0));
    return hash_statement(statement.bytes(), budget);
}

// Members are hashed in the order given, with no sorting, so the caller must pass them in their
// canonical order; the same members in another order give another digest.
EncodedResult<Sha256Digest> digest_equivalent_data_properties(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget) {
    ChargedBytes statement(budget, kAxiomAllocation);
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::EquivalentDataProperties))));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.leb128(members.size()));
    for (const ResolvedProperty& member : members) {
        // The length before each key keeps the boundaries distinct: "ab", "c" and "a", "bc" join
        // to the same text but hash differently.
        TW_TRY_STATUS(statement.leb128(member.key.size()));
        TW_TRY_STATUS(statement.run(member.key));
    }
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.byte(0));
    return hash_statement(statement.bytes(), budget);
}

EncodedStatus push_data_property_inclusion(std::vector<DataPropertyInclusion>& list, DataPropertyInclusion inclusion,
                                           lib::CompileBudget& budget) {
    return push_charged(list, inclusion, budget, kInclusionOwnedBytes, "data-property inclusion allocation failed");
}

EncodedStatus push_data_compiled_root_digest(std::vector<Sha256Digest>& list, const Sha256Digest& digest,
                                             lib::CompileBudget& budget) {
    return push_charged(list, digest, budget, kDigestOwnedBytes, "data-property compiled statement allocation failed");
}

// Takes over the digest list, which is moved into the result, so callers should treat both input
// lists as spent.
EncodedResult<DataPropertyInclusions> finish_data_property_inclusions(std::vector<DataPropertyInclusion>& candidates,
                                                                      std::vector<Sha256Digest>& digests,
                                                                      lib::CompileBudget& budget,
                                                                      const RoleInclusionLimits& limits) {
    // Charged before sorting, so a list too large for the work budget is refused before the sort
    // is done.
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(candidates.size())));
    DataPropertyInclusions out;
    // Reserves for the case where no pair repeats, the largest the result can be.
    TW_TRY_STATUS(lib::reserve_charged(budget, out.data_inclusions, candidates.size(), kInclusionOwnedBytes,
                                       "data-property inclusion result allocation failed"));
    append_sorted_unique(
        candidates, out.data_inclusions, [](const auto& a, const auto& b) { return inclusion_less(a, b); },
        [](const auto& a, const auto& b) { return same_pair(a, b); });
    TW_TRY_STATUS(sort_compiled_roots(digests, budget));
    // Tested after repeats are gone: candidates (1, 2), (1, 2) and (4, 0) count as two, and pass a
    // limit of two.
    if (out.data_inclusions.size() > limits.inclusion_limit)
        return common::fail(encoded_resource_limit_error("data-property inclusion count exceeds its limit"));
    if (digests.size() > limits.compiled_root_limit)
        return common::fail(
            encoded_resource_limit_error("data-property inclusion compiled-root count exceeds its limit"));
    // The size must be read before the move on the next line empties the list.
    out.compiled_roots = digests.size();
    out.compiled_root_ids = std::move(digests);
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_data_property_inclusion_output(out));
    return out;
}

EncodedStatus check_data_inclusion_source_domain(const DataPropertySignature& signature) {
    const auto& symbols = signature.symbols.values;
    if (signature.symbols.kind != rules::SymbolDomainKind::data_property)
        return common::fail(encoded_invariant_error("data-property inclusion source domain has an invalid kind"));
    for (size_t i = 0; i < symbols.size(); ++i) {
        prefetch_key_ahead(symbols, i);
        // Ids must equal positions because callers index the symbols by id. The key comparison is
        // strict, so keys a, b, b fail at the third entry; an empty domain passes.
        if (symbols[i].identifier != i || (i > 0 && !key_bytes_less(symbols[i - 1].key, symbols[i].key)))
            return common::fail(
                encoded_invariant_error("data-property inclusion source domain is not dense and canonical"));
    }
    return {};
}

// Checks order only. It has no signature to compare with, so ids out of range are caught
// elsewhere, as in the remap step of the merge.
EncodedStatus check_data_property_inclusion_output(const DataPropertyInclusions& result) {
    if (!compiled_roots_canonical(result.compiled_root_ids, result.compiled_roots))
        return common::fail(encoded_invariant_error("data-property compiled-root identities are not canonical"));
    const auto& inclusions = result.data_inclusions;
    for (size_t i = 1; i < inclusions.size(); ++i) {
        const auto& a = inclusions[i - 1];
        const auto& b = inclusions[i];
        // Strict order also rules out repeats: (1, 2), (2, 0) passes, while (1, 2), (1, 2) fails.
        if (!(a.sub_property_id < b.sub_property_id ||
              (a.sub_property_id == b.sub_property_id && a.super_property_id < b.super_property_id)))
            return common::fail(encoded_invariant_error("data-property inclusions are not uniquely canonical"));
    }
    return {};
}

EncodedResult<DataPropertyInclusions> merge_data_property_inclusion_slices(
    std::span<const DataPropertySignature> sources, std::span<const DataPropertyInclusions> slices,
    const DataPropertySignature& merged, const RoleInclusionLimits& limits) {
    // The loop below runs over the slices and indexes the sources with the same i, so equal
    // lengths must be settled first.
    TW_TRY_STATUS(check_merge_alignment(sources.size(), slices.size(), limits.slice_limit,
                                        "data-property inclusion merge requires aligned nonempty slices",
                                        "data-property inclusion slice count exceeds its limit"));
    TW_TRY_STATUS(check_data_inclusion_source_domain(merged));
    lib::CompileBudget budget{.stage = &lib::kDataPropertyInclusionStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    for (const DataPropertyInclusions& slice : slices) {
        TW_TRY_STATUS(check_data_property_inclusion_output(slice));
        // Earlier costs carry over: slices that used 100 and 50 units leave the merge starting at
        // 150, all held against the one limit.
        TW_TRY_STATUS(lib::charge_work(budget, slice.work_used));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, slice.owned_bytes_used));
    }
    std::vector<DataPropertyInclusion> candidates;
    std::vector<Sha256Digest> digests;
    for (size_t i = 0; i < slices.size(); ++i) {
        const DataPropertySignature& source = sources[i];
        TW_TRY_STATUS(check_data_inclusion_source_domain(source));
        const auto& symbols = source.symbols.values;
        // Each inclusion has two ids to map, so 5 inclusions mean 10 lookups.
        SliceKeyRemap remapper(symbols, merged.symbols.values, 2 * uint64_t{slices[i].data_inclusions.size()});
        auto remap = [&](uint32_t id) -> EncodedResult<uint32_t> {
            // Must precede the mapping, as the slice check above does not know how many symbols
            // its source has.
            if (id >= symbols.size())
                return common::fail(encoded_invariant_error("source data-property ID is dangling"));
            return remapper.map(id, budget, "data-property symbol key is absent", "data-property symbol ID exceeds u32");
        };
        for (const DataPropertyInclusion& inclusion : slices[i].data_inclusions) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            // The copy keeps provenance and builtin; only the two ids are replaced.
            DataPropertyInclusion out = inclusion;
            TW_TRY_ASSIGN(out.sub_property_id, remap(inclusion.sub_property_id));
            TW_TRY_ASSIGN(out.super_property_id, remap(inclusion.super_property_id));
            TW_TRY_STATUS(push_data_property_inclusion(candidates, out, budget));
        }
        for (const Sha256Digest& digest : slices[i].compiled_root_ids)
            TW_TRY_STATUS(push_data_compiled_root_digest(digests, digest, budget));
    }
    return finish_data_property_inclusions(candidates, digests, budget, limits);
}

// The counterpart of the extern template in the header: units that include it rely on this
// instantiation when they link.
template EncodedResult<DataPropertyInclusions> compile_data_property_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const DataPropertySignature&,
    const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
