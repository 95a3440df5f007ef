// Patterns made from length bounds, and string ranges split into disjoint
// language-tagged cells so that counting (string, tag) pairs never counts a
// pair twice.
#pragma once

#include <vector>

#include "datatypes/language.hpp"
#include "datatypes/xsd_regex/languages.hpp"

namespace tarnwick::datatypes::xsd_regex {

// Lexical forms of a pattern admitted with any tag its condition admits.
struct StringRangeComponent {
    XsdPattern pattern{RegexNode()};
    LanguageRangeDnf condition;
};

DatatypeResult<XsdPattern> build_length_pattern(uint64_t min, bool max_present, uint64_t max,
                                                const XsdRegexLimits& limits, lib::OperationControl& control);

DatatypeResult<std::vector<StringRangeComponent>> partition_string_range_components(
    const std::vector<StringRangeComponent>& components, const DatatypeLimits& limits, lib::OperationControl& control);

DatatypeResult<PatternCount> count_pattern_string_range(const XsdPattern& plain,
                                                        const std::vector<StringRangeComponent>& components,
                                                        const DatatypeLimits& limits, lib::OperationControl& control);

}  // namespace tarnwick::datatypes::xsd_regex
