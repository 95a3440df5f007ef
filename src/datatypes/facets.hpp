// Which facets each implemented datatype accepts, what each facet literal
// must carry, and the values read from length, pattern and dateTime bound
// facets. The order of the legality and literal checks differs by datatype
// row and decides which of two errors a wrong facet reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datatypes/iris.hpp"
#include "datatypes/model.hpp"
#include "datatypes/ranges.hpp"

namespace tarnwick::datatypes {

// "facet is not legal for the restricted OWL datatype: {datatype} / {facet}"
DatatypeError illegal_facet_error(std::string_view datatype_iri, std::string_view facet_iri);
// "facet literal has the wrong datatype or value domain: {datatype} / {facet}"
DatatypeError facet_value_domain_error(std::string_view datatype_iri, std::string_view facet_iri);

DatatypeResult<uint64_t> read_length_facet_value(std::string_view datatype_iri, const DataRangeFacet& facet);
// The pattern text of an xsd:pattern facet (a string without language).
DatatypeResult<std::string> read_pattern_facet_value(std::string_view datatype_iri, const DataRangeFacet& facet);

// The range of one dateTime bound facet; bound kind 0 to 3 is minInclusive,
// minExclusive, maxInclusive, maxExclusive.
DatatypeResult<DateTimeRange> date_time_bound_range(bool timezone_required, uint8_t bound_kind,
                                                    const ExactRational& instant, std::optional<int16_t> offset);

// The 14-hour window of the local/timezoned comparison, in seconds.
inline constexpr int64_t kLocalTimeWindowSeconds = 50'400;

}  // namespace tarnwick::datatypes
