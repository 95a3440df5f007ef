// The per-datatype lexical pieces of literal canonicalisation: the
// xsd:anyURI identity end to end (declared with the other families in
// literal_families.hpp), the whitespace collapse used before binary and
// date/time literals are read, the base64 digit table and the lexical tests
// of the string datatypes with built-in patterns (the integer bounds live
// with the numeric families). The profile check accepted every literal
// before compilation, so a lexical violation found here is an invariant
// error, not a user-facing issue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_families.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes::literals {

// Whether every character of a UTF-8 text is an XML character (the Char
// production of XML 1.0); false on malformed UTF-8.
bool all_xml_characters(std::string_view text);

// The lexical form with TAB, LF, CR and space collapsed: leading and
// trailing runs removed, each inner run one space.
EncodedResult<std::string> normalize_binary_literal(std::string_view lexical_form, NamedClassBudget& budget);

struct Base64Digit {
    bool is_digit = false;
    uint8_t value = 0;
};
// The RFC 4648 standard alphabet; "=" is no digit.
Base64Digit decode_base64_digit(char c);

// The lexical test of the string kinds after their whitespace treatment:
// kinds 0 to 3 always pass; language tags, Name, NCName and NMTOKEN as in
// XML Schema and XML 1.0 (fifth edition); the empty text fails kinds 4 to 7.
bool is_in_string_subtype_lexical_space(std::string_view text, StringLiteralKind kind);

}  // namespace tarnwick::encoded::named_classes::literals
