// The total order of data values and the IEEE rank space.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <set>

#include "datatypes/ieee.hpp"
#include "datatypes/values.hpp"

namespace tarnwick::datatypes {
namespace datatypes_values_test {

DataValue number(long n, long d = 1) { return ExactNumberValue{new_exact_rational(n, d).value()}; }
DataValue text(std::string t, std::optional<std::string> lang = std::nullopt) {
    return TextValue{std::move(t), std::move(lang)};
}
DataValue float_bits(uint32_t bits) { return IeeeValue{bits, IeeeFormat::float32}; }
DataValue date_time(long n, std::optional<int16_t> offset, bool flag = false) {
    return DateTimeValue{new_exact_rational(n, 1).value(), offset, flag};
}

// The order is total over all families and isn't numeric order: 1/2 comes before 1/3, and +0
// before -0 because raw bits are compared. Format or kind decides before content, so the largest
// float32 pattern precedes a float64 of 0. Text compares as unsigned bytes, then by tag with
// untagged first, which puts "ab" tagged "en" between "ab" and "abc". For date-times with equal
// seconds, a missing offset comes first, then lower offsets, then the flag.
TEST(DatatypeValues, TotalOrderCases) {
    // Each pair: the first orders strictly before the second.
    const std::pair<DataValue, DataValue> before[] = {
        {number(1, 2), number(1, 3)},
        {float_bits(0), float_bits(0x80000000u)},
        {float_bits(0xFFFFFFFFu), IeeeValue{0, IeeeFormat::float64}},
        {text("ab"), text("ab", "en")},
        {text("ab", "en"), text("abc")},
        {text("a\x7f"), text("a\xc3\xa9")},
        {BinaryValue{"\xff", BinaryKind::hex_binary}, BinaryValue{"", BinaryKind::base64_binary}},
        {date_time(5, std::nullopt), date_time(5, -60)},
        {date_time(5, -60), date_time(5, 0)},
        {date_time(5, 0, false), date_time(5, 0, true)},
        {BooleanValue{false}, BooleanValue{true}},
        {number(100), BooleanValue{false}},
        {UriValue{"z"}, XmlLiteralValue{"a"}},
    };
    // Checking both directions catches a comparison that isn't antisymmetric, and a clone has to
    // compare equal to its source.
    for (const auto& [a, b] : before) {
        EXPECT_TRUE(compare_data_values(a, b) < 0);
        EXPECT_TRUE(compare_data_values(b, a) > 0);
        EXPECT_FALSE(data_values_equal(a, b));
        EXPECT_TRUE(data_values_equal(a, clone_data_value(a)));
    }
    // The values go in out of order and come out by their position in the variant, so reordering
    // the variant's alternatives would change this order.
    std::set<DataValue, DataValueLess> set{text("x"), BooleanValue{true}, number(2)};
    auto it = set.begin();
    EXPECT_EQ(it->index(), 0u);
    EXPECT_EQ((++it)->index(), 1u);
    EXPECT_EQ((++it)->index(), 3u);
}

TEST(DatatypeIeee, RanksFollowNumericOrder) {
    // A rank is an unsigned integer that rises with numeric value. Non-negative bits gain the top
    // bit (0x3F800000 becomes 0xBF800000) and negative bits are inverted (0xBF800000 becomes
    // 0x407FFFFF), which puts -0 at 0x7FFFFFFF and +0 at 0x80000000.
    EXPECT_EQ(ieee_rank_of_bits(IeeeFormat::float32, 0x3F800000), 0xBF800000u);
    EXPECT_EQ(ieee_rank_of_bits(IeeeFormat::float32, 0xBF800000), 0x407FFFFFu);
    EXPECT_EQ(ieee_rank_of_bits(IeeeFormat::float32, 0) - ieee_rank_of_bits(IeeeFormat::float32, 0x80000000), 1u);
    // Random non-NaN doubles: rank order is numeric order, -0 just below +0,
    // and the inverse gives the bits back.
    std::mt19937_64 rng(99);
    // The fixed seed makes a failure repeatable.
    for (int i = 0; i < 2000; ++i) {
        uint64_t a = rng(), b = rng();
        // NaN compares false with everything, so it has no place in the numeric order being
        // checked.
        if (ieee_bits_are_nan(IeeeFormat::float64, a) || ieee_bits_are_nan(IeeeFormat::float64, b)) continue;
        double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b);
        uint64_t ra = ieee_rank_of_bits(IeeeFormat::float64, a), rb = ieee_rank_of_bits(IeeeFormat::float64, b);
        if (x < y) {
            EXPECT_LT(ra, rb);
        }
        if (x > y) {
            EXPECT_GT(ra, rb);
        }
        EXPECT_EQ(ieee_bits_of_rank(IeeeFormat::float64, ra).value(), a);
        // The low half of the same draw serves as a float32 pattern. It needs its own NaN test,
        // because the double being a number says nothing about these 32 bits.
        uint32_t fa = static_cast<uint32_t>(a);
        if (!ieee_bits_are_nan(IeeeFormat::float32, fa)) {
            EXPECT_EQ(ieee_bits_of_rank(IeeeFormat::float32, ieee_rank_of_bits(IeeeFormat::float32, fa)).value(), fa);
        }
    }
    // The float32 ranks run from 0x007FFFFF for negative infinity to 0xFF800000 for positive
    // infinity. These two calls step one past each end and must fail.
    EXPECT_FALSE(ieee_bits_of_rank(IeeeFormat::float32, 0x007FFFFE).ok());
    EXPECT_FALSE(ieee_bits_of_rank(IeeeFormat::float32, 0xFF800001).ok());
}

TEST(DatatypeIeee, BoundsAndZeros) {
    auto fmt = IeeeFormat::float32;
    auto universe = full_ieee_range(fmt);
    // Ranks 0x007FFFFF to 0xFF800000 make 4,278,190,082 values, and all NaN patterns together add
    // just one more.
    EXPECT_EQ(ieee_range_cardinality(universe), mpz_class("4278190083"));
    EXPECT_EQ(ieee_range_cardinality(full_ieee_range(IeeeFormat::float64)), mpz_class("18437736874454810627"));

    // Excluding 1 moves the low end up one rank, from 0xBF800000 to 0xBF800001. NaN satisfies no
    // order bound, so any such facet drops it.
    auto above_one = restrict_ieee_range(universe, IeeeBoundFacet::min_exclusive, 0x3F800000).value();
    ASSERT_EQ(above_one.intervals.size(), 1u);
    EXPECT_EQ(above_one.intervals[0].low, 0xBF800001u);
    EXPECT_FALSE(above_one.nan_admitted);

    // Bits 1 have the rank just above +0, so the exclusive upper bound ends exactly on +0 and both
    // zeros stay in.
    auto below_min_subnormal = ieee_range_from_bounds(fmt, std::nullopt, false, 1, false).value();
    EXPECT_EQ(below_min_subnormal.intervals[0].high, ieee_rank_of_positive_zero(fmt));

    struct ZeroCase {
        uint64_t lower;
        bool li;
        uint64_t upper;
        bool ui;
        bool zeros_in;
    };
    // The zeros are equal as numbers though their ranks differ, so a bound on one acts on both. In
    // the first case plain ranks would give low 0x80000000 above high 0x7FFFFFFF, an empty range,
    // yet both zeros must be admitted.
    const ZeroCase zero_cases[] = {{0, true, 0x80000000, true, true}, {0x80000000, false, 0, false, false}};
    for (const auto& c : zero_cases) {
        auto r = ieee_range_from_bounds(fmt, c.lower, c.li, c.upper, c.ui).value();
        EXPECT_EQ(ieee_range_contains(r, IeeeValue{0, fmt}), c.zeros_in);
        EXPECT_EQ(ieee_range_contains(r, IeeeValue{0x80000000, fmt}), c.zeros_in);
    }
    // A NaN bound is accepted as input but leaves no interval, since no value compares with it.
    auto nan_bound = ieee_range_from_bounds(fmt, 0x7FC00000, true, 0x3F800000, true).value();
    EXPECT_TRUE(nan_bound.intervals.empty());
    // Positive infinity as an inclusive maximum keeps every rank, so the count falls by one, for
    // NaN alone.
    auto to_inf = restrict_ieee_range(universe, IeeeBoundFacet::max_inclusive, 0x7F800000).value();
    EXPECT_EQ(ieee_range_cardinality(to_inf), mpz_class("4278190082"));

    // Bits travel as 64-bit integers for both formats, so a float32 value needing 33 bits has to
    // be refused explicitly.
    EXPECT_EQ(ieee_range_from_bounds(fmt, 0x100000000ull, true, std::nullopt, false).error().message,
              "IEEE bits exceed the selected format width");
    EXPECT_EQ(intersect_ieee_ranges(universe, full_ieee_range(IeeeFormat::float64)).error().message,
              "float and double value spaces are disjoint");
    // The interval ends on the rank of -0 and so would leave +0 out, splitting the pair.
    EXPECT_EQ(new_ieee_range(fmt, 0x10000000, ieee_rank_of_negative_zero(fmt), false).error().message,
              "facet ranges must contain either both signed zeros or neither");
}

TEST(DatatypeIeee, IntervalSweepsMatchBruteForce) {
    auto fmt = IeeeFormat::float64;
    const uint64_t z = ieee_rank_of_positive_zero(fmt);
    auto a = normalize_ieee_range(fmt, {{z + 10, z + 20}, {z + 30, z + 40}}, true).value();
    auto b = normalize_ieee_range(fmt, {{z + 15, z + 35}}, false).value();
    // One interval of b spans the gap in a, so it must be met with both: 15 to 20 and 30 to 35.
    // NaN survives only if both sides admit it, and b doesn't.
    auto meet = intersect_ieee_ranges(a, b).value();
    ASSERT_EQ(meet.intervals.size(), 2u);
    EXPECT_EQ(meet.intervals[0].low, z + 15);
    EXPECT_EQ(meet.intervals[0].high, z + 20);
    EXPECT_EQ(meet.intervals[1].low, z + 30);
    EXPECT_EQ(meet.intervals[1].high, z + 35);
    EXPECT_FALSE(meet.nan_admitted);
    // The intervals are given in reverse and touch without overlapping, as 5 and 6 are consecutive
    // ranks, so they merge into one.
    auto joined = normalize_ieee_range(fmt, {{z + 6, z + 9}, {z + 1, z + 5}}, false).value();
    ASSERT_EQ(joined.intervals.size(), 1u);
    EXPECT_EQ(joined.intervals[0].low, z + 1);
    EXPECT_EQ(joined.intervals[0].high, z + 9);
    // Ranks below the least double rank are not values of the format.
    EXPECT_EQ(normalize_ieee_range(fmt, {{1, 5}}, false).error().message,
              "IEEE interval endpoint is outside the selected format");

    // Random small rank sets near the bottom of the double ranks.
    std::mt19937_64 rng(5);
    // Starting at the least valid rank keeps all 40 ranks valid and far from the zeros, whose
    // pairing rule would otherwise interfere.
    const uint64_t base = ieee_least_rank(fmt);
    for (int round = 0; round < 300; ++round) {
        std::vector<IeeeRankInterval> x, y;
        for (int k = 0; k < 3; ++k) {
            uint64_t lo = base + rng() % 40, hi = base + rng() % 40;
            // The low end may exceed the high end. Such an interval holds no rank, and normalizing
            // must drop it without an error, just as the brute-force test below never matches it.
            x.push_back({lo, hi});
            lo = base + rng() % 40;
            hi = base + rng() % 40;
            y.push_back({lo, hi});
        }
        auto rx = normalize_ieee_range(fmt, x, false).value();
        auto ry = normalize_ieee_range(fmt, y, false).value();
        auto m = intersect_ieee_ranges(rx, ry).value();
        mpz_class expected = 0;
        // Every endpoint was drawn from these 40 ranks, so the scan sees each possible member and
        // its tally can be compared with the full cardinality.
        for (uint64_t r = base; r < base + 40; ++r) {
            auto in = [&](const std::vector<IeeeRankInterval>& v) {
                for (const auto& i : v)
                    if (i.low <= r && r <= i.high) return true;
                return false;
            };
            bool both = in(x) && in(y);
            IeeeValue v{ieee_bits_of_rank(fmt, r).value(), fmt};
            EXPECT_EQ(ieee_range_contains(m, v), both);
            // Checking the normalized input against the raw intervals separates a normalizing
            // error from an intersection error.
            EXPECT_EQ(ieee_range_contains(rx, v), in(x));
            if (both) expected += 1;
        }
        EXPECT_EQ(ieee_range_cardinality(m), expected);
        // Neighbouring intervals must leave at least one rank between them; if they only touched,
        // they should have been merged.
        for (size_t k = 1; k < m.intervals.size(); ++k) EXPECT_LT(m.intervals[k - 1].high + 1, m.intervals[k].low);
    }
}

}  // namespace datatypes_values_test
}  // namespace tarnwick::datatypes
