// Exact numbers of the numeric and date/time value spaces: reduced rationals
// of arbitrary-precision integers, their canonical signed hexadecimal tokens,
// and sets of intervals with exact endpoints tagged with the numeric kind
// whose members they hold. Floating point is never used here: a facet bound
// of 0.1 must exclude exactly the decimals below one tenth, nothing else.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/limits.hpp"

namespace tarnwick::datatypes {

// Invariant: denominator > 0 and gcd(numerator, denominator) = 1; zero is 0/1.
// Only new_exact_rational and the operations below build one.
struct ExactRational {
    mpz_class numerator{0};
    mpz_class denominator{1};
};

// Each kind's members contain those of the kinds before it.
enum class NumericKind : uint8_t { integer = 0, decimal = 1, rational = 2, real = 3 };

struct ExactInterval {
    std::optional<ExactRational> lower;  // absent: no lower bound
    std::optional<ExactRational> upper;  // absent: no upper bound
    bool lower_inclusive = false;
    bool upper_inclusive = false;
};

// Normal form: every interval holds a member of the kind, sorted by lower
// bound, pairwise disjoint and not touching at an included point.
struct ExactIntervalSet {
    std::vector<ExactInterval> intervals;
    NumericKind kind = NumericKind::real;
};

// A count of values: finite (exact) or infinite.
struct ExactCount {
    bool infinite = false;
    mpz_class finite{0};
};

// ---- Rationals ------------------------------------------------------------

DatatypeResult<ExactRational> new_exact_rational(mpz_class numerator, mpz_class denominator);
ExactRational exact_integer(int64_t value);
std::strong_ordering compare_exact_rationals(const ExactRational& a, const ExactRational& b);
bool exact_rationals_equal(const ExactRational& a, const ExactRational& b);
ExactRational clone_exact_rational(const ExactRational& a);
// r - n, still reduced.
ExactRational subtract_integer_from_rational(const ExactRational& r, int64_t n);
ExactRational add_exact_rationals(const ExactRational& a, const ExactRational& b);
ExactRational subtract_exact_rationals(const ExactRational& a, const ExactRational& b);
ExactRational half_exact_rational(const ExactRational& a);
DatatypeResult<std::pair<mpz_class, mpz_class>> split_exact_rational(const ExactRational& r);
DatatypeResult<ExactRational> parse_canonical_rational_tokens(std::string_view numerator, std::string_view denominator,
                                                              uint64_t max_numeric_hex_digits,
                                                              lib::CancellationState* control);
DatatypeResult<std::vector<ExactRational>> rationals_from_integer_pairs(
    const std::vector<std::pair<int64_t, int64_t>>& pairs);
mpz_class floor_exact_rational(const ExactRational& r);
mpz_class ceil_exact_rational(const ExactRational& r);

// ---- Integer tokens ---------------------------------------------------------

DatatypeResult<mpz_class> parse_signed_hex_integer(std::string_view token, uint64_t max_numeric_hex_digits);
// Polls before digit 1 and every 1024th digit after it; no polls without a handle.
DatatypeResult<mpz_class> parse_signed_hex_integer_polled(std::string_view token, uint64_t max_numeric_hex_digits,
                                                          lib::CancellationState* control);
std::string format_signed_hex_integer(const mpz_class& value);
DatatypeResult<mpz_class> parse_rational_integer_token(std::string_view token);
DatatypeResult<bool> rational_in_numeric_kind(NumericKind kind, const ExactRational& r);

// ---- Intervals ------------------------------------------------------------

DatatypeResult<ExactInterval> new_exact_interval(std::optional<ExactRational> lower, bool lower_inclusive,
                                                 std::optional<ExactRational> upper, bool upper_inclusive);
DatatypeResult<bool> interval_is_empty(const ExactInterval& interval, NumericKind kind);
std::optional<std::pair<mpz_class, mpz_class>> integer_bounds_of_interval(const ExactInterval& interval);
DatatypeResult<ExactIntervalSet> normalize_interval_set(NumericKind kind, std::vector<ExactInterval> intervals);
DatatypeResult<ExactIntervalSet> complement_interval_set(const ExactIntervalSet& set);
DatatypeResult<ExactIntervalSet> intersect_interval_sets(const ExactIntervalSet& a, const ExactIntervalSet& b);
DatatypeResult<ExactIntervalSet> interval_set_from_bounds(NumericKind kind, std::optional<ExactRational> lower,
                                                          bool lower_inclusive, std::optional<ExactRational> upper,
                                                          bool upper_inclusive);
DatatypeResult<bool> interval_set_contains(const ExactIntervalSet& set, const ExactRational& r);
DatatypeResult<ExactCount> interval_set_cardinality(const ExactIntervalSet& set);

// The whole line of one kind.
ExactIntervalSet full_interval_set(NumericKind kind);

}  // namespace tarnwick::datatypes
