// Integers, decimals and rationals as reduced fractions. The big-integer
// route follows the charging order literally: length limits, the owned
// bytes of the temporaries, then the arithmetic. Literals whose digits fit
// a machine word (at most 19 significant digits, a decimal scale of at most
// 19 once trailing fraction zeros are dropped) take a word route after the
// same checks and charges; both routes build the identity through the same
// charge sequence (the two tokens' owned bytes, then the key), so they are
// indistinguishable from outside.
#include "encoded/named_classes/literals/numeric_literals.hpp"

#include <array>
#include <bit>
#include <numeric>

#include "common/checked.hpp"
#include "datatypes/iris.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// ["numeric-rational-hex-v1","<n>","<d>"]
constexpr std::string_view kIdentityHead = "[\"numeric-rational-hex-v1\",\"";
constexpr std::string_view kIdentityMiddle = "\",\"";
constexpr std::string_view kIdentityTail = "\"]";
// 28 + 3 + 2 bytes. Added to the two token lengths it gives the JSON length, which has to be known
// before the JSON is written because the key is reserved and charged from it.
constexpr uint64_t kIdentityFraming = 33;
static_assert(kIdentityHead.size() + kIdentityMiddle.size() + kIdentityTail.size() == kIdentityFraming);

constexpr char kHexDigits[] = "0123456789abcdef";

EncodedError invariant(const char* message) { return lib::encoded_invariant_error(message); }
EncodedError lexical_refusal(const char* message) {
    return lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, message);
}
EncodedError resource(const char* message) { return lib::encoded_resource_limit_error(message); }

// rest is a view into the caller's text, not a copy.
struct Signed {
    bool negative = false;
    std::string_view rest;
};

// Takes off one sign at most: +-5 leaves -5, which the digit checks then refuse. An empty form
// comes back as an empty, non-negative rest.
Signed strip_sign(std::string_view form) {
    if (!form.empty() && (form[0] == '+' || form[0] == '-')) return {form[0] == '-', form.substr(1)};
    return {false, form};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so a caller that needs at least one digit has to test for emptiness itself.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// Text made only of zeros becomes empty. word_of_digits reads that as 0 and decode_magnitude
// replaces it with "0".
std::string_view strip_leading_zeros(std::string_view digits) {
    size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    return digits.substr(i);
}

// At most 19 digits, so no overflow.
uint64_t word_of_digits(std::string_view digits) {
    // The largest input, nineteen nines, is below 2^64 - 1 = 18446744073709551615. Empty input
    // gives 0.
    uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

uint64_t hex_length(uint64_t magnitude) {
    // Bits divided by four, rounded up: 255 has 8 bits and gives 2, 256 has 9 and gives 3. Zero
    // has no bits but is still written as one digit. The result must equal what append_hex writes,
    // since the key length is computed from it.
    return magnitude == 0 ? 1 : (static_cast<uint64_t>(std::bit_width(magnitude)) + 3) / 4;
}

void append_hex(std::string& out, uint64_t magnitude) {
    // Sixteen nibbles hold any 64-bit value. Digits are produced lowest first and then pushed out
    // in reverse; the do loop makes zero yield one digit.
    char buffer[16];
    size_t n = 0;
    do {
        buffer[n++] = kHexDigits[magnitude & 0xF];
        magnitude >>= 4;
    } while (magnitude != 0);
    while (n > 0) out.push_back(buffer[--n]);
}

// Parses digits that passed the lexical check; "could not be decoded" can
// only mean the arithmetic library refused them.
EncodedResult<mpz_class> decode_magnitude(std::string_view digits, const char* failure, const char* allocation) {
    std::string text;
    // Callers strip leading zeros, so a zero arrives here as empty text, which set_str would
    // reject.
    TW_TRY_STATUS(lib::guard_allocation(allocation, [&] { text.assign(digits.empty() ? "0" : digits); }));
    mpz_class value;
    if (value.set_str(text, 10) != 0) return common::fail(invariant(failure));
    return value;
}

mpz_class mpz_of_i128(__int128 value) {
    const bool negative = value < 0;
    // Adding one before negating keeps the most negative 128-bit value from overflowing; the one
    // is put back in unsigned arithmetic. For -1 this is -(0) + 1 = 1.
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    // GMP takes no 128-bit integers, so the magnitude goes in as two 64-bit halves, high half
    // first. This relies on unsigned long holding 64 bits.
    mpz_class result(static_cast<unsigned long>(static_cast<uint64_t>(magnitude >> 64)));
    result <<= 64;
    result += static_cast<unsigned long>(static_cast<uint64_t>(magnitude));
    if (negative) result = -result;
    return result;
}

// The identity of a reduced or unreduced fraction of machine words, with
// the charges of the big-integer route in its order.
EncodedResult<DataIdentityKey> word_rational_identity(bool negative, uint64_t numerator, uint64_t denominator,
                                                      NamedClassBudget& budget) {
    // Must come before the division: with both arguments zero, gcd returns 0.
    if (denominator == 0) return common::fail(invariant("numeric identity denominator must be positive"));
    // A zero numerator has the denominator as its gcd, so 0/5 reduces to 0/1 like every other
    // zero.
    const uint64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    // Without this -0 and 0 would get different keys for the same value.
    if (numerator == 0) negative = false;
    // The extra byte is the sign. The tokens are written straight into the key below, yet each is
    // charged as if it were a string of its own, as write_integer_token does. For 10/4, reduced to
    // 5/2, the tokens take 2 bytes each and the JSON 2 + 2 + 33 = 37.
    const uint64_t numerator_token = 1 + hex_length(numerator);
    const uint64_t denominator_token = 1 + hex_length(denominator);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, numerator_token));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, denominator_token));
    TW_TRY_ASSIGN(DataIdentityKey key,
                  reserve_data_identity_key(numerator_token + denominator_token + kIdentityFraming, budget));
    key.append(kIdentityHead);
    key.push_back(negative ? '-' : '+');
    append_hex(key, numerator);
    key.append(kIdentityMiddle);
    key.push_back('+');
    append_hex(key, denominator);
    key.append(kIdentityTail);
    return key;
}

// Both ends are inclusive, and an absent bound leaves that side open.
bool within_bounds(const IntegerBounds& bounds, __int128 value) {
    if (bounds.lower && value < *bounds.lower) return false;
    if (bounds.upper && value > *bounds.upper) return false;
    return true;
}

bool within_bounds(const IntegerBounds& bounds, const mpz_class& value) {
    // The bounds are stored as 128-bit integers, so they are converted to GMP values for each
    // comparison.
    if (bounds.lower && value < mpz_of_i128(*bounds.lower)) return false;
    if (bounds.upper && value > mpz_of_i128(*bounds.upper)) return false;
    return true;
}

}  // namespace

EncodedError err_decimal_scale_exceeds_u32() { return resource("decimal scale exceeds u32"); }

// No result means the IRI is not an integer datatype. That differs from xsd:integer, which gives a
// result whose two bounds are both absent.
std::optional<IntegerBounds> xsd_integer_subtype_bounds(std::string_view datatype_iri) {
    using datatypes::BuiltinDatatype;
    const auto datatype = datatypes::builtin_datatype(datatype_iri);
    if (!datatype) return std::nullopt;
    auto bounds = [](std::optional<__int128> lower, std::optional<__int128> upper) {
        return std::optional<IntegerBounds>(IntegerBounds{lower, upper});
    };
    switch (*datatype) {
        case BuiltinDatatype::xsd_integer: return bounds(std::nullopt, std::nullopt);
        case BuiltinDatatype::xsd_non_negative_integer: return bounds(0, std::nullopt);
        case BuiltinDatatype::xsd_positive_integer: return bounds(1, std::nullopt);
        case BuiltinDatatype::xsd_non_positive_integer: return bounds(std::nullopt, 0);
        case BuiltinDatatype::xsd_negative_integer: return bounds(std::nullopt, -1);
        case BuiltinDatatype::xsd_long: return bounds(INT64_MIN, INT64_MAX);
        case BuiltinDatatype::xsd_int: return bounds(INT32_MIN, INT32_MAX);
        case BuiltinDatatype::xsd_short: return bounds(INT16_MIN, INT16_MAX);
        case BuiltinDatatype::xsd_byte: return bounds(INT8_MIN, INT8_MAX);
        // 18446744073709551615 does not fit a signed 64-bit integer, which is why the bounds are
        // 128 bits wide.
        case BuiltinDatatype::xsd_unsigned_long: return bounds(0, static_cast<__int128>(UINT64_MAX));
        case BuiltinDatatype::xsd_unsigned_int: return bounds(0, UINT32_MAX);
        case BuiltinDatatype::xsd_unsigned_short: return bounds(0, UINT16_MAX);
        case BuiltinDatatype::xsd_unsigned_byte: return bounds(0, UINT8_MAX);
        default: return std::nullopt;
    }
}

EncodedResult<std::string> write_integer_token(const mpz_class& value, NamedClassBudget& budget) {
    const mpz_class magnitude = abs(value);
    // For a base that is a power of two mpz_sizeinbase is exact, so the charge equals the token
    // kept: 255 becomes +ff, two digits plus the sign, 3 bytes.
    const uint64_t digits = sgn(value) == 0 ? 1 : static_cast<uint64_t>(mpz_sizeinbase(magnitude.get_mpz_t(), 16));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, digits + 1));
    std::string token;
    // One more byte for the terminator the library writes.
    TW_TRY_STATUS(lib::guard_allocation("integer token allocation failed", [&] { token.resize(digits + 2); }));
    token[0] = sgn(value) < 0 ? '-' : '+';
    // Writes the magnitude behind the sign in lowercase, the same digits append_hex uses, so both
    // routes give the same bytes. The resize after it cuts off the terminator.
    mpz_get_str(token.data() + 1, 16, magnitude.get_mpz_t());
    token.resize(digits + 1);
    return token;
}

EncodedResult<DataIdentityKey> numeric_rational_identity(const mpz_class& numerator, const mpz_class& denominator,
                                                         NamedClassBudget& budget) {
    // The sign lives in the numerator alone. A positive denominator also keeps the gcd from being
    // zero.
    if (sgn(denominator) <= 0) return common::fail(invariant("numeric identity denominator must be positive"));
    mpz_class divisor;
    mpz_gcd(divisor.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
    mpz_class reduced_numerator;
    mpz_class reduced_denominator;
    // mpz_divexact is correct only when the division leaves no remainder, which dividing by the
    // gcd guarantees. 75/100 becomes 3/4, and a zero numerator gives 0/1.
    mpz_divexact(reduced_numerator.get_mpz_t(), numerator.get_mpz_t(), divisor.get_mpz_t());
    mpz_divexact(reduced_denominator.get_mpz_t(), denominator.get_mpz_t(), divisor.get_mpz_t());
    // The numerator's token is charged before the denominator's, in the same order as
    // word_rational_identity; swapping them would make the routes differ when the budget runs out
    // between the two.
    TW_TRY_ASSIGN(std::string numerator_token, write_integer_token(reduced_numerator, budget));
    TW_TRY_ASSIGN(std::string denominator_token, write_integer_token(reduced_denominator, budget));
    auto tokens = common::checked_add(numerator_token.size(), denominator_token.size());
    auto json_length = tokens ? common::checked_add(*tokens, kIdentityFraming) : std::nullopt;
    if (!json_length) return common::fail(resource("numeric identity length overflowed"));
    TW_TRY_ASSIGN(DataIdentityKey key, reserve_data_identity_key(*json_length, budget));
    key.append(kIdentityHead);
    key.append(numerator_token);
    key.append(kIdentityMiddle);
    key.append(denominator_token);
    key.append(kIdentityTail);
    return key;
}

EncodedResult<DataIdentityKey> canonicalize_integer_literal(std::string_view lexical_form, const IntegerBounds& bounds,
                                                           NamedClassBudget& budget) {
    TW_TRY_STATUS(check_literal_character_count(budget, lexical_form));
    const auto [negative, digits] = strip_sign(lexical_form);
    // Counts leading zeros too, and comes before the lexical check, so overlong text reports the
    // limit even when it contains other characters. For -007 the digit count is 3, the work 4 and
    // the owned bytes 2 * 3 + 1 = 7.
    TW_TRY_STATUS(check_named_class_limit(digits.size(), budget.limits.literal_digit_count, "numeric digit count"));
    TW_TRY_STATUS(charge_named_class_work_units(budget, lexical_form.size()));
    if (digits.empty() || !all_digits(digits))
        return common::fail(lexical_refusal("integer literal is outside its datatype lexical space"));
    // From 2^63 digits on, doubling the size in the next charge would wrap around.
    if (digits.size() >= (uint64_t{1} << 63)) return common::fail(resource("integer temporary size overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 2 * uint64_t{digits.size()} + 1));

    // The route depends on the significant digits only: a 1 behind forty zeros still fits a word.
    const std::string_view significant = strip_leading_zeros(digits);
    if (significant.size() <= kWordDigits) {
        const uint64_t magnitude = word_of_digits(significant);
        // Widened before the negation because a 19-digit magnitude can exceed what a signed 64-bit
        // integer holds.
        const __int128 value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
        // A well-formed number can still fail here: 128 as xsd:byte is a value-space refusal, not
        // a lexical one.
        if (!within_bounds(bounds, value))
            return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::value_space, "integer literal is outside its datatype value space"));
        return word_rational_identity(negative, magnitude, 1, budget);
    }
    TW_TRY_ASSIGN(mpz_class value, decode_magnitude(significant, "integer literal magnitude could not be decoded",
                                                    "integer digit allocation failed"));
    // The sign has to be applied before the bounds test, which compares signed values.
    if (negative) value = -value;
    if (!within_bounds(bounds, value))
        return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::value_space, "integer literal is outside its datatype value space"));
    return numeric_rational_identity(value, mpz_class(1), budget);
}

// Splits at the first point; a second point stays in the fraction and fails the digit check. Both
// 1. and .5 are accepted, while a lone point and empty text are not. The parts are views into the
// mantissa.
std::optional<DecimalDigits> split_decimal_digits(std::string_view mantissa) {
    const size_t point = mantissa.find('.');
    DecimalDigits out;
    out.integer_digits = mantissa.substr(0, point);
    if (point != std::string_view::npos) out.fraction_digits = mantissa.substr(point + 1);
    if (!all_digits(out.integer_digits) || !all_digits(out.fraction_digits)) return std::nullopt;
    if (out.integer_digits.empty() && out.fraction_digits.empty()) return std::nullopt;
    return out;
}

std::optional<uint64_t> decimal_digit_count(const DecimalDigits& digits) {
    auto count = common::checked_add(digits.integer_digits.size(), digits.fraction_digits.size());
    // Stands for the 0 that canonicalize_decimal_literal puts in front when there is no integer
    // part: .5 counts as 2, the length of 05.
    if (count && digits.integer_digits.empty()) count = common::checked_add(*count, uint64_t{1});
    return count;
}

EncodedResult<DataIdentityKey> canonicalize_decimal_literal(std::string_view lexical_form, NamedClassBudget& budget) {
    TW_TRY_STATUS(check_literal_character_count(budget, lexical_form));
    const auto [negative, rest] = strip_sign(lexical_form);
    TW_TRY_STATUS(charge_named_class_work_units(budget, lexical_form.size()));
    const auto parts = split_decimal_digits(rest);
    if (!parts) return common::fail(lexical_refusal("decimal literal is outside its datatype lexical space"));
    const std::string_view integer_part = parts->integer_digits;
    const std::string_view fraction_part = parts->fraction_digits;

    const auto digit_count = decimal_digit_count(*parts);
    if (!digit_count) return common::fail(resource("decimal digit count overflowed"));
    TW_TRY_STATUS(check_named_class_limit(*digit_count, budget.limits.literal_digit_count, "numeric digit count"));
    // Trailing zeros count towards the scale limit, so 1.000 has scale 3 although its value is 1.
    const uint64_t scale = fraction_part.size();
    TW_TRY_STATUS(check_named_class_limit(scale, budget.limits.decimal_scale, "decimal scale"));
    const auto temporary = common::checked_add(*digit_count, scale);
    if (!temporary || *temporary >= kTemporaryLimit) return common::fail(resource("decimal temporary size overflowed"));
    // For 2.50 the digit count is 3 and the scale 2, so the charge is 4 * 5 + 2 = 22. It is made
    // from the text as written, before trailing zeros are dropped, so it does not depend on the
    // route.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * *temporary + 2));
    TW_TRY_STATUS(charge_named_class_work_units(budget, scale));

    // Trailing fraction zeros change neither the value nor, after
    // reduction, the identity.
    size_t kept_fraction = fraction_part.size();
    while (kept_fraction > 0 && fraction_part[kept_fraction - 1] == '0') --kept_fraction;
    const std::string_view integer_significant = strip_leading_zeros(integer_part);
    const std::string_view fraction_kept = fraction_part.substr(0, kept_fraction);
    // The scale test keeps a fraction of 2^32 or more zeros off this route, so that it ends in the
    // same scale error as on the long one. The digit test measures the combined magnitude: in
    // 0.0001 only the 1 counts, but after a nonzero integer part the fraction's leading zeros
    // count as well.
    if (scale < (uint64_t{1} << 32) && kept_fraction <= kWordDigits &&
        (integer_significant.empty() ? strip_leading_zeros(fraction_kept).size()
                                     : integer_significant.size() + kept_fraction) <= kWordDigits) {
        // Shifts the integer part past the kept fraction digits and adds them: 12.05 gives 12 *
        // 100 + 5 = 1205 over 100, which reduces to 241/20. The digit test above keeps the sum
        // within 64 bits.
        const uint64_t magnitude = word_of_digits(integer_significant) * kPowersOfTen[kept_fraction] +
                                   word_of_digits(strip_leading_zeros(fraction_kept));
        return word_rational_identity(negative, magnitude, kPowersOfTen[kept_fraction], budget);
    }

    std::string digits;
    TW_TRY_STATUS(lib::reserve_exact(digits, *digit_count, "decimal digit allocation failed"));
    // Fills the place decimal_digit_count allowed for, so the exact reservation is used up.
    if (integer_part.empty()) digits.push_back('0');
    digits.append(integer_part);
    digits.append(fraction_part);
    mpz_class value;
    if (value.set_str(digits, 10) != 0)
        return common::fail(invariant("decimal literal magnitude could not be decoded"));
    if (negative) value = -value;
    // Raised only after the digits have been decoded; the power of ten below is not computed for
    // such a scale.
    if (scale >= (uint64_t{1} << 32)) return common::fail(err_decimal_scale_exceeds_u32());
    mpz_class denominator;
    // Uses the full scale, trailing zeros included, because the digits above still contain them;
    // the reduction cancels the common factors.
    mpz_ui_pow_ui(denominator.get_mpz_t(), 10, static_cast<unsigned long>(scale));
    return numeric_rational_identity(value, denominator, budget);
}

EncodedResult<DataIdentityKey> canonicalize_rational_literal(std::string_view lexical_form, NamedClassBudget& budget) {
    TW_TRY_STATUS(check_literal_character_count(budget, lexical_form));
    const auto [negative, rest] = strip_sign(lexical_form);
    TW_TRY_STATUS(charge_named_class_work_units(budget, lexical_form.size()));
    const size_t slash = rest.find('/');
    // Refuses text without a slash and an empty part on either side, such as /3 or 3/. That
    // matters because all_digits accepts empty text.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size())
        return common::fail(lexical_refusal("rational literal is outside its datatype lexical space"));
    const std::string_view numerator_digits = rest.substr(0, slash);
    const std::string_view denominator_digits = rest.substr(slash + 1);
    // Also refuses a second slash and a sign in the denominator, as in 1/2/3 and 1/-2; a sign may
    // only lead the whole literal.
    if (!all_digits(numerator_digits) || !all_digits(denominator_digits))
        return common::fail(lexical_refusal("rational literal is outside its datatype lexical space"));
    // Each part has the digit limit to itself, the numerator being tested first; their sum matters
    // only for the charge below.
    TW_TRY_STATUS(check_named_class_limit(numerator_digits.size(), budget.limits.literal_digit_count,
                                          "numeric numerator digit count"));
    TW_TRY_STATUS(check_named_class_limit(denominator_digits.size(), budget.limits.literal_digit_count,
                                          "numeric denominator digit count"));
    const auto temporary = common::checked_add(numerator_digits.size(), denominator_digits.size());
    if (!temporary || *temporary >= kTemporaryLimit) return common::fail(resource("rational temporary size overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * *temporary + 2));

    const std::string_view numerator_significant = strip_leading_zeros(numerator_digits);
    const std::string_view denominator_significant = strip_leading_zeros(denominator_digits);
    // Both parts must fit a word; one long part sends the pair down the big-integer route.
    if (numerator_significant.size() <= kWordDigits && denominator_significant.size() <= kWordDigits) {
        const uint64_t denominator = word_of_digits(denominator_significant);
        // Tested here so that 1/0 and 1/000 are refused as literals, before word_rational_identity
        // would report an invariant error.
        if (denominator == 0)
            return common::fail(lexical_refusal("rational literal is outside its datatype lexical space"));
        return word_rational_identity(negative, word_of_digits(numerator_significant), denominator, budget);
    }
    TW_TRY_ASSIGN(mpz_class numerator, decode_magnitude(numerator_significant, "rational numerator could not be decoded",
                                                        "rational digit allocation failed"));
    TW_TRY_ASSIGN(mpz_class denominator,
                  decode_magnitude(denominator_significant, "rational denominator could not be decoded",
                                   "rational digit allocation failed"));
    // Still needed here: a long numerator over 0 takes this route, and its stripped denominator
    // decodes to zero.
    if (sgn(denominator) == 0)
        return common::fail(lexical_refusal("rational literal is outside its datatype lexical space"));
    // The sign goes to the numerator so that the denominator stays positive, as
    // numeric_rational_identity requires. On either route -6/4 ends as -3 over +2.
    if (negative) numerator = -numerator;
    return numeric_rational_identity(numerator, denominator, budget);
}

}  // namespace tarnwick::encoded::named_classes::literals
