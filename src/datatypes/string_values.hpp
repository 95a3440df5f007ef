// Counting and listing the values of string and anyURI ranges. Tagged strings
// are counted over disjoint cells of the alternatives, so a (text, tag) pair
// admitted by two alternatives is counted once.
#pragma once

#include "datatypes/cardinality.hpp"
#include "datatypes/xsd_regex/string_ranges.hpp"

namespace tarnwick::datatypes {

std::vector<xsd_regex::StringRangeComponent> string_range_components(const StringRange& range);

DatatypeResult<RangeCardinality> string_range_cardinality(const StringRange& range, const DatatypeLimits& limits,
                                                          DatatypeControl& control);
DatatypeResult<RangeCardinality> uri_range_cardinality(const UriRange& range, const DatatypeLimits& limits,
                                                       DatatypeControl& control);
DatatypeResult<uint64_t> saturated_string_range_count(const StringRange& range, uint64_t k,
                                                      const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<uint64_t> saturated_uri_range_count(const UriRange& range, uint64_t k, const DatatypeLimits& limits,
                                                   DatatypeControl& control);
DatatypeResult<std::vector<DataValue>> enumerate_string_range(const StringRange& range, const DatatypeLimits& limits,
                                                              DatatypeControl& control);
DatatypeResult<std::vector<DataValue>> enumerate_uri_range(const UriRange& range, const DatatypeLimits& limits,
                                                           DatatypeControl& control);

}  // namespace tarnwick::datatypes
