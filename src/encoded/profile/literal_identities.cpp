// Reading back the canonicaliser's outcome.
#include "encoded/profile/literal_identities.hpp"

namespace tarnwick::encoded::profile {

// A failed value carries its own kind, while an unidentified one is reported as an unsupported
// datatype. Any other alternative yields no failure, so a new failing alternative must be handled
// here or its rows will count as good.
OptionalDatatypeFailure profile_literal_row_failure(const ProfileLiteralValue& value) {
    if (const auto* failed = std::get_if<ProfileLiteralFailed>(&value)) return failed->kind;
    if (std::holds_alternative<ProfileLiteralUnidentified>(value)) return DatatypeFailureKind::unsupported_datatype;
    return std::nullopt;
}

// Compares exactly and by case, on the local name alone: a full IRI does not match, so the caller
// has to split off and check the namespace first.
bool is_xsd_string_family_local_name(std::string_view local_name) {
    return local_name == "string" || local_name == "normalizedString" || local_name == "token" ||
           local_name == "language" || local_name == "Name" || local_name == "NCName" || local_name == "NMTOKEN";
}

EncodedResult<ProfileLiteralValue> decode_profile_literal_identity(std::string_view, std::string_view,
                                                                   std::optional<std::string_view>,
                                                                   named_classes::NamedClassBudget&) {
    return common::fail(lib::encoded_invariant_error("profile literal identities are not built yet"));
}

}  // namespace tarnwick::encoded::profile
