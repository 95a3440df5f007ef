// The non-simple role check of the profile: which object-property
// expressions are non-simple, and one "OWL2DL_NON_SIMPLE_PROPERTY" issue for
// every position that requires a simple one and holds one that is not.
//
// Non-simplicity starts at the seeds (transitive properties and chain super
// properties, recorded with their inverses) and at the top and bottom
// properties, and flows from sub to super along the simple inclusions. The
// rows are inverse-closed when recorded, so following sub -> super alone
// reaches the inverse of every non-simple expression as well. The closure is
// a queue over role IDs, each enqueued once, with every buffer sized and
// charged before it is filled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

inline constexpr std::string_view kNonSimplePropertyRule = "OWL2DL_NON_SIMPLE_PROPERTY";
inline constexpr std::string_view kNonSimplePropertyMessage =
    "axiom position requires a simple object property expression";

template <class Hook>
ProfileStatus preflight_profile_roles(std::span<const ProfileRoleInclusion> inclusions,
                                      std::span<const ProfileRoleExpression> seeds,
                                      std::span<const ProfileSimpleRoleRequirement> requirements,
                                      std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook) {
    const uint64_t i_count = inclusions.size();
    const uint64_t s_count = seeds.size();
    const uint64_t q_count = requirements.size();
    if (q_count == 0) return {};
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-preflight"));

    // 2I + S + Q references, counted and charged with checked arithmetic.
    uint64_t reference_count = 0;
    if (__builtin_mul_overflow(i_count, 2, &reference_count) ||
        __builtin_add_overflow(reference_count, s_count, &reference_count) ||
        __builtin_add_overflow(reference_count, q_count, &reference_count))
        return common::fail(profile_allocation_size_overflow_error());
    // Pointers into the rows: the rows outlive the check and are not copied.
    TW_TRY_ASSIGN(ProfileRoleReferences references,
                  reserve_profile_role_references(reference_count, "profile role reference allocation failed",
                                                  budget));
    for (const ProfileRoleInclusion& row : inclusions) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-reference"));
        references.push_back(&row.sub_role);
        references.push_back(&row.super_role);
    }
    for (const ProfileRoleExpression& seed : seeds) references.push_back(&seed);
    for (const ProfileSimpleRoleRequirement& requirement : requirements) references.push_back(&requirement.role);
    TW_TRY_STATUS(charge_profile_sort(budget, references.size()));
    std::sort(references.begin(), references.end(),
              [](const ProfileRoleExpression* a, const ProfileRoleExpression* b) { return profile_role_less(*a, *b); });
    references.erase(std::unique(references.begin(), references.end(),
                                 [](const ProfileRoleExpression* a, const ProfileRoleExpression* b) {
                                     return profile_role_equal(*a, *b);
                                 }),
                     references.end());
    const uint64_t r_count = references.size();
    const uint64_t lookup = profile_lookup_work(r_count);

    // Indexed inclusions (sub ID, super ID), sorted and unique.
    TW_TRY_ASSIGN(std::vector<ProfileWordPair> pairs,
                  reserve_profile_pairs_role(i_count, "profile indexed role inclusion allocation failed", budget));
    for (const ProfileRoleInclusion& row : inclusions) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-inclusion"));
        TW_TRY_STATUS(charge_profile_work(budget, 2 * lookup));
        TW_TRY_ASSIGN(uint64_t sub, find_profile_role_index(references, row.sub_role));
        TW_TRY_ASSIGN(uint64_t super, find_profile_role_index(references, row.super_role));
        pairs.push_back({sub, super});
    }
    TW_TRY_STATUS(charge_profile_sort(budget, pairs.size()));
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    const uint64_t p_count = pairs.size();

    TW_TRY_ASSIGN(std::vector<uint8_t> marks,
                  reserve_profile_bytes(r_count, "profile non-simple role mark allocation failed", budget));
    marks.assign(r_count, 0);
    TW_TRY_ASSIGN(std::vector<uint64_t> queue,
                  reserve_profile_words(r_count, "profile non-simple role queue allocation failed", budget));

    for (const ProfileRoleExpression& seed : seeds) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-seed"));
        TW_TRY_STATUS(charge_profile_work(budget, lookup));
        TW_TRY_ASSIGN(uint64_t id, find_profile_role_index(references, seed));
        TW_TRY_STATUS(check_non_simple_queue_slot(id, marks, queue));
    }
    for (uint64_t id = 0; id < r_count; ++id) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-builtin"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        const ProfileRoleExpression& role = *references[id];
        if (!role.inverse && is_self_inverse_object_property_iri(role.iri))
            TW_TRY_STATUS(check_non_simple_queue_slot(id, marks, queue));
    }
    const uint64_t pair_lookup = 2 * profile_lookup_work(p_count);
    for (uint64_t j = 0; j < queue.size(); ++j) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-closure"));
        TW_TRY_STATUS(charge_profile_work(budget, pair_lookup));
        const uint64_t sub = queue[j];
        auto first = std::lower_bound(pairs.begin(), pairs.end(), ProfileWordPair{sub, 0});
        auto last = std::upper_bound(first, pairs.end(), ProfileWordPair{sub, UINT64_MAX});
        for (auto it = first; it != last; ++it) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            TW_TRY_STATUS(check_non_simple_queue_slot(it->second, marks, queue));
        }
    }

    for (const ProfileSimpleRoleRequirement& requirement : requirements) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-simple-requirement"));
        TW_TRY_STATUS(charge_profile_work(budget, lookup));
        TW_TRY_ASSIGN(uint64_t id, find_profile_role_index(references, requirement.role));
        if (marks[id] == 0) continue;
        TW_TRY_STATUS(push_profile_rooted_issue(issues, kNonSimplePropertyRule, kNonSimplePropertyMessage,
                                                requirement.constructor, requirement.provenance, budget));
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-complete"));
    return {};
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
