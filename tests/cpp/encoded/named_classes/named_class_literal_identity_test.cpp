// Literal identities: the key layouts, the dispatch on the exact datatype
// IRI, the numeric and IEEE families on the hand cases where faults hide,
// every literal limit at equality and one above, the charges of each
// route, and the IEEE conversion against glibc's correctly rounded strtod
// and strtof and against the big-integer reference on seeded random forms.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "encoded/named_classes/literals/float_literals.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/literals/numeric_literals.hpp"

namespace tarnwick::encoded::named_classes::literals {
namespace named_class_literal_identity_test {

// Prefix for the datatype IRIs built by xsd(). Dispatch compares the whole IRI, so the spelling
// matters down to the '#': drop one character and the literal gets no identity instead of an
// error.
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
// Appends the local name verbatim, with no trimming or case folding. The tests rely on this to
// build near misses such as "integer " and "Integer".
std::string xsd(std::string_view local) { return kXsd + std::string(local); }
const std::string kOwlRational = "http://www.w3.org/2002/07/owl#rational";

// Flattened result of one canonicalize() call. It has three shapes: an identity (has_identity and
// json set), an error (message and code set), or neither, which means the datatype has no
// identity. The two charges are filled in for all three.
struct Outcome {
    bool has_identity = false;
    std::string json;     // the identity JSON, when there is one
    std::string message;  // the error, when there is one
    std::string code;
    uint64_t work = 0;
    uint64_t owned = 0;
};

// Runs one literal against a fresh budget, so work and owned belong to that literal alone and
// calls cannot affect one another. It uses EXPECT rather than ASSERT because a fatal gtest
// assertion needs a function returning void.
Outcome canonicalize(std::string_view form, std::string_view iri, const NamedClassLimits& limits = {},
                     std::optional<std::string_view> language = std::nullopt) {
    NamedClassBudget budget(limits);
    auto result = canonicalize_literal(form, iri, language, budget);
    Outcome out;
    // The charges are copied before the error check, so that a refused literal reports them too.
    // LiteralLimits depends on this to show that a refusal costs nothing.
    out.work = budget.work;
    out.owned = budget.owned;
    if (!result.ok()) {
        out.message = result.error().message;
        out.code = std::string(result.error().code);
        return out;
    }
    // Success with an empty optional: the datatype was not recognised. The outcome stays without
    // identity and without error.
    if (!result->has_value()) return out;
    const std::string& key = **result;
    // The prefix is 25 visible characters plus a NUL, 26 bytes in all. The explicit length
    // matters, since building the string from the bare literal would stop at the NUL and lose it.
    // The rest of the key is the JSON that the tests compare.
    EXPECT_EQ(key.substr(0, 26), std::string("tarnwick:data-identity:v1\0", 26));
    out.has_identity = true;
    out.json = key.substr(26);
    return out;
}

// Expected JSON for an exact number. Both tokens are signed hexadecimal without leading zeros, and
// the denominator is always written, so seven is "+7" over "+1". Apart from the two tokens the
// text is 33 bytes long, the constant that LiteralCharges subtracts.
std::string rational(std::string_view n, std::string_view d) {
    return "[\"numeric-rational-hex-v1\",\"" + std::string(n) + "\",\"" + std::string(d) + "\"]";
}
// Expected JSON for a float or double. The bits are zero-padded hexadecimal, 8 digits for float32
// and 16 for float64. The random test cuts them off the end of the JSON by those widths.
std::string ieee(std::string_view format, std::string_view bits) {
    return "[\"ieee-identity-v1\",\"" + std::string(format) + "\",\"" + std::string(bits) + "\"]";
}

TEST(DataIdentityKeys, LayoutsAndChargeOrder) {
    NamedClassBudget budget{NamedClassLimits{}};
    auto key = data_identity_key("[\"boolean\",true]", budget);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, std::string("tarnwick:data-identity:v1\0[\"boolean\",true]", 42));
    // Work counts the JSON alone, 16 bytes here, while owned counts the finished key: 26 + 16 =
    // 42.
    EXPECT_EQ(budget.work, 16u);
    EXPECT_EQ(budget.owned, 42u);

    NamedClassBudget unsupported{NamedClassLimits{}};
    const std::string literal_key = "literal:x^^http://example.org/";
    ASSERT_EQ(literal_key.size(), 30u);
    auto other = unsupported_data_identity_key(literal_key, unsupported);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, std::string("tarnwick:unsupported-data-identity:v1\0", 38) + literal_key);
    // Same split as for the data key: the owned bytes are prefix plus literal key, 38 + 30 = 68,
    // and the work is the literal key's 30 bytes without the prefix.
    EXPECT_EQ(unsupported.owned, 68u);
    EXPECT_EQ(unsupported.work, 30u);

    // Both limits would fail: the owned bytes are charged first here, and
    // the work first for the data identity key.
    NamedClassLimits tight;
    // With both limits at zero the first charge attempted is the one that fails, so the error
    // message reveals the order of the charges.
    tight.work_units = 0;
    tight.owned_bytes = 0;
    NamedClassBudget both(tight);
    EXPECT_EQ(unsupported_data_identity_key(literal_key, both).error().message,
              "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(data_identity_key("[]", both).error().message, "named-class compilation exceeds its work limit");
    // One budget served both refused calls, and both counters are still zero: a charge that would
    // pass its limit is not recorded.
    EXPECT_EQ(both.work, 0u);
    EXPECT_EQ(both.owned, 0u);
}

// The form is no valid number, so any parsing would give a lexical error. An empty message
// together with zero charges shows that the datatype is decided before the form is looked at. The
// IRIs include near misses: a trailing space, a wrong capital, a missing first letter and the
// empty string.
TEST(LiteralDispatch, UnknownAndUniversalDatatypesHaveNoIdentityAndCostNothing) {
    for (const std::string& iri :
         {std::string("http://www.w3.org/2000/01/rdf-schema#Literal"), std::string("http://www.w3.org/2002/07/owl#real"),
          xsd("integer "), xsd("Integer"), xsd("double").substr(1), std::string("urn:x"), std::string()}) {
        const Outcome out = canonicalize("not even a number", iri);
        EXPECT_FALSE(out.has_identity) << iri;
        EXPECT_TRUE(out.message.empty()) << iri;
        EXPECT_EQ(out.work, 0u);
        EXPECT_EQ(out.owned, 0u);
    }
}

// The key is built from the reduced value and not from the spelling or the datatype. 7.0 is 70/10
// and 14/2 is already a fraction; both reduce to 7/1 and so share the key of the integer 7.
TEST(LiteralDispatch, EqualNumbersShareOneKeyAcrossNumericDatatypes) {
    const Outcome seven = canonicalize("7", xsd("integer"));
    ASSERT_TRUE(seven.has_identity);
    EXPECT_EQ(seven.json, rational("+7", "+1"));
    EXPECT_EQ(canonicalize("7.0", xsd("decimal")).json, seven.json);
    EXPECT_EQ(canonicalize("14/2", kOwlRational).json, seven.json);
    EXPECT_EQ(canonicalize("+7", xsd("byte")).json, seven.json);
    EXPECT_EQ(canonicalize("0007", xsd("unsignedShort")).json, seven.json);
    // Float and double never share a key, nor with the exact numbers.
    EXPECT_EQ(canonicalize("7", xsd("double")).json, ieee("float64", "401c000000000000"));
    // 7 is 1.75 * 2^2. The biased float32 exponent is 127 + 2 = 129 and the fraction bits begin
    // 11, which gives 40e00000.
    EXPECT_EQ(canonicalize("7", xsd("float")).json, ieee("float32", "40e00000"));
}

// Covers signs, zeros, reduction, bounds and malformed forms. Values on both sides of the 64-bit
// range are included, because a result must not depend on whether it fits a machine word.
TEST(NumericIdentities, HandCases) {
    struct Case {
        const char* form;
        std::string iri;
        std::string json;     // empty: an error
        std::string message;  // the error
    };
    // Lexical and value errors share one code, so the message is what tells them apart. "1.0" is
    // no integer form at all, whereas "256" is a proper integer form whose value lies outside
    // unsignedByte.
    const std::string lexical = "integer literal is outside its datatype lexical space";
    const std::string value = "integer literal is outside its datatype value space";
    const std::string decimal_lexical = "decimal literal is outside its datatype lexical space";
    const std::string rational_lexical = "rational literal is outside its datatype lexical space";
    // Rules the rows pin down: zero is "+0" over "+1" whatever its sign, scale or denominator;
    // fractions are reduced, so 1.50 = 150/100 becomes 3/2; tokens are hexadecimal, so 0.1 has the
    // denominator "+a"; leading zeros do not count towards the value; and a zero denominator is a
    // lexical error, however many zeros spell it.
    const Case cases[] = {
        {"-0", xsd("integer"), rational("+0", "+1"), ""},
        {"+0", xsd("nonPositiveInteger"), rational("+0", "+1"), ""},
        {"0.000", xsd("decimal"), rational("+0", "+1"), ""},
        {"-0/7", kOwlRational, rational("+0", "+1"), ""},
        {"-0.0", xsd("decimal"), rational("+0", "+1"), ""},
        {"255", xsd("unsignedByte"), rational("+ff", "+1"), ""},
        {"-16", xsd("integer"), rational("-10", "+1"), ""},
        {"256", xsd("unsignedByte"), "", value},
        {"-1", xsd("nonNegativeInteger"), "", value},
        {"0", xsd("positiveInteger"), "", value},
        {"0", xsd("negativeInteger"), "", value},
        {"18446744073709551615", xsd("unsignedLong"), rational("+ffffffffffffffff", "+1"), ""},
        {"18446744073709551616", xsd("unsignedLong"), "", value},
        {"9223372036854775808", xsd("long"), "", value},
        {"-9223372036854775808", xsd("long"), rational("-8000000000000000", "+1"), ""},
        {"-000000000000000000000009223372036854775809", xsd("long"), "", value},
        {"123456789012345678901234567890", xsd("integer"), rational("+18ee90ff6c373e0ee4e3f0ad2", "+1"), ""},
        {"-123456789012345678901234567890", xsd("nonPositiveInteger"), rational("-18ee90ff6c373e0ee4e3f0ad2", "+1"),
         ""},
        {"123456789012345678901234567890", xsd("nonPositiveInteger"), "", value},
        {"1.50", xsd("decimal"), rational("+3", "+2"), ""},
        {"-0.5", xsd("decimal"), rational("-1", "+2"), ""},
        {"5", xsd("decimal"), rational("+5", "+1"), ""},
        {"-5.", xsd("decimal"), rational("-5", "+1"), ""},
        {"+.5", xsd("decimal"), rational("+1", "+2"), ""},
        {"0.50", xsd("decimal"), rational("+1", "+2"), ""},
        {"2.0", xsd("decimal"), rational("+2", "+1"), ""},
        {"0.1", xsd("decimal"), rational("+1", "+a"), ""},
        {"1234567890123456789.0123456789", xsd("decimal"), rational("+27e41b3246bec9b16e398115", "+2540be400"), ""},
        {"0.00000000000000000000000000001", xsd("decimal"), rational("+1", "+1431e0fae6d7217caa0000000"), ""},
        {"6/4", kOwlRational, rational("+3", "+2"), ""},
        {"-6/4", kOwlRational, rational("-3", "+2"), ""},
        {"00010/0004", kOwlRational, rational("+5", "+2"), ""},
        {"100000000000000000000/300000000000000000000", kOwlRational, rational("+1", "+3"), ""},
        {"1/0", kOwlRational, "", rational_lexical},
        {"1/00000000000000000000000", kOwlRational, "", rational_lexical},
        {"/2", kOwlRational, "", rational_lexical},
        {"2/", kOwlRational, "", rational_lexical},
        {"+/2", kOwlRational, "", rational_lexical},
        {"1/2/3", kOwlRational, "", rational_lexical},
        {"1 /2", kOwlRational, "", rational_lexical},
        {"", xsd("integer"), "", lexical},
        {"+", xsd("integer"), "", lexical},
        {"-", xsd("int"), "", lexical},
        {" 5", xsd("integer"), "", lexical},
        {"5 ", xsd("integer"), "", lexical},
        {"1.0", xsd("integer"), "", lexical},
        {"1e2", xsd("integer"), "", lexical},
        {"+-1", xsd("integer"), "", lexical},
        {".", xsd("decimal"), "", decimal_lexical},
        {"", xsd("decimal"), "", decimal_lexical},
        {"1.2.3", xsd("decimal"), "", decimal_lexical},
        {"1e5", xsd("decimal"), "", decimal_lexical},
        {"-", xsd("decimal"), "", decimal_lexical},
    };
    for (const auto& c : cases) {
        const Outcome out = canonicalize(c.form, c.iri);
        // An empty json marks an error row. The branch on success also prints out.message, so that
        // an unexpected refusal explains itself instead of showing just an empty JSON.
        if (c.json.empty()) {
            EXPECT_EQ(out.message, c.message) << c.form << " " << c.iri;
            EXPECT_EQ(out.code, "NATIVE_ENCODED_INVARIANT") << c.form;
        } else {
            EXPECT_EQ(out.json, c.json) << c.form << " " << c.iri << " " << out.message;
        }
    }
}

// Probes both sides of each bound: the extreme value must have an identity and its neighbour must
// give the value-space error. An off-by-one in the bounds table or in the comparison therefore
// fails on one side or the other.
TEST(NumericIdentities, EveryIntegerTypeAdmitsExactlyItsBounds) {
    // The limits are kept as text because no single 64-bit type holds them all: unsignedLong
    // reaches 2^64 - 1, and the rejected neighbours of long and unsignedLong lie beyond those
    // types.
    struct Bounded {
        const char* local;
        const char* min;        // nullptr: unbounded
        const char* below_min;
        const char* max;
        const char* above_max;
    };
    const Bounded types[] = {
        {"nonNegativeInteger", "0", "-1", nullptr, nullptr},
        {"positiveInteger", "1", "0", nullptr, nullptr},
        {"nonPositiveInteger", nullptr, nullptr, "0", "1"},
        {"negativeInteger", nullptr, nullptr, "-1", "0"},
        {"long", "-9223372036854775808", "-9223372036854775809", "9223372036854775807", "9223372036854775808"},
        {"int", "-2147483648", "-2147483649", "2147483647", "2147483648"},
        {"short", "-32768", "-32769", "32767", "32768"},
        {"byte", "-128", "-129", "127", "128"},
        {"unsignedLong", "0", "-1", "18446744073709551615", "18446744073709551616"},
        {"unsignedInt", "0", "-1", "4294967295", "4294967296"},
        {"unsignedShort", "0", "-1", "65535", "65536"},
        {"unsignedByte", "0", "-1", "255", "256"},
    };
    for (const auto& t : types) {
        const std::string iri = xsd(t.local);
        // Checked first, so that a type missing from the bounds table is reported as such and not
        // as a string of failures on its values.
        ASSERT_TRUE(xsd_integer_subtype_bounds(iri).has_value()) << t.local;
        for (const char* inside : {t.min, t.max})
            if (inside) {
                EXPECT_TRUE(canonicalize(inside, iri).has_identity) << t.local << " " << inside;
            }
        for (const char* outside : {t.below_min, t.above_max})
            if (outside) {
                EXPECT_EQ(canonicalize(outside, iri).message, "integer literal is outside its datatype value space")
                    << t.local << " " << outside;
            }
    }
    // "integer" is present in the table with neither bound set, which differs from being absent.
    // An empty optional means that the IRI is no integer type, as for decimal, or is not spelled
    // exactly, as for "int " with its trailing space.
    const auto integer = xsd_integer_subtype_bounds(xsd("integer"));
    ASSERT_TRUE(integer.has_value());
    EXPECT_FALSE(integer->lower.has_value());
    EXPECT_FALSE(integer->upper.has_value());
    EXPECT_FALSE(xsd_integer_subtype_bounds(xsd("decimal")).has_value());
    EXPECT_FALSE(xsd_integer_subtype_bounds(xsd("int ")).has_value());
}

// Checks the exact bit pattern, since that is what goes into the key. Comparing floating-point
// values would hide the sign of a zero and could not compare NaN at all.
TEST(FloatIdentities, HandCases) {
    struct Case {
        const char* form;
        bool double_width;
        const char* bits;  // nullptr: outside the lexical space
    };
    // Unlike the exact numbers, zero keeps its sign here, even when it comes from underflow:
    // -1e-46 becomes 80000000. Overflow gives infinity and is no error. In the tie rows 16777217
    // lies halfway between 16777216 and 16777218 and goes to the even significand, 4b800000;
    // 16777219 goes up to 4b800002 by the same rule. The special names match in exact case, and
    // NaN takes no sign.
    const Case cases[] = {
        {"1", true, "3ff0000000000000"},
        {"1.0", true, "3ff0000000000000"},
        {"+1.", true, "3ff0000000000000"},
        {"10E-1", true, "3ff0000000000000"},
        {"0.1e1", true, "3ff0000000000000"},
        {"-0", false, "80000000"},
        {"-0.0e5", false, "80000000"},
        {"0", false, "00000000"},
        {"+0.0", false, "00000000"},
        {"-0", true, "8000000000000000"},
        {"NaN", false, "7fc00000"},
        {"NaN", true, "7ff8000000000000"},
        {"INF", true, "7ff0000000000000"},
        {"+INF", false, "7f800000"},
        {"-INF", true, "fff0000000000000"},
        {"-INF", false, "ff800000"},
        {"3.4028235e38", false, "7f7fffff"},
        {"3.4028236e38", false, "7f800000"},
        {"3.5e38", false, "7f800000"},
        {"1e-46", false, "00000000"},
        {"-1e-46", false, "80000000"},
        {"1.4e-45", false, "00000001"},
        {"0.1", false, "3dcccccd"},
        {"0.1", true, "3fb999999999999a"},
        {"1.8e308", true, "7ff0000000000000"},
        {"-1.8e308", true, "fff0000000000000"},
        {"2.5e-324", true, "0000000000000001"},
        {"2.4703282292062327e-324", true, "0000000000000000"},  // below half the least subnormal
        {"2.4703282292062328e-324", true, "0000000000000001"},  // above it
        {"16777217", false, "4b800000"},                         // tie to even, down
        {"16777219", false, "4b800002"},                         // tie to even, up
        {"9007199254740993", true, "4340000000000000"},          // 2^53 + 1: tie, down
        {"9007199254740995", true, "4340000000000002"},          // 2^53 + 3: tie, up
        {"1.1754943e-38", false, "00800000"},                    // rounds up into the normal range
        {"2.2250738585072011e-308", true, "000fffffffffffff"},   // largest subnormal
        {"2.2250738585072014e-308", true, "0010000000000000"},   // least normal
        {"1.7976931348623157e308", true, "7fefffffffffffff"},
        {"1.7976931348623158e308", true, "7fefffffffffffff"},  // below the overflow midpoint
        {"1.7976931348623159e308", true, "7ff0000000000000"},  // above it
        {"123456789012345678901234567890", true, "45f8ee90ff6c373e"},
        {"0.000000000000000000000000000000000000000000001", false, "00000001"},
        {"1e100000", true, "7ff0000000000000"},
        {"1e-100000", true, "0000000000000000"},
        {"-1e-100000", false, "80000000"},
        {"000000000000000000000000000001.5000000000000000000000000000", true, "3ff8000000000000"},
        {"-NaN", true, nullptr},
        {"nan", true, nullptr},
        {"inf", false, nullptr},
        {"Infinity", true, nullptr},
        {".", true, nullptr},
        {"+", true, nullptr},
        {"", true, nullptr},
        {"e5", true, nullptr},
        {"1e", true, nullptr},
        {"1e+", true, nullptr},
        {"1.2.3", true, nullptr},
        {"1e2e3", true, nullptr},
        {"1E2E3", false, nullptr},
        {" 1", true, nullptr},
        {"1 ", true, nullptr},
        {"0x10", true, nullptr},
        {"1,5", true, nullptr},
        {"++1", true, nullptr},
        {"1e+-2", true, nullptr},
    };
    for (const auto& c : cases) {
        // The width picks the datatype and, below, the format name in the JSON. The lexical rules
        // and their error message are the same for both widths.
        const Outcome out = canonicalize(c.form, xsd(c.double_width ? "double" : "float"));
        if (c.bits) {
            EXPECT_EQ(out.json, ieee(c.double_width ? "float64" : "float32", c.bits)) << c.form << " " << out.message;
        } else {
            EXPECT_EQ(out.message, "floating-point literal is outside its datatype lexical space") << c.form;
            EXPECT_EQ(out.code, "NATIVE_ENCODED_INVARIANT");
        }
    }
}

// Pairs most limits with a form exactly at the limit and one just past it. Several limits can
// apply to one form, so the expected message also fixes which of them is reported.
TEST(LiteralLimits, EachLimitPassesAtEqualityAndFailsOneAbove) {
    struct Case {
        std::string form;
        std::string iri;
        NamedClassLimits limits;
        std::string message;  // empty: passes
    };
    // Small limits keep the character and digit cases short. The large cases run on the defaults,
    // where the rows place the digit count, the scale and the exponent at 100000 each.
    NamedClassLimits ten_characters;
    ten_characters.literal_character_count = 10;
    NamedClassLimits one_digit;
    one_digit.literal_digit_count = 1;
    // A decimal with 100001 fraction digits would already fail the default digit limit. Raising
    // that limit lets the form reach the scale check, which is what those two rows are about.
    NamedClassLimits wide_digits;
    wide_digits.literal_digit_count = 200000;
    const NamedClassLimits probe;
    const std::string digit_limit = "named-class numeric digit count exceeds its limit";
    // The UTF-8 encoding of one accented letter, two bytes long. Ten of them are 20 bytes but 10
    // characters, so a count of bytes would refuse them.
    const std::string e_acute = "\xC3\xA9";
    std::string ten_accents;
    for (int i = 0; i < 10; ++i) ten_accents += e_acute;
    // The counting rules behind the rows: a zero before the point is a digit, so "0." leaves room
    // for 99999 more. The exponent's digits have a count of their own, apart from its magnitude:
    // 100000 zeros pass, while 1e100001 fails on magnitude. Fraction digits and a negative
    // exponent add up to one scale: 0.5e-99999 has 1 + 99999 = 100000 and passes, and 0.5e-100000
    // has 100001 and fails. An exponent too long for 64 bits must still report the exponent limit
    // and not wrap round.
    const Case cases[] = {
        {"1234567890", xsd("decimal"), ten_characters, ""},
        {"12345678901", xsd("decimal"), ten_characters, "named-class literal character count exceeds its limit"},
        // Characters, not bytes: ten two-byte characters pass the count and
        // reach the lexical check.
        {ten_accents, xsd("double"), ten_characters, "floating-point literal is outside its datatype lexical space"},
        {ten_accents + "1", xsd("integer"), ten_characters, "named-class literal character count exceeds its limit"},
        {std::string(100000, '7'), xsd("integer"), probe, ""},
        {std::string(100001, '7'), xsd("integer"), probe, digit_limit},
        {"-" + std::string(100000, '7'), xsd("integer"), probe, ""},
        {"0." + std::string(99999, '3'), xsd("decimal"), probe, ""},
        {"0." + std::string(100000, '3'), xsd("decimal"), probe, digit_limit},
        {"." + std::string(100000, '3'), xsd("decimal"), wide_digits, ""},
        {"." + std::string(100001, '3'), xsd("decimal"), wide_digits, "named-class decimal scale exceeds its limit"},
        {std::string(100000, '1') + "/" + std::string(100000, '3'), kOwlRational, probe, ""},
        {std::string(100001, '1') + "/3", kOwlRational, probe, "named-class numeric numerator digit count exceeds its limit"},
        {"1/" + std::string(100001, '3'), kOwlRational, probe,
         "named-class numeric denominator digit count exceeds its limit"},
        {".5", xsd("double"), one_digit, digit_limit},
        {"5.", xsd("double"), one_digit, ""},
        {"5e1", xsd("double"), one_digit, ""},
        {"5e12", xsd("double"), one_digit, "named-class floating-point exponent digit count exceeds its limit"},
        {"1e" + std::string(100000, '0'), xsd("double"), probe, ""},
        {"1e" + std::string(100001, '0'), xsd("double"), probe,
         "named-class floating-point exponent digit count exceeds its limit"},
        {"1e100000", xsd("double"), probe, ""},
        {"1e100001", xsd("double"), probe, "named-class floating-point exponent exceeds its limit"},
        {"1e-100001", xsd("float"), probe, "named-class floating-point exponent exceeds its limit"},
        {"1e99999999999999999999999", xsd("double"), probe, "named-class floating-point exponent exceeds its limit"},
        {"0.5e-99999", xsd("double"), probe, ""},
        {"0.5e-100000", xsd("double"), probe, "named-class floating-point decimal scale exceeds its limit"},
        {std::string(99999, '1') + "e-1", xsd("double"), probe, ""},
        {"0." + std::string(99998, '0') + "1", xsd("double"), probe, ""},
        {std::string(100001, '1'), xsd("double"), probe, digit_limit},
    };
    for (const auto& c : cases) {
        const Outcome out = canonicalize(c.form, c.iri, c.limits);
        // The form is cut to 40 characters in the failure text because some rows are 100000
        // characters or longer; the byte count identifies the row instead.
        EXPECT_EQ(out.message, c.message) << c.form.substr(0, 40) << " (" << c.form.size() << " bytes) " << c.iri;
        // Limit messages in this table start with "named-class" and lexical ones do not, so the
        // prefix selects the rows that must carry the resource-limit code.
        if (c.message.starts_with("named-class")) {
            EXPECT_EQ(out.code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        }
    }
    // A literal over the digit limit is refused before any work is charged.
    const Outcome refused = canonicalize(std::string(100001, '7'), xsd("integer"));
    EXPECT_EQ(refused.work, 0u);
    EXPECT_EQ(refused.owned, 0u);
}

// The charges each family states, computed from the form's lengths alone:
// equal whichever route computed the value.
TEST(LiteralCharges, FollowTheStatedFormulasOnEveryRoute) {
    // digit_count covers all digits of the form, leading and trailing zeros included; scale is the
    // number of digits after the point. "-0.000" has 4 and 3 although its value is zero.
    struct DecimalCase {
        std::string form;
        uint64_t digit_count;
        uint64_t scale;
    };
    // The short forms and the one with 31 digits fall on either side of what 64 bits can hold, yet
    // must obey the same formula.
    const DecimalCase decimals[] = {{"1.50", 3, 2},
                                    {"-0.000", 4, 3},
                                    {".5", 2, 1},
                                    {"123456789012345678901234567890.5", 31, 1},
                                    {"0.0000000000000000000000000000000000000001", 41, 40}};
    for (const auto& c : decimals) {
        const Outcome out = canonicalize(c.form, xsd("decimal"));
        ASSERT_TRUE(out.has_identity) << c.form;
        const uint64_t json = out.json.size();
        // For "1.50" the JSON is 33 + 2 + 2 = 37 bytes, so the work is 4 + 2 + 37 = 43. The owned
        // bytes are 4 * (3 + 2) + 2 for the digits, 4 for the tokens, 37 for the JSON and 26 for
        // the prefix, 89 together.
        EXPECT_EQ(out.work, c.form.size() + c.scale + json) << c.form;
        // The two tokens are the JSON less its 33 framing bytes.
        EXPECT_EQ(out.owned, 4 * (c.digit_count + c.scale) + 2 + (json - 33) + json + 26) << c.form;
    }
    // Integers have no scale and a smaller digit term. "42" gives the tokens "+2a" and "+1" and a
    // JSON of 38 bytes: the work is 2 + 38 = 40 and the owned bytes are 2 * 2 + 1 + 5 + 38 + 26 =
    // 74.
    for (const std::string form : {"42", "-000123", "123456789012345678901234567890"}) {
        const Outcome out = canonicalize(form, xsd("integer"));
        // The sign is not a digit, but leading zeros are: "-000123" counts 6.
        const uint64_t digits = form.size() - (form[0] == '-' ? 1 : 0);
        EXPECT_EQ(out.work, form.size() + out.json.size()) << form;
        EXPECT_EQ(out.owned, 2 * digits + 1 + (out.json.size() - 33) + out.json.size() + 26) << form;
    }
    // scale_magnitude is the absolute value of fraction digits minus exponent. "-12.5E-3" gives 1
    // + 3 = 4, and "1e5" gives 0 - 5, hence 5.
    struct FloatCase {
        std::string form;
        uint64_t digit_count;
        uint64_t scale_magnitude;
    };
    const FloatCase floats[] = {{"1e5", 1, 5},
                                {"-12.5E-3", 3, 4},
                                {"123456789012345678901234567e-3", 27, 3},
                                {"0.1", 2, 1},
                                {"4.9e-324", 2, 325}};
    for (const auto& c : floats) {
        const Outcome out = canonicalize(c.form, xsd("double"));
        ASSERT_TRUE(out.has_identity) << c.form;
        // The work follows the decimal formula with the scale's magnitude in place of the scale.
        // "1e5" has a 49-byte JSON, so the work is 3 + 5 + 49 = 57 and the owned bytes are 4 * (1
        // + 5) + 2 + 49 + 26 = 101. There is no separate token term as there is for the exact
        // numbers.
        EXPECT_EQ(out.work, c.form.size() + c.scale_magnitude + out.json.size()) << c.form;
        EXPECT_EQ(out.owned, 4 * (c.digit_count + c.scale_magnitude) + 2 + out.json.size() + 26) << c.form;
    }
    // Special values charge only their key.
    const Outcome nan = canonicalize("NaN", xsd("float"));
    // No digits are parsed for NaN, so neither the form's length nor a digit term appears in the
    // charges.
    EXPECT_EQ(nan.work, nan.json.size());
    EXPECT_EQ(nan.owned, nan.json.size() + 26);
}

// Random forms of every shape the cheap routes take and refuse; each is
// checked against glibc's correctly rounded conversions and against the
// big-integer reference.
TEST(FloatIdentities, AgreeWithStrtodStrtofAndTheExactReference) {
    // The fixed seed makes a failing form come back on the next run with the same standard
    // library. Adding, removing or reordering draws below changes all the forms that follow.
    std::mt19937_64 random(20261215);
    // Both ends are inclusive, so uniform(0, 1) is a coin toss and uniform(0, 9) covers every
    // decimal digit.
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 40000; ++round) {
        const bool double_width = round % 2 == 0;
        std::string digits;
        // Every seventh round allows up to 40 digits, more than 64 bits can hold. As 7 is odd
        // while the width alternates by round, both widths get such long forms.
        const int count = uniform(1, round % 7 == 0 ? 40 : 20);
        for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + uniform(0, 9)));
        // The point may fall before the first digit or after the last, giving forms such as ".123"
        // and "123.". The next step drops a trailing point half of the time, so plain integers
        // occur as well.
        const int point = uniform(0, count);
        std::string form = (uniform(0, 3) == 0 ? "-" : "") + digits.substr(0, static_cast<size_t>(point)) + "." +
                           digits.substr(static_cast<size_t>(point));
        if (form.back() == '.' && uniform(0, 1) == 0) form.pop_back();
        // Stays zero when no exponent is written, so the scale computed for the reference further
        // down holds for both kinds of form.
        int exponent = 0;
        if (uniform(0, 2) != 0) {
            // Half of them near the ends of the format's range, where the
            // magnitude alone may decide the result.
            const int edge = double_width ? (uniform(0, 1) ? uniform(-365, -300) : uniform(280, 330))
                                          : (uniform(0, 1) ? uniform(-75, -35) : uniform(25, 45));
            exponent = uniform(0, 1) ? edge : (double_width ? uniform(-345, 330) : uniform(-60, 45));
            form += (uniform(0, 1) ? "e" : "E") + std::to_string(exponent);
        }
        const Outcome out = canonicalize(form, xsd(double_width ? "double" : "float"));
        ASSERT_TRUE(out.has_identity) << form << " " << out.message;
        // The JSON ends with the bits followed by a quote and a bracket. Counting back 16 + 2 or 8
        // + 2 characters therefore lands on the first hex digit.
        const std::string bits_hex = out.json.substr(out.json.size() - (double_width ? 18 : 10), double_width ? 16 : 8);
        const uint64_t ours = std::stoull(bits_hex, nullptr, 16);

        // strtof is called on the text itself. Narrowing the result of strtod would round twice
        // and could miss the correctly rounded float. The 32-bit pattern is widened with zeros, as
        // is the parsed value it is compared with.
        uint64_t glibc = 0;
        if (double_width)
            glibc = std::bit_cast<uint64_t>(std::strtod(form.c_str(), nullptr));
        else
            glibc = std::bit_cast<uint32_t>(std::strtof(form.c_str(), nullptr));
        ASSERT_EQ(ours, glibc) << form;

        // Rebuilds the number as an integer and a power of ten, independently of the parser under
        // test. The sign and the point are dropped; leading zeros may remain, which is why
        // mpz_class is given base 10 explicitly: its default would read a leading 0 as octal.
        std::string mantissa_digits;
        for (char c : form.substr(0, form.find_first_of("eE")))
            if (c >= '0' && c <= '9') mantissa_digits.push_back(c);
        const size_t point_at = form.find('.');
        // Without an exponent find_first_of returns npos, and the minimum turns that into the end
        // of the form.
        const size_t end = std::min(form.find_first_of("eE"), form.size());
        const int64_t fraction = point_at == std::string::npos ? 0 : static_cast<int64_t>(end - point_at - 1);
        // The second argument is the power of ten to divide by. "12.5E-3" gives the digits 125,
        // one fraction digit and the exponent -3, so the scale is 1 + 3 = 4 and the value 125 /
        // 10^4.
        auto exact = exact_decimal_to_ieee_bits(mpz_class(mantissa_digits, 10), fraction - exponent,
                                                double_width ? IeeeFormat::float64 : IeeeFormat::float32);
        ASSERT_TRUE(exact.ok());
        // The reference sees the magnitude alone, so the sign bit is added here, at bit 63 or bit
        // 31. It is taken from the text and not from the value, so that a negative form that is
        // zero or underflows still expects a negative zero.
        const uint64_t sign = form[0] == '-' ? (double_width ? uint64_t{1} << 63 : uint64_t{1} << 31) : 0;
        ASSERT_EQ(ours, *exact | sign) << form;
    }
}

}  // namespace named_class_literal_identity_test
}  // namespace tarnwick::encoded::named_classes::literals
