// Same-family range operations, length intervals, dateTime bounds, and which
// family's values a range admits.
#include <gtest/gtest.h>

#include "datatypes/facets.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/xsd_regex/parser.hpp"
#include "datatypes_test_support.hpp"

namespace tarnwick::datatypes {
namespace datatypes_ranges_test {

using namespace testing;

// An open upper end prints as "*" and an empty list prints as "", so one string comparison checks
// the count, order and bounds of the intervals together.
std::string lengths_text(const std::vector<LengthInterval>& v) {
    std::string out;
    for (const auto& i : v) out += "[" + std::to_string(i.min) + "," + (i.max ? std::to_string(*i.max) : "*") + "]";
    return out;
}

TEST(DatatypeRanges, LengthIntervals) {
    struct Case {
        std::vector<LengthInterval> a, b;
        const char* expected;
    };
    // Each pair of intervals meets at the larger minimum and the smaller maximum. In the first
    // case [2,12] cuts [0,3] to [2,3] and [10,*] to [10,12]; in the second, 4 exceeds 3, so
    // nothing is left.
    const Case cases[] = {
        {{{0, 3}, {10, std::nullopt}}, {{2, 12}}, "[2,3][10,12]"},
        {{{0, 3}}, {{4, 5}}, ""},
        {{{2, std::nullopt}}, {{5, std::nullopt}}, "[5,*]"},
        {{{0, std::nullopt}}, {{0, 0}, {4, 4}}, "[0,0][4,4]"},
    };
    for (const auto& c : cases) EXPECT_EQ(lengths_text(intersect_length_intervals(c.a, c.b)), c.expected);
    // The input is out of order, and 3 and 4 are neighbouring whole lengths, so sorting and
    // joining must give one interval even though the two don't overlap.
    EXPECT_EQ(lengths_text(normalize_length_intervals({{4, 7}, {0, 3}})), "[0,7]");
    BinaryRange any{{LengthInterval{0, std::nullopt}}, BinaryKind::hex_binary};
    EXPECT_EQ(lengths_text(restrict_binary_lengths(any, LengthFacet::min_length, 4).lengths), "[4,*]");
    // A length of 0 is a real restriction to the empty value, not a missing bound, so the result
    // is one interval and not an empty list.
    EXPECT_EQ(lengths_text(restrict_binary_lengths(any, LengthFacet::length, 0).lengths), "[0,0]");
    // The count is of distinct lengths, not of the values that have them: 0 to 3 gives four and 10
    // gives one, so five.
    auto counted = count_binary_lengths({{0, 3}, {10, 10}});
    EXPECT_FALSE(counted.infinite);
    EXPECT_EQ(counted.finite, 5);
    EXPECT_TRUE(count_binary_lengths({{0, std::nullopt}}).infinite);
}

TEST(DatatypeRanges, FamilyIntersections) {
    TestControl c;
    DatatypeLimits limits;
    auto meet = [&](const SemanticRange& a, const SemanticRange& b) {
        return intersect_family_ranges(a, b, limits.data_range_wire, c.control);
    };
    // Disjoint ranges of one family succeed with an empty range: 1 and 2 share no bit, so admitted
    // becomes 0. The mixed-family call after it has to fail instead.
    EXPECT_EQ(std::get<BooleanRange>(meet(BooleanRange{1}, BooleanRange{2}).value()).admitted, 0);
    EXPECT_EQ(meet(BooleanRange{3}, full_ieee_range(IeeeFormat::float32)).error().message,
              "family-range intersection requires one value family");
    // Both operands are BinaryRange, so the C++ type can't tell them apart and the kind has to be
    // compared. The error is due even though neither side has a length.
    EXPECT_EQ(meet(BinaryRange{{}, BinaryKind::hex_binary}, BinaryRange{{}, BinaryKind::base64_binary}).error().message,
              "hexBinary and base64Binary value spaces are disjoint");
    // Integer and decimal are kinds within one family, so they meet without error and the result
    // takes the narrower kind.
    auto kinds = meet(NumericRange{full_interval_set(NumericKind::integer)}, NumericRange{full_interval_set(NumericKind::decimal)});
    EXPECT_EQ(std::get<NumericRange>(kinds.value()).set.kind, NumericKind::integer);

    auto pattern = [&](std::string_view t) { return xsd_regex::parse_xsd_pattern(t, limits.xsd_regex, c.operation).value(); };
    // The first pattern governs text without a language tag, and the list of pattern and tag pairs
    // governs text with one. That is why "a" tagged "en" is admitted below although b* doesn't
    // match it.
    StringRange two{pattern("a*"), {{pattern("a"), every_language_tag()}, {pattern("b"), every_language_tag()}}};
    StringRange three{pattern("b*"),
                      {{pattern("a"), every_language_tag()}, {pattern("b"), every_language_tag()}, {pattern("c"), every_language_tag()}}};
    auto six = meet(two, three);
    ASSERT_TRUE(six.ok());
    const auto& s = std::get<StringRange>(six.value());
    // Two alternatives against three give 2 x 3 = 6 pairs. Pairs whose patterns share no string,
    // such as a with b, are kept, so the size is the full product.
    ASSERT_EQ(s.alternatives.size(), 6u);
    // a's first alternative first: a with a, then a with b (empty), ...
    EXPECT_TRUE(value_satisfies_range_facets(six.value(), TextValue{"a", "en"}, limits.xsd_regex, c.control).value());
    // Untagged text is tested against a* met with b*, and the empty string is the one string both
    // match.
    EXPECT_TRUE(value_satisfies_range_facets(six.value(), TextValue{"", std::nullopt}, limits.xsd_regex, c.control).value());
    // Only the second operand lists c, and its pairings with a and b are empty.
    EXPECT_FALSE(value_satisfies_range_facets(six.value(), TextValue{"c", "en"}, limits.xsd_regex, c.control).value());
    // URI facets narrow the admitted pattern only.
    UriRange uri = full_uri_range();
    auto narrowed = meet(uri, UriRange{uri.universe, pattern("ab")});
    const auto& u = std::get<UriRange>(narrowed.value());
    EXPECT_TRUE(xsd_regex::regex_nodes_equal(u.universe.tree(), uri.universe.tree()));
    EXPECT_TRUE(value_satisfies_range_facets(narrowed.value(), UriValue{"ab"}, limits.xsd_regex, c.control).value());
    EXPECT_FALSE(value_satisfies_range_facets(narrowed.value(), UriValue{"abc"}, limits.xsd_regex, c.control).value());
}

// A reading without an offset may lie up to 14 hours (50,400 seconds) either side of the same
// reading in UTC. Its order against a timezoned value is therefore definite only beyond that
// window, and a range keeps separate sets for local and timezoned values.
TEST(DatatypeRanges, DateTimeBoundsUseTheFourteenHourWindow) {
    TestControl c;
    DatatypeLimits limits;
    auto at = [](long seconds, std::optional<int16_t> offset) {
        return DataValue(DateTimeValue{exact_integer(seconds), offset, false});
    };
    // dateTimeStamp minInclusive of a local reading: only timezoned values
    // later than the reading plus 14 hours.
    auto stamp = date_time_bound_range(true, 0, exact_integer(1000), std::nullopt).value();
    auto full = full_date_time_range();
    // A dateTimeStamp must carry a timezone, so the local set is emptied first; the intersection
    // can't bring local values back.
    full.local = ExactIntervalSet{{}, NumericKind::real};
    auto range = intersect_date_time_ranges(full, stamp).value();
    EXPECT_TRUE(range.local.intervals.empty());
    // The limit is 1000 + 50,400 = 51,400. At exactly 14 hours the order is still undecided, so
    // even an inclusive bound leaves that instant out and 51,401 is the first whole second
    // admitted.
    EXPECT_TRUE(value_satisfies_range_facets(range, at(1000 + 50'401, 0), limits.xsd_regex, c.control).value());
    EXPECT_FALSE(value_satisfies_range_facets(range, at(1000 + 50'400, 0), limits.xsd_regex, c.control).value());
    // This reading is far above the bound and fails only because it has no offset.
    EXPECT_FALSE(value_satisfies_range_facets(range, at(100'000, std::nullopt), limits.xsd_regex, c.control).value());
    // maxExclusive of a timezoned bound at +01:00 (its UTC instant is 3600 - 3600 = 0).
    auto upper = date_time_bound_range(false, 3, exact_integer(3600), int16_t(60)).value();
    // Timezoned values compare directly with the bound's instant 0, and the facet is exclusive, so
    // -1 passes and 0 doesn't.
    EXPECT_TRUE(value_satisfies_range_facets(upper, at(-1, 0), limits.xsd_regex, c.control).value());
    EXPECT_FALSE(value_satisfies_range_facets(upper, at(0, 0), limits.xsd_regex, c.control).value());
    // A local reading must be more than 14 hours before instant 0 to be surely below it, so
    // -50,401 passes and -50,400 doesn't.
    EXPECT_TRUE(value_satisfies_range_facets(upper, at(-50'401, std::nullopt), limits.xsd_regex, c.control).value());
    EXPECT_FALSE(value_satisfies_range_facets(upper, at(-50'400, std::nullopt), limits.xsd_regex, c.control).value());
    // One instant still stands for many values, because values with different offsets are
    // distinct. Minute offsets from -840 to +840 give 2 x 840 + 1 = 1681.
    auto count = date_time_range_cardinality(DateTimeRange{
        interval_set_from_bounds(NumericKind::real, exact_integer(5), true, exact_integer(5), true).value(),
        ExactIntervalSet{{}, NumericKind::real}, true});
    EXPECT_EQ(count.value().finite, 1681);
}

// Every family's universe admits a value of that family and no value of any
// other. Ranges meet values by type, and every pair of different families
// shares one answer, so a range met with the wrong value type would quietly
// refuse its own family's values.
TEST(DatatypeRanges, UniversesAdmitOnlyValuesOfTheirFamily) {
    TestControl c;
    DatatypeLimits limits;
    // The two IEEE rows share one C++ type, as do the two binary rows, so only the format or kind
    // field separates their families.
    const std::pair<ValueSpaceFamily, DataValue> values[] = {
        {ValueSpaceFamily::numeric, ExactNumberValue{exact_integer(1)}},
        {ValueSpaceFamily::boolean, BooleanValue{true}},
        {ValueSpaceFamily::float32, IeeeValue{0x3f800000, IeeeFormat::float32}},
        {ValueSpaceFamily::float64, IeeeValue{0x3ff0000000000000, IeeeFormat::float64}},
        {ValueSpaceFamily::string, TextValue{"a", std::nullopt}},
        {ValueSpaceFamily::hex_binary, BinaryValue{"\x01", BinaryKind::hex_binary}},
        {ValueSpaceFamily::base64_binary, BinaryValue{"\x01", BinaryKind::base64_binary}},
        {ValueSpaceFamily::any_uri, UriValue{"a"}},
        {ValueSpaceFamily::xml_literal, XmlLiteralValue{"<a/>"}},
        {ValueSpaceFamily::date_time, DateTimeValue{exact_integer(0), int16_t{0}, false}},
    };
    // Adding a family without adding a row here stops the build. The check compares counts only,
    // so a duplicated row in place of a missing one would get past it.
    static_assert(std::size(values) == kValueSpaceFamilyCount);
    for (const auto& range_entry : values) {
        const SemanticRange universe = family_universe(range_entry.first);
        for (const auto& [family, value] : values) {
            // A row labelled with the wrong family would make the expected answer below
            // meaningless, so the test stops here.
            ASSERT_EQ(value_family(value), family);
            auto admitted = value_satisfies_range_facets(universe, value, limits.xsd_regex, c.control);
            // A value of a foreign family gets a plain false, not an error, unlike intersecting
            // ranges of two families.
            ASSERT_TRUE(admitted.ok());
            EXPECT_EQ(admitted.value(), family == range_entry.first)
                << static_cast<int>(range_entry.first) << " against " << static_cast<int>(family);
        }
    }
}

}  // namespace datatypes_ranges_test
}  // namespace tarnwick::datatypes
