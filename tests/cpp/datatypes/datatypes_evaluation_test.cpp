// Membership, emptiness, counting and enumeration of ranges and clauses.
#include <gtest/gtest.h>

#include "datatypes/clauses.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/xsd_regex/parser.hpp"
#include "datatypes_test_support.hpp"

namespace tarnwick::datatypes {
namespace datatypes_evaluation_test {

using namespace testing;

DataValue integer(long n) { return ExactNumberValue{exact_integer(n)}; }
DataValue decimal(long n, long d) { return ExactNumberValue{new_exact_rational(n, d).value()}; }

// Builds the closed interval from lo/d to hi/d with both ends included. For kind integer, -2 to 2
// therefore holds five values.
ExactIntervalSet numbers(NumericKind kind, long lo, long hi, long d = 1) {
    return interval_set_from_bounds(kind, new_exact_rational(lo, d).value(), true, new_exact_rational(hi, d).value(), true)
        .value();
}

// Builds a set of single numbers n/d. Normalizing puts them in order, so callers may list them in
// any order: {2, 1}, {1, 2} comes out as 1/2, then 2.
ExactIntervalSet points(NumericKind kind, std::vector<std::pair<long, long>> ps) {
    std::vector<ExactInterval> intervals;
    for (auto [n, d] : ps) {
        auto r = new_exact_rational(n, d).value();
        // Both ends must be included, because an interval of zero width with an open end would
        // hold nothing.
        intervals.push_back(new_exact_interval(r, true, r, true).value());
    }
    return normalize_interval_set(kind, intervals).value();
}

// Takes the atom key as given, so the test chooses which literals count as the same atom. Within
// each clause built here the keys differ.
RangeLiteral literal(RangeLiteralContent content, std::string key, bool positive) {
    return RangeLiteral{std::move(content), SharedText::owned(std::move(key)), positive};
}

// Puts the literals into compare_range_literals order, so the tests can write them in whatever
// order reads best.
RangeClause clause(std::vector<RangeLiteral> literals) {
    std::sort(literals.begin(), literals.end(), [](const auto& a, const auto& b) { return compare_range_literals(a, b) < 0; });
    return RangeClause{std::move(literals)};
}

// Counts each range twice, once exactly and once with a cap of 1000, and checks that the two
// agree.
TEST(DatatypeEvaluation, CardinalityTable) {
    TestControl c;
    DatatypeLimits limits;
    struct Case {
        SemanticRange range;
        RangeCardinality::Form form;
        // Text, because the exact count is a big integer compared through get_str. Infinite rows
        // carry "0" as a filler that is not read.
        const char* count;
    };
    // There are 256^n octet strings of length n, so lengths 0 to 2 give 1 + 256 + 65,536 = 65,793.
    // One instant can be written with each offset from -840 to 840 minutes, which is 1681 values,
    // and admitting it without an offset as well gives 1682. Decimals between 0 and 1 are dense
    // and so infinite, while integers from -2 to 2 are five.
    const Case cases[] = {
        {BooleanRange{3}, RangeCardinality::Form::finite, "2"},
        {BooleanRange{0}, RangeCardinality::Form::zero, "0"},
        {BinaryRange{{LengthInterval{0, 0}}, BinaryKind::hex_binary}, RangeCardinality::Form::finite, "1"},
        {BinaryRange{{LengthInterval{1, 1}}, BinaryKind::hex_binary}, RangeCardinality::Form::finite, "256"},
        {BinaryRange{{LengthInterval{0, 2}}, BinaryKind::hex_binary}, RangeCardinality::Form::finite, "65793"},
        {BinaryRange{{LengthInterval{0, std::nullopt}}, BinaryKind::hex_binary}, RangeCardinality::Form::infinite, "0"},
        {XmlLiteralRange{true}, RangeCardinality::Form::infinite, "0"},
        {NumericRange{numbers(NumericKind::integer, -2, 2)}, RangeCardinality::Form::finite, "5"},
        {NumericRange{numbers(NumericKind::decimal, 0, 1)}, RangeCardinality::Form::infinite, "0"},
        {DateTimeRange{numbers(NumericKind::real, 5, 5), ExactIntervalSet{{}, NumericKind::real}, true},
         RangeCardinality::Form::finite, "1681"},
        {DateTimeRange{numbers(NumericKind::real, 5, 5), numbers(NumericKind::real, 5, 5), true},
         RangeCardinality::Form::finite, "1682"},
        {family_universe(ValueSpaceFamily::string), RangeCardinality::Form::infinite, "0"},
    };
    for (const auto& cs : cases) {
        auto r = exact_range_cardinality(cs.range, limits, c.control);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->form, cs.form) << cs.range.index();
        // The count has a meaning only for the finite form, so the other forms are checked by form
        // alone.
        if (cs.form == RangeCardinality::Form::finite) {
            EXPECT_EQ(r->count.get_str(), cs.count);
        }
        // Saturated counts agree with the exact count below it.
        auto s = saturated_range_cardinality(cs.range, 1000, limits, c.control);
        ASSERT_TRUE(s.ok());
        // The form is tested first, so the filler of an infinite row is not parsed. Infinite gives
        // the cap itself, 65,793 is cut to 1000, and 256 stays 256.
        uint64_t expected = cs.form == RangeCardinality::Form::infinite ? 1000
                            : cs.form == RangeCardinality::Form::zero   ? 0
                                                                        : std::min<uint64_t>(1000, std::stoull(cs.count));
        EXPECT_EQ(s.value(), expected) << cs.range.index();
    }
    // The longest length that is still counted exactly. One more octet, below, goes over the limit
    // on the size of the count.
    auto one_million = exact_range_cardinality(BinaryRange{{LengthInterval{0, 1'000'000}}, BinaryKind::hex_binary}, limits, c.control);
    EXPECT_TRUE(one_million.ok());
    auto over = exact_range_cardinality(BinaryRange{{LengthInterval{0, 1'000'001}}, BinaryKind::hex_binary}, limits, c.control);
    ASSERT_FALSE(over.ok());
    EXPECT_STREQ(over.error().limit, "max_cardinality_bits");
    // Both figures fit 8 * (longest length + 1) bits: 8 * 1,000,002 = 8,000,016 for this range and
    // 8 * 1,000,001 = 8,000,008 for the one that passed.
    EXPECT_EQ(over.error().observed, 8'000'016u);
    EXPECT_EQ(over.error().allowed, 8'000'008u);
    // The cap makes an unbounded length range answerable: the result is the cap. With lengths 0
    // and 1 the true count, 1 + 256 = 257, is below it and comes back unchanged.
    EXPECT_EQ(saturated_binary_length_count({LengthInterval{0, std::nullopt}}, 1000, c.control).value(), 1000u);
    EXPECT_EQ(saturated_binary_length_count({LengthInterval{0, 1}}, 1000, c.control).value(), 257u);
}

// Fixes the order in which each kind of range lists its values, and the error given when listing
// is not possible.
TEST(DatatypeEvaluation, EnumerationOrdersAndLimits) {
    TestControl c;
    DatatypeLimits limits;
    auto ints = enumerate_semantic_range(NumericRange{numbers(NumericKind::integer, 1, 3)}, limits, c.control).value();
    ASSERT_EQ(ints.size(), 3u);
    EXPECT_TRUE(data_values_equal(ints[0], integer(1)) && data_values_equal(ints[2], integer(3)));
    // The points are given as 2, then 1/2, and must come back in ascending order.
    auto decs = enumerate_semantic_range(NumericRange{points(NumericKind::decimal, {{2, 1}, {1, 2}})}, limits, c.control).value();
    ASSERT_EQ(decs.size(), 2u);
    EXPECT_TRUE(data_values_equal(decs[0], decimal(1, 2)));
    // Here an infinite range is reported as too many values, with a count of 100,001, and not as
    // infinite.
    auto dense = enumerate_semantic_range(NumericRange{numbers(NumericKind::decimal, 0, 1)}, limits, c.control);
    EXPECT_STREQ(dense.error().limit, "max_enumeration_values");
    EXPECT_EQ(dense.error().observed, 100'001u);
    // The same interval as a clause range. The finite enumeration recognises it as infinite and
    // answers with a message of its own.
    ClauseRange dense_clause{NumericRange{numbers(NumericKind::decimal, 0, 1)}, {}, {}, ValueSpaceFamily::numeric};
    EXPECT_EQ(enumerate_finite_semantic_range(dense_clause, limits, c.control).error().message,
              "cannot enumerate an infinite data range");

    // The ranks run from negative zero to positive zero, two neighbouring floats, and the last
    // argument adds NaN. That makes three values, with NaN listed last.
    auto zeros = normalize_ieee_range(IeeeFormat::float32,
                                      {{ieee_rank_of_negative_zero(IeeeFormat::float32), ieee_rank_of_positive_zero(IeeeFormat::float32)}},
                                      true)
                     .value();
    auto floats = enumerate_semantic_range(zeros, limits, c.control).value();
    ASSERT_EQ(floats.size(), 3u);
    // The bits are compared because the two zeros are equal as numbers and would not show the
    // order.
    EXPECT_EQ(std::get<IeeeValue>(floats[0]).bits, 0x80000000u);
    EXPECT_EQ(std::get<IeeeValue>(floats[1]).bits, 0u);
    EXPECT_EQ(std::get<IeeeValue>(floats[2]).bits, 0x7fc00000u);

    auto bytes = enumerate_semantic_range(BinaryRange{{LengthInterval{0, 1}}, BinaryKind::hex_binary}, limits, c.control).value();
    ASSERT_EQ(bytes.size(), 257u);
    // Shorter strings come first, then octets by unsigned value: index 0 is the empty string, 1 is
    // the octet 0 and 256 is the octet 255.
    EXPECT_EQ(std::get<BinaryValue>(bytes[0]).octets, "");
    // The length is given explicitly, since a string built from the literal "\0" would be empty.
    EXPECT_EQ(std::get<BinaryValue>(bytes[1]).octets, std::string(1, '\0'));
    EXPECT_EQ(std::get<BinaryValue>(bytes[256]).octets, "\xff");
    DatatypeLimits small = limits;
    // One less than the 65,793 strings of length 0 to 2. The exact number passes further down, so
    // the limit is inclusive.
    small.range_evaluation.max_enumeration_values = 65'792;
    auto too_many = enumerate_semantic_range(BinaryRange{{LengthInterval{0, 2}}, BinaryKind::hex_binary}, small, c.control);
    EXPECT_STREQ(too_many.error().limit, "max_enumeration_values");
    small.range_evaluation.max_enumeration_values = 65'793;
    EXPECT_EQ(enumerate_semantic_range(BinaryRange{{LengthInterval{0, 2}}, BinaryKind::hex_binary}, small, c.control).value().size(), 65'793u);
    DatatypeLimits tiny_binary = limits;
    // Limits octets and not the number of values, so a range whose strings are two octets long
    // must fail on it.
    tiny_binary.range_evaluation.max_binary_bytes = 1;
    auto long_octets = enumerate_semantic_range(BinaryRange{{LengthInterval{2, 2}}, BinaryKind::hex_binary}, tiny_binary, c.control);
    EXPECT_STREQ(long_octets.error().limit, "max_binary_bytes");

    auto instants = enumerate_semantic_range(DateTimeRange{numbers(NumericKind::real, 5, 5), ExactIntervalSet{{}, NumericKind::real}, true},
                                             limits, c.control)
                        .value();
    ASSERT_EQ(instants.size(), 1681u);
    // The offsets run from -14 to +14 hours in minutes. The instant is stored as local time: with
    // offset -833 it is 5 - 49,980 = -49,975, and taking 60 * offset away again gives 5.
    EXPECT_EQ(*std::get<DateTimeValue>(instants.front()).offset, -840);
    EXPECT_EQ(*std::get<DateTimeValue>(instants.back()).offset, 840);
    // Every value is the same UTC instant.
    EXPECT_TRUE(exact_rationals_equal(subtract_integer_from_rational(std::get<DateTimeValue>(instants[7]).instant,
                                                                     60 * int64_t{*std::get<DateTimeValue>(instants[7]).offset}),
                                      exact_integer(5)));
    EXPECT_EQ(enumerate_semantic_range(XmlLiteralRange{true}, limits, c.control).error().message,
              "cannot enumerate the infinite XML literal space");
    // An empty XML literal range can be listed, as an empty result. It is the infinite one that is
    // refused.
    EXPECT_TRUE(enumerate_semantic_range(XmlLiteralRange{false}, limits, c.control).value().empty());
}

// Shows how the literals of one clause are merged into one range per value family, and how negated
// literals end up either cut out of the range or stored as exclusions.
TEST(DatatypeEvaluation, ClauseRangesAndExclusions) {
    TestControl c;
    DatatypeLimits limits;
    auto integers = literal(SemanticRange(NumericRange{full_interval_set(NumericKind::integer)}), "i", true);
    auto strings = literal(SemanticRange(StringRange{xml_character_pattern(), {}}), "s", true);
    // Positive literals from two families have no value in common, so no range is left at all.
    EXPECT_TRUE(intersect_clause_ranges(clause({integers, strings}), limits, c.control).value().empty());
    // A clause without literals puts no condition on a value and so yields the full range of each
    // of the ten families.
    auto universes = intersect_clause_ranges(RangeClause{}, limits, c.control).value();
    ASSERT_EQ(universes.size(), 10u);
    // The position in the list equals the family number. The checks below depend on this when they
    // read index 0 as numeric, 1 as boolean and 2 as float32.
    for (size_t f = 0; f < 10; ++f) EXPECT_EQ(static_cast<size_t>(universes[f].family), f);

    auto not_integer = literal(SemanticRange(NumericRange{full_interval_set(NumericKind::integer)}), "i", false);
    auto ranges = intersect_clause_ranges(clause({not_integer}), limits, c.control).value();
    ASSERT_EQ(ranges.size(), 10u);
    // All numbers except the integers cannot be written as a short list of intervals, so the
    // integers are stored beside the full numeric range. Membership has to consult both: 1/2 is
    // in, 1 is out.
    EXPECT_EQ(ranges[0].numeric_exclusions.size(), 1u);
    EXPECT_TRUE(semantic_range_contains_value(ranges[0], decimal(1, 2), limits.xsd_regex, c.control).value());
    EXPECT_FALSE(semantic_range_contains_value(ranges[0], integer(1), limits.xsd_regex, c.control).value());
    // A negated numeric literal says nothing about other families, so both booleans stay admitted.
    EXPECT_EQ(std::get<BooleanRange>(ranges[1].range).admitted, 3);

    auto int_pos = literal(SemanticRange(NumericRange{full_interval_set(NumericKind::integer)}), "a", true);
    auto int_01 = literal(SemanticRange(NumericRange{numbers(NumericKind::integer, 0, 1)}), "b", false);
    // Here both literals are over integers, so 0 and 1 can be cut out of the range directly and no
    // exclusion is left. The positive literal also removes the other nine families.
    auto folded = intersect_clause_ranges(clause({int_pos, int_01}), limits, c.control).value();
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_TRUE(folded[0].numeric_exclusions.empty());
    EXPECT_FALSE(semantic_range_contains_value(folded[0], integer(1), limits.xsd_regex, c.control).value());
    EXPECT_TRUE(semantic_range_contains_value(folded[0], integer(2), limits.xsd_regex, c.control).value());

    auto not_bool = literal(SemanticRange(BooleanRange{3}), "b", false);
    auto not_float = literal(SemanticRange(full_ieee_range(IeeeFormat::float32)), "f", false);
    auto r = intersect_clause_ranges(clause({not_bool, not_float}), limits, c.control).value();
    // A family emptied by a negated literal keeps its place in the list with an empty range, so
    // the positions still match the families.
    EXPECT_EQ(std::get<BooleanRange>(r[1].range).admitted, 0);
    EXPECT_TRUE(semantic_range_is_empty(r[2].range, limits.xsd_regex, c.control).value());

    // Counts with exclusions.
    ClauseRange no_true{BooleanRange{3}, {}, {BooleanValue{true}}, ValueSpaceFamily::boolean};
    // Two booleans less the excluded true leave one. The second argument is a cap, so with 0 the
    // count is 0 whatever the range holds.
    EXPECT_EQ(count_range_values_up_to(no_true, 5, limits, c.control).value(), 1u);
    EXPECT_EQ(count_range_values_up_to(no_true, 0, limits, c.control).value(), 0u);
    auto only_false = enumerate_finite_semantic_range(no_true, limits, c.control).value();
    ASSERT_EQ(only_false.size(), 1u);
    EXPECT_FALSE(std::get<BooleanValue>(only_false[0]).value);
    // The second member excludes whole interval sets, the third single values. Taking the two
    // integers 0 and 1 out of a dense interval leaves infinitely many numbers, so the count
    // reaches the cap of 7.
    ClauseRange dense{NumericRange{numbers(NumericKind::decimal, 0, 1)}, {numbers(NumericKind::integer, 0, 1)}, {},
                      ValueSpaceFamily::numeric};
    EXPECT_EQ(count_range_values_up_to(dense, 7, limits, c.control).value(), 7u);
    // Of the points 1/2 and 1 the integer exclusion removes 1, so one value is left, well below
    // the cap.
    ClauseRange sparse{NumericRange{points(NumericKind::decimal, {{1, 2}, {1, 1}})}, {numbers(NumericKind::integer, 0, 1)},
                       {}, ValueSpaceFamily::numeric};
    EXPECT_EQ(count_range_values_up_to(sparse, 7, limits, c.control).value(), 1u);
    // Excluding the integers from 0 to 10 does not exclude the decimals between them: 2 is out and
    // 5/2 stays in.
    ClauseRange two_decimal{NumericRange{numbers(NumericKind::decimal, 0, 10)}, {numbers(NumericKind::integer, 0, 10)}, {},
                            ValueSpaceFamily::numeric};
    EXPECT_FALSE(semantic_range_contains_value(two_decimal, integer(2), limits.xsd_regex, c.control).value());
    EXPECT_TRUE(semantic_range_contains_value(two_decimal, decimal(5, 2), limits.xsd_regex, c.control).value());
}

// Works on hand-built clauses, so membership and counting over a DNF are tested without the
// compiler.
TEST(DatatypeEvaluation, EnumerationsAndDnfQuestions) {
    TestControl c;
    DatatypeLimits limits;
    auto set = [](std::vector<long> ns) {
        ValueSetLiteral s;
        for (long n : ns) s.values.push_back(integer(n));
        return s;
    };
    // The positive sets {1, 2, 3} and {2, 3, 4} share 2 and 3, and the negated set {3} removes 3,
    // which leaves 2.
    auto cl = clause({literal(set({1, 2, 3}), "a", true), literal(set({2, 3, 4}), "b", true), literal(set({3}), "c", false)});
    auto values = intersect_clause_enumerations(cl, limits, c.control).value();
    // The result is optional, so its presence is required before it is read.
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_TRUE(data_values_equal((*values)[0], integer(2)));

    // No clauses means that no value is admitted; one clause without literals admits all of them.
    // The loop checks both with values from three families.
    RangeDnf nothing;
    RangeDnf everything{{RangeClause{}}};
    for (const auto& v : {integer(1), DataValue(BooleanValue{true}), DataValue(XmlLiteralValue{"<a/>"})}) {
        EXPECT_FALSE(dnf_range_contains_value(nothing, v, limits, c.control).value());
        EXPECT_TRUE(dnf_range_contains_value(everything, v, limits, c.control).value());
    }
    // "At least zero" holds even for a range without values.
    EXPECT_TRUE(dnf_range_has_at_least(nothing, 0, limits, c.control).value());
    EXPECT_FALSE(dnf_range_has_at_least(nothing, 1, limits, c.control).value());
    // A billion is far more than could be listed, yet the question is answered because the range
    // is infinite.
    EXPECT_TRUE(dnf_range_has_at_least(everything, 1'000'000'000, limits, c.control).value());
    // The two clauses hold one value each, so reaching 2 needs values from both.
    RangeDnf two{{clause({literal(set({1}), "a", true)}), clause({literal(set({2}), "b", true)})}};
    EXPECT_TRUE(dnf_range_has_at_least(two, 2, limits, c.control).value());
    EXPECT_FALSE(dnf_range_has_at_least(two, 3, limits, c.control).value());
    // A large request against a finite range meets the enumeration limit, even though this range
    // has nothing to list. The observed figure is the number asked for.
    auto too_many = dnf_range_has_at_least(nothing, 200'000, limits, c.control);
    EXPECT_STREQ(too_many.error().limit, "max_enumeration_values");
    EXPECT_EQ(too_many.error().observed, 200'000u);
    DatatypeLimits broken;
    // Limits must be positive and are checked before the question is answered, although 1 would be
    // found in the first clause.
    broken.data_range_wire.max_dnf_clauses = 0;
    EXPECT_EQ(dnf_range_contains_value(two, integer(1), broken, c.control).error().message,
              "native data-range wire limit must be positive: max_dnf_clauses");
}

// A string range has one pattern for untagged text and a list of alternatives, each pairing a text
// pattern with a condition on the language tag.
TEST(DatatypeEvaluation, StringRangesCountEnumerateAndComplement) {
    TestControl c;
    DatatypeLimits limits;
    auto pattern = [&](std::string_view text) {
        return xsd_regex::parse_xsd_pattern(text, limits.xsd_regex, c.operation).value();
    };
    auto conj = [](std::vector<std::string> subtags) {
        LanguageRangeConjunction conjunction;
        conjunction.literals.push_back(LanguageRangeLiteral{LanguageRange{std::move(subtags)}, 1});
        return conjunction;
    };
    StringRange range;
    range.plain = pattern("a|b");
    // These two language ranges are irregular tags in BCP 47 that no longer valid tag extends, so
    // each admits exactly one tag and the range stays finite. A range such as "en" would match
    // endlessly many tags.
    range.alternatives.push_back(LanguageAlternative{
        pattern("c"), normalize_language_range_dnf({conj({"en", "gb", "oed"}), conj({"sgn", "be", "fr"})})});
    auto values = enumerate_semantic_range(range, limits, c.control);
    ASSERT_TRUE(values.ok()) << values.error().message;
    ASSERT_EQ(values->size(), 4u);
    // Untagged text ends in a bare "@", so it cannot be mistaken for a tagged value.
    auto as_text = [](const DataValue& v) {
        const auto& t = std::get<TextValue>(v);
        return t.text + "@" + t.language.value_or("");
    };
    // Untagged strings are listed first, then the tagged ones.
    EXPECT_EQ(as_text((*values)[0]), "a@");
    EXPECT_EQ(as_text((*values)[1]), "b@");
    EXPECT_EQ(as_text((*values)[2]), "c@en-gb-oed");
    EXPECT_EQ(as_text((*values)[3]), "c@sgn-be-fr");
    EXPECT_EQ(exact_range_cardinality(range, limits, c.control).value().count, 4);
    // The true count is 4, so a cap of 3 is returned as it is and a cap of 10 has no effect.
    EXPECT_EQ(saturated_range_cardinality(range, 3, limits, c.control).value(), 3u);
    EXPECT_EQ(saturated_range_cardinality(range, 10, limits, c.control).value(), 4u);

    // rdf:PlainLiteral restricted to "en", complemented within the strings.
    StringRange en;
    // The empty language admits no untagged text, so "x" without a tag falls outside this range
    // and must appear in the complement.
    en.plain = xsd_regex::new_xsd_pattern(xsd_regex::make_empty_language());
    en.alternatives.push_back(LanguageAlternative{pattern(".*"), normalize_language_range_dnf({conj({"en"})})});
    auto complement = complement_within_family(en, limits.data_range_wire, c.control);
    ASSERT_TRUE(complement.ok());
    const auto& s = std::get<StringRange>(complement.value());
    ASSERT_EQ(s.alternatives.size(), 2u);
    // The flag tells whether the value belongs to the complement. Both ranges are asked, so each
    // value must be in exactly one of them. "en-GB" counts as "en", because a language range also
    // covers longer tags that start with it.
    for (const auto& [value, in] : std::vector<std::pair<DataValue, bool>>{
             {TextValue{"x", std::nullopt}, true}, {TextValue{"x", "fr"}, true}, {TextValue{"x", "en"}, false},
             {TextValue{"x", "en-GB"}, false}}) {
        EXPECT_EQ(value_satisfies_range_facets(en, value, limits.xsd_regex, c.control).value(), !in) << as_text(value);
        EXPECT_EQ(value_satisfies_range_facets(complement.value(), value, limits.xsd_regex, c.control).value(), in)
            << as_text(value);
    }
    // Complexity check fires on many alternatives.
    StringRange wide;
    wide.plain = xml_character_pattern();
    for (int i = 0; i < 5; ++i) wide.alternatives.push_back(LanguageAlternative{xml_character_pattern(), every_language_tag()});
    // Five alternatives against a limit of 4. The number of alternatives is itself checked, and it
    // is reported under the name of the pattern state limit.
    auto complex = check_string_range_complexity(wide, 4, c.control);
    EXPECT_STREQ(complex.error().limit, "max_pattern_states");
    EXPECT_EQ(complex.error().observed, 5u);
}

}  // namespace datatypes_evaluation_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_evaluation_test {

// Counts polls and interrupts at a chosen one.
class CountingControl final : public lib::OperationControl {
public:
    // With fail_at 0 no poll fails, because the counter is raised before it is compared and so
    // starts at 1.
    explicit CountingControl(uint64_t fail_at) : fail_at_(fail_at) {}
    lib::NativeStatus poll_operation_control() override { return next(); }
    // Shares the counter with the plain poll, so memory reports count as polls and can be the one
    // that fails. The reported size is ignored.
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return next(); }
    uint64_t polls = 0;

private:
    lib::NativeStatus next() {
        // Tests for equality, so one poll fails and later ones would succeed again. A caller that
        // went on after the error would show up in a higher count.
        if (++polls == fail_at_)
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                       "REASONER_INTERRUPTED", "native reasoning operation was interrupted"));
        return {};
    }
    uint64_t fail_at_;
};

TEST(DatatypeEvaluation, PollsAreRationedAndAnInterruptStopsALongEnumeration) {
    auto range = testing::numbers_for_polls();
    {
        CountingControl counting(0);
        DatatypeControl control(counting);
        auto values = enumerate_semantic_range(range, DatatypeLimits{}, control);
        ASSERT_TRUE(values.ok());
        EXPECT_EQ(values->size(), 10'000u);
        // First poll, memory report, every 64th value, last poll.
        EXPECT_EQ(counting.polls, 1u + 1u + 10'000u / 64u + 1u);
    }
    // In the order given above, the fifth poll is the one at value 192, in the middle of the
    // enumeration.
    CountingControl counting(5);
    DatatypeControl control(counting);
    auto stopped = enumerate_semantic_range(range, DatatypeLimits{}, control);
    ASSERT_FALSE(stopped.ok());
    // The returned error only says that the work was cancelled. The cause is kept by the control
    // and read through first_error below.
    EXPECT_TRUE(is_datatype_cancelled(stopped.error()));
    // Exactly five, so nothing was polled after the failure.
    EXPECT_EQ(counting.polls, 5u);
    ASSERT_TRUE(control.first_error());
    EXPECT_EQ(control.first_error()->code, "REASONER_INTERRUPTED");
}

}  // namespace datatypes_evaluation_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_evaluation_test {

// Passes a failure up through the pattern engine and the datatype control and checks that its code
// is not replaced on the way.
TEST(DatatypeEvaluation, ATimeoutInsideAPatternKeepsItsOwnCode) {
    // Fails every poll with a timeout; the pattern engine sees it through
    // the datatype control, which keeps the original error.
    class TimedOut final : public lib::OperationControl {
    public:
        lib::NativeStatus poll_operation_control() override { return timeout(); }
        // Both kinds of poll time out, so it does not matter which one is reached first.
        lib::NativeStatus observe_memory_and_poll(uint64_t) override { return timeout(); }

    private:
        static lib::NativeStatus timeout() {
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT",
                                                       "native reasoning operation timed out"));
        }
    } timed_out;
    DatatypeControl control(timed_out);
    // Testing this family for emptiness needs the pattern engine, which polls through the control.
    auto r = semantic_range_is_empty(family_universe(ValueSpaceFamily::any_uri), DatatypeLimits{}.xsd_regex, control);
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(control.first_error());
    EXPECT_EQ(control.first_error()->code, "REASONER_TIMEOUT");
    // The finished error must carry the timeout code, so callers should pass the returned error
    // through finish_error before they report it.
    EXPECT_EQ(control.finish_error(r.error()).code, "REASONER_TIMEOUT");
}

}  // namespace datatypes_evaluation_test
}  // namespace tarnwick::datatypes
