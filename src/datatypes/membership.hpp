// Membership of a value in a semantic range or a clause range, and emptiness
// of a range. Exact throughout; a language tag is tested in its lowercase
// form, the form in which values hold it (language tags are case-insensitive).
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

}  // namespace tarnwick::datatypes
