// Profile literal identities: a literal the profile meets is canonicalised
// by the same canonicaliser the named-class compiler uses, and its outcome
// is read back as what the profile needs: a datatype failure, or the kind of
// value the literal denotes (what a facet check compares with the facet's
// requirement). Lexical failures are results, never errors: the walk turns
// them into issues and goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "encoded/named_classes/limits.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::data_ranges {

struct ProfileLiteralNumeric {
    bool non_negative_integer = false;
};
struct ProfileLiteralFloat {};
struct ProfileLiteralDouble {};
struct ProfileLiteralDateTime {};
struct ProfileLiteralString {
    std::string text;
    bool has_language = false;
};
struct ProfileLiteralOther {};
struct ProfileLiteralFailed {
    DatatypeFailureKind kind = DatatypeFailureKind::invalid_lexical_form;
};
struct ProfileLiteralUnidentified {};

using ProfileLiteralValue = std::variant<ProfileLiteralNumeric, ProfileLiteralFloat, ProfileLiteralDouble,
                                         ProfileLiteralDateTime, ProfileLiteralString, ProfileLiteralOther,
                                         ProfileLiteralFailed, ProfileLiteralUnidentified>;

// The failure a literal row stores for a value: none for a denoted value,
// the kind of a failed one, "outside the implemented map" for an
// unidentified one.
OptionalDatatypeFailure profile_literal_row_failure(const ProfileLiteralValue& value);

// Canonicalises one literal under the literal budget (a named-class budget
// the caller later transfers to its profile budget). Resource limits and
// broken invariants are errors; a literal outside its datatype's lexical or
// value space is a `ProfileLiteralFailed` result.
EncodedResult<ProfileLiteralValue> decode_profile_literal_identity(std::string_view lexical_form,
                                                                   std::string_view datatype_iri,
                                                                   std::optional<std::string_view> language,
                                                                   named_classes::NamedClassBudget& budget);

// True for the local names string, normalizedString, token, language, Name,
// NCName and NMTOKEN.
bool is_xsd_string_family_local_name(std::string_view local_name);

}  // namespace tarnwick::encoded::profile::data_ranges
