// Date and time identities: the calendar on arbitrary-precision years, the
// lexical edges (24:00:00, year 0000 and -0000, offsets at ±14:00), the
// offset kept unapplied, and the digit limits firing before arithmetic.
// The wide comparison with Python's datetime over years 1 to 9999 is
// tests/python/test_literal_identity_reference.py.
#include <gtest/gtest.h>

#include <string>

#include "encoded/named_classes/literals/literal_families.hpp"
#include "encoded/named_classes/literals/temporal_literals.hpp"
#include "named_classes_literal_support.hpp"

namespace tarnwick::encoded::named_classes::literals {
namespace named_classes_temporal_literals_test {

using literal_test::identity_or_error;
using literal_test::probe_budget;

// Every refused row in the edge table is compared with this whole text, while accepted rows are
// only checked for the absence of the ERR prefix.
constexpr std::string_view kOutside = "ERR date/time literal is outside its datatype lexical space";

// Returns the identity text or the ERR text as one string, so a test can compare either outcome
// with EXPECT_EQ. Each call takes its own budget, so charges from one literal never count against
// the next.
std::string date_time(std::string_view form, bool stamp = false) {
    auto budget = probe_budget();
    return identity_or_error(canonicalize_date_time_literal(form, stamp, budget));
}

// Builds the expected identity array. Numerator and denominator go in as quoted signed hexadecimal
// strings, but the offset is spliced in without quotes, so callers pass null or a decimal number
// of minutes.
std::string identity(std::string_view numerator, std::string_view denominator, std::string_view offset) {
    return "[\"date-time-identity-v1\",\"" + std::string(numerator) + "\",\"" + std::string(denominator) + "\"," +
           std::string(offset) + ",false]";
}

TEST(DateTimeLiteralTest, CountsExactSecondsFromTheFirstDayOfYearOne) {
    EXPECT_EQ(date_time("0001-01-01T00:00:00"), identity("+0", "+1", "null"));
    // One day is 86400 seconds, which is 15180 in hexadecimal.
    EXPECT_EQ(date_time("0001-01-02T00:00:00"), identity("+15180", "+1", "null"));
    // 730119 days lie between 0001-01-01 and 2000-01-01, and 730119 * 86400 = 63082281600, or
    // eafff3a80 in hexadecimal.
    EXPECT_EQ(date_time("2000-01-01T00:00:00"), identity("+eafff3a80", "+1", "null"));
    // The half second makes the value a fraction in lowest terms: twice the whole seconds plus
    // one, over 2. Trailing zeros in the fraction therefore leave no trace, as the next check
    // shows.
    EXPECT_EQ(date_time("2000-01-01T00:00:00.50"), identity("+1d5ffe7501", "+2", "null"));
    EXPECT_EQ(date_time("2000-01-01T00:00:00.5"), date_time("2000-01-01T00:00:00.50"));
    // Seconds before the first day of year 1 are negative, so the last second of year 0 is -1.
    EXPECT_EQ(date_time("0000-12-31T23:59:59"), identity("-1", "+1", "null"));
    // Year 0 is a leap year of 366 days before year 1.
    EXPECT_EQ(date_time("0000-01-01T00:00:00"), identity("-1e28500", "+1", "null"));
    // Year -1 directly precedes year 0, so its last second is one further back than the start of
    // year 0: -(366 * 86400) - 1 = -31622401.
    EXPECT_EQ(date_time("-0001-12-31T23:59:59"), identity("-1e28501", "+1", "null"));
}

TEST(DateTimeLiteralTest, KeepsTheOffsetBesideTheLocalTime) {
    // Two identities for one instant: the offset is recorded, not applied.
    const std::string noon_z = date_time("2000-01-01T12:00:00Z");
    const std::string one_plus_one = date_time("2000-01-01T13:00:00+01:00");
    EXPECT_NE(noon_z, one_plus_one);
    EXPECT_EQ(noon_z, identity("+eafffe340", "+1", "0"));
    // The seconds are those of the local 13:00, 3600 more than noon; only the last number, 60
    // minutes, tells of the zone.
    EXPECT_EQ(one_plus_one, identity("+eaffff150", "+1", "60"));
    // Z, +00:00 and -00:00 all record offset 0, so the spelling of a zero offset does not split
    // identities.
    EXPECT_EQ(date_time("2000-01-01T12:00:00+00:00"), noon_z);
    EXPECT_EQ(date_time("2000-01-01T12:00:00-00:00"), noon_z);
    // A missing zone is null, not 0, which keeps it distinct from the Z form with the same
    // seconds.
    EXPECT_EQ(date_time("2000-01-01T12:00:00"), identity("+eafffe340", "+1", "null"));
    // The sign covers hours and minutes together: -(5 * 60 + 30) = -330.
    EXPECT_EQ(date_time("2000-01-01T00:00:00-05:30"), identity("+eafff3a80", "+1", "-330"));
}

TEST(DateTimeLiteralTest, AcceptsAndRefusesTheLexicalEdges) {
    // Rules the rows pin down: hour 24 is accepted only with zero minutes, seconds and fraction; a
    // year has at least four digits and a leading zero only to reach four, so 0000 passes and
    // 01000 does not; whitespace is dropped at the ends but refused inside.
    const struct {
        std::string_view form;
        bool accepted;
    } cases[] = {
        {"2000-01-01T24:00:00", true},       {"2000-01-01T24:00:00.000", true},
        {"2000-01-01T24:00:01", false},      {"2000-01-01T24:00:00.5", false},
        {"2000-01-01T24:01:00", false},      {"2000-01-01T23:59:60", false},
        {"2000-01-01T23:60:00", false},      {"2000-01-01T25:00:00", false},
        {"2000-02-29T00:00:00", true},       {"1900-02-29T00:00:00", false},
        {"0000-02-29T00:00:00", true},       {"1600-02-29T00:00:00", true},
        {"-0004-02-29T00:00:00", true},      {"-0001-02-29T00:00:00", false},
        {"2000-04-31T00:00:00", false},      {"2000-13-01T00:00:00", false},
        {"2000-00-01T00:00:00", false},      {"2000-01-00T00:00:00", false},
        {"0000-01-01T00:00:00", true},       {"-0000-01-01T00:00:00", false},
        {"10000-01-01T00:00:00", true},      {"12000-01-01T00:00:00", true},
        {"-0001-01-01T00:00:00", true},      {"000-01-01T00:00:00", false},
        {"01000-01-01T00:00:00", false},     {"02000-01-01T00:00:00", false},
        {"+2000-01-01T00:00:00", false},     {"2000-1-01T00:00:00", false},
        {"2000-01-01T0:00:00", false},       {"2000-01-01T00:00:00.", false},
        {"2000-01-01T00:00:00.1.2", false},  {"2000-01-01T00:00", false},
        {"2000-01-01", false},               {"2000-01-01T00:00:00T", false},
        {"2000-01-01T00:00:00+14:00", true}, {"2000-01-01T00:00:00-14:00", true},
        {"2000-01-01T00:00:00+14:01", false}, {"2000-01-01T00:00:00+15:00", false},
        {"2000-01-01T00:00:00+13:59", true}, {"2000-01-01T00:00:00+13:60", false},
        {"2000-01-01T00:00:00+1:00", false}, {"2000-01-01T00:00:00z", false},
        {"  2000-01-01T00:00:00Z  ", true},  {"2000-01-01 T00:00:00", false},
        {"2000-01-01T00:00:00 Z", false},    {"", false},
        {"\t2000-01-01T00:00:00\n", true},   {"2000-01-01T00:00:00.123456789", true},
    };
    for (const auto& c : cases) {
        const std::string result = date_time(c.form);
        // A search starting at position 0 can only match there, so this tests for the ERR prefix.
        // The form is streamed because a failed EXPECT does not stop the loop and the message must
        // name its row.
        if (c.accepted)
            EXPECT_NE(result.rfind("ERR", 0), 0u) << c.form << ": " << result;
        else
            EXPECT_EQ(result, kOutside) << c.form;
    }
    // Hour 24 is accepted as another spelling of the next day's midnight, so both forms must give
    // one identity.
    EXPECT_EQ(date_time("2000-01-01T24:00:00"), date_time("2000-01-02T00:00:00"));
    EXPECT_EQ(date_time("  2000-01-01T00:00:00Z  "), date_time("2000-01-01T00:00:00Z"));
}

TEST(DateTimeLiteralTest, TheStampRequiresAZone) {
    EXPECT_EQ(date_time("2000-01-01T00:00:00", true), kOutside);
    // With a zone present, the stamp flag leaves the identity unchanged; it only tightens what is
    // accepted.
    EXPECT_EQ(date_time("2000-01-01T00:00:00Z", true), date_time("2000-01-01T00:00:00Z"));
    EXPECT_EQ(date_time("2000-01-01T00:00:00+01:00", true), date_time("2000-01-01T00:00:00+01:00"));
}

TEST(DateTimeCalendarTest, LeapYearsOnArbitraryPrecisionYears) {
    // Negative years follow the same 4, 100 and 400 rule through zero: -4 and -400 are leap years,
    // -100 and -1 are not.
    const struct {
        long year;
        unsigned february;
    } cases[] = {{2000, 29}, {1600, 29}, {0, 29}, {-4, 29}, {-400, 29}, {1900, 28}, {-1, 28}, {-100, 28}, {2023, 28}};
    for (const auto& c : cases) EXPECT_EQ(days_in_month(mpz_class(c.year), 2), c.february) << c.year;
    // A power of ten this large is divisible by 400, hence a leap year. Adding 100 leaves it
    // divisible by 100 but not by 400, hence 28 days.
    const mpz_class big("100000000000000000000000000000000000000000000000000000000000000000000000000000000", 10);
    EXPECT_EQ(days_in_month(big, 2), 29u);
    EXPECT_EQ(days_in_month(big + 100, 2), 28u);
    EXPECT_EQ(days_before_month(mpz_class(2000), 1), 0u);
    // 31 + 29 = 60: the leap day counts from March on.
    EXPECT_EQ(days_before_month(mpz_class(2000), 3), 60u);
    EXPECT_EQ(days_before_month(mpz_class(1999), 12), 334u);
    EXPECT_EQ(days_from_year(mpz_class(1)), 0);
    EXPECT_EQ(days_from_year(mpz_class(0)), -366);
    EXPECT_EQ(days_from_year(mpz_class(2)), 365);
    // 2000 full years: 2000 * 365 = 730000, plus 500 - 20 + 5 = 485 leap days.
    EXPECT_EQ(days_from_year(mpz_class(2001)), 730485);
}

TEST(DateTimeZoneTest, SplitsTheZoneOffTheTime) {
    // The second argument demands a zone: true refuses a bare time, as checked further down, while
    // false lets it through with has_timezone unset.
    auto z = check_date_time_lexical("10:00:00Z", true);
    // This must be an ASSERT, since the lines below read through the result.
    ASSERT_TRUE(z.ok());
    EXPECT_EQ(z->time, "10:00:00");
    EXPECT_TRUE(z->has_timezone);
    EXPECT_EQ(z->offset_minutes, 0);
    auto minus = check_date_time_lexical("10:00:00-14:00", false);
    ASSERT_TRUE(minus.ok());
    EXPECT_EQ(minus->offset_minutes, -840);
    auto none = check_date_time_lexical("10:00:00", false);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_timezone);
    EXPECT_EQ(none->time, "10:00:00");
    EXPECT_FALSE(check_date_time_lexical("10:00:00", true).ok());
    EXPECT_TRUE(contains_period("00.5"));
    EXPECT_FALSE(contains_period("005"));
}

TEST(DateTimeLimitsTest, DigitLimitsFireBeforeArithmeticAndPassAtEquality) {
    NamedClassLimits limits;
    limits.literal_digit_count = 6;
    {
        NamedClassBudget budget(limits);
        EXPECT_EQ(identity_or_error(canonicalize_date_time_literal("123456-01-01T00:00:00", false, budget)).rfind("ERR", 0),
                  std::string::npos);
    }
    {
        NamedClassBudget budget(limits);
        const std::string_view form = "1234567-01-01T00:00:00";
        EXPECT_EQ(identity_or_error(canonicalize_date_time_literal(form, false, budget)),
                  "ERR named-class date/time year digit count exceeds its limit");
        // Only the collapse buffer was charged: nothing for the year itself.
        EXPECT_EQ(budget.owned, form.size());
    }
    {
        NamedClassBudget budget(limits);
        // Year and fraction are counted separately: 4 + 6 digits pass under a limit of 6.
        EXPECT_EQ(identity_or_error(canonicalize_date_time_literal("2000-01-01T00:00:00.123456", false, budget))
                      .rfind("ERR", 0),
                  std::string::npos);
    }
    {
        NamedClassBudget budget(limits);
        EXPECT_EQ(identity_or_error(canonicalize_date_time_literal("2000-01-01T00:00:00.1234567", false, budget)),
                  "ERR named-class date/time fraction digit count exceeds its limit");
    }
    // A year of 100,001 digits under the probe limits.
    auto budget = probe_budget();
    const std::string huge = "1" + std::string(100000, '0') + "-01-01T00:00:00";
    EXPECT_EQ(identity_or_error(canonicalize_date_time_literal(huge, false, budget)),
              "ERR named-class date/time year digit count exceeds its limit");
    // One leading 1 and 99999 zeros make exactly 100000 digits, the largest year the probe limits
    // let through.
    const std::string at_limit = "1" + std::string(99999, '0') + "-01-01T00:00:00";
    // The refused literal may already have charged its collapse buffer, so this one starts from a
    // new budget.
    auto fresh = probe_budget();
    EXPECT_EQ(identity_or_error(canonicalize_date_time_literal(at_limit, false, fresh)).rfind("[\"date-time", 0), 0u);
}

TEST(DateTimeLimitsTest, TheCharacterLimitComesFirst) {
    NamedClassLimits limits;
    // The plain form has exactly 19 characters; the Z makes it 20.
    limits.literal_character_count = 19;
    NamedClassBudget at(limits);
    EXPECT_EQ(identity_or_error(canonicalize_date_time_literal("2000-01-01T00:00:00", false, at)).rfind("[", 0), 0u);
    NamedClassBudget over(limits);
    EXPECT_EQ(identity_or_error(canonicalize_date_time_literal("2000-01-01T00:00:00Z", false, over)),
              "ERR named-class literal character count exceeds its limit");
    // Zero work and zero owned show the refusal comes before anything is charged, even the
    // collapse buffer.
    EXPECT_EQ(over.work, 0u);
    EXPECT_EQ(over.owned, 0u);
}

}  // namespace named_classes_temporal_literals_test
}  // namespace tarnwick::encoded::named_classes::literals
