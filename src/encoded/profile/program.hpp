// The profile program: the per-slice or merged result of the OWL 2 DL
// profile check. It holds the issues found and every fact that a check over
// the whole ontology needs (entity uses and declarations, anonymous
// individuals and the assertions between them, datatype definitions,
// failures and literals, role inclusions and simple-role requirements).
//
// A program is handed on only in canonical form: every list strictly
// ascending under its order (hence without duplicates), the counts equal to
// their key lists and the conformance flag equal to what the issues say.
// Producers check it before they return a program and consumers before they
// read one; a failure is a broken invariant, never a profile issue.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encoded/profile/issues.hpp"

namespace tarnwick::encoded::profile {

// A canonical key or another owned byte string; compares as unsigned bytes,
// a proper prefix first.
using ProfileBytes = std::vector<uint8_t>;

// Numbered in the byte order of the kind words.
enum class ProfileEntityKind : uint8_t {
    annotation_property = 0,
    class_ = 1,
    data_property = 2,
    datatype = 3,
    named_individual = 4,
    object_property = 5,
};
std::string_view profile_entity_kind_word(ProfileEntityKind kind);

// The outcome of a datatype check. Rows store an absent failure where no
// check failed; in the one-byte form that is 255.
enum class DatatypeFailureKind : uint8_t {
    invalid_lexical_form = 0,
    xml_literal_not_well_formed = 1,
    xml_literal_dtd_markup = 2,
    unsupported_without_definition = 3,
    unsupported_datatype = 4,
    illegal_facet = 5,
    invalid_facet_value = 6,
    invalid_language_range = 7,
    invalid_pattern = 8,
};
inline constexpr uint8_t kNoDatatypeFailure = 255;
using OptionalDatatypeFailure = std::optional<DatatypeFailureKind>;

// An object-property expression: a named property or its inverse.
struct ProfileRoleExpression {
    std::string iri;
    bool inverse = false;
    auto operator<=>(const ProfileRoleExpression&) const = default;
    bool operator==(const ProfileRoleExpression&) const = default;
};

struct ProfileEntityRow {
    std::string iri;
    ProfileEntityKind kind = ProfileEntityKind::class_;
    auto operator<=>(const ProfileEntityRow&) const = default;
    bool operator==(const ProfileEntityRow&) const = default;
};
using ProfileEntityUse = ProfileEntityRow;

struct ProfileAnonymousAssertion {
    ProfileBytes assertion_key;
    std::optional<ProfileBytes> source;  // absent: a named individual
    std::optional<ProfileBytes> target;
    ProvenanceDigest provenance{};
    bool operator==(const ProfileAnonymousAssertion&) const = default;
};

struct ProfileDatatypeDefinition {
    ProfileBytes statement_key;
    std::string datatype_iri;
    std::vector<std::string> references;  // strictly ascending
    OptionalDatatypeFailure failure;
    bool operator==(const ProfileDatatypeDefinition&) const = default;
};

struct ProfileDatatypeFailure {
    ProfileBytes key;
    DatatypeFailureKind failure_kind = DatatypeFailureKind::invalid_lexical_form;
    bool operator==(const ProfileDatatypeFailure&) const = default;
};

struct ProfileLiteral {
    ProfileBytes literal_key;
    std::string datatype_iri;
    OptionalDatatypeFailure failure;
    bool operator==(const ProfileLiteral&) const = default;
};

struct ProfileRoleInclusion {
    ProfileRoleExpression sub_role;
    ProfileRoleExpression super_role;
    bool operator==(const ProfileRoleInclusion&) const = default;
};

struct ProfileComplexRoleInclusion {
    ProfileRoleExpression super_role;
    std::vector<ProfileRoleExpression> chain;  // at least two
    ProfileBytes statement_key;
    ProvenanceDigest provenance{};
    bool inverse_form = false;  // true for the derived inverse of a written inclusion
    bool operator==(const ProfileComplexRoleInclusion&) const = default;
};

struct ProfileSimpleRoleRequirement {
    ProfileRoleExpression role;
    std::string_view constructor;  // static text
    ProvenanceDigest provenance{};
    bool operator==(const ProfileSimpleRoleRequirement&) const = default;
};

struct ProfileProgram {
    std::vector<ProfileIssue> issues;
    std::vector<ProfileBytes> axiom_keys;
    std::vector<ProfileBytes> extension_keys;
    std::vector<ProfileBytes> anonymous_vertices;
    std::vector<ProfileAnonymousAssertion> anonymous_assertions;
    std::vector<ProfileEntityRow> entity_uses;
    std::vector<ProfileEntityRow> entity_declarations;
    std::vector<ProfileDatatypeDefinition> datatype_definitions;
    std::vector<ProfileDatatypeFailure> datatype_failures;
    std::vector<ProfileLiteral> literals;
    std::vector<ProfileRoleInclusion> role_inclusions;
    std::vector<ProfileComplexRoleInclusion> complex_role_inclusions;
    std::vector<ProfileRoleExpression> non_simple_role_seeds;
    std::vector<ProfileSimpleRoleRequirement> simple_role_requirements;
    uint64_t axioms_checked = 0;
    uint64_t extensions_checked = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = ProfileLimits{}.manifest_byte_limit;
    bool conforms = true;
    bool operator==(const ProfileProgram&) const = default;
};

// The canonical orders of the rows (the sort order, which differs from the
// field order for anonymous assertions and complex role inclusions).
std::strong_ordering compare_profile_bytes(const ProfileBytes& a, const ProfileBytes& b);
std::strong_ordering compare_profile_role_expressions(const ProfileRoleExpression& a, const ProfileRoleExpression& b);
std::strong_ordering compare_profile_entity_rows(const ProfileEntityRow& a, const ProfileEntityRow& b);
std::strong_ordering compare_profile_anonymous_assertions(const ProfileAnonymousAssertion& a,
                                                          const ProfileAnonymousAssertion& b);
std::strong_ordering compare_profile_datatype_definitions(const ProfileDatatypeDefinition& a,
                                                          const ProfileDatatypeDefinition& b);
std::strong_ordering compare_profile_datatype_failures(const ProfileDatatypeFailure& a,
                                                       const ProfileDatatypeFailure& b);
std::strong_ordering compare_profile_literals(const ProfileLiteral& a, const ProfileLiteral& b);
std::strong_ordering compare_profile_role_inclusions(const ProfileRoleInclusion& a, const ProfileRoleInclusion& b);
std::strong_ordering compare_profile_complex_role_inclusions(const ProfileComplexRoleInclusion& a,
                                                             const ProfileComplexRoleInclusion& b);
std::strong_ordering compare_profile_simple_role_requirements(const ProfileSimpleRoleRequirement& a,
                                                              const ProfileSimpleRoleRequirement& b);

// True when each row is strictly below the next under `compare`.
template <class Row, class Compare>
bool is_strictly_ascending(const std::vector<Row>& rows, Compare compare) {
    for (size_t i = 1; i < rows.size(); ++i)
        if (compare(rows[i - 1], rows[i]) != std::strong_ordering::less) return false;
    return true;
}

// Whether a program's lists still need their order checked, or were just
// sorted and freed of repeats by `sort_profile_rows` (which leaves each
// strictly ascending under the order the check would test) and not changed
// since, so that scanning them again could find nothing.
enum class ProfileListOrder : uint8_t { unverified, sorted_here };

// Success, or the first broken rule as a NATIVE_ENCODED_INVARIANT error.
// Charges no work.
EncodedStatus check_profile_program_canonical(const ProfileProgram& program,
                                              ProfileListOrder order = ProfileListOrder::unverified);

// The same check in three parts, in its order, each depending on the program
// alone: the check fails as its first failing part does, so the parts may be
// checked beside each other.
enum class ProfileCanonicalPart : uint8_t { issues_and_counts, keys_and_anonymous_rows, other_rows };
inline constexpr std::array<ProfileCanonicalPart, 3> kProfileCanonicalParts{
    ProfileCanonicalPart::issues_and_counts, ProfileCanonicalPart::keys_and_anonymous_rows,
    ProfileCanonicalPart::other_rows};
EncodedStatus check_profile_program_canonical_part(const ProfileProgram& program, ProfileListOrder order,
                                                   ProfileCanonicalPart part);

}  // namespace tarnwick::encoded::profile
