// The inverse-closed role recorders. A row is complete before it is
// appended: its copies are made (and charged) first, then the list's limit
// is tested and its room made, so a refused row leaves the list as it was.
#include "encoded/profile/role_hierarchy/role_inclusion_records.hpp"

#include <utility>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

namespace {

common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}

// The row is taken by value and moved in last, so on failure it is simply dropped. The limit is
// tested before room is made, which keeps a refused row from being charged for list growth.
template <class Row>
EncodedStatus append_counted_row(std::vector<Row>& list, Row row, uint64_t limit, std::string_view over_limit,
                                 std::string_view allocation, ProfileBudget& budget) {
    if (list.size() >= limit) return resource(over_limit);
    TW_TRY_STATUS(make_room_for_profile_row(list, budget, allocation));
    list.push_back(std::move(row));
    return {};
}

// Both sides are inverted or neither is: sub ⊑ super holds exactly when inv(sub) ⊑ inv(super)
// does, while inverting one side alone would state a different inclusion.
EncodedStatus append_inclusion(std::vector<ProfileRoleInclusion>& list, const ProfileRoleExpression& sub,
                               const ProfileRoleExpression& super, bool inverse, ProfileBudget& budget) {
    ProfileRoleInclusion row;
    if (inverse) {
        TW_TRY_ASSIGN(row.sub_role, copy_inverse_profile_role_expression(sub, budget));
        TW_TRY_ASSIGN(row.super_role, copy_inverse_profile_role_expression(super, budget));
    } else {
        TW_TRY_ASSIGN(row.sub_role, copy_profile_role_iri(sub, budget));
        TW_TRY_ASSIGN(row.super_role, copy_profile_role_iri(super, budget));
    }
    return append_counted_row(list, std::move(row), budget.limits.role_inclusion_limit,
                              "profile role inclusion count exceeds its limit", "profile role inclusion allocation failed",
                              budget);
}

// The helper called here only makes room; the role itself is appended by the line after it. The
// limit comes first so that a full list costs nothing more.
EncodedStatus append_seed(std::vector<ProfileRoleExpression>& list, ProfileRoleExpression role, ProfileBudget& budget) {
    if (list.size() >= budget.limits.non_simple_role_seed_limit)
        return resource("profile non-simple role seed count exceeds its limit");
    TW_TRY_STATUS(push_profile_quad(list, budget, "profile non-simple role seed allocation failed"));
    list.push_back(std::move(role));
    return {};
}

}  // namespace

// The two rows are appended separately, each counted against the limit. If the second is refused
// the first stays, so the list is closed under inverse only after success. An inclusion between
// self-inverse properties yields two equal rows, as no duplicate is looked for.
EncodedStatus record_profile_role_inclusions(const ProfileRoleExpression& sub, const ProfileRoleExpression& super,
                                             std::vector<ProfileRoleInclusion>& list, ProfileBudget& budget) {
    TW_TRY_STATUS(append_inclusion(list, sub, super, false, budget));
    return append_inclusion(list, sub, super, true, budget);
}

// Each copy is made just before its append, so a failure on the inverse leaves the plain seed in
// the list. A self-inverse property is listed twice, since its inverse is the same expression.
EncodedStatus record_profile_non_simple_seed(const ProfileRoleExpression& role,
                                             std::vector<ProfileRoleExpression>& list, ProfileBudget& budget) {
    TW_TRY_ASSIGN(ProfileRoleExpression plain, copy_profile_role_iri(role, budget));
    TW_TRY_STATUS(append_seed(list, std::move(plain), budget));
    TW_TRY_ASSIGN(ProfileRoleExpression inverse, copy_inverse_profile_role_expression(role, budget));
    return append_seed(list, std::move(inverse), budget);
}

EncodedStatus record_profile_complex_inclusion(std::vector<ProfileRoleExpression> chain, ProfileRoleExpression super,
                                               std::span<const uint8_t> statement_key,
                                               const ProvenanceDigest& provenance,
                                               std::vector<ProfileComplexRoleInclusion>& list, ProfileBudget& budget) {
    // The limit of two keeps single-role inclusions out of the complex list; an empty chain is
    // refused as well.
    if (chain.size() < 2)
        return common::fail(lib::encoded_invariant_error("profile complex role inclusion has fewer than two chain members"));
    std::vector<ProfileRoleExpression> inverse_chain;
    // Inverting a composition reverses it as well as inverting its members, hence the walk from
    // the back. The chain {P, inv(Q)} becomes {Q, inv(P)}.
    for (size_t k = chain.size(); k-- > 0;) {
        TW_TRY_ASSIGN(ProfileRoleExpression member, copy_inverse_profile_role_expression(chain[k], budget));
        TW_TRY_STATUS(push_profile_quad(inverse_chain, budget, "profile inverse complex role chain allocation failed"));
        inverse_chain.push_back(std::move(member));
    }
    TW_TRY_ASSIGN(ProfileRoleExpression inverse_super, copy_inverse_profile_role_expression(super, budget));
    // Only a chain over the self-inverse top or bottom property under one of
    // them can read the same reversed and inverted.
    const bool self_inverse = inverse_super == super && inverse_chain == chain;

    ProfileComplexRoleInclusion row;
    // The statement keys of both rows are copied before either row is appended, so a failed copy
    // leaves the list untouched. The twin's copy is made, and charged, only when there will be a
    // twin.
    TW_TRY_ASSIGN(row.statement_key,
                  copy_profile_bytes(statement_key, budget, "profile complex role statement key allocation failed"));
    ProfileComplexRoleInclusion twin;
    if (!self_inverse) {
        TW_TRY_ASSIGN(twin.statement_key, copy_profile_bytes(statement_key, budget,
                                                             "profile inverse complex role statement key allocation failed"));
    }
    // The moves must stay below the self-inverse comparison and the copies above it, since both
    // read chain and super, which are emptied or unspecified from here on.
    row.super_role = std::move(super);
    row.chain = std::move(chain);
    row.provenance = provenance;
    // Marks the row as written. profile_indexed_complex_less uses the flag to put it before a twin
    // with the same super and chain.
    row.inverse_form = false;
    const uint64_t limit = budget.limits.complex_role_inclusion_limit;
    constexpr std::string_view kOverLimit = "profile complex role inclusion count exceeds its limit";
    constexpr std::string_view kAllocation = "profile complex role inclusion allocation failed";
    TW_TRY_STATUS(append_counted_row(list, std::move(row), limit, kOverLimit, kAllocation, budget));
    // Without this return a self-inverse inclusion would be listed twice. Otherwise the twin faces
    // the limit on its own: with room for one more row, the written form stays and the call still
    // fails.
    if (self_inverse) return {};
    twin.super_role = std::move(inverse_super);
    twin.chain = std::move(inverse_chain);
    twin.provenance = provenance;
    twin.inverse_form = true;
    return append_counted_row(list, std::move(twin), limit, kOverLimit, kAllocation, budget);
}

// Unlike the recorders above, it adds no inverse twin: one call appends at most one row, for the
// role exactly as given.
EncodedStatus push_simple_role_requirement(std::vector<ProfileSimpleRoleRequirement>& list,
                                           ProfileRoleExpression role, std::string_view constructor,
                                           const ProvenanceDigest& provenance, ProfileBudget& budget) {
    ProfileSimpleRoleRequirement row;
    row.role = std::move(role);
    row.constructor = constructor;
    row.provenance = provenance;
    return append_counted_row(list, std::move(row), budget.limits.simple_role_requirement_limit,
                              "profile simple-role requirement count exceeds its limit",
                              "profile simple-role requirement allocation failed", budget);
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
