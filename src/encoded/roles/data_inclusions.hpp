// Data-property inclusions: SubDataPropertyOf and EquivalentDataProperties
// as ordered pairs of data-property identifiers, each with the SHA-256 of
// its axiom written without annotations, so axioms that differ only in
// annotations share one provenance and count once as compiled roots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/inclusion_lists.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

using common::Sha256Digest;

// Turns the dispatched sub- and equivalent-data-property roots of one slice into id pairs and one
// digest per root. The compile checks the signature, opens a budget and walks the dispatch list,
// handing each matching root to the function for its axiom form. Those two functions append to the
// same candidate and digest lists and share the budget and the property places. After the walk the
// lists go to the finishing step, which gives them their final order; until then they may hold
// repeats in any order. Results of separate slices are joined by the merge, which needs the
// signature each slice was compiled with.
struct DataPropertyInclusion {
    // Both ids are positions in the signature used for the compile, and mean nothing against
    // another signature until they are remapped.
    uint32_t sub_property_id = 0;
    uint32_t super_property_id = 0;
    Sha256Digest provenance_sha256{};
    // Both compile functions below set this to false. Where two entries share a pair, the false
    // one sorts first.
    bool builtin = false;
    friend bool operator==(const DataPropertyInclusion&, const DataPropertyInclusion&) = default;
};

// Equality also compares the work and byte counters, so two results with the same inclusions but
// different costs are unequal.
struct DataPropertyInclusions {
    // Strictly increasing by sub id and then super id, which the hierarchy also demands of its
    // input.
    std::vector<DataPropertyInclusion> data_inclusions;
    std::vector<Sha256Digest> compiled_root_ids;
    // Must agree with compiled_root_ids; the finishing step sets it from the size of that list.
    uint64_t compiled_roots = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    // Copied from the limits for later use; nothing in the compile or merge measures against it.
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const DataPropertyInclusions&, const DataPropertyInclusions&) = default;
};

template <class View>
EncodedResult<DataPropertyInclusions> compile_data_property_inclusions(const EncodedView<View>& view,
                                                                       const symbols::EntitySeed& seed,
                                                                       const DataPropertySignature& signature,
                                                                       const RoleInclusionLimits& limits = {});

// sources[i] must be the signature slices[i] was compiled with, and merged must hold the key of
// each property the slices' inclusions use.
EncodedResult<DataPropertyInclusions> merge_data_property_inclusion_slices(
    std::span<const DataPropertySignature> sources, std::span<const DataPropertyInclusions> slices,
    const DataPropertySignature& merged, const RoleInclusionLimits& limits = {});

EncodedStatus check_data_property_inclusion_output(const DataPropertyInclusions& result);
EncodedStatus check_data_inclusion_source_domain(const DataPropertySignature& signature);

// The pieces the compile is made of.
EncodedResult<Sha256Digest> digest_sub_data_property(std::string_view sub_key, std::string_view super_key,
                                                     lib::CompileBudget& budget);
EncodedResult<Sha256Digest> digest_equivalent_data_properties(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget);
EncodedStatus push_data_property_inclusion(std::vector<DataPropertyInclusion>& list, DataPropertyInclusion inclusion,
                                           lib::CompileBudget& budget);
EncodedStatus push_data_compiled_root_digest(std::vector<Sha256Digest>& list, const Sha256Digest& digest,
                                             lib::CompileBudget& budget);
EncodedResult<DataPropertyInclusions> finish_data_property_inclusions(std::vector<DataPropertyInclusion>& candidates,
                                                                      std::vector<Sha256Digest>& digests,
                                                                      lib::CompileBudget& budget,
                                                                      const RoleInclusionLimits& limits);

// One root yields one candidate and one digest. A property included in itself is not filtered out
// and gives a pair with equal ids.
template <class View>
EncodedStatus compile_sub_data_property(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                        const DataPropertySignature& signature, uint32_t root_id,
                                        lib::CompileBudget& budget, std::vector<DataPropertyInclusion>& candidates,
                                        std::vector<Sha256Digest>& digests, const NamedPropertyPlaces& places) {
    TW_TRY_ASSIGN(EncodedNode root, read_node(view, root_id));
    // Three fields are required but only the first two are read. The third does not reach the
    // digest, so axioms that differ only there share a provenance.
    if (root.tag != NodeTag::SubDataPropertyOf || root.end_field_row < root.first_field_row || root.arity() != 3)
        return common::fail(lib::encoded_invariant_error("sub-data-property root no longer has schema-2 shape"));
    TW_TRY_ASSIGN(uint32_t sub_node, read_node_field(view, root, 0, "sub-data-property subproperty"));
    TW_TRY_ASSIGN(ResolvedProperty sub, resolve_data_property_expression(view, seed, signature, sub_node, budget, places));
    TW_TRY_ASSIGN(uint32_t super_node, read_node_field(view, root, 1, "sub-data-property superproperty"));
    TW_TRY_ASSIGN(ResolvedProperty super,
                  resolve_data_property_expression(view, seed, signature, super_node, budget, places));
    TW_TRY_ASSIGN(Sha256Digest provenance, digest_sub_data_property(sub.key, super.key, budget));
    // The provenance goes to both lists because the candidate may later lose to another axiom with
    // the same pair, while the digest list still records this root.
    TW_TRY_STATUS(push_data_property_inclusion(candidates, {sub.id, super.id, provenance, false}, budget));
    return push_data_compiled_root_digest(digests, provenance, budget);
}

// Writes a star around the first member instead of all pairs, so k members give 2(k - 1)
// candidates. Ids 4, 7 and 9 give (4, 7), (7, 4), (4, 9) and (9, 4); that 7 and 9 include each
// other follows through 4 once the closure is taken.
template <class View>
EncodedStatus compile_equivalent_data_properties(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                                 const DataPropertySignature& signature, uint32_t root_id,
                                                 lib::CompileBudget& budget,
                                                 std::vector<DataPropertyInclusion>& candidates,
                                                 std::vector<Sha256Digest>& digests, const NamedPropertyPlaces& places) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode root, read_node(view, root_id));
    if (root.tag != NodeTag::EquivalentDataProperties || root.end_field_row < root.first_field_row ||
        root.arity() != 2)
        return common::fail(encoded_invariant_error("equivalent-data-properties root no longer has schema-2 shape"));
    TW_TRY_ASSIGN(ResolvedCollection set,
                  read_collection_field(view, root, 0, "equivalent-data-properties members",
                                        "equivalent-data-properties members are not a collection"));
    const uint64_t k = set.item_count;
    // members[0] is read below without a test, and a single member would give no pairs at all.
    if (k < 2) return common::fail(encoded_invariant_error("equivalent-data-properties has fewer than two members"));
    // Each member is charged 32 bytes, and 2^59 times 32 is 2^64, which no longer fits in 64 bits.
    // The largest count let through gives 2^64 - 32.
    if (k >= (uint64_t{1} << 59))
        return common::fail(lib::encoded_resource_limit_error("equivalent-data-properties member allocation overflowed"));
    std::vector<ResolvedProperty> members;
    TW_TRY_STATUS(lib::reserve_charged(budget, members, k, 32, "equivalent-data-properties member allocation failed"));
    // Collection order is kept, since both the digest and the choice of hub depend on it.
    for (uint64_t j = 0; j < k; ++j) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        TW_TRY_ASSIGN(uint32_t member, read_member_node(view, set, j, "equivalent-data-properties member",
                                                        "equivalent-data-properties member is not a node"));
        TW_TRY_ASSIGN(ResolvedProperty resolved,
                      resolve_data_property_expression(view, seed, signature, member, budget, places));
        members.push_back(std::move(resolved));
    }
    TW_TRY_ASSIGN(Sha256Digest provenance, digest_equivalent_data_properties(members, budget));
    const uint32_t hub = members[0].id;
    // Starts at 1 so the hub is not paired with its own entry. Both directions carry the
    // provenance of the whole axiom.
    for (uint64_t j = 1; j < k; ++j) {
        TW_TRY_STATUS(push_data_property_inclusion(candidates, {hub, members[j].id, provenance, false}, budget));
        TW_TRY_STATUS(push_data_property_inclusion(candidates, {members[j].id, hub, provenance, false}, budget));
    }
    // Pushed once, outside the loop: three members make four candidates but still one compiled
    // root.
    return push_data_compiled_root_digest(digests, provenance, budget);
}

template <class View>
EncodedResult<DataPropertyInclusions> compile_data_property_inclusions(const EncodedView<View>& view,
                                                                       const symbols::EntitySeed& seed,
                                                                       const DataPropertySignature& signature,
                                                                       const RoleInclusionLimits& limits) {
    // Comes before any root is read, because property ids are resolved against this signature.
    TW_TRY_STATUS(check_data_inclusion_source_domain(signature));
    lib::CompileBudget budget{.stage = &lib::kDataPropertyInclusionStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    const uint64_t roots = count_handled_roots(seed, [](RootHandler handler) {
        return handler == RootHandler::SubDataPropertyOf || handler == RootHandler::EquivalentDataProperties;
    });
    // Two expressions per root is exact for sub axioms and a lower bound for equivalent sets,
    // which may have more than two members.
    const NamedPropertyPlaces places = data_property_places(seed, signature, 2 * roots);
    std::vector<DataPropertyInclusion> candidates;
    std::vector<Sha256Digest> digests;
    for (const symbols::DispatchedRoot root : seed.root_dispatch) {
        // Charged for each dispatched root, including those the switch passes over, so the cost
        // follows the length of the whole dispatch list.
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const uint32_t root_id = symbols::dispatched_node_id(root);
        switch (symbols::dispatched_handler(root)) {
            case RootHandler::SubDataPropertyOf:
                TW_TRY_STATUS(compile_sub_data_property(view, seed, signature, root_id, budget, candidates, digests,
                                                        places));
                break;
            case RootHandler::EquivalentDataProperties:
                TW_TRY_STATUS(compile_equivalent_data_properties(view, seed, signature, root_id, budget, candidates,
                                                                 digests, places));
                break;
            // Roots of other kinds are normal in this list and are skipped without an error.
            default:
                break;
        }
    }
    return finish_data_property_inclusions(candidates, digests, budget, limits);
}

// Stops including units from instantiating the ByteView version themselves; a different view type
// is still instantiated where it is used.
extern template EncodedResult<DataPropertyInclusions> compile_data_property_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const DataPropertySignature&,
    const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
