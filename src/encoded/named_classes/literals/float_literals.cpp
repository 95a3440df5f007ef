// The decimal value N / D of a lexical form is placed by e = floor(log2(N /
// D)) and rounded once: q(N, D, k) = N * 2^k / D to nearest, ties to even,
// with k chosen so that q has the format's p + 1 significant bits (or the
// fixed subnormal scale below the normal range). The same steps run on big
// integers and, for forms whose mantissa fits 64 bits and whose scale is at
// most 19, on 128-bit integers, where every shift provably fits. Forms
// whose mantissa and power of ten are both exact in the format use one IEEE
// operation instead, which rounds the same way. Forms whose decimal
// magnitude is far outside the format's range skip the division.
#include "encoded/named_classes/literals/float_literals.hpp"

#include <array>
#include <bit>

#include "common/checked.hpp"
#include "encoded/named_classes/literals/numeric_literals.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Turns the text of a floating-point literal into an identity key built from its IEEE bit pattern.
// canonicalize_float_literal first matches the special spellings, which go straight to
// ieee_identity. Other forms pass through read_decimal_form, which strips the sign, checks the
// limits and charges the budget, leaving digits and a power-of-ten scale. word_route_bits then
// tries for an answer with machine arithmetic; when it has none, big_route_bits settles extreme
// magnitudes or hands over to exact_decimal_to_ieee_bits and exact_bits. The routes round a
// nonnegative value, and the sign bit is added just before the key is written.
struct FormatParameters {
    int64_t fraction_bits;  // p
    int64_t bias;
    int hex_digits;
    std::string_view name;
};

// The total width is not stored: it is hex_digits * 4, and the sign and exponent positions are
// derived from it. The four values must therefore stay consistent with each other.
constexpr FormatParameters kFloat32{23, 127, 8, "float32"};
constexpr FormatParameters kFloat64{52, 1023, 16, "float64"};

const FormatParameters& parameters(IeeeFormat format) { return format == IeeeFormat::float32 ? kFloat32 : kFloat64; }

// The exponent field is what remains after the sign and fraction bits. For float32 that is 32 - 1
// - 23 = 8 bits, all ones, so the result is 255 << 23 = 0x7f800000.
uint64_t infinity_bits(const FormatParameters& f) {
    const uint64_t exponent_ones = (uint64_t{1} << (f.hex_digits * 4 - 1 - f.fraction_bits)) - 1;
    return exponent_ones << f.fraction_bits;
}
// Sets the highest fraction bit on top of the infinity pattern, giving 0x7fc00000 for float32.
// With no fraction bit set the pattern would be infinity itself.
uint64_t quiet_nan_bits(const FormatParameters& f) {
    return infinity_bits(f) | (uint64_t{1} << (f.fraction_bits - 1));
}
uint64_t sign_bit(const FormatParameters& f) { return uint64_t{1} << (f.hex_digits * 4 - 1); }

constexpr char kHexDigits[] = "0123456789abcdef";

// Each entry is exact because 10^n needs only the bits of 5^n: 5^22 is below 2^53, while 5^23 is
// above it. The float table ends at 10^10 for the same reason, since 5^10 = 9765625 is below 2^24
// and 5^11 is not.
constexpr std::array<double, 23> kDoublePowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::array<float, 11> kFloatPowersOfTen = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                     1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

EncodedError invariant(const char* message) { return lib::encoded_invariant_error(message); }
EncodedError resource(const char* message) { return lib::encoded_resource_limit_error(message); }
EncodedError outside_lexical_space() {
    return lib::literal_refusal_error(lib::LiteralRefusal::lexical_space,
                                     "floating-point literal is outside its datatype lexical space");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- The exact route -------------------------------------------------------

// N * 2^k / D rounded to nearest, ties to even.
mpz_class rounded_quotient(const mpz_class& n, const mpz_class& d, int64_t k) {
    mpz_class numerator = n;
    mpz_class denominator = d;
    // A negative k enlarges the denominator instead of shifting the numerator right, so no low
    // bits are lost before the division and the remainder stays exact.
    if (k >= 0)
        numerator <<= static_cast<mp_bitcnt_t>(k);
    else
        denominator <<= static_cast<mp_bitcnt_t>(-k);
    mpz_class quotient;
    mpz_class remainder;
    mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
    // Comparing twice the remainder with the denominator tests for one half without fractions. 5 /
    // 2 leaves remainder 1, a tie, and the even quotient 2 stays; 7 / 2 is also a tie, but the odd
    // quotient 3 becomes 4.
    remainder <<= 1;
    const int side = cmp(remainder, denominator);
    if (side > 0 || (side == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
    return quotient;
}

// Needs n >= 0 and d > 0; the fraction need not be reduced. For 1 / 10 in float32, e is -4, so m =
// 2^27 / 10 rounded = 13421773. Removing 2^23 leaves 0x4ccccd, the biased exponent is 123, and the
// pattern is 0x3dcccccd.
EncodedResult<uint64_t> exact_bits(const mpz_class& n, const mpz_class& d, const FormatParameters& f) {
    // Zero has no binary logarithm, so it must leave before e is computed.
    if (sgn(n) == 0) return uint64_t{0};
    const size_t n_bits = mpz_sizeinbase(n.get_mpz_t(), 2);
    const size_t d_bits = mpz_sizeinbase(d.get_mpz_t(), 2);
    if (n_bits > static_cast<size_t>(INT64_MAX) || d_bits > static_cast<size_t>(INT64_MAX))
        return common::fail(resource("numeric bit length exceeds i64"));
    // The difference of the bit lengths is either floor(log2(n / d)) or one too high. The
    // comparison below settles which, by scaling one side by 2^|e|. For 1 / 10 the difference is 1
    // - 4 = -3, and 8 < 10 lowers it to -4.
    int64_t e = static_cast<int64_t>(n_bits) - static_cast<int64_t>(d_bits);
    {
        mpz_class left = n;
        mpz_class right = d;
        if (e >= 0)
            right <<= static_cast<mp_bitcnt_t>(e);
        else
            left <<= static_cast<mp_bitcnt_t>(-e);
        if (left < right) --e;
    }
    if (e < 1 - f.bias) {
        // Here m counts units of the least subnormal, 2^-149 for float32, so it is already the
        // whole bit pattern with a zero exponent field. Values under half a unit round to 0.
        const mpz_class m = rounded_quotient(n, d, f.fraction_bits + f.bias - 1);
        // m = 2^p reads as the smallest normal pattern, as it should.
        if (!m.fits_ulong_p() || mpz_sizeinbase(m.get_mpz_t(), 2) > 64)
            return common::fail(resource("IEEE significand exceeds u64"));
        return static_cast<uint64_t>(m.get_ui());
    }
    mpz_class m = rounded_quotient(n, d, f.fraction_bits - e);
    mpz_class top(1);
    top <<= static_cast<mp_bitcnt_t>(f.fraction_bits + 1);
    // Rounding up a significand of all ones gives one bit too many. In float32, 33554431 / 2 has e
    // = 23 and ties from 16777215 to 16777216 = 2^24, which becomes m = 2^23 with e = 24. Without
    // this step the extra bit would spill into the exponent field.
    if (m == top) {
        m >>= 1;
        if (e == INT64_MAX) return common::fail(resource("IEEE exponent overflowed"));
        ++e;
    }
    // Tested after the carry above, so that a value which rounds up past the largest finite one
    // becomes infinity too.
    if (e > f.bias) return infinity_bits(f);
    const int64_t biased = e + f.bias;
    if (biased < 0) return common::fail(resource("IEEE exponent is negative"));
    // top >> 1 is 2^p, the leading one bit that the format implies and does not store.
    mpz_class fraction = m - (top >> 1);
    if (!fraction.fits_ulong_p()) return common::fail(resource("IEEE fraction exceeds u64"));
    return static_cast<uint64_t>(fraction.get_ui()) | (static_cast<uint64_t>(biased) << f.fraction_bits);
}

// ---- The 128-bit route -------------------------------------------------------

using u128 = unsigned __int128;

int bit_length(u128 v) {
    const auto high = static_cast<uint64_t>(v >> 64);
    if (high != 0) return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// The caller must choose k so that neither shift loses bits. In word_bits, n < d * 2^(e + 1), so
// with k = p - e the shifted n stays below d * 2^(p + 1), at most 2^117. For a negative k the
// shifted d is no larger than n / 2^p.
u128 rounded_quotient(u128 n, u128 d, int64_t k) {
    if (k >= 0)
        n <<= k;
    else
        d <<= -k;
    u128 quotient = n / d;
    const u128 remainder = n % d;
    // Comparing the remainder with d - remainder is the same half test as doubling it, but it
    // cannot overflow when the shifted d is close to 2^128.
    const u128 rest = d - remainder;
    if (remainder > rest || (remainder == rest && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// N < 2^128 and D < 2^64, N nonzero; absent when the value would be
// subnormal, which these operands never are in either format.
std::optional<uint64_t> word_bits(u128 n, u128 d, const FormatParameters& f) {
    int64_t e = bit_length(n) - bit_length(d);
    // The shift brings the shorter operand to the bit length of the longer one, so the result
    // still fits 128 bits.
    if (e >= 0 ? n < (d << e) : (n << -e) < d) --e;
    if (e < 1 - f.bias) return std::nullopt;
    u128 m = rounded_quotient(n, d, f.fraction_bits - e);
    const u128 top = u128{1} << (f.fraction_bits + 1);
    if (m == top) {
        m >>= 1;
        ++e;
    }
    if (e > f.bias) return infinity_bits(f);
    return static_cast<uint64_t>(m - (top >> 1)) | (static_cast<uint64_t>(e + f.bias) << f.fraction_bits);
}

// ---- Reading the form --------------------------------------------------------

struct DecimalForm {
    bool negative = false;
    // These are views, not copies, so the text they point into must outlive the form.
    std::string_view integer_digits;
    std::string_view fraction_digits;
    // The fraction length minus the written exponent. For 12.5e3 the digits are 125 and the scale
    // is 1 - 3 = -2, so the value is 125 * 10^2.
    int64_t scale = 0;  // value = digits * 10^(-scale)
    uint64_t scale_magnitude = 0;
};

// Steps up to the temporaries' charge; everything before any arithmetic.
EncodedResult<DecimalForm> read_decimal_form(std::string_view form, NamedClassBudget& budget) {
    DecimalForm out;
    std::string_view rest = form;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        out.negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // The charge covers the whole form, sign included, and comes before the scans whose cost it
    // pays for.
    TW_TRY_STATUS(charge_named_class_work_units(budget, form.size()));

    // The split is at the first marker, so a second one, as in 1e2e3, lands in the exponent and
    // fails the digit test there.
    const size_t marker = rest.find_first_of("eE");
    std::string_view mantissa = rest;
    bool exponent_negative = false;
    uint64_t exponent_magnitude = 0;
    if (marker != std::string_view::npos) {
        mantissa = rest.substr(0, marker);
        std::string_view exponent = rest.substr(marker + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            exponent_negative = exponent[0] == '-';
            exponent.remove_prefix(1);
        }
        if (exponent.empty()) return common::fail(outside_lexical_space());
        for (char c : exponent)
            if (!is_digit(c)) return common::fail(outside_lexical_space());
        // Counts leading zeros too, so a long exponent such as 000...05 is limited by its length
        // even though its value is small.
        TW_TRY_STATUS(check_named_class_limit(exponent.size(), budget.limits.literal_digit_count,
                                              "floating-point exponent digit count"));
        // A value that overflows 64 bits is above every limit.
        bool above_u64 = false;
        for (char c : exponent) {
            auto next = common::checked_mul(exponent_magnitude, uint64_t{10});
            if (next) next = common::checked_add(*next, static_cast<uint64_t>(c - '0'));
            if (!next) {
                above_u64 = true;
                break;
            }
            exponent_magnitude = *next;
        }
        // The written exponent is limited by itself, before the fraction digits can offset it. The
        // combined scale gets its own check further down.
        if (above_u64 || exponent_magnitude > budget.limits.decimal_scale)
            return common::fail(resource("named-class floating-point exponent exceeds its limit"));
        // Keeps the signed conversions and the negation below within range whatever the configured
        // limit is.
        if (exponent_magnitude > static_cast<uint64_t>(INT64_MAX))
            return common::fail(resource("floating-point exponent exceeds i64"));
    }

    const auto parts = split_decimal_digits(mantissa);
    if (!parts) return common::fail(outside_lexical_space());
    out.integer_digits = parts->integer_digits;
    out.fraction_digits = parts->fraction_digits;

    const auto digit_count = decimal_digit_count(*parts);
    if (!digit_count) return common::fail(resource("floating-point digit count overflowed"));
    TW_TRY_STATUS(check_named_class_limit(*digit_count, budget.limits.literal_digit_count, "numeric digit count"));

    if (out.fraction_digits.size() > static_cast<uint64_t>(INT64_MAX))
        return common::fail(resource("floating-point scale exceeds i64"));
    const auto fraction = static_cast<int64_t>(out.fraction_digits.size());
    const int64_t exponent = exponent_negative ? -static_cast<int64_t>(exponent_magnitude)
                                               : static_cast<int64_t>(exponent_magnitude);
    int64_t scale = 0;
    if (__builtin_sub_overflow(fraction, exponent, &scale))
        return common::fail(resource("floating-point decimal scale overflowed"));
    out.scale = scale;
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, where
    // negating the signed value would overflow.
    out.scale_magnitude = scale < 0 ? uint64_t{0} - static_cast<uint64_t>(scale) : static_cast<uint64_t>(scale);
    if (out.scale_magnitude > budget.limits.decimal_scale)
        return common::fail(resource("named-class floating-point decimal scale exceeds its limit"));

    // The sum is checked before it is multiplied by four. Three digits with scale -2 give 5, so 22
    // bytes are charged.
    const auto temporary = common::checked_add(*digit_count, out.scale_magnitude);
    if (!temporary || *temporary >= kTemporaryLimit)
        return common::fail(resource("floating-point temporary size overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * *temporary + 2));
    TW_TRY_STATUS(charge_named_class_work_units(budget, out.scale_magnitude));
    return out;
}

// The cheap routes; absent when the form needs big integers.
std::optional<uint64_t> word_route_bits(const DecimalForm& form, IeeeFormat format) {
    // The significant digits of the whole digit string: leading zeros
    // dropped, trailing zeros folded into the scale.
    uint64_t mantissa = 0;
    // For 0120.050 the scale starts at 3. The zeros between 2 and 5 are held back until the 5
    // arrives and multiplies 12 by 10^3, giving 12005. The last zero stays pending and lowers the
    // scale to 2, so the result is 12005 / 100.
    size_t significant = 0;
    size_t pending_zeros = 0;
    for (std::string_view part : {form.integer_digits, form.fraction_digits}) {
        for (char c : part) {
            if (c == '0') {
                if (significant != 0) ++pending_zeros;
                continue;
            }
            significant += pending_zeros + 1;
            // Has to come before the multiplication, since it bounds both the table index and the
            // size of the mantissa.
            if (significant > kWordDigits) return std::nullopt;
            mantissa = mantissa * kPowersOfTen[pending_zeros + 1] + static_cast<uint64_t>(c - '0');
            pending_zeros = 0;
        }
    }
    if (significant == 0) return uint64_t{0};
    // |scale| is at most 2^32 here, so this cannot wrap.
    const int64_t scale = form.scale - static_cast<int64_t>(pending_zeros);

    if (format == IeeeFormat::float64) {
        // Both operands are exact under these bounds, so the single division or multiplication is
        // the only rounding. For 0.1 that is 1.0 / 10.0. This relies on the default rounding mode,
        // to nearest with ties to even.
        if (mantissa <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            const auto value = static_cast<double>(mantissa);
            const double result = scale >= 0 ? value / kDoublePowersOfTen[static_cast<size_t>(scale)]
                                             : value * kDoublePowersOfTen[static_cast<size_t>(-scale)];
            return std::bit_cast<uint64_t>(result);
        }
    } else if (mantissa <= (uint64_t{1} << 24) && scale >= -10 && scale <= 10) {
        // The arithmetic has to stay in float: computing in double and narrowing afterwards could
        // round twice.
        const auto value = static_cast<float>(mantissa);
        const float result = scale >= 0 ? value / kFloatPowersOfTen[static_cast<size_t>(scale)]
                                        : value * kFloatPowersOfTen[static_cast<size_t>(-scale)];
        return std::bit_cast<uint32_t>(result);
    }
    // 10^19 is the largest power of ten that fits 64 bits, and word_bits relies on a denominator
    // below 2^64.
    if (scale < -19 || scale > 19) return std::nullopt;
    const FormatParameters& f = parameters(format);
    if (scale >= 0) return word_bits(mantissa, kPowersOfTen[static_cast<size_t>(scale)], f);
    // The cast comes before the multiplication so that the product is formed in 128 bits; two
    // 64-bit factors cannot exceed that.
    return word_bits(static_cast<u128>(mantissa) * kPowersOfTen[static_cast<size_t>(-scale)], 1, f);
}

EncodedResult<uint64_t> big_route_bits(const DecimalForm& form, IeeeFormat format) {
    std::string digits;
    TW_TRY_STATUS(lib::guard_allocation("floating-point digit allocation failed", [&] {
        digits.reserve(form.integer_digits.size() + form.fraction_digits.size() + 1);
        // A form such as .5 has no integer digits and becomes 05. The extra byte in the
        // reservation is for this zero.
        if (form.integer_digits.empty()) digits.push_back('0');
        digits.append(form.integer_digits);
        digits.append(form.fraction_digits);
    }));
    // A value whose decimal magnitude alone puts it beyond the largest
    // finite value, or below half the least subnormal, needs no division:
    // with D significant digits, 10^(D-1-scale) <= value < 10^(D-scale).
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return uint64_t{0};
    const auto significant = static_cast<int64_t>(digits.size() - first);
    const bool double_width = format == IeeeFormat::float64;
    // The thresholds leave some slack, and values near the edge still go through the division.
    // 1e400 has one digit and scale -400, so 400 > 309 gives infinity at once. The next line
    // returns zero for doubles below 10^-325, which is under half the least subnormal. This also
    // avoids building very large powers of ten.
    if (significant - 1 - form.scale > (double_width ? 309 : 39)) return infinity_bits(parameters(format));
    if (significant - form.scale < (double_width ? -324 : -46)) return uint64_t{0};
    mpz_class magnitude;
    if (magnitude.set_str(digits, 10) != 0) return common::fail(invariant("floating-point magnitude could not be decoded"));
    return exact_decimal_to_ieee_bits(magnitude, form.scale, format);
}

EncodedResult<DataIdentityKey> ieee_identity(uint64_t bits, const FormatParameters& f, NamedClassBudget& budget) {
    // ["ieee-identity-v1","float64","<hex>"]
    constexpr std::string_view kHead = "[\"ieee-identity-v1\",\"";
    constexpr std::string_view kMiddle = "\",\"";
    constexpr std::string_view kTail = "\"]";
    // Has to equal the number of bytes appended below, as it sets both the charge and the
    // reservation: 21 + 7 + 3 + 16 + 2 = 49 for float64 and 41 for float32.
    const uint64_t json_length = kHead.size() + f.name.size() + kMiddle.size() + static_cast<uint64_t>(f.hex_digits) +
                                 kTail.size();
    TW_TRY_ASSIGN(DataIdentityKey key, reserve_data_identity_key(json_length, budget));
    key.append(kHead);
    key.append(f.name);
    key.append(kMiddle);
    // Writes the highest four bits first and keeps leading zeros, so all patterns of one format
    // have the same length.
    for (int shift = f.hex_digits * 4 - 4; shift >= 0; shift -= 4) key.push_back(kHexDigits[(bits >> shift) & 0xF]);
    key.append(kTail);
    return key;
}

}  // namespace

EncodedResult<uint64_t> exact_decimal_to_ieee_bits(const mpz_class& magnitude, int64_t scale, IeeeFormat format) {
    const FormatParameters& f = parameters(format);
    // Bounds the power of ten before it is built, and makes the negation below well defined.
    if (scale < -static_cast<int64_t>(UINT32_MAX) || scale > static_cast<int64_t>(UINT32_MAX))
        return common::fail(err_decimal_scale_exceeds_u32());
    mpz_class numerator = magnitude;
    mpz_class denominator(1);
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
    // The scale's sign decides which side gets the power: magnitude 5 becomes 500 / 1 with scale
    // -2, and 5 / 100 with scale 2.
    if (scale < 0)
        numerator *= power;
    else
        denominator = power;
    return exact_bits(numerator, denominator, f);
}

EncodedResult<DataIdentityKey> canonicalize_float_literal(std::string_view lexical_form, bool double_width,
                                                         NamedClassBudget& budget) {
    const IeeeFormat format = double_width ? IeeeFormat::float64 : IeeeFormat::float32;
    const FormatParameters& f = parameters(format);
    TW_TRY_STATUS(check_literal_character_count(budget, lexical_form));
    // The match is exact and case-sensitive, and both positive spellings share one key. Any other
    // casing goes on to the decimal reader.
    if (lexical_form == "INF" || lexical_form == "+INF") return ieee_identity(infinity_bits(f), f, budget);
    if (lexical_form == "-INF") return ieee_identity(infinity_bits(f) | sign_bit(f), f, budget);
    if (lexical_form == "NaN") return ieee_identity(quiet_nan_bits(f), f, budget);

    TW_TRY_ASSIGN(DecimalForm form, read_decimal_form(lexical_form, budget));
    // word_route_bits relies on this bound when it subtracts the trailing zeros from the scale.
    if (form.scale_magnitude > UINT32_MAX) return common::fail(err_decimal_scale_exceeds_u32());
    uint64_t bits = 0;
    if (auto cheap = word_route_bits(form, format)) {
        bits = *cheap;
    } else {
        TW_TRY_ASSIGN(bits, big_route_bits(form, format));
    }
    // Rounding to nearest even is symmetric, so the sign can be added last. -0.0 becomes the sign
    // bit alone and differs from 0, while -1e400 gets the same bits as -INF.
    if (form.negative) bits |= sign_bit(f);
    return ieee_identity(bits, f, budget);
}

}  // namespace tarnwick::encoded::named_classes::literals
