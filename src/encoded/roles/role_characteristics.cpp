// The steps of the role-characteristic stage that read no columns: the
// signature checks, pair emission, the finishing sort and the merge, which
// maps slice identifiers to merged ones through their keys.
#include "encoded/roles/role_characteristics.hpp"

#include <algorithm>
#include <string>

#include "common/checked.hpp"
#include "encoded/roles/inclusion_lists.hpp"

namespace tarnwick::encoded::roles {

using lib::EncodedResult;
using lib::EncodedStatus;

const RoleExpressionWords kRoleCharacteristicExpressionWords = {
    " field is not a node",
    "role-characteristic inverse expression no longer has schema-2 shape",
    "role-characteristic object property is absent from the entity seed",
    "role-characteristic object expression resolved to another entity kind",
    "role-characteristic field is not an object-property expression",
    "canonical role-characteristic allocation failed",
};

namespace {

lib::EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
lib::EncodedError resource(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// Passing means each identifier equals its index and keys rise strictly, so a caller may index the
// values by identifier and no key appears twice. Identifiers 0, 1, 3 fail at index 2, and an empty
// domain of the right kind passes.
EncodedStatus check_domain(const rules::SymbolDomain& domain, rules::SymbolDomainKind expected, std::string_view name) {
    if (domain.kind != expected)
        return common::fail(invariant("role-characteristic " + std::string(name) + " domain has the wrong kind"));
    const auto& values = domain.values;
    for (size_t i = 0; i < values.size(); ++i) {
        prefetch_key_ahead(values, i);
        // The test on i comes before the read of the previous key, since the first value has no
        // predecessor.
        if (values[i].identifier != i || (i > 0 && !key_bytes_less(values[i - 1].key, values[i].key)))
            return common::fail(
                invariant("role-characteristic " + std::string(name) + " domain is not dense and canonical"));
    }
    return {};
}

}  // namespace

std::string_view role_characteristic_kind_word(RoleCharacteristicKind kind) {
    switch (kind) {
        case RoleCharacteristicKind::disjoint_object:
            return "disjoint_object";
        case RoleCharacteristicKind::irreflexive_object:
            return "irreflexive_object";
        case RoleCharacteristicKind::asymmetric_object:
            return "asymmetric_object";
        case RoleCharacteristicKind::disjoint_data:
            return "disjoint_data";
    }
    // Reached only by a value outside the four enumerators, which yields an empty word. The switch
    // has no default, so compilers that warn about unhandled enumerators can point here when a
    // kind is added.
    return {};
}

// Decides the arity of a clash: these two kinds carry one role identifier, the disjoint kinds two.
// The output check holds every clash to this answer, so a new one-role kind has to be added here
// as well.
bool is_single_role_characteristic(RoleCharacteristicKind kind) {
    return kind == RoleCharacteristicKind::irreflexive_object || kind == RoleCharacteristicKind::asymmetric_object;
}

lib::EncodedError schema_shape_error(std::string_view name) {
    return invariant(std::string(name) + " root no longer has schema-2 shape");
}

EncodedStatus check_role_characteristic_signatures(const ObjectRoleSignature& object_roles,
                                                   const DataPropertySignature& data_properties) {
    TW_TRY_STATUS(check_domain(object_roles.symbols, rules::SymbolDomainKind::object_role, "object-role"));
    TW_TRY_STATUS(check_domain(data_properties.symbols, rules::SymbolDomainKind::data_property, "data-property"));
    const auto& inverse = object_roles.inverse_role_ids;
    // The length is compared first because the loop below bounds its indexes by the inverse list
    // alone. Equal lengths make every inverse identifier a valid role identifier too.
    if (inverse.size() != object_roles.symbols.values.size())
        return common::fail(invariant("role-characteristic inverse mapping has the wrong length"));
    for (size_t i = 0; i < inverse.size(); ++i)
        if (inverse[i] >= inverse.size() || inverse[inverse[i]] != i)
            return common::fail(invariant("role-characteristic inverse mapping is not involutive"));
    return {};
}

// Charge, reserve, append, in that order: when the budget or the allocation refuses, the list is
// unchanged. Every append is charged, including duplicates that finishing later removes.
EncodedStatus push_role_characteristic_clash(RoleCharacteristicRun& run, const RoleCharacteristicClash& clash) {
    TW_TRY_STATUS(lib::charge_owned_bytes(run.budget, kClashOwnedBytes));
    TW_TRY_STATUS(lib::reserve_one_more(run.clashes, "role-characteristic clash allocation failed"));
    run.clashes.push_back(clash);
    return {};
}

// The same root may be pushed more than once. Finishing collapses repeats before it counts
// compiled roots against their limit.
EncodedStatus push_role_characteristic_root_identity(RoleCharacteristicRun& run, const Sha256Digest& identity) {
    TW_TRY_STATUS(lib::charge_owned_bytes(run.budget, kRootIdentityOwnedBytes));
    TW_TRY_STATUS(lib::reserve_one_more(run.identities, "role-characteristic root allocation failed"));
    run.identities.push_back(identity);
    return {};
}

// Goes from the node to its entity in the seed, then to the property identifier, either straight
// from the known places or by a keyed lookup. The member returned carries its own copy of the
// entity key, which the set-order check compares.
EncodedResult<DisjointMember> resolve_role_characteristic_data_property(const symbols::EntitySeed& seed,
                                                                        const DataPropertySignature& data_properties,
                                                                        uint32_t node_id, uint16_t tag,
                                                                        lib::CompileBudget& budget,
                                                                        const NamedPropertyPlaces& places) {
    if (tag != NodeTag::Entity) return common::fail(invariant("role-characteristic data property is not an entity"));
    const symbols::EntityNodePair* pair = find_entity_node(seed, node_id);
    if (pair == nullptr) return common::fail(invariant("role-characteristic data property is absent from the entity seed"));
    const auto& entities = seed.entity_symbols.values;
    if (pair->entity_id >= entities.size()) return common::fail(invariant("data-property entity ID is dangling"));
    const rules::SymbolValue& entity = entities[pair->entity_id];
    const uint32_t known = places.known(pair->entity_id);
    // The display prefix is tested only for an entity the places do not know. A known entity skips
    // the test and takes its identifier from there.
    if (known == NamedPropertyPlaces::kUnknown && !entity.display.starts_with(kDataPropertyDisplayPrefix))
        return common::fail(invariant("role-characteristic data expression resolved to another entity kind"));
    // The key's bytes are charged before the copy further down, so a refused budget stops the work
    // before that allocation.
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, entity.key.size()));
    DisjointMember member;
    if (known != NamedPropertyPlaces::kUnknown) {
        // No search runs on this path, yet the work of a lookup over the whole property domain is
        // still charged.
        TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(data_properties.symbols.values.size())));
        member.id = known;
    } else {
        // Data properties are numbered like their entities, give or take the
        // built-ins, so the entity's place among its kind places the search.
        const uint64_t first = places.first_entity();
        // The subtraction is unsigned and would wrap for an entity that stands before the first
        // one of its kind, so that case gets an empty hint. With a first entity of 10, entity 13
        // gives hint 3 and entity 7 gives none.
        const KeyHint hint = first <= pair->entity_id ? KeyHint{pair->entity_id - first} : KeyHint{};
        TW_TRY_ASSIGN(member.id, lookup_data_property_id(data_properties, entity.key, budget, hint));
    }
    if (!lib::guard_allocation("canonical role-characteristic allocation failed", [&] { member.key = entity.key; })
             .ok())
        return common::fail(resource("canonical role-characteristic allocation failed"));
    return member;
}

// Strict comparison of neighbours rejects repeated keys as well as descending ones, so no member
// of a passing set can be paired with itself. Sets of zero or one member pass.
EncodedStatus check_canonical_member_order(std::span<const DisjointMember> members, std::string_view set_name) {
    for (size_t i = 1; i < members.size(); ++i)
        if (!(members[i - 1].key < members[i].key))
            return common::fail(invariant(std::string(set_name) + " members are not in canonical set order"));
    return {};
}

// Emits one clash for each unordered pair of members, all with the same provenance. The pair
// count, the clash limit and the work are settled before the first push, so an oversized set is
// refused without adding anything. One member gives zero pairs and succeeds.
EncodedStatus emit_disjoint_pairs(RoleCharacteristicRun& run, std::span<const DisjointMember> members,
                                  RoleCharacteristicKind kind, const Sha256Digest& provenance,
                                  const Sha256Digest& annotation_free) {
    const uint64_t s = members.size();
    // An empty set is an error, and stopping here also keeps the unsigned s - 1 below from
    // wrapping.
    if (s == 0) return common::fail(invariant("role-characteristic pair arity underflowed"));
    // The even factor is halved before multiplying, so the division is exact and the product
    // overflows only when the true count does. Four members give 2 × 3 = 6 pairs, five give 5 × 2
    // = 10.
    const auto pairs = s % 2 == 0 ? common::checked_mul(s / 2, s - 1) : common::checked_mul(s, (s - 1) / 2);
    if (!pairs) return common::fail(resource("role-characteristic pair count overflowed"));
    const auto total = common::checked_add(run.clashes.size(), *pairs);
    if (!total)
        return common::fail(resource(kind == RoleCharacteristicKind::disjoint_data ? "data clash count overflowed"
                                                                                   : "object clash count overflowed"));
    // The total counts clashes already in the run, duplicates included, so this bound can be
    // reached before the one that finishing applies to the distinct clashes.
    TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, *total, run.limits.clash_limit,
                                         "source clash count"));
    TW_TRY_STATUS(lib::charge_work(run.budget, *pairs));
    // Each pair keeps the order of the members: identifiers 2, 5, 9 give (2, 5), (2, 9) and (5,
    // 9).
    for (size_t i = 0; i + 1 < members.size(); ++i)
        for (size_t j = i + 1; j < members.size(); ++j)
            TW_TRY_STATUS(push_role_characteristic_clash(
                run, RoleCharacteristicClash{kind, members[i].id, members[j].id, provenance, annotation_free}));
    return {};
}

namespace {
// The clash order of the record's comparison, with digests compared a word
// at a time.
bool clash_less(const RoleCharacteristicClash& a, const RoleCharacteristicClash& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.first_role_id != b.first_role_id) return a.first_role_id < b.first_role_id;
    // An absent second identifier sorts before any present one, as optional comparison defines it.
    if (a.second_role_id != b.second_role_id) return a.second_role_id < b.second_role_id;
    // Clashes over the same roles still differ when their digests differ, so one pair asserted by
    // two roots stays as two records.
    if (a.provenance_sha256 != b.provenance_sha256) return digest_less(a.provenance_sha256, b.provenance_sha256);
    return digest_less(a.annotation_free_sha256, b.annotation_free_sha256);
}
}  // namespace

// Turns the run's raw lists into the canonical result and consumes them: the clashes are cleared
// and the identities moved out. Both lists are sorted first because removing duplicates only
// compares neighbours, and the limits are then applied to the distinct counts.
EncodedResult<RoleCharacteristicClashes> finish_role_characteristic_output(RoleCharacteristicRun& run) {
    const auto& limits = run.limits;
    TW_TRY_STATUS(lib::charge_work(run.budget, lib::sort_work_units(run.clashes.size())));
    sort_by_runs(run.clashes,
                 [](const RoleCharacteristicClash& a, const RoleCharacteristicClash& b) { return clash_less(a, b); });
    run.clashes.erase(std::unique(run.clashes.begin(), run.clashes.end()), run.clashes.end());
    TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, run.clashes.size(), limits.clash_limit,
                                         "clash count"));
    RoleCharacteristicClashes out;
    // The output list is charged on top of the charges made for each push, and reserving it first
    // lets the assignment below fill it without another allocation.
    TW_TRY_STATUS(lib::reserve_charged(run.budget, out.clashes, run.clashes.size(), kClashOwnedBytes,
                                       "role-characteristic clash output allocation failed"));
    out.clashes.assign(run.clashes.begin(), run.clashes.end());
    run.clashes.clear();
    TW_TRY_STATUS(lib::charge_work(run.budget, lib::sort_work_units(run.identities.size())));
    sort_digests(run.identities);
    run.identities.erase(std::unique(run.identities.begin(), run.identities.end()), run.identities.end());
    TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, run.identities.size(),
                                         limits.compiled_root_limit, "compiled-root count"));
    TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, run.deferred, limits.deferred_root_limit,
                                         "deferred-root count"));
    // The count is read before the next line moves the list away.
    out.compiled_roots = run.identities.size();
    out.compiled_root_ids = std::move(run.identities);
    out.deferred_roots = run.deferred;
    // The counters are copied after the last charge, so the reported totals include both sorts and
    // the output list. The closing check takes no budget.
    out.work_used = run.budget.work;
    out.owned_bytes_used = run.budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_role_characteristic_output(out));
    return out;
}

// Requires the stored root count to match the list and both lists to be strictly ascending, which
// also rules out duplicates. It runs on finished output and again on each slice before a merge
// relies on it. Empty lists pass.
EncodedStatus check_role_characteristic_output(const RoleCharacteristicClashes& result) {
    const auto& ids = result.compiled_root_ids;
    bool canonical = result.compiled_roots == ids.size();
    for (size_t i = 1; i < ids.size() && canonical; ++i) canonical = digest_less(ids[i - 1], ids[i]);
    if (!canonical) return common::fail(invariant("role-characteristic compiled-root identities are not canonical"));
    for (size_t i = 0; i < result.clashes.size(); ++i) {
        const RoleCharacteristicClash& clash = result.clashes[i];
        // Equality means the arity is wrong: a one-role kind that has a second identifier, or a
        // disjoint kind that lacks one.
        if (clash.second_role_id.has_value() == is_single_role_characteristic(clash.kind))
            return common::fail(invariant("role-characteristic clash has the wrong arity"));
        if (i > 0 && !clash_less(result.clashes[i - 1], clash))
            return common::fail(invariant("role-characteristic clashes are not uniquely canonical"));
    }
    return {};
}

namespace {

// A slice's identifier in its own signature, looked up by key in the merged
// one.
EncodedResult<uint32_t> remap(uint32_t id, uint64_t source_count, SliceKeyRemap& remapper, bool data,
                              lib::CompileBudget& budget) {
    // The remapper is handed the slice's own identifier, so the range is checked first. In a slice
    // with five roles, identifier 5 is dangling.
    if (id >= source_count)
        return common::fail(invariant(data ? "source data-property ID is dangling" : "source object-role ID is dangling"));
    return data ? remapper.map(id, budget, "data-property symbol key is absent", "data-property symbol ID exceeds u32")
                : remapper.map(id, budget, "object-role symbol key is absent", "object-role symbol ID exceeds u32");
}

}  // namespace

// Combines slices compiled against their own signatures, where one role can have a different
// identifier in each. Every slice is checked and its costs added before any clash is translated.
// The translated clashes and the root identities then gather in one run, which is finished like a
// single compilation, so the merged result is sorted, free of duplicates and held to the same
// limits.
EncodedResult<RoleCharacteristicClashes> merge_role_characteristic_slices(
    std::span<const ObjectRoleSignature> source_object_roles,
    std::span<const DataPropertySignature> source_data_properties, std::span<const RoleCharacteristicClashes> slices,
    const ObjectRoleSignature& merged_object_roles, const DataPropertySignature& merged_data_properties,
    const RoleCharacteristicLimits& limits) {
    const size_t n = slices.size();
    // Slice i is read with signature i from both source lists, so all three must have the same
    // length.
    if (n == 0 || source_object_roles.size() != n || source_data_properties.size() != n)
        return common::fail(lib::encoded_view_invalid_error("role-characteristic merge requires aligned nonempty slices"));
    if (n > limits.slice_limit) return common::fail(resource("role-characteristic slice count exceeds its limit"));
    TW_TRY_STATUS(check_role_characteristic_signatures(merged_object_roles, merged_data_properties));
    RoleCharacteristicRun run(limits);
    for (const RoleCharacteristicClashes& slice : slices) {
        TW_TRY_STATUS(check_role_characteristic_output(slice));
        // The fresh run takes over what each slice already used, so the budget covers the slices
        // and the merge together.
        TW_TRY_STATUS(lib::charge_work(run.budget, slice.work_used));
        TW_TRY_STATUS(lib::charge_owned_bytes(run.budget, slice.owned_bytes_used));
        // Deferred roots are known only by number, so they are summed with no removal of repeats,
        // unlike compiled roots, whose identities can be compared.
        auto deferred = common::checked_add(run.deferred, slice.deferred_roots);
        if (!deferred) return common::fail(resource("merged role-characteristic deferred-root count overflowed"));
        run.deferred = *deferred;
    }
    TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, run.deferred, limits.deferred_root_limit,
                                         "deferred-root count"));
    for (size_t i = 0; i < n; ++i) {
        // This check makes source identifiers dense, which lets the remapping below use the domain
        // size as the bound for a valid identifier.
        TW_TRY_STATUS(check_role_characteristic_signatures(source_object_roles[i], source_data_properties[i]));
        const auto& roles = source_object_roles[i].symbols.values;
        const auto& data = source_data_properties[i].symbols.values;
        // An upper bound, since a clash has at most two identifiers: three clashes give 6. Both
        // remappers receive it, although each clash uses only one of them.
        const uint64_t lookups = 2 * uint64_t{slices[i].clashes.size()};
        SliceKeyRemap role_remap(roles, merged_object_roles.symbols.values, lookups);
        SliceKeyRemap data_remap(data, merged_data_properties.symbols.values, lookups);
        for (const RoleCharacteristicClash& clash : slices[i].clashes) {
            TW_TRY_STATUS(lib::charge_work(run.budget, 1));
            const bool is_data = clash.kind == RoleCharacteristicKind::disjoint_data;
            const uint64_t count = is_data ? data.size() : roles.size();
            SliceKeyRemap& remapper = is_data ? data_remap : role_remap;
            // The copy keeps the kind and both digests. Only the role identifiers are replaced.
            RoleCharacteristicClash remapped = clash;
            TW_TRY_ASSIGN(remapped.first_role_id, remap(clash.first_role_id, count, remapper, is_data, run.budget));
            // One-role kinds have no second identifier, and it stays absent in the copy.
            if (clash.second_role_id) {
                TW_TRY_ASSIGN(uint32_t second, remap(*clash.second_role_id, count, remapper, is_data, run.budget));
                remapped.second_role_id = second;
            }
            // Equal clashes from different slices become equal only once translated: a role
            // numbered 0 in one slice and 3 in another may be 5 in both copies. Finishing then
            // keeps one of them.
            TW_TRY_STATUS(push_role_characteristic_clash(run, remapped));
        }
        for (const Sha256Digest& identity : slices[i].compiled_root_ids)
            TW_TRY_STATUS(push_role_characteristic_root_identity(run, identity));
    }
    return finish_role_characteristic_output(run);
}

// An explicit instantiation definition: the code for ByteView is generated in this translation
// unit, so the template's body has to be visible through the includes above.
template EncodedResult<RoleCharacteristicClashes> compile_role_characteristics<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const DataPropertySignature&, AnonymousScopeMaps, const RoleCharacteristicLimits&);

}  // namespace tarnwick::encoded::roles
