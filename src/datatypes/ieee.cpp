// Rank arithmetic of the IEEE value spaces. Zero bounds are mapped so that
// both zeros are always in or both out: the value spaces treat -0 and +0 as
// equal for order facets, though they are distinct identities.
#include "datatypes/ieee.hpp"

#include <algorithm>

namespace tarnwick::datatypes {

namespace {

unsigned width_of(IeeeFormat format) { return format == IeeeFormat::float32 ? 32 : 64; }

uint64_t width_mask(IeeeFormat format) {
    return format == IeeeFormat::float32 ? 0xFFFFFFFFull : ~0ull;
}

uint64_t sign_bit(IeeeFormat format) { return 1ull << (width_of(format) - 1); }

// Clearing the sign bit first makes -0 and +0 both match.
bool is_zero_bits(IeeeFormat format, uint64_t bits) { return (bits & ~sign_bit(format) & width_mask(format)) == 0; }

}  // namespace

// A NaN has all exponent bits set and a nonzero fraction. With a zero fraction the pattern is an
// infinity, so both infinities belong to the ranked values.
bool ieee_bits_are_nan(IeeeFormat format, uint64_t bits) {
    if (format == IeeeFormat::float32) {
        uint64_t exponent = (bits >> 23) & 0xFF;
        uint64_t fraction = bits & 0x7FFFFF;
        return exponent == 0xFF && fraction != 0;
    }
    uint64_t exponent = (bits >> 52) & 0x7FF;
    uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    return exponent == 0x7FF && fraction != 0;
}

// Negative patterns are inverted because a larger magnitude means a smaller number; the others get
// the top bit set, which puts them above all negatives. For float32, -1.0 (0xBF800000) gets
// 0x407FFFFF, -0 gets 0x7FFFFFFF, +0 gets 0x80000000 and 1.0 (0x3F800000) gets 0xBF800000. Callers
// must sort out NaN first, since its rank would fall outside the least and greatest ranks.
IeeeRank ieee_rank_of_bits(IeeeFormat format, uint64_t bits) {
    uint64_t mask = width_mask(format);
    bits &= mask;
    if ((bits & sign_bit(format)) != 0) return ~bits & mask;
    return bits | sign_bit(format);
}

// The rank of negative infinity, for float32 the inverse of 0xFF800000.
IeeeRank ieee_least_rank(IeeeFormat format) {
    return format == IeeeFormat::float32 ? 0x007FFFFFull : 0x000FFFFFFFFFFFFFull;
}
// The rank of positive infinity, for float32 0x7F800000 with the top bit set.
IeeeRank ieee_greatest_rank(IeeeFormat format) {
    return format == IeeeFormat::float32 ? 0xFF800000ull : 0xFFF0000000000000ull;
}
IeeeRank ieee_rank_of_negative_zero(IeeeFormat format) { return sign_bit(format) - 1; }
IeeeRank ieee_rank_of_positive_zero(IeeeFormat format) { return sign_bit(format); }
uint64_t ieee_canonical_nan(IeeeFormat format) {
    return format == IeeeFormat::float32 ? 0x7FC00000ull : 0x7FF8000000000000ull;
}

// Undoes ieee_rank_of_bits. The top bit has the opposite meaning in a rank: set means a positive
// number, so it is cleared, and clear means a negative one, so the rank is inverted. The range
// check keeps NaN patterns from coming out.
DatatypeResult<uint64_t> ieee_bits_of_rank(IeeeFormat format, IeeeRank rank) {
    if (rank < ieee_least_rank(format) || rank > ieee_greatest_rank(format))
        return common::fail(datatype_invalid_error("rank is outside the non-NaN IEEE value space"));
    if ((rank & sign_bit(format)) != 0) return rank & ~sign_bit(format);
    return ~rank & width_mask(format);
}

DatatypeResult<IeeeRange> new_ieee_range(IeeeFormat format, IeeeRank low, IeeeRank high, bool nan_admitted) {
    IeeeRange range;
    range.format = format;
    range.nan_admitted = nan_admitted;
    // Crossed bounds mean an empty range, not an error, and must be tested before the endpoints.
    // "Greater than positive infinity" in float32 gives low 0xFF800001 and high 0xFF800000, and
    // the endpoint check would reject that low.
    if (high < low) return range;
    if (low < ieee_least_rank(format) || high > ieee_greatest_rank(format))
        return common::fail(datatype_invalid_error("IEEE interval endpoint is outside the selected format"));
    // The two zeros hold neighbouring ranks, so an interval splits them only when it ends at -0 or
    // starts at +0. Such an interval is refused.
    bool has_negative_zero = low <= ieee_rank_of_negative_zero(format) && ieee_rank_of_negative_zero(format) <= high;
    bool has_positive_zero = low <= ieee_rank_of_positive_zero(format) && ieee_rank_of_positive_zero(format) <= high;
    if (has_negative_zero != has_positive_zero)
        return common::fail(datatype_invalid_error("facet ranges must contain either both signed zeros or neither"));
    range.intervals.push_back(IeeeRankInterval{low, high});
    return range;
}

// Brings any list of intervals to the IeeeRange invariant by dropping empty ones, sorting by low
// and merging in one pass. Endpoints and zeros are checked on the merged result.
DatatypeResult<IeeeRange> normalize_ieee_range(IeeeFormat format, std::vector<IeeeRankInterval> intervals,
                                               bool nan_admitted) {
    std::erase_if(intervals, [](const IeeeRankInterval& i) { return i.high < i.low; });
    std::sort(intervals.begin(), intervals.end(),
              [](const IeeeRankInterval& a, const IeeeRankInterval& b) { return a.low < b.low; });
    IeeeRange range;
    range.format = format;
    range.nan_admitted = nan_admitted;
    for (const auto& next : intervals) {
        if (!range.intervals.empty()) {
            auto& last = range.intervals.back();
            // Reaching one past the end merges adjacent intervals as well as overlapping ones: an
            // end at 20 takes in a start at 21. The all-ones rank is kept as it is, since adding
            // one would wrap to 0.
            uint64_t reach = last.high == ~0ull ? ~0ull : last.high + 1;
            if (next.low <= reach) {
                // The next interval may end inside the last one, so the larger end is kept.
                last.high = std::max(last.high, next.high);
                continue;
            }
        }
        range.intervals.push_back(next);
    }
    bool has_negative_zero = false, has_positive_zero = false;
    for (const auto& interval : range.intervals) {
        if (interval.low < ieee_least_rank(format) || interval.high > ieee_greatest_rank(format))
            return common::fail(datatype_invalid_error("IEEE interval endpoint is outside the selected format"));
        has_negative_zero = has_negative_zero || (interval.low <= ieee_rank_of_negative_zero(format) &&
                                                  ieee_rank_of_negative_zero(format) <= interval.high);
        has_positive_zero = has_positive_zero || (interval.low <= ieee_rank_of_positive_zero(format) &&
                                                  ieee_rank_of_positive_zero(format) <= interval.high);
    }
    if (has_negative_zero != has_positive_zero)
        return common::fail(datatype_invalid_error("facet ranges must contain either both signed zeros or neither"));
    return range;
}

// Turns value bounds into inclusive rank bounds, a missing bound becoming the infinity on that
// side. The result never admits NaN, even with no bounds given.
DatatypeResult<IeeeRange> ieee_range_from_bounds(IeeeFormat format, std::optional<uint64_t> lower,
                                                 bool lower_inclusive, std::optional<uint64_t> upper,
                                                 bool upper_inclusive) {
    for (const auto& bound : {lower, upper})
        if (bound && format == IeeeFormat::float32 && (*bound >> 32) != 0)
            return common::fail(datatype_invalid_error("IEEE bits exceed the selected format width"));
    // NaN is unordered, so no value satisfies a bound of NaN and the range is empty.
    if ((lower && ieee_bits_are_nan(format, *lower)) || (upper && ieee_bits_are_nan(format, *upper))) {
        IeeeRange empty;
        empty.format = format;
        return empty;
    }
    IeeeRank low = ieee_least_rank(format);
    if (lower) {
        if (is_zero_bits(format, *lower)) {
            // The sign of a zero bound is ignored. Inclusive starts at -0 so that both zeros are
            // in; exclusive starts just above +0, for float32 at 0x80000001, so that both are out.
            low = lower_inclusive ? ieee_rank_of_negative_zero(format) : ieee_rank_of_positive_zero(format) + 1;
        } else {
            low = ieee_rank_of_bits(format, *lower);
            if (!lower_inclusive) {
                if (low == ~0ull) return common::fail(datatype_invalid_error("IEEE lower rank overflow"));
                ++low;
            }
        }
    }
    IeeeRank high = ieee_greatest_rank(format);
    if (upper) {
        if (is_zero_bits(format, *upper)) {
            // The mirror of the lower bound: inclusive ends at +0, exclusive ends just below -0,
            // for float32 at 0x7FFFFFFE.
            high = upper_inclusive ? ieee_rank_of_positive_zero(format) : ieee_rank_of_negative_zero(format) - 1;
        } else {
            high = ieee_rank_of_bits(format, *upper);
            if (!upper_inclusive) {
                if (high == 0) return common::fail(datatype_invalid_error("IEEE upper rank underflow"));
                --high;
            }
        }
    }
    return new_ieee_range(format, low, high, false);
}

// Builds a range with one bound and intersects it with the given one. As that range does not admit
// NaN, any facet applied here also removes NaN.
DatatypeResult<IeeeRange> restrict_ieee_range(const IeeeRange& range, IeeeBoundFacet facet, uint64_t bits) {
    std::optional<uint64_t> lower, upper;
    bool lower_inclusive = false, upper_inclusive = false;
    switch (facet) {
        case IeeeBoundFacet::min_inclusive: lower = bits; lower_inclusive = true; break;
        case IeeeBoundFacet::min_exclusive: lower = bits; break;
        case IeeeBoundFacet::max_inclusive: upper = bits; upper_inclusive = true; break;
        case IeeeBoundFacet::max_exclusive: upper = bits; break;
    }
    TW_TRY_ASSIGN(IeeeRange bound, ieee_range_from_bounds(range.format, lower, lower_inclusive, upper, upper_inclusive));
    return intersect_ieee_ranges(range, bound);
}

// Walks both sorted lists together and moves on in the one whose interval ends first, since that
// interval cannot meet anything later in the other list. Both move on when the ends are equal.
DatatypeResult<IeeeRange> intersect_ieee_ranges(const IeeeRange& a, const IeeeRange& b) {
    if (a.format != b.format) return common::fail(datatype_invalid_error("float and double value spaces are disjoint"));
    std::vector<IeeeRankInterval> collected;
    size_t i = 0, j = 0;
    while (i < a.intervals.size() && j < b.intervals.size()) {
        const auto& x = a.intervals[i];
        const auto& y = b.intervals[j];
        // A pair that does not overlap gives an interval with high below low, which
        // normalize_ieee_range drops.
        collected.push_back(IeeeRankInterval{std::max(x.low, y.low), std::min(x.high, y.high)});
        if (x.high == y.high) {
            ++i;
            ++j;
        } else if (y.high < x.high) {
            ++j;
        } else {
            ++i;
        }
    }
    return normalize_ieee_range(a.format, std::move(collected), a.nan_admitted && b.nan_admitted);
}

// Both ends are included, hence the + 1. The full float32 range gives 0xFF800000 - 0x007FFFFF + 1
// = 4278190082 numbers, and NaN makes it 4278190083.
mpz_class ieee_range_cardinality(const IeeeRange& range) {
    mpz_class count = range.nan_admitted ? 1 : 0;
    for (const auto& interval : range.intervals) {
        mpz_class high, low;
        // mpz_import takes all 64 bits on every platform, whereas unsigned long is only 32 bits
        // wide on some.
        mpz_import(high.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &interval.high);
        mpz_import(low.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &interval.low);
        count += high - low + 1;
    }
    return count;
}

IeeeRange full_ieee_range(IeeeFormat format) {
    IeeeRange range;
    range.format = format;
    range.nan_admitted = true;
    range.intervals.push_back(IeeeRankInterval{ieee_least_rank(format), ieee_greatest_rank(format)});
    return range;
}

bool ieee_range_contains(const IeeeRange& range, const IeeeValue& value) {
    if (value.format != range.format) return false;
    // ieee_rank_of_bits masks off the upper half, so without this test a pattern that is too wide
    // would be taken for another float.
    if (range.format == IeeeFormat::float32 && (value.bits >> 32) != 0) return false;
    // NaN must be answered before ranking, and every NaN pattern counts as the same value here.
    if (ieee_bits_are_nan(range.format, value.bits)) return range.nan_admitted;
    IeeeRank rank = ieee_rank_of_bits(range.format, value.bits);
    for (const auto& interval : range.intervals)
        if (interval.low <= rank && rank <= interval.high) return true;
    return false;
}

}  // namespace tarnwick::datatypes
