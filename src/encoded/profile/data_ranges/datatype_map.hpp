// The implemented OWL 2 datatype map as the profile sees it: 34 IRIs in a
// fixed search order whose per-entry charge is part of the observable cost,
// the two facet families, the RFC 4647 basic language range test, the
// diagnostics of the datatype failure kinds, and the check that every
// datatype a custom definition names is built in or defined.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::data_ranges {

inline constexpr size_t kOwl2DatatypeMapSize = 34;
// In search order: owl:real first, rdfs:Literal last.
extern const std::array<std::string_view, kOwl2DatatypeMapSize> kOwl2DatatypeMap;

// One work unit before each entry compared: a hit at position k costs k + 1
// units, a miss 34.
EncodedResult<bool> is_owl2_datatype_map_iri(std::string_view iri, ProfileBudget& budget);

// Membership in the numeric family (the first 16 map entries) and in the
// string family (rdf:PlainLiteral and the xsd string types). Free.
bool is_numeric_facet_datatype(std::string_view iri);
bool is_string_facet_datatype(std::string_view iri);

// "*", or subtags of 1 to 8 ASCII characters joined by "-", the first
// letters only and the others letters or digits.
bool is_basic_language_range(std::string_view text);

struct ProfileDatatypeDiagnostic {
    std::string_view rule_id;
    std::string_view message;
};
// The rule id and message of a failure kind; none for a byte that stands
// for no issue.
std::optional<ProfileDatatypeDiagnostic> profile_datatype_failure_diagnostic(uint8_t failure_kind);
inline std::optional<ProfileDatatypeDiagnostic> profile_datatype_failure_diagnostic(DatatypeFailureKind kind) {
    return profile_datatype_failure_diagnostic(static_cast<uint8_t>(kind));
}

// Appends a view of each row's datatype IRI, in order, into room the caller
// reserved; nothing is charged.
void collect_datatype_key_slices(std::span<const ProfileDatatypeDefinition* const> rows,
                                 std::vector<std::string_view>& out);
inline void collect_datatype_iri_slices(std::vector<std::string_view>& out,
                                        std::span<const ProfileDatatypeDefinition* const> rows) {
    collect_datatype_key_slices(rows, out);
}

// True when some definition names a datatype that is neither in the map nor
// among the sorted defined keys. Before each reference the hook passes the
// phase "profile-datatype-definition-reference" and one binary search is
// charged; the check stops at the first unresolved reference.
template <class Hook>
ProfileResult<bool> check_profile_datatype_references_with(std::span<const ProfileDatatypeDefinition> rows,
                                                           std::span<const std::string_view> defined_keys,
                                                           ProfileBudget& budget, Hook& hook);

ProfileResult<bool> check_profile_datatype_references_checkpointed(std::span<const ProfileDatatypeDefinition> rows,
                                                                   std::span<const std::string_view> defined_keys,
                                                                   ProfileBudget& budget,
                                                                   lib::CompileCheckpointContext& context);
ProfileResult<bool> check_profile_datatype_references(std::span<const ProfileDatatypeDefinition> rows,
                                                      std::span<const std::string_view> defined_keys,
                                                      ProfileBudget& budget, lib::CancellationState* handle);

}  // namespace tarnwick::encoded::profile::data_ranges
