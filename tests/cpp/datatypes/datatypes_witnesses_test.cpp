// Witness search per family: candidate orders, exclusions and limits.
#include <gtest/gtest.h>

#include <random>

#include "datatypes/clauses.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/witnesses.hpp"
#include "datatypes/xsd_regex/parser.hpp"
#include "datatypes_test_support.hpp"

namespace tarnwick::datatypes {
namespace datatypes_witnesses_test {

using namespace testing;

// Pins down which value the witness search returns for each family of ranges, first with
// hand-picked cases and then against brute force. Most cases go through witness(), which runs
// find_range_witness under a fresh TestControl and reports an error as a test failure, while cases
// that expect a limit error call the search directly. The later tests generate seeded random
// ranges and exclusions, work out by enumeration what must be found, and compare. Language tags
// are also checked one level lower, through find_language_tag_witness on a single conjunction.
DataValue integer(long n) { return ExactNumberValue{exact_integer(n)}; }
DataValue rational(long n, long d) { return ExactNumberValue{new_exact_rational(n, d).value()}; }

// An empty result stands for "no witness", and an error also comes back empty but fails the
// EXPECT_TRUE first. That is why EXPECT_FALSE(witness(...)) below really asserts a successful
// search that found nothing.
std::optional<DataValue> witness(const SemanticRange& range, ExcludedValues excluded = {},
                                 std::vector<ExactIntervalSet> numeric_exclusions = {}, DatatypeLimits limits = {}) {
    TestControl c;
    auto r = find_range_witness(range, excluded, numeric_exclusions, limits, c.control);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : std::nullopt;
}

// Bounds are numerator and denominator pairs, and a missing pair leaves that end open to infinity.
// For example {{37, 2}} with li true means "at least 18.5". The calls to value() assume the bounds
// are valid, so this is for fixed test data.
ExactIntervalSet interval(NumericKind kind, std::optional<std::pair<long, long>> lo, bool li,
                          std::optional<std::pair<long, long>> hi, bool hi_inc) {
    std::optional<ExactRational> l, h;
    if (lo) l = new_exact_rational(lo->first, lo->second).value();
    if (hi) h = new_exact_rational(hi->first, hi->second).value();
    return interval_set_from_bounds(kind, l, li, h, hi_inc).value();
}

// False when there is no witness, so a single assertion covers both that a value was found and
// that it is the expected one.
bool is(const std::optional<DataValue>& w, const DataValue& v) { return w && data_values_equal(*w, v); }

TEST(DatatypeWitnesses, NumericCandidates) {
    auto integers = NumericRange{full_interval_set(NumericKind::integer)};
    // The order over unbounded integers is 0, then 1, then -1. Each of the next two lines excludes
    // one more value to expose the next candidate.
    EXPECT_TRUE(is(witness(integers), integer(0)));
    EXPECT_TRUE(is(witness(integers, {integer(0)}), integer(1)));
    EXPECT_TRUE(is(witness(integers, {integer(0), integer(1)}), integer(-1)));
    // Zero, one and minus one all lie outside 5..7, so the lower bound is the first value that
    // fits. Excluding all three members exhausts the range, which must give an empty result and
    // not an error.
    auto five_to_seven = NumericRange{interval(NumericKind::integer, {{5, 1}}, true, {{7, 1}}, true)};
    EXPECT_TRUE(is(witness(five_to_seven), integer(5)));
    EXPECT_FALSE(witness(five_to_seven, {integer(5), integer(6), integer(7)}));
    // Neither bound of (0, 1) is a member, so the search has to produce something strictly between
    // them: 1/2 first, and 1/10 once 1/2 is excluded.
    auto open_unit = NumericRange{interval(NumericKind::decimal, {{0, 1}}, false, {{1, 1}}, false)};
    EXPECT_TRUE(is(witness(open_unit), rational(1, 2)));
    EXPECT_TRUE(is(witness(open_unit, {rational(1, 2)}), rational(1, 10)));
    EXPECT_TRUE(is(witness(NumericRange{full_interval_set(NumericKind::real)}, {integer(0)}), integer(1)));
    EXPECT_FALSE(witness(NumericRange{ExactIntervalSet{{}, NumericKind::real}}));
    DatatypeLimits none;
    // With no steps allowed, the numeric search over the integers comes back empty but successful,
    // since witness() would fail on an error. The date/time search below reports an error for the
    // same setting, so the two must not be assumed alike.
    none.range_evaluation.max_witness_steps = 0;
    EXPECT_FALSE(witness(integers, {}, {}, none));
    // Numeric exclusions remove whole interval sets rather than single values. Taking the integers
    // out of the rationals rules out 0, 1 and -1 together, and 1/2 is the next candidate.
    EXPECT_TRUE(is(witness(NumericRange{full_interval_set(NumericKind::rational)}, {},
                           {full_interval_set(NumericKind::integer)}),
                   rational(1, 2)));
    // The step limit fires with its name.
    DatatypeLimits few;
    // Three steps are too few to reach 5 in this range even though nothing is excluded. The error
    // reports the count that first went over the limit, so a limit of 3 is observed as 4.
    few.range_evaluation.max_witness_steps = 3;
    TestControl c;
    auto limited = find_range_witness(five_to_seven, {}, {}, few, c.control);
    ASSERT_FALSE(limited.ok());
    EXPECT_STREQ(limited.error().limit, "max_witness_steps");
    EXPECT_EQ(limited.error().observed, 4u);
}

TEST(DatatypeWitnesses, DateTimeCandidates) {
    auto any = full_date_time_range();
    auto w = witness(any);
    ASSERT_TRUE(w);
    const auto& dt = std::get<DateTimeValue>(*w);
    // Offsets are in minutes and the search starts at the lowest one, -840, which is fourteen
    // hours behind.
    EXPECT_EQ(dt.offset, -840);
    // The stored instant is shifted by the offset, so the point on the time line is instant - 60 *
    // offset. For point 0 at offset -840 the instant is -50400, and subtracting -50400 gives the 0
    // expected here.
    EXPECT_TRUE(exact_rationals_equal(subtract_integer_from_rational(dt.instant, -60 * 840), exact_integer(0)) ||
                exact_rationals_equal(subtract_integer_from_rational(dt.instant, 60 * -840), exact_integer(0)));
    // Both interval sets are empty, so there is no value to find, even with the last member set to
    // true.
    DateTimeRange stamp_empty{ExactIntervalSet{{}, NumericKind::real}, ExactIntervalSet{{}, NumericKind::real}, true};
    EXPECT_FALSE(witness(stamp_empty));
    // The first set holds values with an offset and the second holds values without one. Only the
    // second has members here, so the witness must carry no offset.
    DateTimeRange local_only{ExactIntervalSet{{}, NumericKind::real}, full_interval_set(NumericKind::real), true};
    auto l = witness(local_only);
    ASSERT_TRUE(l);
    EXPECT_FALSE(std::get<DateTimeValue>(*l).offset);
    DatatypeLimits none;
    none.range_evaluation.max_witness_steps = 0;
    TestControl c;
    auto limited = find_range_witness(any, {}, {}, none, c.control);
    EXPECT_STREQ(limited.error().limit, "max_witness_steps");
}

TEST(DatatypeWitnesses, SmallFamilies) {
    // The range is a bit mask: 3 admits both values, and 2 admits true alone. Excluding both
    // values of mask 3 leaves nothing.
    EXPECT_TRUE(is(witness(BooleanRange{3}, {BooleanValue{false}}), BooleanValue{true}));
    EXPECT_FALSE(witness(BooleanRange{3}, {BooleanValue{false}, BooleanValue{true}}));
    EXPECT_TRUE(is(witness(BooleanRange{2}), BooleanValue{true}));
    // Candidate strings start with the empty one. With "" and "0" both excluded, the search goes
    // on to "1".
    EXPECT_TRUE(is(witness(XmlLiteralRange{true}), XmlLiteralValue{""}));
    EXPECT_TRUE(is(witness(XmlLiteralRange{true}, {XmlLiteralValue{""}, XmlLiteralValue{"0"}}), XmlLiteralValue{"1"}));
    EXPECT_FALSE(witness(XmlLiteralRange{false}));

    auto doubles = full_ieee_range(IeeeFormat::float64);
    // The search walks ranks upwards from the lowest, which for a full range is negative infinity.
    // Excluding that gives the next rank, the finite negative number of greatest magnitude.
    EXPECT_TRUE(is(witness(doubles), IeeeValue{0xFFF0000000000000ull, IeeeFormat::float64}));
    EXPECT_TRUE(is(witness(doubles, {IeeeValue{0xFFF0000000000000ull, IeeeFormat::float64}}),
                   IeeeValue{0xFFEFFFFFFFFFFFFFull, IeeeFormat::float64}));
    // An interval of just the two zeros. Excluding negative zero must leave positive zero
    // available, so the two count as different values here although IEEE comparison treats them as
    // equal.
    auto zeros = normalize_ieee_range(IeeeFormat::float32,
                                      {{ieee_rank_of_negative_zero(IeeeFormat::float32), ieee_rank_of_positive_zero(IeeeFormat::float32)}},
                                      false)
                     .value();
    EXPECT_TRUE(is(witness(zeros, {IeeeValue{0x80000000, IeeeFormat::float32}}), IeeeValue{0, IeeeFormat::float32}));
    // With no intervals and NaN admitted, NaN is the only member. Excluding a NaN with other bits
    // (0xffc00001) still removes it, because all NaN patterns tested here count as one value.
    IeeeRange nan_only{{}, IeeeFormat::float32, true};
    EXPECT_TRUE(is(witness(nan_only), IeeeValue{0x7fc00000, IeeeFormat::float32}));
    EXPECT_FALSE(witness(nan_only, {IeeeValue{0xffc00001, IeeeFormat::float32}}));
    // Another format's values do not count.
    EXPECT_TRUE(is(witness(nan_only, {IeeeValue{0x7ff8000000000000ull, IeeeFormat::float64}}),
                   IeeeValue{0x7fc00000, IeeeFormat::float32}));

    // Shorter values come first, and within a length the bytes count up from zero. After the empty
    // value comes a single zero byte.
    BinaryRange octets{{LengthInterval{0, std::nullopt}}, BinaryKind::hex_binary};
    EXPECT_TRUE(is(witness(octets, {BinaryValue{"", BinaryKind::hex_binary}}), BinaryValue{std::string(1, '\0'), BinaryKind::hex_binary}));
    // Excludes the empty value and all 256 one-byte values, 257 in total, so the search has to
    // move on to length two and start again at zero bytes.
    ExcludedValues short_ones{BinaryValue{"", BinaryKind::hex_binary}};
    for (int b = 0; b < 256; ++b) short_ones.insert(BinaryValue{std::string(1, static_cast<char>(b)), BinaryKind::hex_binary});
    EXPECT_TRUE(is(witness(octets, short_ones), BinaryValue{std::string(2, '\0'), BinaryKind::hex_binary}));
    // The kind is part of a binary value's identity. An excluded empty base64 value does not rule
    // out the empty hex value.
    EXPECT_TRUE(is(witness(octets, {BinaryValue{"", BinaryKind::base64_binary}}), BinaryValue{"", BinaryKind::hex_binary}));
    DatatypeLimits small;
    // The shortest admitted length is 4 and the cap is 3 bytes, so the search must stop with an
    // error that reports the length it needed, not claim that no witness exists.
    small.range_evaluation.max_binary_bytes = 3;
    TestControl c;
    auto too_long = find_range_witness(BinaryRange{{LengthInterval{4, 9}}, BinaryKind::hex_binary}, {}, {}, small, c.control);
    EXPECT_STREQ(too_long.error().limit, "max_binary_bytes");
    EXPECT_EQ(too_long.error().observed, 4u);
}

TEST(DatatypeWitnesses, StringsTriesOtherAlternativesWhenAPatternIsExhausted) {
    TestControl c;
    DatatypeLimits limits;
    auto pattern = [&](std::string_view text) { return xsd_regex::parse_xsd_pattern(text, limits.xsd_regex, c.operation).value(); };
    // A DNF of one conjunction with one literal. The 1 marks the literal as positive, meaning the
    // tag must match "en"; a 0 would mean it must not.
    auto en = [] {
        LanguageRangeConjunction conjunction;
        conjunction.literals.push_back(LanguageRangeLiteral{LanguageRange{{"en"}}, 1});
        return normalize_language_range_dnf({conjunction});
    }();
    // Plain "a" excluded, but a tagged string is admitted: a witness exists.
    StringRange range{pattern("a"), {LanguageAlternative{pattern("b"), en}}};
    // The plain string "a" is the only untagged member, so excluding it leaves only what the
    // tagged alternative admits, "b" with a tag matching "en".
    auto w = witness(range, {TextValue{"a", std::nullopt}});
    ASSERT_TRUE(w);
    const auto& t = std::get<TextValue>(*w);
    EXPECT_EQ(t.text, "b");
    EXPECT_EQ(t.language, "en");
    // The tag excluded: a derived tag.
    auto derived = witness(range, {TextValue{"a", std::nullopt}, TextValue{"b", "en"}});
    // A language range also matches longer tags that begin with its subtags, so losing "en" does
    // not exhaust the alternative. The text stays "b" and the tag is extended to "en-x-a".
    ASSERT_TRUE(derived);
    EXPECT_EQ(std::get<TextValue>(*derived).language, "en-x-a");
    // No string left at all is no witness, not an error.
    EXPECT_FALSE(witness(StringRange{pattern("a"), {}}, {TextValue{"a", std::nullopt}}));
    EXPECT_FALSE(witness(UriRange{pattern("u"), pattern("u")}, {UriValue{"u"}}));
    // An alternative whose one string has every tag excluded is given up for the next.
    StringRange finite_first{xsd_regex::new_xsd_pattern(xsd_regex::make_empty_language()),
                             {LanguageAlternative{pattern("a"), normalize_language_range_dnf({LanguageRangeConjunction{
                                                                    {LanguageRangeLiteral{LanguageRange{{"i", "klingon"}}, 1}}}})},
                              LanguageAlternative{pattern("c"), en}}};
    // The tag list is optional, being present only when the conjunction admits finitely many tags.
    // The test holds either way: with a list, every tagged "a" is excluded and the witness must be
    // "c"; without one, nothing is excluded and "a" is expected.
    auto finite = finite_language_tags(finite_first.alternatives[0].languages.conjunctions[0]);
    ExcludedValues all_tags;
    if (finite) {
        for (const auto& tag : *finite) all_tags.insert(TextValue{"a", tag});
    }
    auto next = witness(finite_first, all_tags);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<TextValue>(*next).text, finite ? "c" : "a");
}

}  // namespace datatypes_witnesses_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_witnesses_test {

// IEEE and binary witnesses are the first admitted, non-excluded value in a
// fixed order; a brute force walks that order over small random ranges.
TEST(DatatypeWitnesses, IeeeAndBinaryWitnessesAreTheFirstCandidateByBruteForce) {
    // The seed is fixed, so a failing round can be reproduced. Adding or reordering draws changes
    // every later round.
    std::mt19937_64 rng(77);
    const auto fmt = IeeeFormat::float32;
    const IeeeRank zero = ieee_rank_of_positive_zero(fmt);
    for (int round = 0; round < 200; ++round) {
        // Ranks within 20 of the zeros, both zeros in or out together.
        std::vector<IeeeRankInterval> intervals;
        // Three short intervals: the low end is 10 to 29 ranks above positive zero and the high
        // end at most 3 more, so none goes past zero + 32. They may overlap, which gives the
        // normalization something to merge.
        for (int k = 0; k < 3; ++k) {
            IeeeRank lo = zero + 10 + rng() % 20, hi = lo + rng() % 4;
            intervals.push_back({lo, hi});
        }
        // In half of the rounds the range also takes in the zeros, starting one rank below
        // positive zero and ending up to two ranks above it.
        if (rng() % 2) intervals.push_back({zero - 1, zero + rng() % 3});
        auto range = normalize_ieee_range(fmt, intervals, rng() % 2 == 0).value();
        ExcludedValues excluded;
        std::vector<IeeeRank> admitted;
        // Lists the admitted ranks in the order of the normalized intervals. The list is taken
        // from the normalized range, not from the raw draws, so overlapping draws cannot upset the
        // order.
        for (const auto& i : range.intervals)
            for (IeeeRank r = i.low; r <= i.high; ++r) admitted.push_back(r);
        // Excludes about two in three admitted values, so that the search often has to skip
        // several candidates and sometimes runs out of numbers.
        for (IeeeRank r : admitted)
            if (rng() % 3 != 0) excluded.insert(IeeeValue{ieee_bits_of_rank(fmt, r).value(), fmt});
        // Drawn whether or not the range admits NaN, so excluding a value that is not a member is
        // exercised too.
        if (rng() % 4 == 0) excluded.insert(IeeeValue{0x7fc00000, fmt});
        std::optional<DataValue> expected;
        for (IeeeRank r : admitted) {
            DataValue v = IeeeValue{ieee_bits_of_rank(fmt, r).value(), fmt};
            if (!excluded.contains(v)) {
                expected = v;
                break;
            }
        }
        // NaN has no rank and comes last: it is expected only when every admitted number is
        // excluded.
        if (!expected && range.nan_admitted && !excluded.contains(IeeeValue{0x7fc00000, fmt}))
            expected = IeeeValue{0x7fc00000, fmt};
        auto got = witness(range, excluded);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            EXPECT_TRUE(data_values_equal(*got, *expected));
        }
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<LengthInterval> lengths;
        for (int k = 0; k < 2; ++k) {
            // Lengths stay at 0 or 1. A low of 1 plus a drawn 1 would be 2 and is capped to 1, so
            // at most 1 + 256 candidates need listing.
            uint64_t lo = rng() % 2;
            lengths.push_back(LengthInterval{lo, std::min<uint64_t>(1, lo + rng() % 2)});
        }
        BinaryRange range{normalize_length_intervals(lengths), BinaryKind::base64_binary};
        // Candidates in order: interval, length, then octets counting up.
        std::vector<std::string> order;
        // Every interval drawn above has a maximum, which the dereference of i.max relies on. An
        // unbounded interval could not be enumerated here.
        for (const auto& i : range.lengths)
            for (uint64_t n = i.min; n <= *i.max; ++n) {
                if (n == 0) {
                    order.push_back("");
                    continue;
                }
                // Counts through all 2^(8n) byte strings of length n, 256 for n = 1. The 32-bit
                // shift holds only for n below 4, so longer lengths would need a wider counter.
                for (uint32_t x = 0; x < (1u << (8 * n)); ++x) {
                    std::string s(n, '\0');
                    // Puts the lowest byte of x last, so counting x upwards gives the strings in
                    // lexicographic order. For n = 2, x = 0x0102 would become the bytes 01 02.
                    for (uint64_t b = 0; b < n; ++b) s[n - 1 - b] = static_cast<char>((x >> (8 * b)) & 0xFF);
                    order.push_back(s);
                }
            }
        ExcludedValues excluded;
        // Excluding exactly the first `prefix` candidates makes the expected witness
        // order[prefix]. With lengths 0 and 1 and a prefix of 3, the values "", 00 and 01 are gone
        // and 02 is expected. A prefix equal to the size excludes them all, and no witness may be
        // found.
        const size_t prefix = order.empty() ? 0 : rng() % (order.size() + 1);
        for (size_t i = 0; i < prefix; ++i) excluded.insert(BinaryValue{order[i], range.kind});
        excluded.insert(BinaryValue{"", BinaryKind::hex_binary});  // other kind: ignored
        std::optional<DataValue> expected;
        if (prefix < order.size()) expected = BinaryValue{order[prefix], range.kind};
        auto got = witness(range, excluded);
        ASSERT_EQ(got.has_value(), expected.has_value()) << prefix << "/" << order.size();
        if (got) {
            EXPECT_TRUE(data_values_equal(*got, *expected));
        }
    }
}

}  // namespace datatypes_witnesses_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_witnesses_test {

// The two-argument mpq_class constructor does not reduce, so this relies on r already being in
// lowest terms with a positive denominator.
mpq_class q(const ExactRational& r) { return mpq_class(r.numerator, r.denominator); }

// One end of a random interval. Without a value the end is unbounded and `inclusive` has no effect
// on membership.
struct RandomBound {
    std::optional<mpq_class> value;
    bool inclusive = false;
};

// Members of a set bounded like the generator's: the kind, then each bound.
bool numeric_member(NumericKind kind, const RandomBound& lo, const RandomBound& hi, const mpq_class& x) {
    // Expects x in lowest terms, since the kind is decided by the denominator. An integer has
    // denominator 1; a decimal has only the factors 2 and 5. For 7/20, dividing 20 by 2 twice and
    // by 5 once leaves 1, so it is a decimal, while 1/3 keeps its 3 and is not.
    mpz_class d = x.get_den();
    if (kind == NumericKind::integer && d != 1) return false;
    while (d % 2 == 0) d /= 2;
    while (d % 5 == 0) d /= 5;
    if (kind == NumericKind::decimal && d != 1) return false;
    // An inclusive bound rejects only values beyond it; an exclusive one rejects the bound itself
    // as well.
    if (lo.value && (lo.inclusive ? x < *lo.value : x <= *lo.value)) return false;
    if (hi.value && (hi.inclusive ? x > *hi.value : x >= *hi.value)) return false;
    return true;
}

// Wherever a small window of values holds an admitted value that is not
// excluded, the witness search must find one (not necessarily in the
// window), and whatever it finds must be admitted and not excluded.
TEST(DatatypeWitnesses, WitnessesExistWhereABruteForceOverAWindowFindsOne) {
    std::mt19937_64 rng(20261215);
    auto pick = [&](uint64_t n) { return rng() % n; };
    // Numerators run from -20 to 20 and each denominator divides 20, so every bound falls on the
    // window's grid of 1/20 and well inside [-30, 30].
    auto random_rational = [&] {
        static const long dens[] = {1, 2, 4, 5};
        return mpq_class(static_cast<long>(pick(41)) - 20, dens[pick(4)]);
    };
    auto exact = [](const mpq_class& x) {
        return new_exact_rational(mpz_class(x.get_num()), mpz_class(x.get_den())).value();
    };
    int numeric_found = 0;
    for (int round = 0; round < 300; ++round) {
        const NumericKind kind = pick(2) ? NumericKind::integer : NumericKind::decimal;
        RandomBound lo, hi;
        if (pick(3)) lo = {random_rational(), pick(2) == 0};
        if (pick(3)) hi = {random_rational(), pick(2) == 0};
        // Swaps whole bounds so that each inclusive flag stays with its value. Equal bounds are
        // kept, and if either is exclusive the set is empty, which is a case worth having.
        if (lo.value && hi.value && *lo.value > *hi.value) std::swap(lo, hi);
        auto set = interval_set_from_bounds(kind, lo.value ? std::optional(exact(*lo.value)) : std::nullopt, lo.inclusive,
                                            hi.value ? std::optional(exact(*hi.value)) : std::nullopt, hi.inclusive);
        ASSERT_TRUE(set.ok());
        // The window: multiples of 1/20 in [-30, 30]; about half the members excluded.
        ExcludedValues excluded;
        bool expect_one = false;
        for (long k = -600; k <= 600; ++k) {
            mpq_class x(k, 20);
            // Needed before the membership test, which reads the denominator: 40/20 must become
            // 2/1 to be seen as an integer.
            x.canonicalize();
            if (!numeric_member(kind, lo, hi, x)) continue;
            // Three in five members are excluded; any member that is not makes a witness
            // compulsory.
            if (pick(5) < 3) {
                excluded.insert(ExactNumberValue{exact(x)});
            } else {
                expect_one = true;
            }
        }
        auto got = witness(NumericRange{*set}, excluded);
        const std::string shown = std::to_string(static_cast<int>(kind)) + " " +
                                  (lo.value ? lo.value->get_str() : "-inf") + (lo.inclusive ? "[" : "(") + " " +
                                  (hi.value ? hi.value->get_str() : "inf") + (hi.inclusive ? "]" : ")");
        // The check goes one way only. A witness may lie outside the window or between its grid
        // points, so finding one when the window has none is no failure, but it still has to pass
        // the checks below.
        if (expect_one) {
            ASSERT_TRUE(got) << shown;
            ++numeric_found;
        }
        if (got) {
            EXPECT_TRUE(numeric_member(kind, lo, hi, q(std::get<ExactNumberValue>(*got).value))) << shown;
            EXPECT_FALSE(excluded.contains(*got)) << shown;
        }
    }
    // Guards against a generator that rarely leaves an admitted value, in which case the loop
    // would prove little.
    EXPECT_GT(numeric_found, 100);

    // Date/time: time-line points every minute in [-5, 5] minutes, ranges of
    // one point or a few minutes, and exclusions of single offsets or of a
    // whole point. A range of one point has no value outside the window.
    for (int round = 0; round < 150; ++round) {
        // Both ends are whole minutes in seconds. The range starts between -300 and 300 and is a
        // single point in about two rounds of three; otherwise it is one or two minutes long. Its
        // end can reach 420, past the exclusions made below, and those later points then count as
        // free.
        const long first = 60 * (static_cast<long>(pick(11)) - 5);
        const long last = first + 60 * static_cast<long>(pick(2) ? 0 : pick(3));
        auto timezoned = interval_set_from_bounds(NumericKind::real, exact_integer(first), true, exact_integer(last), true);
        DateTimeRange range{*timezoned, ExactIntervalSet{{}, NumericKind::real}, false};
        ExcludedValues excluded;
        // Builds the value for a time-line point seen at an offset: the stored instant is the
        // point plus 60 seconds per minute of offset. The check on the witness below undoes the
        // same shift.
        auto value = [](long point, int offset) {
            return DataValue(DateTimeValue{exact_integer(point + 60L * offset), static_cast<int16_t>(offset), false});
        };
        for (long point = -300; point <= 300; point += 60) {
            // One point in four is left alone and one in four loses all 1681 offsets. The rest
            // lose three random offsets and always -840, the offset the search prefers, so it has
            // to move on to another.
            switch (pick(4)) {
                case 0: break;
                case 1:
                    for (int offset = -840; offset <= 840; ++offset) excluded.insert(value(point, offset));
                    break;
                default:
                    for (int n = 0; n < 3; ++n) excluded.insert(value(point, static_cast<int>(pick(1681)) - 840));
                    excluded.insert(value(point, -840));
            }
        }
        bool expect_one = false;
        for (long point = first; point <= last && !expect_one; point += 60)
            for (int offset = -840; offset <= 840 && !expect_one; ++offset)
                expect_one = !excluded.contains(value(point, offset));
        auto got = witness(range, excluded);
        // On a single point the brute force has seen every value, so both answers must agree
        // exactly. A longer range also holds instants between the minutes, so a witness may exist
        // that the window misses.
        if (expect_one || first == last) {
            ASSERT_EQ(got.has_value(), expect_one) << first << ".." << last;
        }
        if (got) {
            const auto& dt = std::get<DateTimeValue>(*got);
            ASSERT_TRUE(dt.offset);
            const mpq_class point = q(dt.instant) - 60 * *dt.offset;
            EXPECT_TRUE(point >= first && point <= last);
            EXPECT_FALSE(excluded.contains(*got));
        }
    }

    // Language tags: one conjunction, an optional positive range and up to
    // forty negative ranges, mostly two letters; the window is every
    // two-letter tag and, under the positive range, its two-letter regions.
    std::vector<std::string> codes;
    // The 676 two-letter codes in alphabetical order: index 0 is "aa", 25 is "az" and 26 is "ba".
    // The draws below depend on this order.
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) codes.push_back(std::string{a, b});
    static const char* positives[] = {"en", "fr", "aa", "en-gb"};
    int tags_found = 0;
    for (int round = 0; round < 200; ++round) {
        LanguageRangeConjunction conjunction;
        std::optional<std::string> positive;
        if (pick(3) == 0) {
            positive = positives[pick(4)];
            LanguageRange r;
            // Splits the range at its dashes, so "en-gb" gives "en" and "gb". After the last dash,
            // npos is passed as the length and takes the rest.
            for (size_t start = 0;;) {
                size_t dash = positive->find('-', start);
                r.subtags.push_back(positive->substr(start, dash == std::string::npos ? dash : dash - start));
                if (dash == std::string::npos) break;
                start = dash + 1;
            }
            conjunction.literals.push_back({r, 1});
        }
        const uint64_t negatives = pick(41);
        for (uint64_t i = 0; i < negatives; ++i) {
            LanguageRange r;
            // Half of the draws use the first 26 codes, all "a?", and half the first 60, which run
            // up to "ch". Crowding the early tags forces the search past many that are ruled out.
            r.subtags.push_back(codes[pick(pick(2) ? 26 : 60)]);  // mostly "a?" and "b?"
            // Under a positive range about half of the negatives forbid a region of the same
            // language, from "aa" to "bn", so that they cut into what the positive range admits.
            if (positive && pick(2) == 0) r = LanguageRange{{positive->substr(0, 2), codes[pick(40)]}};
            conjunction.literals.push_back({r, 0});
        }
        std::vector<std::string> window = codes;
        // Adds tags that can match the positive range. Some combinations, such as a second region
        // after "en-gb", are not well formed, and the loop below filters them out.
        if (positive) {
            window.push_back(*positive);
            for (const auto& code : codes) window.push_back(*positive + "-" + code);
        }
        bool expect_one = false;
        for (const auto& tag : window)
            if (is_well_formed_language_tag(tag) && language_tag_satisfies_conjunction(conjunction, tag)) expect_one = true;
        // An empty window proves nothing, as longer tags might still fit, so such rounds are
        // skipped and not counted.
        if (!expect_one) continue;
        LanguageRangeDnf dnf = normalize_language_range_dnf({conjunction});
        EXPECT_FALSE(language_ranges_admit_no_tag(dnf));
        ++tags_found;
        ASSERT_EQ(dnf.conjunctions.size(), 1u);
        // The search sees the normalized conjunction, but the result is checked against the
        // original one, so a normalization that changed the meaning would show up here as well.
        auto tag = find_language_tag_witness(dnf.conjunctions[0]);
        ASSERT_TRUE(tag) << negatives << " negatives, positive " << positive.value_or("none");
        EXPECT_TRUE(is_well_formed_language_tag(*tag)) << *tag;
        EXPECT_TRUE(language_tag_satisfies_conjunction(conjunction, *tag)) << *tag;
    }
    EXPECT_GT(tags_found, 100);
}

TEST(DatatypeWitnesses, SearchesThatOnceMissedAnExistingValue) {
    // Integers below -12/5: the integers beside the bound.
    auto below = interval(NumericKind::integer, std::nullopt, false, {{-12, 5}}, false);
    EXPECT_TRUE(is(witness(NumericRange{below}), integer(-3)));
    EXPECT_TRUE(is(witness(NumericRange{below}, {integer(-3)}), integer(-4)));
    // The same from the other side: the bound 18.5 is inclusive but not an integer, so the first
    // value is 19.
    auto above = interval(NumericKind::integer, {{37, 2}}, true, std::nullopt, false);
    EXPECT_TRUE(is(witness(NumericRange{above}), integer(19)));
    // One offset of the only instant excluded: another offset of it.
    auto noon = interval_set_from_bounds(NumericKind::real, exact_integer(43'200), true, exact_integer(43'200), true);
    // A range of exactly one point, 43200 seconds, which can still be written with many offsets,
    // each a distinct value.
    DateTimeRange one_instant{*noon, ExactIntervalSet{{}, NumericKind::real}, false};
    auto w = witness(one_instant, {DateTimeValue{exact_integer(43'200), 0, false}});
    ASSERT_TRUE(w);
    EXPECT_EQ(std::get<DateTimeValue>(*w).offset, -840);
    // The same point at offset -840 is stored as 43200 - 50400 = -7200. Excluding that value moves
    // the search to the next offset up, -839.
    auto other = witness(one_instant, {DateTimeValue{exact_integer(43'200 - 60 * 840), -840, false}});
    ASSERT_TRUE(other);
    EXPECT_EQ(std::get<DateTimeValue>(*other).offset, -839);
    // Thirty negative two-letter ranges: the first two-letter tag left.
    LanguageRangeConjunction thirty;
    // Yields "aa" to "az" for i from 0 to 25 and "ba" to "bd" for 26 to 29, so the first tag left
    // is "be".
    for (int i = 0; i < 30; ++i)
        thirty.literals.push_back({LanguageRange{{std::string{static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)}}}, 0});
    EXPECT_EQ(find_language_tag_witness(thirty), "be");
    EXPECT_FALSE(language_ranges_admit_no_tag(normalize_language_range_dnf({thirty})));
    // Two-letter subtags take the numbers 0 to 675, that is 26 * 26 of them, and three-letter ones
    // follow from 676.
    EXPECT_EQ(language_subtag_of_letters(0), "aa");
    EXPECT_EQ(language_subtag_of_letters(675), "zz");
    EXPECT_EQ(language_subtag_of_letters(676), "aaa");
}

}  // namespace datatypes_witnesses_test
}  // namespace tarnwick::datatypes
