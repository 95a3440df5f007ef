// Placeholders until the non-numeric families land: each refuses with an
// invariant error, so a literal of these datatypes never gets a wrong key.
#include "encoded/named_classes/literal_families.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

EncodedResult<DataIdentityKey> family_not_built() {
    return common::fail(lib::encoded_invariant_error("literal identity family is not available"));
}

}  // namespace

EncodedResult<DataIdentityKey> canonicalize_boolean_literal(std::string_view, NamedClassBudget&) {
    return family_not_built();
}
EncodedResult<DataIdentityKey> canonicalize_string_literal(std::string_view, StringLiteralKind,
                                                          std::optional<std::string_view>, NamedClassBudget&) {
    return family_not_built();
}
EncodedResult<DataIdentityKey> canonicalize_binary_literal(std::string_view, BinaryKind, NamedClassBudget&) {
    return family_not_built();
}
EncodedResult<DataIdentityKey> canonicalize_any_uri(std::string_view, NamedClassBudget&) { return family_not_built(); }
EncodedResult<DataIdentityKey> canonicalize_date_time_literal(std::string_view, bool, NamedClassBudget&) {
    return family_not_built();
}
EncodedResult<DataIdentityKey> canonicalize_xml_literal(std::string_view, NamedClassBudget&) {
    return family_not_built();
}

}  // namespace tarnwick::encoded::named_classes
