// The date/time family. The lexical form is split field by field with fixed
// widths, every field checked before any big arithmetic; only the year and
// the fraction of a second are unbounded, and both are refused by the digit
// limit before they are parsed. The seconds are exact: numerator and
// denominator are reduced by their gcd, so 00.50 and 00.5 are one value.
#include "encoded/named_classes/literals/temporal_literals.hpp"

#include "common/checked.hpp"
#include "encoded/named_classes/literals/lexical_checks.hpp"
#include "encoded/named_classes/literals/literal_families.hpp"
#include "encoded/named_classes/literals/numeric_literals.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Turns a date/time literal into a data identity key built on one fraction of seconds. The text is
// cut at its "T"; day, month and year are taken from the date part, then the zone is taken off the
// time part before its colons are counted. The checked fields are folded into whole seconds over a
// power of ten, which is then reduced and written as JSON. The budget passes through the whole
// path, and its checks come before the storage they cover, so their order decides which failure a
// bad literal reports.
constexpr std::string_view kDateTimeTag = "date-time-identity-v1";

common::Failure<lib::EncodedError> outside_lexical_space() {
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, kDateTimeOutsideLexicalSpace));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers must rule that out themselves: the year asks for four digits
// first, the fraction tests for empty.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// Exactly two ASCII digits.
std::optional<unsigned> two_digits(std::string_view text) {
    if (text.size() != 2 || !is_digit(text[0]) || !is_digit(text[1])) return std::nullopt;
    return static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
}

// Divisibility also works for zero and negative years: 0 is divisible by 400 and so a leap year,
// while 1900 stops at the last test and is not.
bool is_leap_year(const mpz_class& year) {
    if (mpz_divisible_ui_p(year.get_mpz_t(), 4) == 0) return false;
    if (mpz_divisible_ui_p(year.get_mpz_t(), 100) == 0) return true;
    return mpz_divisible_ui_p(year.get_mpz_t(), 400) != 0;
}

// Rounds towards minus infinity, where the "/" of mpz_class truncates towards zero. days_from_year
// needs this for years before 1.
mpz_class floor_div(const mpz_class& a, unsigned long b) {
    mpz_class q;
    mpz_fdiv_q_ui(q.get_mpz_t(), a.get_mpz_t(), b);
    return q;
}

}  // namespace

EncodedResult<mpz_class> parse_date_time_year(std::string_view year_text, NamedClassBudget& budget) {
    const bool negative = !year_text.empty() && year_text.front() == '-';
    const std::string_view digits = negative ? year_text.substr(1) : year_text;
    // A leading zero is allowed at exactly four digits, so "0044" passes and "02024" does not. A
    // "+" stays in the digits and is refused here.
    if (digits.size() < 4 || !all_digits(digits) || (digits.size() > 4 && digits.front() == '0'))
        return outside_lexical_space();
    TW_TRY_STATUS(
        check_named_class_limit(digits.size(), budget.limits.literal_digit_count, "date/time year digit count"));
    // Keeps the charge below from wrapping: at the largest size let through, 4 * size + 1 is 2^64
    // - 3.
    if (digits.size() > (uint64_t{1} << 62) - 1)
        return common::fail(lib::encoded_resource_limit_error("date/time year size overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * static_cast<uint64_t>(digits.size()) + 1));
    mpz_class year;
    std::string text;
    TW_TRY_STATUS(lib::guard_allocation("date/time year allocation failed", [&] { text.assign(digits); }));
    // The digits were checked above, so a failure here is reported as a broken invariant and not
    // as a bad literal.
    if (year.set_str(text, 10) != 0)
        return common::fail(lib::encoded_invariant_error("date/time year could not be decoded"));
    if (negative) {
        if (year == 0) return outside_lexical_space();
        year = -year;
    }
    return year;
}

// The returned time is a view into the caller's text, which must outlive it. A tail that does not
// have the shape of a zone stays in the time, where the caller's field checks refuse it:
// "12:00:00+1:00" is left with three colons.
EncodedResult<DateTimeZoneSplit> check_date_time_lexical(std::string_view time_text, bool timezone_required) {
    const size_t n = time_text.size();
    DateTimeZoneSplit split;
    if (n > 0 && time_text[n - 1] == 'Z') {
        split.time = time_text.substr(0, n - 1);
        split.has_timezone = true;
        return split;
    }
    // The length test comes first because n - 6 would wrap on shorter text. In "12:00:00+01:00" n
    // is 14, so the sign is at 8 and the zone's colon at 11.
    if (n > 5 && (time_text[n - 6] == '+' || time_text[n - 6] == '-') && time_text[n - 3] == ':') {
        const auto hours = two_digits(time_text.substr(n - 5, 2));
        const auto minutes = two_digits(time_text.substr(n - 2, 2));
        if (!hours || !minutes || *hours > 14 || *minutes > 59 || (*hours == 14 && *minutes != 0))
            return outside_lexical_space();
        const int offset = static_cast<int>(*hours * 60 + *minutes);
        split.time = time_text.substr(0, n - 6);
        split.has_timezone = true;
        // "-05:30" becomes -330. "-00:00" becomes 0 with a zone present, the same result as "Z".
        split.offset_minutes = static_cast<int16_t>(time_text[n - 6] == '-' ? -offset : offset);
        return split;
    }
    if (timezone_required) return outside_lexical_space();
    split.time = time_text;
    return split;
}

bool contains_period(std::string_view text) { return text.find('.') != std::string_view::npos; }

unsigned days_in_month(const mpz_class& year, unsigned month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return is_leap_year(year) ? 29 : 28;
        // Any other number lands here too, so the month must have been checked as 1 to 12 before
        // the call.
        default:
            return 31;
    }
}

unsigned days_before_month(const mpz_class& year, unsigned month) {
    unsigned days = 0;
    for (unsigned m = 1; m < month; ++m) days += days_in_month(year, m);
    return days;
}

// Counts the days of the year - 1 years before this one. Year 1 gives 0; for year 0, y is -1 and
// the sum is -365 - 1 + 1 - 1 = -366, the length of leap year 0.
mpz_class days_from_year(const mpz_class& year) {
    const mpz_class y = year - 1;
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

EncodedResult<DataIdentityKey> canonicalize_date_time(const mpz_class& numerator, const mpz_class& denominator,
                                                      bool has_timezone, int16_t offset_minutes,
                                                      NamedClassBudget& budget) {
    mpz_class g;
    mpz_gcd(g.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
    mpz_class reduced_numerator = numerator;
    mpz_class reduced_denominator = denominator;
    // The gcd is positive even for a negative numerator, so the sign stays on the numerator. A
    // zero numerator has the whole denominator as gcd and becomes 0/1, however many fraction
    // digits were written.
    if (g > 1) {
        mpz_divexact(reduced_numerator.get_mpz_t(), numerator.get_mpz_t(), g.get_mpz_t());
        mpz_divexact(reduced_denominator.get_mpz_t(), denominator.get_mpz_t(), g.get_mpz_t());
    }
    TW_TRY_ASSIGN(std::string numerator_token, write_integer_token(reduced_numerator, budget));
    TW_TRY_ASSIGN(std::string denominator_token, write_integer_token(reduced_denominator, budget));
    std::string json;
    TW_TRY_STATUS(lib::guard_allocation("date/time identity encoding failed", [&] {
        json.reserve(128);
        json += "[\"";
        json += kDateTimeTag;
        json += "\",\"";
        json += numerator_token;
        json += "\",\"";
        json += denominator_token;
        json += "\",";
        // An unquoted null keeps a literal without a zone apart from one written with "Z", which
        // gives 0.
        json += has_timezone ? std::to_string(offset_minutes) : std::string("null");
        json += ",false]";
    }));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, json.size()));
    return data_identity_key(json, budget);
}

EncodedResult<DataIdentityKey> canonicalize_date_time_literal(std::string_view lexical_form, bool timezone_required,
                                                              NamedClassBudget& budget) {
    TW_TRY_ASSIGN(uint64_t characters, check_literal_character_count(budget, lexical_form));
    TW_TRY_STATUS(charge_named_class_work_units(budget, characters));
    TW_TRY_ASSIGN(std::string collapsed, normalize_binary_literal(lexical_form, budget));
    const std::string_view text = collapsed;

    const size_t t = text.find('T');
    if (t == std::string_view::npos) return outside_lexical_space();
    const std::string_view date_part = text.substr(0, t);
    const std::string_view time_part = text.substr(t + 1);
    if (time_part.find('T') != std::string_view::npos) return outside_lexical_space();

    // Day and month from the right, so that the year keeps its sign.
    const size_t day_dash = date_part.rfind('-');
    // A dash at 0 must stop here: day_dash - 1 would wrap and the next search would cover the
    // whole text.
    if (day_dash == std::string_view::npos || day_dash == 0) return outside_lexical_space();
    const size_t month_dash = date_part.rfind('-', day_dash - 1);
    if (month_dash == std::string_view::npos) return outside_lexical_space();
    // In "-0044-03-15" the dashes found are at 8 and 5, leaving "-0044". In "-2024-05" the sign is
    // taken for the month dash, and the empty year is refused by its digit count.
    const std::string_view year_text = date_part.substr(0, month_dash);
    const std::string_view month_text = date_part.substr(month_dash + 1, day_dash - month_dash - 1);
    const std::string_view day_text = date_part.substr(day_dash + 1);

    TW_TRY_ASSIGN(mpz_class year, parse_date_time_year(year_text, budget));
    const auto month = two_digits(month_text);
    if (!month || *month < 1 || *month > 12) return outside_lexical_space();
    const auto day = two_digits(day_text);
    // The year has to be parsed before this test, because the length of February depends on it.
    if (!day || *day < 1 || *day > days_in_month(year, *month)) return outside_lexical_space();

    TW_TRY_ASSIGN(DateTimeZoneSplit zone, check_date_time_lexical(time_part, timezone_required));

    const std::string_view time = zone.time;
    const size_t first_colon = time.find(':');
    if (first_colon == std::string_view::npos) return outside_lexical_space();
    const size_t second_colon = time.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos || time.find(':', second_colon + 1) != std::string_view::npos)
        return outside_lexical_space();
    const auto hours = two_digits(time.substr(0, first_colon));
    const auto minutes = two_digits(time.substr(first_colon + 1, second_colon - first_colon - 1));
    const std::string_view seconds_piece = time.substr(second_colon + 1);
    const size_t period = seconds_piece.find('.');
    const auto seconds = two_digits(seconds_piece.substr(0, period));
    std::string_view fraction;
    if (period != std::string_view::npos) {
        fraction = seconds_piece.substr(period + 1);
        if (fraction.empty() || contains_period(fraction) || !all_digits(fraction)) return outside_lexical_space();
    }
    if (!hours || !minutes || !seconds) return outside_lexical_space();
    if (*hours > 24 || *minutes > 59 || *seconds > 59) return outside_lexical_space();
    // Hour 24 stands for the end of the day, with nothing but zeros after it. It adds 86400
    // seconds, so it equals 00:00:00 of the next day.
    if (*hours == 24 && (*minutes != 0 || *seconds != 0 || fraction.find_first_not_of('0') != std::string_view::npos))
        return outside_lexical_space();

    mpz_class fraction_numerator = 0;
    mpz_class denominator = 1;
    if (!fraction.empty()) {
        TW_TRY_STATUS(check_named_class_limit(fraction.size(), budget.limits.literal_digit_count,
                                              "date/time fraction digit count"));
        if (fraction.size() >= (uint64_t{1} << 62))
            return common::fail(lib::encoded_resource_limit_error("date/time fraction size overflowed"));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * static_cast<uint64_t>(fraction.size())));
        std::string digits;
        TW_TRY_STATUS(lib::guard_allocation("date/time fraction allocation failed", [&] { digits.assign(fraction); }));
        if (fraction_numerator.set_str(digits, 10) != 0)
            return common::fail(lib::encoded_invariant_error("date/time fraction could not be decoded"));
        if (fraction.size() >= (uint64_t{1} << 32))
            return common::fail(lib::encoded_resource_limit_error("date/time fraction exceeds u32"));
        // The denominator carries the leading zeros that the parsed number loses: ".05" is 5 over
        // 100, ".5" is 5 over 10.
        mpz_ui_pow_ui(denominator.get_mpz_t(), 10, static_cast<unsigned long>(fraction.size()));
    }

    const mpz_class days = days_from_year(year) + days_before_month(year, *month) + (*day - 1);
    const mpz_class whole_seconds = days * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
    // 0001-01-02T00:00:01.50 gives 86401 whole seconds, then 8640150 over 100, reduced later to
    // 172803 over 2. The fraction is added before year 1 as well: half a second before 0001-01-01
    // is -1 * 10 + 5, or -5 over 10.
    const mpz_class numerator = whole_seconds * denominator + fraction_numerator;
    return canonicalize_date_time(numerator, denominator, zone.has_timezone, zone.offset_minutes, budget);
}

}  // namespace tarnwick::encoded::named_classes::literals
