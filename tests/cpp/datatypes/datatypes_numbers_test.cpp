// Exact rationals, hexadecimal tokens and numeric interval sets; interval-set
// operations are checked against a pointwise brute force on a grid.
#include <gtest/gtest.h>

#include <random>

#include "datatypes/numbers.hpp"

namespace tarnwick::datatypes {
namespace datatypes_numbers_test {

// Shorthand for an exact rational, reduced on construction. The value is taken without a check, so
// d must not be zero.
ExactRational q(long n, long d = 1) { return new_exact_rational(mpz_class(n), mpz_class(d)).value(); }

std::string message_of(const DatatypeError& e) { return e.message; }

// Canonical means a sign, then lowercase digits without leading zeros, with zero written only as
// +0. Each number therefore has one token, and the table gives the message for each way of
// breaking the rule.
TEST(DatatypeNumbers, TokensAcceptOnlyCanonicalSignedHex) {
    struct Case {
        const char* token;
        const char* expected;  // decimal value, or the error message
        bool ok;
    };
    const Case cases[] = {
        {"+0", "0", true},
        {"+2a", "42", true},
        {"-ff", "-255", true},
        {"-0", "integer token is not canonical signed hexadecimal", false},
        {"+00", "integer token has a noncanonical leading zero", false},
        {"+02a", "integer token has a noncanonical leading zero", false},
        {"2a", "integer token must be signed lowercase hexadecimal", false},
        {"+", "integer token must be signed lowercase hexadecimal", false},
        {"+2A", "integer token contains a non-lowercase-hexadecimal digit", false},
        {"+2g", "integer token contains a non-lowercase-hexadecimal digit", false},
        {"+ 1", "integer token contains a non-lowercase-hexadecimal digit", false},
    };
    for (const auto& c : cases) {
        auto r = parse_signed_hex_integer(c.token, 100);
        // Fatal on purpose: the lines below read either the value or the error depending on c.ok,
        // and reading the wrong side of the result would be invalid.
        ASSERT_EQ(r.ok(), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(r.value().get_str(10), c.expected) << c.token;
        } else {
            EXPECT_EQ(message_of(r.error()), c.expected) << c.token;
        }
    }
}

TEST(DatatypeNumbers, TokenDigitLimitComesBeforeOtherFaults) {
    EXPECT_TRUE(parse_signed_hex_integer("+fff", 3).ok());
    // The token has a leading zero and bad digits as well as being too long, yet the limit is what
    // gets reported. The sign is not counted, so the observed length is 4, and three digits after
    // the sign still fit.
    auto r = parse_signed_hex_integer("+0zzz", 3);
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.error().limit, "max_numeric_hex_digits");
    EXPECT_EQ(r.error().observed, 4u);
    EXPECT_EQ(r.error().allowed, 3u);
}

TEST(DatatypeNumbers, TokenPollsAtTheDigitStride) {
    auto state = std::make_shared<lib::CancellationState>(0, 0);
    std::string token = "+" + std::string(2049, 'f');
    ASSERT_TRUE(parse_signed_hex_integer_polled(token, 100000, state.get()).ok());
    EXPECT_EQ(state->poll_count(), 3u);  // before digits 1, 1025, 2049
    // Once interrupted, the same state makes the next parse end in a cancellation error, though
    // the token itself parsed correctly a moment earlier.
    ASSERT_TRUE(state->interrupt(std::nullopt).ok());
    auto r = parse_signed_hex_integer_polled(token, 100000, state.get());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_datatype_cancelled(r.error()));
}

TEST(DatatypeNumbers, FormatRoundTripsRandomIntegers) {
    // The fixed seed repeats the same integers on each run. The cast makes about half of them
    // negative, and the multiplication pushes many beyond 64 bits, so the big-integer path is
    // covered too.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 500; ++i) {
        mpz_class v(static_cast<long>(rng()));
        v *= static_cast<long>(rng() % 1000);
        std::string token = format_signed_hex_integer(v);
        auto back = parse_signed_hex_integer(token, 1000);
        ASSERT_TRUE(back.ok()) << token;
        EXPECT_EQ(back.value(), v);
        EXPECT_EQ(parse_rational_integer_token(token).value(), v);
    }
    EXPECT_EQ(format_signed_hex_integer(mpz_class(0)), "+0");
    EXPECT_EQ(format_signed_hex_integer(mpz_class(-255)), "-ff");
}

// Construction moves the sign to the numerator and divides out the common factor: 6/-4 becomes
// -3/2, and zero in any form becomes 0/1. The sums check the same reduction after arithmetic, as
// 1/6 + 1/3 must equal 1/2.
TEST(DatatypeNumbers, RationalsReduceAndCompareNumerically) {
    auto r = new_exact_rational(6, -4).value();
    EXPECT_EQ(r.numerator, -3);
    EXPECT_EQ(r.denominator, 2);
    auto z = new_exact_rational(0, -5).value();
    EXPECT_EQ(z.numerator, 0);
    EXPECT_EQ(z.denominator, 1);
    auto bad = new_exact_rational(1, 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "exact rational denominator must be nonzero");
    EXPECT_TRUE(compare_exact_rationals(q(1, 3), q(1, 2)) < 0);
    EXPECT_TRUE(compare_exact_rationals(q(-1, 2), q(-1, 3)) < 0);
    EXPECT_TRUE(exact_rationals_equal(subtract_integer_from_rational(q(7, 2), 3), q(1, 2)));
    EXPECT_TRUE(exact_rationals_equal(add_exact_rationals(q(1, 6), q(1, 3)), q(1, 2)));
    EXPECT_TRUE(exact_rationals_equal(half_exact_rational(q(3)), q(3, 2)));
}

// Reading a pair does not reduce it; the pair must already be reduced. +2/+4 is refused although
// it equals one half, a negative denominator is refused whatever the numerator, and zero is
// accepted only as +0/+1.
TEST(DatatypeNumbers, CanonicalRationalTokenPairs) {
    struct Case {
        const char* n;
        const char* d;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"+1", "+2", nullptr},
        {"+0", "+1", nullptr},
        {"-1", "+3", nullptr},
        {"+2", "+4", "exact rational tokens are not reduced canonical signed hexadecimal"},
        {"-1", "-2", "exact rational tokens are not reduced canonical signed hexadecimal"},
        {"+1", "-2", "exact rational tokens are not reduced canonical signed hexadecimal"},
        {"+0", "+2", "exact rational tokens are not reduced canonical signed hexadecimal"},
        {"+1", "+0", "exact rational denominator must be nonzero"},
    };
    for (const auto& c : cases) {
        auto r = parse_canonical_rational_tokens(c.n, c.d, 10, nullptr);
        EXPECT_EQ(r.ok(), c.error == nullptr) << c.n << "/" << c.d;
        if (!r.ok() && c.error) {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

// A decimal needs a reduced denominator with no prime factors besides 2 and 5. So 3/20 (0.15) and
// -7/8 (-0.875) belong, while 1/3 does not. The rational and real kinds accept every value in the
// table.
TEST(DatatypeNumbers, NumericKindMembership) {
    struct Case {
        ExactRational r;
        bool integer, decimal;
    };
    const Case cases[] = {{q(3), true, true}, {q(3, 20), false, true}, {q(1, 3), false, false}, {q(-7, 8), false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(rational_in_numeric_kind(NumericKind::integer, c.r).value(), c.integer);
        EXPECT_EQ(rational_in_numeric_kind(NumericKind::decimal, c.r).value(), c.decimal);
        EXPECT_TRUE(rational_in_numeric_kind(NumericKind::rational, c.r).value());
        EXPECT_TRUE(rational_in_numeric_kind(NumericKind::real, c.r).value());
    }
}

TEST(DatatypeNumbers, IntervalEdgeCases) {
    // Both ends are wrongly inclusive here, and the error names the lower one, so the lower end is
    // checked first.
    auto open_lower_inclusive = new_exact_interval(std::nullopt, true, std::nullopt, true);
    ASSERT_FALSE(open_lower_inclusive.ok());
    EXPECT_EQ(open_lower_inclusive.error().message, "negative infinity cannot be inclusive");
    auto open_upper_inclusive = new_exact_interval(q(0), true, std::nullopt, true);
    EXPECT_EQ(open_upper_inclusive.error().message, "positive infinity cannot be inclusive");

    // The interval (1/2, 5/2] has fractional ends, so its integer bounds round inwards to 1 and 2.
    auto i = new_exact_interval(q(1, 2), false, q(5, 2), true).value();
    auto bounds = integer_bounds_of_interval(i);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->first, 1);
    EXPECT_EQ(bounds->second, 2);
    // Emptiness depends on the kind: no integer lies strictly between 1 and 2, but the decimal 1.5
    // does. In the same way, the single point 1/3 is empty for decimals and not for rationals.
    auto open12 = new_exact_interval(q(1), false, q(2), false).value();
    EXPECT_TRUE(interval_is_empty(open12, NumericKind::integer).value());
    EXPECT_FALSE(interval_is_empty(open12, NumericKind::decimal).value());
    auto third = new_exact_interval(q(1, 3), true, q(1, 3), true).value();
    EXPECT_TRUE(interval_is_empty(third, NumericKind::decimal).value());
    EXPECT_FALSE(interval_is_empty(third, NumericKind::rational).value());
}

TEST(DatatypeNumbers, NormalizeComplementCardinality) {
    auto iv = [](long lo, bool li, long hi, bool hi_inc) { return new_exact_interval(q(lo), li, q(hi), hi_inc).value(); };
    // The intervals are given out of order and share the endpoint 1, which only one of them
    // includes. That is enough to join them into [0, 2].
    auto merged = normalize_interval_set(NumericKind::real, {iv(1, true, 2, true), iv(0, true, 1, false)}).value();
    ASSERT_EQ(merged.intervals.size(), 1u);
    EXPECT_TRUE(exact_rationals_equal(*merged.intervals[0].lower, q(0)));
    EXPECT_TRUE(exact_rationals_equal(*merged.intervals[0].upper, q(2)));
    // Here neither side includes 1, so joining them would add a point that was not in the set.
    EXPECT_EQ(normalize_interval_set(NumericKind::real, {iv(0, true, 1, false), iv(1, false, 2, true)}).value().intervals.size(), 2u);
    // No integer lies between 2 and 3, yet the pieces stay apart: joining looks at the endpoints,
    // not at which members of the kind fall in the gap. Code that counts intervals must not take
    // them for runs of consecutive integers.
    EXPECT_EQ(normalize_interval_set(NumericKind::integer, {iv(1, true, 2, true), iv(3, true, 4, true)}).value().intervals.size(), 2u);

    auto one_to_three = interval_set_from_bounds(NumericKind::integer, q(1), true, q(3), true).value();
    auto complement = complement_interval_set(one_to_three).value();
    // The complement of [1, 3] is everything below 1 and everything above 3, and each finite end
    // flips from included to excluded.
    ASSERT_EQ(complement.intervals.size(), 2u);
    EXPECT_FALSE(complement.intervals[0].lower);
    EXPECT_FALSE(complement.intervals[0].upper_inclusive);
    EXPECT_FALSE(complement.intervals[1].upper);
    ExactIntervalSet empty;
    empty.kind = NumericKind::decimal;
    auto whole = complement_interval_set(empty).value();
    ASSERT_EQ(whole.intervals.size(), 1u);
    EXPECT_FALSE(whole.intervals[0].lower || whole.intervals[0].upper);

    // Integers from -2 to 2 count as 5. A decimal interval is finite only when it shrinks to a
    // point, so [0, 0] has one member and [0, 1] has infinitely many.
    EXPECT_EQ(interval_set_cardinality(interval_set_from_bounds(NumericKind::integer, q(-2), true, q(2), true).value()).value().finite, 5);
    auto point = interval_set_cardinality(interval_set_from_bounds(NumericKind::decimal, q(0), true, q(0), true).value()).value();
    EXPECT_FALSE(point.infinite);
    EXPECT_EQ(point.finite, 1);
    EXPECT_TRUE(interval_set_cardinality(interval_set_from_bounds(NumericKind::decimal, q(0), true, q(1), true).value()).value().infinite);
    EXPECT_TRUE(interval_set_cardinality(full_interval_set(NumericKind::integer)).value().infinite);
    auto mixed = intersect_interval_sets(full_interval_set(NumericKind::integer), full_interval_set(NumericKind::real)).value();
    // Intersecting two kinds gives the narrower one, since a member has to belong to both.
    EXPECT_EQ(mixed.kind, NumericKind::integer);
}

// Random interval sets with endpoints on quarters in [-4, 4]; every operation
// is compared with a pointwise answer on the grid of eighths in [-6, 6], which
// holds points on, between and beyond every endpoint.
struct RandomSets {
    // Open to the test, which draws the kinds from this same generator, so one seed fixes the
    // whole run. Adding or removing a draw anywhere changes all later sets.
    std::mt19937_64 rng;
    explicit RandomSets(uint64_t seed) : rng(seed) {}

    std::optional<ExactRational> bound() {
        if (rng() % 6 == 0) return std::nullopt;
        // The remainder 0 to 32 becomes -16 to 16, and over 4 that gives -4 to 4 in steps of a
        // quarter. One draw in six leaves the side unbounded instead.
        return q(static_cast<long>(rng() % 33) - 16, 4);
    }
    ExactIntervalSet make(NumericKind kind) {
        std::vector<ExactInterval> intervals;
        size_t n = rng() % 4;
        for (size_t k = 0; k < n; ++k) {
            auto lo = bound();
            auto hi = bound();
            // Inclusive is drawn only for a finite end, because an infinite inclusive end is
            // refused at construction and value() would then be called on an error.
            bool li = lo && rng() % 2;
            bool hi_inc = hi && rng() % 2;
            intervals.push_back(new_exact_interval(lo, li, hi, hi_inc).value());
        }
        // The two ends are drawn independently, so the lower may exceed the upper. Normalization
        // has to drop such empty intervals, and also sort and join the rest.
        return normalize_interval_set(kind, std::move(intervals)).value();
    }
};

// Plain comparison with the two ends, kept apart from the library's own membership function so
// that it can serve as the reference. It ignores the kind, which the caller must check separately.
bool in_interval(const ExactInterval& i, const ExactRational& r) {
    if (i.lower) {
        auto c = compare_exact_rationals(r, *i.lower);
        if (c < 0 || (c == 0 && !i.lower_inclusive)) return false;
    }
    if (i.upper) {
        auto c = compare_exact_rationals(r, *i.upper);
        if (c > 0 || (c == 0 && !i.upper_inclusive)) return false;
    }
    return true;
}

// Checks that no interval is empty for the set's kind and that neighbours are in order with
// something missing between them, even if only the single point that both exclude.
void expect_normal_form(const ExactIntervalSet& s) {
    for (size_t k = 0; k < s.intervals.size(); ++k) {
        EXPECT_FALSE(interval_is_empty(s.intervals[k], s.kind).value());
        if (k == 0) continue;
        const auto& prev = s.intervals[k - 1];
        const auto& cur = s.intervals[k];
        // Only the first interval may be unbounded below and only the last unbounded above. The
        // check is fatal because the next line dereferences both ends.
        ASSERT_TRUE(prev.upper && cur.lower);
        auto c = compare_exact_rationals(*prev.upper, *cur.lower);
        EXPECT_TRUE(c < 0 || (c == 0 && !prev.upper_inclusive && !cur.lower_inclusive));
    }
}

TEST(DatatypeNumbers, IntervalSetOperationsAgreeWithPointwiseBruteForce) {
    RandomSets gen(20261214);
    const NumericKind kinds[] = {NumericKind::integer, NumericKind::decimal, NumericKind::rational};
    for (int round = 0; round < 300; ++round) {
        NumericKind ka = kinds[gen.rng() % 3], kb = kinds[gen.rng() % 3];
        auto a = gen.make(ka);
        auto b = gen.make(kb);
        auto complement = complement_interval_set(a).value();
        auto meet = intersect_interval_sets(a, b).value();
        expect_normal_form(a);
        expect_normal_form(complement);
        expect_normal_form(meet);
        mpz_class integer_count = 0;
        // Counting on the grid is complete only when no interval runs to infinity, so unbounded
        // sets are left out of the count comparison.
        bool a_bounded = true;
        for (const auto& i : a.intervals) a_bounded = a_bounded && i.lower && i.upper;
        // e / 8 runs from -6 to 6. Every eighth is a decimal, so among the three kinds used only
        // integer excludes grid points.
        for (long e = -48; e <= 48; ++e) {
            ExactRational r = q(e, 8);
            bool in_kind_a = rational_in_numeric_kind(ka, r).value();
            bool raw_a = false, raw_b = false;
            for (const auto& i : a.intervals) raw_a = raw_a || in_interval(i, r);
            for (const auto& i : b.intervals) raw_b = raw_b || in_interval(i, r);
            bool member_a = raw_a && in_kind_a;
            bool member_b = raw_b && rational_in_numeric_kind(kb, r).value();
            EXPECT_EQ(interval_set_contains(a, r).value(), member_a);
            // The complement is taken within the set's own kind: 1/2 is in neither an integer set
            // nor its complement.
            EXPECT_EQ(interval_set_contains(complement, r).value(), in_kind_a && !member_a);
            EXPECT_EQ(interval_set_contains(meet, r).value(), member_a && member_b);
            if (ka == NumericKind::integer && member_a) integer_count += 1;
        }
        // Finite endpoints stay within -4 and 4, so the grid visits every integer the set can hold
        // and the tally must equal the cardinality exactly. An empty set also passes through here,
        // with a count of 0.
        if (ka == NumericKind::integer && a_bounded) {
            auto count = interval_set_cardinality(a).value();
            EXPECT_FALSE(count.infinite);
            EXPECT_EQ(count.finite, integer_count);
        }
    }
}

}  // namespace datatypes_numbers_test
}  // namespace tarnwick::datatypes
