// Membership of a value in a semantic range or a clause range, and emptiness
// of a range. Exact throughout, with one deliberate exception: language tags
// are case-insensitive (BCP 47), so a range tests a tag in its lowercase form
// while the value keeps its own spelling as part of its identity.
#pragma once

#include "datatypes/ranges.hpp"

namespace tarnwick::datatypes {

DatatypeResult<bool> value_satisfies_range_facets(const SemanticRange& range, const DataValue& value,
                                                  const XsdRegexLimits& limits, DatatypeControl& control);
DatatypeResult<bool> semantic_range_contains_value(const ClauseRange& range, const DataValue& value,
                                                   const XsdRegexLimits& limits, DatatypeControl& control);
DatatypeResult<bool> semantic_range_is_empty(const SemanticRange& range, const XsdRegexLimits& limits,
                                             DatatypeControl& control);
// Whether the tag satisfies the formula (some conjunction holds).
bool language_dnf_admits_tag(const LanguageRangeDnf& dnf, std::string_view tag);
// The tag as a range compares it: ASCII lowercase.
std::string lowercase_language_tag(std::string_view tag);

}  // namespace tarnwick::datatypes
