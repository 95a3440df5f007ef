// The small text builders that give symbols of the named-class program their
// displays and literal identities their JSON: data-range seeds, the quoted
// representation of a lexical form, data-value displays and the two- and
// three-string JSON arrays. Each is measured before it is written so that
// exactly the bytes kept are charged; the displays enter the program digest,
// so the printable test reads the pinned Unicode tables (unicode_tables.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "json/canonical.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes::literals {

// The seed of a selected complex data range: a copy of its canonical key and
// its display. Tags other than the five data-range constructors
// (DataIntersectionOf to DatatypeRestriction) are an invariant error, after
// the key was hashed and its work charged.
EncodedResult<ExpressionSeed> data_range_seed(std::span<const uint8_t> key, uint16_t node_tag,
                                             NamedClassBudget& budget);

// Whether a character is written as itself in a literal representation: not
// Grapheme_Extend and not of category Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs, the
// space excepted.
bool is_printable_in_literal_repr(char32_t cp);

// The quoted, escaped representation of a lexical form (UTF-8).
EncodedResult<std::string> store_literal_repr(std::string_view lexical_form, NamedClassBudget& budget);

// "data-value:" followed by the SHA-256 hex of the data identity key.
EncodedResult<std::string> data_value_display(std::span<const uint8_t> key, NamedClassBudget& budget);

// [first,second] and [first,second,third-or-null] in canonical JSON, no
// whitespace. They charge nothing: their callers charge the exact length
// beforehand. Text that is not UTF-8 (or storage that cannot be had) is the
// writer's failure, which the caller words.
json::JsonResult<std::string> write_string_pair_json(std::string_view first, std::string_view second);
json::JsonResult<std::string> write_string_triple_json(std::string_view first, std::string_view second,
                                                       std::optional<std::string_view> third);

}  // namespace tarnwick::encoded::named_classes::literals
