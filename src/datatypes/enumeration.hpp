// Listing every value of a finite range, in a fixed order per family. Each
// enumeration checks its count against max_enumeration_values and reports
// the expected memory before it reserves anything.
#pragma once

#include "datatypes/cardinality.hpp"

namespace tarnwick::datatypes {

DatatypeResult<uint64_t> enumeration_count_within_limit(const RangeCardinality& count, uint64_t limit);
DatatypeResult<uint64_t> check_finite_enumeration_size(const RangeCardinality& count, uint64_t limit);
DatatypeResult<std::vector<ExactRational>> enumerate_interval_set(const ExactIntervalSet& set, uint64_t limit,
                                                                  DatatypeControl& control);
DatatypeResult<std::vector<DataValue>> enumerate_semantic_range(const SemanticRange& range,
                                                                const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<std::vector<DataValue>> enumerate_finite_semantic_range(const ClauseRange& range,
                                                                       const DatatypeLimits& limits,
                                                                       DatatypeControl& control);
// Reserves room for n values, or the max_enumeration_values error.
DatatypeStatus reserve_values(std::vector<DataValue>& values, uint64_t n, uint64_t limit);

}  // namespace tarnwick::datatypes
