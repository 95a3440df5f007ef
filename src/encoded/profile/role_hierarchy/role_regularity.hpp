// The role regularity check of the profile: whether the complex role
// inclusions (property chains and transitivity) admit a strict order of the
// object-property expressions.
//
// Roles are numbered by the byte order of their canonical role keys, and
// roles that include each other through simple inclusions are one component,
// so the answer depends on the rows only, never on how they were listed. A
// chain member in the component of its super role is an occurrence of that
// role and must stand at a chain boundary; every other member must lie
// strictly below the super role, which the cycle search over the components
// enforces. An irregular set is a successful call with issues.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/role_components.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

enum class RoleRegularityRule : uint8_t {
    inverse_recursion,
    non_regular_recursion,
    dependency_cycle,
};

// "RIA_INVERSE_RECURSION", "RIA_NON_REGULAR_RECURSION", "RIA_DEPENDENCY_CYCLE".
std::string_view role_regularity_rule_id(RoleRegularityRule rule);
std::string_view role_regularity_message(RoleRegularityRule rule);

// The chain-boundary rule: a chain of `chain_length` members with
// `occurrences` members in the super role's component, the first at
// `first_occurrence`, is legal as S1..Sn, R S1..Sn, S1..Sn R or R R.
bool profile_chain_boundary_is_legal(uint64_t occurrences, uint64_t first_occurrence, uint64_t chain_length);

// Appends one regularity issue for the complex row (constructor
// "SubObjectPropertyOf", the row's provenance).
EncodedStatus push_role_regularity_issue(std::vector<ProfileIssue>& issues, RoleRegularityRule rule,
                                         const ProfileComplexRoleInclusion& row, ProfileBudget& budget);

namespace role_regularity_detail {

inline common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}
inline common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}

}  // namespace role_regularity_detail

template <class Hook>
ProfileStatus preflight_profile_regularity(std::span<const ProfileRoleInclusion> simple,
                                           std::span<const ProfileComplexRoleInclusion> complex,
                                           std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook) {
    using namespace role_regularity_detail;
    const uint64_t s_count = simple.size();
    const uint64_t n_count = complex.size();
    if (n_count == 0) return {};
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-preflight"));

    uint64_t reference_count = 0;
    for (const ProfileComplexRoleInclusion& row : complex) {
        uint64_t with_super = 0;
        if (__builtin_add_overflow(uint64_t{row.chain.size()}, 1, &with_super) ||
            __builtin_add_overflow(reference_count, with_super, &reference_count))
            return resource("profile regularity role reference count overflowed");
    }
    uint64_t twice_simple = 0;
    if (__builtin_mul_overflow(s_count, 2, &twice_simple) ||
        __builtin_add_overflow(reference_count, twice_simple, &reference_count))
        return resource("profile regularity role reference count overflowed");
    uint64_t edge_bound = 0;
    for (const ProfileComplexRoleInclusion& row : complex)
        if (__builtin_add_overflow(edge_bound, uint64_t{row.chain.size()}, &edge_bound))
            return resource("profile role dependency edge count overflowed");
    if (__builtin_add_overflow(edge_bound, s_count, &edge_bound))
        return resource("profile role dependency edge count overflowed");
    if (edge_bound > budget.limits.role_dependency_edge_limit)
        return resource("profile role dependency edge count exceeds its limit");

    // Role references, in collection order, then sorted and unique.
    TW_TRY_ASSIGN(ProfileRoleReferences references, reserve_profile_regularity_references(reference_count, budget));
    // Pointers into the rows: the rows outlive the check and are not copied.
    for (const ProfileRoleInclusion& row : simple) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-role-reference"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        references.push_back(&row.sub_role);
        references.push_back(&row.super_role);
    }
    for (const ProfileComplexRoleInclusion& row : complex) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-role-reference"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        references.push_back(&row.super_role);
        for (const ProfileRoleExpression& member : row.chain) references.push_back(&member);
    }
    TW_TRY_STATUS(charge_profile_sort(budget, references.size()));
    auto by_expression = [](const ProfileRoleExpression* a, const ProfileRoleExpression* b) {
        return profile_role_less(*a, *b);
    };
    std::sort(references.begin(), references.end(), by_expression);
    references.erase(std::unique(references.begin(), references.end(),
                                 [](const ProfileRoleExpression* a, const ProfileRoleExpression* b) {
                                     return profile_role_equal(*a, *b);
                                 }),
                     references.end());
    const uint64_t k_count = references.size();

    // Canonical role keys and IDs: the rank of each key in byte order.
    TW_TRY_ASSIGN(std::vector<ProfileBytes> keys, reserve_profile_role_keys(k_count, budget));
    for (const ProfileRoleExpression* role : references) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-role-key"));
        TW_TRY_ASSIGN(ProfileBytes key, encode_profile_role_key(*role, budget));
        keys.push_back(std::move(key));
    }
    TW_TRY_ASSIGN(std::vector<uint64_t> order,
                  reserve_profile_words(k_count, "profile canonical role order allocation failed", budget));
    for (uint64_t j = 0; j < k_count; ++j) order.push_back(j);
    TW_TRY_STATUS(charge_profile_sort(budget, k_count));
    std::sort(order.begin(), order.end(),
              [&](uint64_t a, uint64_t b) { return compare_profile_bytes(keys[a], keys[b]) < 0; });
    if (!is_index_order_sorted_by_text(order, keys)) return invariant("profile canonical object-role keys are not unique");
    TW_TRY_ASSIGN(std::vector<uint64_t> canonical_ids,
                  filled_profile_words(k_count, kUnassignedProfileIndex, "profile canonical role ID mapping allocation failed", budget));
    for (uint64_t j = 0; j < k_count; ++j) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-role-id"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        canonical_ids[order[j]] = j;
    }
    auto map = [&](const ProfileRoleExpression& role) {
        return map_profile_canonical_roles(references, canonical_ids, role, budget);
    };

    // Simple edges between canonical IDs, sorted and unique; self edges stay.
    TW_TRY_ASSIGN(std::vector<ProfileWordPair> simple_edges,
                  reserve_profile_pairs_role(s_count, "profile indexed simple role edge allocation failed", budget));
    for (const ProfileRoleInclusion& row : simple) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-simple-edge"));
        TW_TRY_ASSIGN(uint64_t sub, map(row.sub_role));
        TW_TRY_ASSIGN(uint64_t super, map(row.super_role));
        simple_edges.push_back({sub, super});
    }
    TW_TRY_STATUS(charge_profile_sort(budget, simple_edges.size()));
    std::sort(simple_edges.begin(), simple_edges.end());
    simple_edges.erase(std::unique(simple_edges.begin(), simple_edges.end()), simple_edges.end());

    TW_TRY_ASSIGN(std::vector<std::vector<uint64_t>> outgoing,
                  reserve_profile_triples(k_count, "profile regularity outgoing role rows allocation failed", budget));
    TW_TRY_ASSIGN(std::vector<std::vector<uint64_t>> incoming,
                  reserve_profile_triples(k_count, "profile regularity incoming role rows allocation failed", budget));
    for (const ProfileWordPair& edge : simple_edges) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-simple-adjacency"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        TW_TRY_STATUS(push_profile_word(outgoing[edge.first], edge.second, budget, "profile outgoing role adjacency allocation failed"));
        TW_TRY_STATUS(push_profile_word(incoming[edge.second], edge.first, budget, "profile incoming role adjacency allocation failed"));
    }
    TW_TRY_STATUS(sort_dedup_profile_adjacency(outgoing, budget));
    TW_TRY_STATUS(sort_dedup_profile_adjacency(incoming, budget));
    TW_TRY_ASSIGN(ProfileRoleComponents components,
                  compute_profile_role_components<Hook>(outgoing, incoming, budget, hook));
    outgoing.clear();
    incoming.clear();
    const std::vector<uint64_t>& component_of = components.component_of;

    // The complex index in canonical order; a record's position is its
    // complex position.
    TW_TRY_ASSIGN(std::vector<ProfileIndexedComplexInclusion> index,
                  reserve_profile_rows<ProfileIndexedComplexInclusion>(
                      n_count, budget, "profile indexed complex role inclusion allocation failed"));
    for (uint64_t i = 0; i < n_count; ++i) {
        const ProfileComplexRoleInclusion& row = complex[i];
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-complex-index"));
        ProfileIndexedComplexInclusion record;
        record.row_index = i;
        TW_TRY_ASSIGN(record.super_role_id, map(row.super_role));
        TW_TRY_ASSIGN(record.chain_role_ids,
                      reserve_profile_words(row.chain.size(), "profile indexed complex role chain allocation failed",
                                            budget));
        for (const ProfileRoleExpression& member : row.chain) {
            TW_TRY_ASSIGN(uint64_t id, map(member));
            record.chain_role_ids.push_back(id);
        }
        index.push_back(std::move(record));
    }
    TW_TRY_STATUS(charge_profile_sort(budget, n_count));
    // The order is total on the rows (a row's provenance decides the last
    // ties), so an unstable sort gives the one result, and needs no
    // temporary buffer.
    std::sort(index.begin(), index.end(),
                     [&](const ProfileIndexedComplexInclusion& a, const ProfileIndexedComplexInclusion& b) {
                         return profile_indexed_complex_less(a, b, complex);
                     });

    TW_TRY_ASSIGN(std::vector<ProfileRoleDependencyEdge> edges,
                  reserve_profile_rows<ProfileRoleDependencyEdge>(edge_bound, budget,
                                                                  "profile role dependency edge allocation failed"));
    auto append_edge = [&](std::optional<uint64_t> origin, uint64_t from, uint64_t to) -> EncodedStatus {
        // The bound counts every simple row and chain member, so it is never
        // passed; a broken count is reported, not written past.
        if (edges.size() >= edge_bound) return invariant("profile role dependency edges exceeded their bound");
        edges.push_back({origin, from, to});
        return {};
    };
    for (const ProfileWordPair& edge : simple_edges) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-simple-dependency"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (component_of[edge.first] != component_of[edge.second])
            TW_TRY_STATUS(append_edge(std::nullopt, component_of[edge.first], component_of[edge.second]));
    }

    for (uint64_t p = 0; p < n_count; ++p) {
        const ProfileIndexedComplexInclusion& record = index[p];
        const ProfileComplexRoleInclusion& row = complex[record.row_index];
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-complex"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (is_top_object_property_iri(row.super_role)) continue;
        const uint64_t super_component = component_of[record.super_role_id];
        TW_TRY_ASSIGN(uint64_t inverse_id, map_profile_inverse_roles(references, canonical_ids, row.super_role, budget));
        const uint64_t inverse_component = component_of[inverse_id];
        if (record.chain_role_ids.empty()) continue;
        uint64_t occurrences = 0;
        uint64_t first_occurrence = 0;
        bool inverse_recursive = false;
        for (uint64_t k = 0; k < record.chain_role_ids.size(); ++k) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-chain-member"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            const uint64_t m = component_of[record.chain_role_ids[k]];
            if (m == super_component) {
                if (occurrences == 0) first_occurrence = k;
                if (__builtin_add_overflow(occurrences, 1, &occurrences))
                    return resource("profile regularity target count overflowed");
                continue;
            }
            TW_TRY_STATUS(append_edge(p, m, super_component));
            if (m == inverse_component) inverse_recursive = true;
        }
        if (inverse_recursive)
            TW_TRY_STATUS(push_role_regularity_issue(issues, RoleRegularityRule::inverse_recursion, row, budget));
        if (!profile_chain_boundary_is_legal(occurrences, first_occurrence, record.chain_role_ids.size()))
            TW_TRY_STATUS(push_role_regularity_issue(issues, RoleRegularityRule::non_regular_recursion, row, budget));
    }

    // One edge per pair of components, carrying the smallest complex
    // position behind it when there is one.
    TW_TRY_STATUS(charge_profile_sort(budget, edges.size()));
    std::sort(edges.begin(), edges.end(), profile_dependency_edge_less);
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [](const ProfileRoleDependencyEdge& a, const ProfileRoleDependencyEdge& b) {
                                return a.from_component == b.from_component && a.to_component == b.to_component;
                            }),
                edges.end());
    TW_TRY_ASSIGN(std::vector<std::vector<uint64_t>> dependencies,
                  reserve_profile_triples(components.component_count, "profile regularity dependency adjacency allocation failed",
                                          budget));
    for (const ProfileRoleDependencyEdge& edge : edges) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-dependency"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        TW_TRY_STATUS(push_profile_word(dependencies[edge.from_component], edge.to_component, budget, "profile regularity dependency row allocation failed"));
    }
    TW_TRY_STATUS(sort_dedup_profile_adjacency(dependencies, budget));
    TW_TRY_ASSIGN(std::optional<std::vector<uint64_t>> witness,
                  find_profile_dependency_cycle<Hook>(dependencies, budget, hook));
    if (witness) {
        const std::optional<uint64_t> p = check_chain_pairs_in_table(*witness, edges);
        if (!p) return invariant("profile regularity cycle has no complex source");
        if (*p >= n_count) return invariant("profile regularity cycle source is dangling");
        if (index[*p].row_index >= n_count) return invariant("profile regularity cycle fact is dangling");
        TW_TRY_STATUS(push_role_regularity_issue(issues, RoleRegularityRule::dependency_cycle,
                                                 complex[index[*p].row_index], budget));
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-complete"));
    return {};
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
