// The operations every role step of the profile shares: the inverse of an
// object-property expression, its canonical role key, lookups of roles among
// sorted role references, the mark-and-enqueue step of the non-simple
// closure, adjacency sorting and the cycle witness.
//
// The canonical role key is written straight from the expression rather than
// through the canonical node writer: the regularity check numbers roles by
// the byte order of these keys, and the expression alone (an IRI and a flag)
// is all it has, with no node of the document behind a derived inverse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/roles/object_roles.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// All ones: a canonical ID, parent or component not assigned yet.
inline constexpr uint64_t kUnassignedProfileIndex = UINT64_MAX;

// owl:topObjectProperty and owl:bottomObjectProperty are their own inverses.
bool is_self_inverse_object_property_iri(std::string_view iri);
// The inverse flag of the inverse of an expression.
bool inverse_profile_role_flag(const ProfileRoleExpression& role);
// A plain owl:topObjectProperty (not the inverse form, which is never stored
// but may be handed in).
bool is_top_object_property_iri(const ProfileRoleExpression& role);

// The canonical node bytes of the expression's Entity node, or of the
// ObjectInverseOf node around it; one work unit per byte written, buffer
// growth charged in owned bytes before it happens.
EncodedResult<ProfileBytes> encode_profile_role_key(const ProfileRoleExpression& role, ProfileBudget& budget);

// Owned copies: with the same flag, and of the inverse.
EncodedResult<ProfileRoleExpression> copy_profile_role_iri(const ProfileRoleExpression& role, ProfileBudget& budget);
EncodedResult<ProfileRoleExpression> copy_inverse_profile_role_expression(const ProfileRoleExpression& role,
                                                                          ProfileBudget& budget);

// Sorted role references: pointers to distinct expressions, ascending by
// IRI bytes, then flag.
using ProfileRoleReferences = std::vector<const ProfileRoleExpression*>;
// An empty reference list with room for n, charged first.
EncodedResult<ProfileRoleReferences> reserve_profile_role_references(uint64_t n, std::string_view failure,
                                                                     ProfileBudget& budget);
// A pair of role or component numbers: an indexed inclusion, a simple edge.
using ProfileWordPair = std::pair<uint64_t, uint64_t>;

// The expression order: IRI bytes (a proper prefix first), then the flag.
bool profile_role_less(const ProfileRoleExpression& a, const ProfileRoleExpression& b);
bool profile_role_equal(const ProfileRoleExpression& a, const ProfileRoleExpression& b);

// Binary search; charges nothing. "profile role index is incomplete".
EncodedResult<uint64_t> find_profile_role_index(std::span<const ProfileRoleExpression* const> references,
                                                const ProfileRoleExpression& role);
// The canonical role ID of the expression, or of its inverse.
EncodedResult<uint64_t> map_profile_canonical_roles(std::span<const ProfileRoleExpression* const> references,
                                                    std::span<const uint64_t> canonical_ids,
                                                    const ProfileRoleExpression& role, ProfileBudget& budget);
EncodedResult<uint64_t> map_profile_inverse_roles(std::span<const ProfileRoleExpression* const> references,
                                                  std::span<const uint64_t> canonical_ids,
                                                  const ProfileRoleExpression& role, ProfileBudget& budget);

// Marks role `index` and appends it to the queue once. The queue was given
// room for every role and never grows.
EncodedStatus check_non_simple_queue_slot(uint64_t index, std::vector<uint8_t>& marks, std::vector<uint64_t>& queue);

// s, ..., v, s: the search path from s to v by the parents, then the closing
// edge back to s.
EncodedResult<std::vector<uint64_t>> build_profile_cycle_witness(uint64_t start, uint64_t closing,
                                                                 std::span<const uint64_t> parents,
                                                                 ProfileBudget& budget);

// Sorts every list ascending and removes repeats, each charged before it is
// sorted; an error stops at that list.
EncodedStatus sort_dedup_profile_adjacency(std::vector<std::vector<uint64_t>>& lists, ProfileBudget& budget);

// A dependency edge between components. `origin` is the complex position of
// the inclusion that produced it, or none for a simple inclusion.
struct ProfileRoleDependencyEdge {
    std::optional<uint64_t> origin;
    uint64_t from_component = 0;
    uint64_t to_component = 0;
};
// The table order: from, to, then origin with complex sources first, by
// position, and the simple source last.
bool profile_dependency_edge_less(const ProfileRoleDependencyEdge& a, const ProfileRoleDependencyEdge& b);

// The origin of the first complex edge along the path, or none. `table` is
// sorted and holds at most one edge per pair.
std::optional<uint64_t> check_chain_pairs_in_table(std::span<const uint64_t> path,
                                                   std::span<const ProfileRoleDependencyEdge> table);

// Whether the byte strings named by every two neighbouring indices are
// strictly ascending (true for fewer than two indices).
bool is_index_order_sorted_by_text(std::span<const uint64_t> order, std::span<const ProfileBytes> texts);
bool contains_unassigned_index(std::span<const uint64_t> values);

// Appends an issue tied to one axiom root: the fixed message (its bytes
// charged), the constructor, the root's provenance.
EncodedStatus push_profile_rooted_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                        std::string_view message, std::string_view constructor,
                                        const ProvenanceDigest& provenance, ProfileBudget& budget);

// A complex inclusion named by canonical role IDs.
struct ProfileIndexedComplexInclusion {
    std::vector<uint64_t> chain_role_ids;
    uint64_t row_index = 0;
    uint64_t super_role_id = 0;
};
// The order of the complex index: super ID, chain IDs (a proper prefix
// first), the row's inverse form (false first), the row's provenance.
bool profile_indexed_complex_less(const ProfileIndexedComplexInclusion& a, const ProfileIndexedComplexInclusion& b,
                                  std::span<const ProfileComplexRoleInclusion> rows);

}  // namespace tarnwick::encoded::profile::role_hierarchy
