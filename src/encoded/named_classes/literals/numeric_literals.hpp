// The exact numeric families: the thirteen integer datatypes, xsd:decimal
// and owl:rational all become one reduced fraction, written as signed
// lowercase hexadecimal tokens in ["numeric-rational-hex-v1", n, d], so
// literals of equal value share a key whatever their numeric datatype.
//
// Every length limit is checked, and the temporaries are charged as owned
// bytes, before any big integer is built: a literal near the digit limits is
// refused by the budget instead of being computed. Short literals (up to 19
// digits) take a machine-word path that gives the same key with the same
// charges in the same order.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"

namespace tarnwick::encoded::named_classes::literals {

// The value-space bounds of an integer datatype; absent means unbounded.
struct IntegerBounds {
    std::optional<__int128> lower;
    std::optional<__int128> upper;
};

// The bounds of xsd:integer (none, none) and of its twelve derived types;
// absent for any other IRI. No charge, no failure.
std::optional<IntegerBounds> xsd_integer_subtype_bounds(std::string_view datatype_iri);

// "-" for a negative value, "+" otherwise, then the magnitude in lowercase
// hexadecimal without leading zeros ("+0" for zero); charges its length as
// owned bytes before it is built.
EncodedResult<std::string> write_integer_token(const mpz_class& value, NamedClassBudget& budget);

// The key of numerator / denominator reduced by their greatest common
// divisor; the denominator must be positive.
EncodedResult<DataIdentityKey> numeric_rational_identity(const mpz_class& numerator, const mpz_class& denominator,
                                                         NamedClassBudget& budget);

EncodedResult<DataIdentityKey> canonicalize_integer_literal(std::string_view lexical_form, const IntegerBounds& bounds,
                                                           NamedClassBudget& budget);
EncodedResult<DataIdentityKey> canonicalize_decimal_literal(std::string_view lexical_form, NamedClassBudget& budget);
EncodedResult<DataIdentityKey> canonicalize_rational_literal(std::string_view lexical_form, NamedClassBudget& budget);

// Temporaries of this many digits or more are refused before they are charged.
inline constexpr uint64_t kTemporaryLimit = uint64_t{1} << 62;
// Every decimal of this many digits fits 64 bits, so the word routes take
// no longer ones.
inline constexpr size_t kWordDigits = 19;
// 10^0 .. 10^19, every power of ten a word holds.
inline constexpr std::array<uint64_t, kWordDigits + 1> kPowersOfTen = [] {
    std::array<uint64_t, kWordDigits + 1> powers{};
    uint64_t p = 1;
    for (auto& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// The digit runs of a decimal mantissa "I", "I.", ".F" or "I.F".
struct DecimalDigits {
    std::string_view integer_digits;
    std::string_view fraction_digits;
};
// Absent when a run holds anything but digits or both runs are empty.
std::optional<DecimalDigits> split_decimal_digits(std::string_view mantissa);
// The digit count the limits and charges are taken on: a bare fraction
// counts the zero before its point. Absent on overflow.
std::optional<uint64_t> decimal_digit_count(const DecimalDigits& digits);

// "decimal scale exceeds u32".
EncodedError err_decimal_scale_exceeds_u32();

}  // namespace tarnwick::encoded::named_classes::literals
