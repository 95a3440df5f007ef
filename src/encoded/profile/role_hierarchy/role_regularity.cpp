// The rule texts and the issue record of the role regularity check; the
// check itself is a template over its checkpoint hook (role_regularity.hpp).
#include "encoded/profile/role_hierarchy/role_regularity.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// The returned view points at a string literal, so it stays valid for the whole run and an issue
// can refer to it without owning a copy.
std::string_view role_regularity_rule_id(RoleRegularityRule rule) {
    switch (rule) {
        case RoleRegularityRule::inverse_recursion:
            return "RIA_INVERSE_RECURSION";
        case RoleRegularityRule::non_regular_recursion:
            return "RIA_NON_REGULAR_RECURSION";
        case RoleRegularityRule::dependency_cycle:
            return "RIA_DEPENDENCY_CYCLE";
    }
    // Reached only by a value outside the three enumerators, such as a cast integer; without it
    // control would run off the end, which is undefined behaviour.
    return "";
}

std::string_view role_regularity_message(RoleRegularityRule rule) {
    switch (rule) {
        case RoleRegularityRule::inverse_recursion:
            return "a complex subproperty chain contains the inverse of its super role";
        case RoleRegularityRule::non_regular_recursion:
            return "the super role occurs outside a legal chain boundary pattern";
        case RoleRegularityRule::dependency_cycle:
            return "complex role inclusions create a strict dependency cycle";
    }
    return "";
}

bool profile_chain_boundary_is_legal(uint64_t occurrences, uint64_t first_occurrence, uint64_t chain_length) {
    if (occurrences == 0) return true;
    // In a chain of 3, positions 0 and 2 pass and 1 fails. Adding 1 on the left avoids a
    // subtraction that would wrap for length 0.
    if (occurrences == 1) return first_occurrence == 0 || first_occurrence + 1 == chain_length;
    // Two occurrences must fill the whole chain: R R passes, while R S R (2 of 3) and R R R (3)
    // fail.
    return occurrences == 2 && chain_length == 2;
}

EncodedStatus push_role_regularity_issue(std::vector<ProfileIssue>& issues, RoleRegularityRule rule,
                                         const ProfileComplexRoleInclusion& row, ProfileBudget& budget) {
    return push_profile_rooted_issue(issues, role_regularity_rule_id(rule), role_regularity_message(rule),
                                     "SubObjectPropertyOf", row.provenance, budget);
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
