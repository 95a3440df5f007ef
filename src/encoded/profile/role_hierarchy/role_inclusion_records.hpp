// The recorders that turn object-property axioms into the role rows of a
// profile program: simple inclusions, complex inclusions and non-simple
// seeds. Every recorder appends a row together with its inverse twin, so the
// three lists are closed under inverse as they are built and the checks that
// read them never reason about inverses themselves.
//
// Each row owns copies of its IRIs, each copy charged; a list refuses a row
// once it holds its limit, and grows by charged doubling.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// (sub, super), then (inverse sub, inverse super).
EncodedStatus record_profile_role_inclusions(const ProfileRoleExpression& sub, const ProfileRoleExpression& super,
                                             std::vector<ProfileRoleInclusion>& list, ProfileBudget& budget);

// The expression, then its inverse.
EncodedStatus record_profile_non_simple_seed(const ProfileRoleExpression& role,
                                             std::vector<ProfileRoleExpression>& list, ProfileBudget& budget);

// chain ⊑ super as written, then, unless it is its own inverse, the twin
// inv(Pn) ... inv(P1) ⊑ inv(super) with a second copy of the statement key
// and the same provenance. The chain and the super are taken over.
EncodedStatus record_profile_complex_inclusion(std::vector<ProfileRoleExpression> chain, ProfileRoleExpression super,
                                               std::span<const uint8_t> statement_key,
                                               const ProvenanceDigest& provenance,
                                               std::vector<ProfileComplexRoleInclusion>& list, ProfileBudget& budget);

// Appends one simple-role requirement (the role taken over) under the
// requirement limit.
EncodedStatus push_simple_role_requirement(std::vector<ProfileSimpleRoleRequirement>& list,
                                           ProfileRoleExpression role, std::string_view constructor,
                                           const ProvenanceDigest& provenance, ProfileBudget& budget);

}  // namespace tarnwick::encoded::profile::role_hierarchy
