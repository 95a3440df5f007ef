// The non-numeric value families of the literal dispatch: Boolean, the
// string family, binary, anyURI, date/time and rdf:XMLLiteral. Each takes
// the lexical form exactly as stored and the budget of the compile, and
// gives the data identity key of its identity JSON (literal_identity.hpp).
// The numeric families live in numeric_literals.hpp and float_literals.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatypes/values.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"

namespace tarnwick::encoded::named_classes::literals {

// The whitespace treatment and the lexical check of a string datatype.
enum class StringLiteralKind : uint8_t {
    plain_literal = 0,      // rdf:PlainLiteral: none; the only kind with a language
    string = 1,             // none
    normalized_string = 2,  // replace
    token = 3,              // collapse
    language = 4,           // collapse, language subtags
    name = 5,               // collapse, XML Name
    ncname = 6,             // collapse, XML NCName
    nmtoken = 7,            // collapse, XML Nmtoken
};

// hexBinary or base64Binary; part of the identity.
using datatypes::BinaryKind;

EncodedResult<DataIdentityKey> canonicalize_boolean_literal(std::string_view lexical_form, NamedClassBudget& budget);
// The language is passed on for kind 0 only; the other kinds ignore it.
EncodedResult<DataIdentityKey> canonicalize_string_literal(std::string_view lexical_form, StringLiteralKind kind,
                                                          std::optional<std::string_view> language,
                                                          NamedClassBudget& budget);
EncodedResult<DataIdentityKey> canonicalize_binary_literal(std::string_view lexical_form, BinaryKind kind,
                                                          NamedClassBudget& budget);
EncodedResult<DataIdentityKey> canonicalize_any_uri(std::string_view lexical_form, NamedClassBudget& budget);
// xsd:dateTime (time zone optional) and xsd:dateTimeStamp (required).
EncodedResult<DataIdentityKey> canonicalize_date_time_literal(std::string_view lexical_form, bool timezone_required,
                                                             NamedClassBudget& budget);
EncodedResult<DataIdentityKey> canonicalize_xml_literal(std::string_view lexical_form, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::literals
