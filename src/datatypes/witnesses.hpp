// Witness search: one value a range admits that lies outside a set of
// excluded values, found by trying a fixed, family-specific order of simple
// candidates and never by enumerating the range. Every candidate passed over
// is a witness step, so the work is bounded by max_witness_steps however
// large the range or the excluded set.
#pragma once

#include <optional>
#include <set>

#include "datatypes/ranges.hpp"

namespace tarnwick::datatypes {

using ExcludedValues = std::set<DataValue, DataValueLess>;

// The nine seed offsets of numeric candidates, as (numerator, denominator).
inline constexpr std::pair<int64_t, int64_t> NUMERIC_WITNESS_SEEDS[9] = {{0, 1}, {1, 1},  {-1, 1}, {1, 2}, {-1, 2},
                                                                         {1, 3}, {-1, 3}, {1, 10}, {-1, 10}};

DatatypeResult<std::optional<DataValue>> find_range_witness(const SemanticRange& range, const ExcludedValues& excluded,
                                                            const std::vector<ExactIntervalSet>& numeric_exclusions,
                                                            const DatatypeLimits& limits, DatatypeControl& control);

DatatypeResult<std::optional<ExactRational>> find_numeric_witness(const ExactIntervalSet& intervals,
                                                                  const std::vector<ExactRational>& excluded_rationals,
                                                                  uint64_t max_steps, DatatypeControl& control);

// The family strategies, exposed for the solver and for tests.
std::optional<DataValue> boolean_witness(const BooleanRange& range, const ExcludedValues& excluded);
std::optional<DataValue> xml_literal_witness(const XmlLiteralRange& range, const ExcludedValues& excluded);
DatatypeResult<std::optional<DataValue>> ieee_witness(const IeeeRange& range, const ExcludedValues& excluded,
                                                      const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::optional<DataValue>> binary_witness(const BinaryRange& range, const ExcludedValues& excluded,
                                                        const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::optional<DataValue>> uri_witness(const UriRange& range, const ExcludedValues& excluded,
                                                     const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::optional<DataValue>> numeric_witness(const NumericRange& range, const ExcludedValues& excluded,
                                                         const std::vector<ExactIntervalSet>& numeric_exclusions,
                                                         const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::optional<DataValue>> date_time_witness(const DateTimeRange& range, const ExcludedValues& excluded,
                                                           const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::optional<DataValue>> string_witness(const StringRange& range, const ExcludedValues& excluded,
                                                        const DatatypeLimits& limits, DatatypeControl& control);

}  // namespace tarnwick::datatypes
