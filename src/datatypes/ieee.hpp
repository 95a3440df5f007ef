// Float and double value spaces as ranges over a rank space: every non-NaN
// bit pattern of a format gets an unsigned position in numeric order, with -0
// just below +0. Facets, intersections, counts and enumeration then become
// integer interval arithmetic, and NaN stays outside under its own flag.
#pragma once

#include <cstdint>
#include <vector>

#include "datatypes/numbers.hpp"
#include "datatypes/values.hpp"

namespace tarnwick::datatypes {

using IeeeRank = uint64_t;

struct IeeeRankInterval {
    IeeeRank low = 0;
    IeeeRank high = 0;  // inclusive
};

// Invariant: intervals sorted, nonempty, neither overlapping nor adjacent,
// within the format's ranks, holding -0 exactly when they hold +0.
struct IeeeRange {
    std::vector<IeeeRankInterval> intervals;
    IeeeFormat format = IeeeFormat::float64;
    bool nan_admitted = false;
};

enum class IeeeBoundFacet : uint8_t { min_inclusive = 0, min_exclusive = 1, max_inclusive = 2, max_exclusive = 3 };

bool ieee_bits_are_nan(IeeeFormat format, uint64_t bits);
IeeeRank ieee_least_rank(IeeeFormat format);
IeeeRank ieee_greatest_rank(IeeeFormat format);
IeeeRank ieee_rank_of_negative_zero(IeeeFormat format);
IeeeRank ieee_rank_of_positive_zero(IeeeFormat format);
// The canonical quiet NaN of the format.
uint64_t ieee_canonical_nan(IeeeFormat format);

// Rank of a non-NaN pattern of the format's width.
IeeeRank ieee_rank_of_bits(IeeeFormat format, uint64_t bits);
DatatypeResult<uint64_t> ieee_bits_of_rank(IeeeFormat format, IeeeRank rank);

DatatypeResult<IeeeRange> new_ieee_range(IeeeFormat format, IeeeRank low, IeeeRank high, bool nan_admitted);
DatatypeResult<IeeeRange> normalize_ieee_range(IeeeFormat format, std::vector<IeeeRankInterval> intervals,
                                               bool nan_admitted);
DatatypeResult<IeeeRange> ieee_range_from_bounds(IeeeFormat format, std::optional<uint64_t> lower,
                                                 bool lower_inclusive, std::optional<uint64_t> upper,
                                                 bool upper_inclusive);
DatatypeResult<IeeeRange> restrict_ieee_range(const IeeeRange& range, IeeeBoundFacet facet, uint64_t bits);
DatatypeResult<IeeeRange> intersect_ieee_ranges(const IeeeRange& a, const IeeeRange& b);
mpz_class ieee_range_cardinality(const IeeeRange& range);
// Every value of the format, NaN included.
IeeeRange full_ieee_range(IeeeFormat format);
// Whether the value (of any format) is in the range.
bool ieee_range_contains(const IeeeRange& range, const IeeeValue& value);

}  // namespace tarnwick::datatypes
