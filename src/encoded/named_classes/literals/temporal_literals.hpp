// Date and time literal identities: xsd:dateTime and xsd:dateTimeStamp as an
// exact number of seconds from 0001-01-01T00:00:00 on the proleptic
// Gregorian calendar, with the time-zone offset kept beside it, unapplied.
// 12:00:00Z and 13:00:00+01:00 are therefore two identities: the identity
// records what was written, not the instant it names. Years are
// arbitrary-precision (year 0 exists and is a leap year; -0000 does not).
// The family entry, `canonicalize_date_time_literal`, is declared with the
// other families in literal_families.hpp.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes::literals {

inline constexpr std::string_view kDateTimeOutsideLexicalSpace =
    "date/time literal is outside its datatype lexical space";

// The year field of a date/time literal: an optional "-", then four or more
// ASCII digits, no leading zero when there are more than four.
EncodedResult<mpz_class> parse_date_time_year(std::string_view year_text, NamedClassBudget& budget);

struct DateTimeZoneSplit {
    std::string_view time;  // the time text without its zone
    bool has_timezone = false;
    int16_t offset_minutes = 0;  // -840 to 840; 0 for "Z" and when absent
};

// Splits the time zone off the text after the "T": a final "Z", or a final
// "+hh:mm" / "-hh:mm" with hh at most 14, mm at most 59 and 00 when hh is
// 14; none is allowed only when no zone is required.
EncodedResult<DateTimeZoneSplit> check_date_time_lexical(std::string_view time_text, bool timezone_required);

bool contains_period(std::string_view text);

// Calendar arithmetic on arbitrary-precision years; month is 1 to 12.
unsigned days_in_month(const mpz_class& year, unsigned month);
unsigned days_before_month(const mpz_class& year, unsigned month);
// Days from 0001-01-01 to the first day of the year (negative before year 1).
mpz_class days_from_year(const mpz_class& year);

// The data identity key of ["date-time-identity-v1", numerator token,
// denominator token, offset or null, false] with the fraction reduced.
EncodedResult<DataIdentityKey> canonicalize_date_time(const mpz_class& numerator, const mpz_class& denominator,
                                                      bool has_timezone, int16_t offset_minutes,
                                                      NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::literals
