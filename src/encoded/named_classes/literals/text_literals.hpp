// The Boolean, string-family and binary literal identities. All eight string
// datatypes share one identity form, so equal text (after the datatype's
// whitespace treatment) is one data value across them; only rdf:PlainLiteral
// carries its language. Binary literals are identified by their decoded
// octets and their kind, so hexBinary and base64Binary never meet. The
// family entries are declared in literal_families.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes::literals {

// The exact length of ["plain-string-v1", text, language or null].
EncodedResult<uint64_t> plain_string_identity_length(std::string_view text, std::optional<std::string_view> language);

}  // namespace tarnwick::encoded::named_classes::literals
