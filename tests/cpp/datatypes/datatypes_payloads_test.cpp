// Literal semantic payloads: decoding, the element readers and the derived
// comparisons. Refusals are a table of one-field mutations of valid payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "datatypes/payloads.hpp"

namespace tarnwick::datatypes {
namespace datatypes_payloads_test {

// Default datatype for literal_payload, whatever kind of identity it is given, so a boolean or
// binary identity also travels under this IRI and still decodes. The mutation table splices the
// same constant into its search text, so its base payload has to be built with the default.
const std::string kInteger = "http://www.w3.org/2001/XMLSchema#integer";

// The text must be valid JSON with an array at the top, since neither step is checked. The array
// is returned by value because the parsed document is a temporary that ends with the statement.
json::Array parse_array(std::string_view text) { return *json::parse(text).value().as_array(); }

// A canonical literal payload whose comparison is derived from its identity.
std::string literal_payload(std::string_view identity, std::string_view datatype = kInteger,
                            std::optional<std::string> language = std::nullopt, std::string lexical = "x") {
    json::Object object;
    json::Array id = parse_array(identity);
    // The comparison comes from the function the decoder's tests also cover, so identity and
    // comparison agree by construction. DerivedComparisons pins that derivation against literal
    // text, which keeps these payloads from merely confirming themselves.
    auto comparison = comparison_from_data_identity(id, LiteralLimits{});
    EXPECT_TRUE(comparison.ok()) << identity;
    // Fields go in by ascending name, the same order in which the decoder's unknown-field message
    // lists them.
    write_json_value_field(object, "comparison", json::Value::array(comparison.value()));
    write_string_field(object, "compatibility", "owl2");
    write_json_value_field(object, "data_identity", json::Value::array(id));
    write_string_field(object, "datatype_iri", datatype);
    write_language_field(object, language);
    write_string_field(object, "lexical_form", lexical);
    write_string_field(object, "record", "literal_semantic");
    write_schema_version_field(object, 1);
    return json::to_canonical(json::Value::object(object)).value();
}

// The language is written twice, once as a field and once inside the identity array. Two
// parameters let a test make the copies disagree, while the lexical form and the datatype IRI stay
// the same in both places.
std::string opaque_payload(std::optional<std::string> language, std::optional<std::string> identity_language) {
    json::Object object;
    write_string_field(object, "compatibility", "owl2");
    write_string_field(object, "datatype_iri", "http://example.org/D");
    write_language_field(object, language);
    write_string_field(object, "lexical_form", "abc");
    write_opaque_identity_field(object, "opaque-source-literal-v1", "abc", "http://example.org/D", identity_language);
    write_string_field(object, "record", "opaque_literal_semantic");
    write_schema_version_field(object, 1);
    return json::to_canonical(json::Value::object(object)).value();
}

// Replaces the first occurrence only, so replacing "{" touches just the opening brace of a
// payload. A search text that is absent fails the test, which stops a mutation that no longer
// applies from passing unnoticed. The check is EXPECT rather than ASSERT because a gtest ASSERT
// needs a function returning void.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Decodes with source literal id 7, which DecodesEveryIdentityKind looks for in the result. The
// state is new on each call, and its zero second argument sets no memory limit; the last test
// passes a nonzero one to get a max_memory_bytes refusal.
DatatypeResult<DecodedLiteralPayload> decode(std::string_view payload, DatatypeLimits limits = {}) {
    lib::CancellationState state(0, 0);
    return decode_datatype_payload(7, payload, limits, state);
}

TEST(DatatypePayloads, DecodesEveryIdentityKind) {
    struct Case {
        const char* identity;
        DataValue value;
    };
    // Numbers in an identity are signed hexadecimal, so +2a over +1 is 42. The binary case gives
    // its length explicitly because its first octet is zero, which would otherwise end the C
    // string and leave an empty value.
    const Case cases[] = {
        {R"(["numeric-rational-hex-v1","+2a","+1"])", ExactNumberValue{exact_integer(42)}},
        {R"(["numeric-rational-hex-v1","-1","+3"])", ExactNumberValue{new_exact_rational(-1, 3).value()}},
        {R"(["boolean",true])", BooleanValue{true}},
        {R"(["ieee-identity-v1","float64","8000000000000000"])", IeeeValue{0x8000000000000000ull, IeeeFormat::float64}},
        {R"(["ieee-identity-v1","float32","7fc00000"])", IeeeValue{0x7fc00000, IeeeFormat::float32}},
        // Language tags are case-insensitive: a value holds its tag in lowercase.
        {R"(["plain-string-v1","abc","en-US"])", TextValue{"abc", "en-us"}},
        {R"(["plain-string-v1","a","EN-GB-OED"])", TextValue{"a", "en-gb-oed"}},
        {R"(["plain-string-v1","","en"])", TextValue{"", "en"}},
        {R"(["binary-identity-v1","base64Binary","00ff"])", BinaryValue{std::string("\0\xff", 2), BinaryKind::base64_binary}},
        {R"(["any-uri-v1","http://a/b"])", UriValue{"http://a/b"}},
        {R"(["xml-literal-c14n-v1","<a></a>"])", XmlLiteralValue{"<a></a>"}},
        {R"(["date-time-identity-v1","+1","+1",60,true])", DateTimeValue{exact_integer(1), int16_t(60), true}},
    };
    for (const auto& c : cases) {
        auto decoded = decode(literal_payload(c.identity));
        // A refusal has to stop the test here, since the next line reads the decoded value.
        ASSERT_TRUE(decoded.ok()) << c.identity << ": " << decoded.error().message;
        const auto& literal = std::get<SemanticLiteral>(decoded.value());
        EXPECT_TRUE(data_values_equal(literal.value, c.value)) << c.identity;
        // The comparison holds its own copy of the text and tag, which the equality check on the
        // value does not look at. Its tag must be lowercase too: "en-US" in the payload gives
        // "en-us" in both.
        if (const auto* text = std::get_if<TextValue>(&c.value)) {
            EXPECT_EQ(std::get<TextValue>(literal.comparison).language, text->language) << c.identity;
        }
        EXPECT_EQ(literal.source_literal_id, 7u);
        EXPECT_EQ(literal.lexical_form, "x");
        EXPECT_EQ(literal.compatibility, "owl2");
    }
}

TEST(DatatypePayloads, OneFieldMutationsAreRefusedWithTheirMessage) {
    // The valid payload for the integer 42 that the rows below alter. Canonical JSON has no spaces
    // and a fixed field order, so a row can quote the exact text it replaces.
    const std::string base = literal_payload(R"(["numeric-rational-hex-v1","+2a","+1"])");
    struct Case {
        std::string payload;
        std::string message;  // prefix of the expected message
    };
    // The rows also fix which check speaks first. Dropping "language" or repeating "lexical_form"
    // is reported as non-canonical text, while dropping "comparison" is a missing field. A tag
    // with the wrong number of elements counts as malformed. For the last rows, +2b is 43 against
    // an identity of 42, and +54 over +2 is 84/2, which equals 42 but is not reduced and so is
    // refused.
    const Case cases[] = {
        {replace_once(base, "\"compatibility\":", "\"compatibility\": "), "datatype payload is not canonical JSON"},
        {replace_once(base, "\"language\":null,", ""), "datatype payload is not canonical JSON"},
        {replace_once(base, "\"record\":\"literal_semantic\"", "\"record\":\"literal_semantic\",\"lexical_form\":\"x\""),
         "datatype payload is not canonical JSON"},
        {replace_once(base, "\"schema_version\":1", "\"schema_version\":2"),
         "unsupported literal semantic record or schema version"},
        {replace_once(base, "\"schema_version\":1", "\"schema_version\":1.0"), "invalid datatype semantic JSON: "},
        {replace_once(base, "\"schema_version\":1", "\"schema_version\":-1"), "invalid datatype semantic JSON: "},
        {replace_once(base, "\"comparison\":[\"ordered-numeric-rational-hex-v1\",\"+2a\",\"+1\"],", ""),
         "invalid datatype semantic JSON: missing field `comparison`"},
        {replace_once(base, "{", "{\"a\":1,"), "invalid datatype semantic JSON: unknown field `a`, expected one of "
                                               "`comparison`, `compatibility`, `data_identity`, `datatype_iri`, "
                                               "`language`, `lexical_form`, `record`, `schema_version`"},
        {"[1]", "datatype payload has no string record tag"},
        {replace_once(base, "\"record\":\"literal_semantic\"", "\"record\":1"), "datatype payload has no string record tag"},
        {replace_once(base, "\"record\":\"literal_semantic\"", "\"record\":\"datatype_semantic_model\""),
         "unknown datatype payload record tag"},
        {"", "invalid datatype semantic JSON: "},
        {base + "x", "invalid datatype semantic JSON: "},
        {replace_once(base, "\"owl2\"", "\"OWL2\""), "literal payload uses an unknown lexical compatibility policy"},
        {replace_once(base, "\"datatype_iri\":\"" + kInteger + "\"", "\"datatype_iri\":\"\""),
         "literal datatype IRI must be nonempty"},
        {replace_once(base, "\"language\":null", "\"language\":\"\""), "literal language must be nonempty when present"},
        {replace_once(base, "[\"numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[\"boolean\"]"),
         "unknown or malformed data identity tag"},
        {replace_once(base, "[\"numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[]"), "data identity has no string tag"},
        {replace_once(base, "[\"numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[true]"), "data identity has no string tag"},
        {replace_once(base, "[\"ordered-numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[]"), "comparison has no string tag"},
        {replace_once(base, "[\"ordered-numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[\"boolean-equality\",true,1]"),
         "unknown or malformed comparison tag"},
        {replace_once(base, "[\"ordered-numeric-rational-hex-v1\",\"+2a\",\"+1\"]",
                      "[\"ordered-numeric-rational-hex-v1\",\"+2b\",\"+1\"]"),
         "data identity and comparison do not describe one value"},
        {replace_once(base, "[\"ordered-numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[\"boolean-equality\",true]"),
         "data identity and comparison do not describe one value"},
        {replace_once(base, "[\"numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[\"numeric-rational-hex-v1\",42,\"x\"]"),
         "rational numerator must be a string"},
        {replace_once(base, "[\"numeric-rational-hex-v1\",\"+2a\",\"+1\"]", "[\"numeric-rational-hex-v1\",\"+54\",\"+2\"]"),
         "exact rational tokens are not reduced canonical signed hexadecimal"},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.payload);
        ASSERT_FALSE(decoded.ok()) << c.payload;
        // Only the expected length is compared, so rows ending in ": " leave the JSON parser's own
        // wording open. A message shorter than expected still fails, because substr then returns
        // it whole.
        EXPECT_EQ(decoded.error().message.substr(0, c.message.size()), c.message) << c.payload;
        // Malformed content maps to this one native code. Exceeded limits map to RESOURCE_LIMIT
        // instead, as PayloadSizeLimitAndPolls checks.
        EXPECT_EQ(lib::native_error_from_datatype_error(decoded.error()).code, "NATIVE_DATATYPE_INVALID");
    }
}

// Pairs an identity with a comparison written by hand, to show which pairs the decoder takes as
// one value and which message a bad pair gets.
TEST(DatatypePayloads, IeeeAndDateTimeComparisons) {
    // Builds a payload with the derived comparison, derives that comparison again to learn its
    // exact canonical text, then swaps in the given one. The replacement must itself be canonical,
    // or the payload would be refused for its form before the pair is looked at.
    auto with = [](std::string identity, std::string comparison) {
        std::string payload = literal_payload(identity);
        auto derived = json::to_canonical(json::Value::array(comparison_from_data_identity(parse_array(identity),
                                                                                           LiteralLimits{})
                                                                 .value()))
                           .value();
        return replace_once(payload, derived, comparison);
    };
    // NaN has no rational value, so its comparison carries zero, written +0 over +1, in the
    // number's place.
    EXPECT_TRUE(decode(with(R"(["ieee-identity-v1","float32","7fc00000"])",
                            R"(["ieee-comparison-v1","float32","nan","+0","+1"])")).ok());
    // A nonzero number beside "nan" gets a message of its own rather than the general one about
    // identity and comparison not matching.
    EXPECT_EQ(decode(with(R"(["ieee-identity-v1","float32","7fc00000"])",
                          R"(["ieee-comparison-v1","float32","nan","+1","+1"])")).error().message,
              "non-finite IEEE comparison carries a rational value");
    // The comparison keeps the rational and the offset but leaves out the identity's final
    // boolean, so it has one element fewer.
    EXPECT_TRUE(decode(with(R"(["date-time-identity-v1","+1","+1",60,true])",
                            R"(["date-time-comparison-v1","+1","+1",60])")).ok());
    // The offset is part of the comparison: null against the identity's 60 minutes is a mismatch
    // even though the rational is the same.
    EXPECT_EQ(decode(with(R"(["date-time-identity-v1","+1","+1",60,true])",
                          R"(["date-time-comparison-v1","+1","+1",null])")).error().message,
              "data identity and comparison do not describe one value");
    // -0.0 and +0.0 share a comparison but not an identity.
    EXPECT_TRUE(decode(with(R"(["ieee-identity-v1","float64","8000000000000000"])",
                            R"(["ieee-comparison-v1","float64","finite","+0","+1"])")).ok());
}

// Checks the derivation that literal_payload depends on against fixed text, without going through
// a payload.
TEST(DatatypePayloads, DerivedComparisons) {
    // Worked values: 3fe0000000000000 is the double 0.5, hence +1 over +2. The float32 pattern
    // 00000001 is the smallest subnormal, 2 to the power -149, and 2 to the power 149 in
    // hexadecimal is a 2 followed by 37 zeros. Negative infinity carries zero as its number, and
    // negative zero loses its sign.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["numeric-rational-hex-v1","-1","+3"])", R"(["ordered-numeric-rational-hex-v1","-1","+3"])"},
        {R"(["ieee-identity-v1","float64","3fe0000000000000"])", R"(["ieee-comparison-v1","float64","finite","+1","+2"])"},
        {R"(["ieee-identity-v1","float32","ff800000"])", R"(["ieee-comparison-v1","float32","negative-infinity","+0","+1"])"},
        {R"(["ieee-identity-v1","float64","8000000000000000"])", R"(["ieee-comparison-v1","float64","finite","+0","+1"])"},
        {R"(["ieee-identity-v1","float32","00000001"])",
         R"(["ieee-comparison-v1","float32","finite","+1","+20000000000000000000000000000000000000"])"},
        {R"(["binary-identity-v1","base64Binary","00ff"])", R"(["binary-comparison-v1","base64Binary","00ff"])"},
        {R"(["binary-identity-v1","hexBinary",""])", R"(["binary-comparison-v1","hexBinary",""])"},
        {R"(["plain-string-v1","abc","fr"])", R"(["plain-string-comparison-v1","abc","fr"])"},
        {R"(["plain-string-v1","abc",null])", R"(["plain-string-comparison-v1","abc",null])"},
        {R"(["date-time-identity-v1","+1","+1",null,false])", R"(["date-time-comparison-v1","+1","+1",null])"},
        {R"(["date-time-identity-v1","+1","+1",-300,false])", R"(["date-time-comparison-v1","+1","+1",-300])"},
        {R"(["boolean",true])", R"(["boolean-equality",true])"},
    };
    for (const auto& [identity, expected] : cases) {
        auto derived = comparison_from_data_identity(parse_array(identity), LiteralLimits{});
        ASSERT_TRUE(derived.ok()) << identity << ": " << derived.error().message;
        EXPECT_EQ(json::to_canonical(json::Value::array(derived.value())).value(), expected);
    }
    // Derivation checks the identity's elements itself instead of leaving that to the decoder. The
    // tag and the element count are matched together, so a lone "boolean" is an unknown or
    // malformed tag, whereas a number in the operand's place is a field error.
    const std::pair<const char*, const char*> refused[] = {
        {R"(["numeric-rational-hex-v1","+2","+4"])", "exact rational tokens are not reduced canonical signed hexadecimal"},
        {R"(["binary-identity-v1","hexBinary","0F"])", "binary semantic octets must be lowercase hexadecimal"},
        {R"(["boolean",1])", "semantic Boolean field must be bool"},
        {R"(["boolean"])", "unknown or malformed data identity tag"},
    };
    for (const auto& [identity, message] : refused)
        EXPECT_EQ(comparison_from_data_identity(parse_array(identity), LiteralLimits{}).error().message, message);
}

// Calls the readers directly, so their boundaries can be probed without wrapping each value in a
// payload.
TEST(DatatypePayloads, ElementReaders) {
    struct OffsetCase {
        const char* json;
        std::optional<int> minutes;
        // Null means the input must be accepted. Only then is minutes looked at, so its nullopt in
        // a refused row says nothing, while in the "null" row it is the expected result.
        const char* error;
    };
    // The limit of 840 minutes is 14 hours and is inclusive on both sides. An integer out of range
    // and a value of another type get different messages; 1.5, a quoted 60 and true all count as
    // the wrong type.
    const OffsetCase offsets[] = {
        {"-840", -840, nullptr}, {"0", 0, nullptr}, {"840", 840, nullptr}, {"null", std::nullopt, nullptr},
        {"-841", std::nullopt, "date/time offset must be from -840 through 840 minutes"},
        {"841", std::nullopt, "date/time offset must be from -840 through 840 minutes"},
        {"1.5", std::nullopt, "date/time offset must be an integer or null"},
        {"\"60\"", std::nullopt, "date/time offset must be an integer or null"},
        {"true", std::nullopt, "date/time offset must be an integer or null"},
    };
    for (const auto& c : offsets) {
        auto r = read_date_time_offset(json::parse(c.json).value());
        ASSERT_EQ(r.ok(), c.error == nullptr) << c.json;
        if (r.ok()) {
            EXPECT_EQ(r.value().has_value(), c.minutes.has_value());
            if (c.minutes) {
                EXPECT_EQ(*r.value(), *c.minutes);
            }
        } else {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    struct BitsCase {
        const char* text;
        IeeeFormat format;
        const char* error;
    };
    // One NaN pattern is accepted per format, so a set sign bit or any other NaN payload is
    // refused. Infinity, 7ff0000000000000, passes because its fraction is zero; adding 1 to it
    // makes a NaN. The width is exactly 8 digits for float32 and 16 for float64, so a zero-padded
    // float32 is refused.
    const BitsCase bits[] = {
        {"7ff8000000000000", IeeeFormat::float64, nullptr},
        {"7fc00000", IeeeFormat::float32, nullptr},
        {"7ff0000000000000", IeeeFormat::float64, nullptr},
        {"8000000000000000", IeeeFormat::float64, nullptr},
        {"fff8000000000000", IeeeFormat::float64, "IEEE NaN identity is not the canonical XML Schema NaN"},
        {"7ff0000000000001", IeeeFormat::float64, "IEEE NaN identity is not the canonical XML Schema NaN"},
        {"7fc00001", IeeeFormat::float32, "IEEE NaN identity is not the canonical XML Schema NaN"},
        {"3F800000", IeeeFormat::float32, "IEEE bits must be fixed-width lowercase hexadecimal"},
        {"000000003f800000", IeeeFormat::float32, "IEEE bits must be fixed-width lowercase hexadecimal"},
    };
    for (const auto& c : bits) {
        auto r = parse_ieee_bits(c.text, c.format);
        EXPECT_EQ(r.ok(), c.error == nullptr) << c.text;
        if (!r.ok() && c.error) {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    // The second argument limits octets, not hexadecimal digits: "00ff" counts as 2. No digits at
    // all is a valid empty value.
    EXPECT_EQ(parse_semantic_octets("", 4).value(), "");
    EXPECT_EQ(parse_semantic_octets("00ff", 4).value(), std::string("\0\xff", 2));
    EXPECT_EQ(parse_semantic_octets("abc", 4).error().message, "binary semantic octets require an even hexadecimal length");
    EXPECT_EQ(parse_semantic_octets("0A", 4).error().message, "binary semantic octets must be lowercase hexadecimal");
    auto too_long = parse_semantic_octets("zzzzzzzzzz", 4);  // limit before the characters
    EXPECT_STREQ(too_long.error().limit, "max_binary_bytes");
    // Ten digits are five octets, one over the limit of 4; the error reports the amount met, not
    // the limit.
    EXPECT_EQ(too_long.error().observed, 5u);

    // Characters are counted, not bytes.
    const std::string three_byte = "\xe2\x82\xac\xe2\x82\xac";
    // The text is two characters of three UTF-8 bytes each, so six bytes just meet a limit of 2,
    // and the "a" appended below makes a third character.
    EXPECT_TRUE(read_text_field(json::Value::string(three_byte), "t", 2).ok());
    auto over = read_text_field(json::Value::string(three_byte + "a"), "t", 2);
    EXPECT_STREQ(over.error().limit, "max_text_characters");
    // An optional text may be absent, but one that is supplied may not be empty. The name passed
    // in becomes the start of the message.
    EXPECT_EQ(read_optional_text_field(json::Value::string(""), "string language", 5).error().message,
              "string language must be nonempty when supplied");

    // These bits are negative zero, which compares as finite and equal to plain 0.
    auto [cat, value] = ieee_comparison_value(IeeeFormat::float32, 0x80000000);
    EXPECT_EQ(cat, IeeeCategory::finite);
    EXPECT_TRUE(exact_rationals_equal(value, exact_integer(0)));
    EXPECT_EQ(ieee_comparison_value(IeeeFormat::float32, 0x7f800000).first, IeeeCategory::positive_infinity);
    EXPECT_EQ(ieee_comparison_value(IeeeFormat::float32, 0x7fc00000).first, IeeeCategory::nan);
    // 3f800000 is the float 1.0.
    EXPECT_TRUE(exact_rationals_equal(ieee_comparison_value(IeeeFormat::float32, 0x3f800000).second, exact_integer(1)));
}

// The expected rational comes from GMP, whose conversion from a double is exact, so 0.1 becomes
// 3602879701896397 over 2 to the power 55 rather than 1/10.
TEST(DatatypePayloads, ComparisonValueIsTheExactDouble) {
    // Every finite double converts to its exact rational: compare with the
    // value rebuilt through long double arithmetic on small exponents.
    const double samples[] = {0.1, -2.5, 1e-300, 5e-324, 123456789.125, -0.0, 3.0};
    for (double d : samples) {
        uint64_t bits;
        // Copying the bytes reads the bit pattern without breaking C++ aliasing rules.
        std::memcpy(&bits, &d, 8);
        auto [category, r] = ieee_comparison_value(IeeeFormat::float64, bits);
        EXPECT_EQ(category, IeeeCategory::finite);
        mpq_class expected(d);
        // Numerator and denominator are compared separately, so the result must also be reduced
        // with a positive denominator, as GMP holds it: -2.5 is -5 over 2, and -0.0 is 0 over 1.
        EXPECT_EQ(r.numerator, expected.get_num()) << d;
        EXPECT_EQ(r.denominator, expected.get_den()) << d;
    }
}

TEST(DatatypePayloads, OpaqueLiterals) {
    auto ok = decode(opaque_payload(std::nullopt, std::nullopt));
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(std::get<OpaqueLiteral>(ok.value()).datatype_iri, "http://example.org/D");
    // The field says null but the identity says "en", so the two copies of the source disagree.
    EXPECT_EQ(decode(opaque_payload(std::nullopt, "en")).error().message,
              "opaque literal identity does not preserve its exact source");
    // The text ",null]" closes the identity array, so this removes its language slot. An absent
    // language must still be written there as null.
    std::string three = replace_once(opaque_payload(std::nullopt, std::nullopt), ",null]", "]");
    EXPECT_EQ(decode(three).error().message, "opaque literal identity does not preserve its exact source");
    DatatypeLimits small;
    // "abc" has exactly three characters, so it meets this limit. The datatype IRI is far longer
    // and still passes, which shows that the limit is not applied to it.
    small.literal.max_text_characters = 3;
    EXPECT_TRUE(decode(opaque_payload(std::nullopt, std::nullopt), small).ok());
    small.literal.max_text_characters = 2;
    EXPECT_STREQ(decode(opaque_payload(std::nullopt, std::nullopt), small).error().limit, "max_text_characters");
}

TEST(DatatypePayloads, PayloadSizeLimitAndPolls) {
    std::string payload = literal_payload(R"(["boolean",false])");
    DatatypeLimits limits;
    // The size limit is inclusive: a payload of exactly this many bytes passes, and one byte less
    // refuses it, with the whole payload size as the observed amount.
    limits.literal.max_payload_bytes = payload.size();
    EXPECT_TRUE(decode(payload, limits).ok());
    limits.literal.max_payload_bytes = payload.size() - 1;
    auto r = decode(payload, limits);
    EXPECT_STREQ(r.error().limit, "max_payload_bytes");
    EXPECT_EQ(r.error().observed, payload.size());

    struct LimitCase {
        std::string payload;
        DatatypeLimits limits;
        const char* limit;
        // Amount expected in the error, in the unit of its limit: two octets for 00ff, two digits
        // for 2a without the sign, three characters for abc.
        uint64_t observed;
    };
    DatatypeLimits octets, digits, text;
    octets.literal.max_binary_bytes = 1;
    digits.literal.max_numeric_hex_digits = 1;
    text.literal.max_text_characters = 2;
    // The payloads are built under default limits, so the lowered ones take effect only when the
    // row is decoded.
    const LimitCase limit_cases[] = {
        {literal_payload(R"(["binary-identity-v1","hexBinary","00ff"])"), octets, "max_binary_bytes", 2},
        {literal_payload(R"(["numeric-rational-hex-v1","+2a","+1"])"), digits, "max_numeric_hex_digits", 2},
        {literal_payload(R"(["plain-string-v1","abc",null])"), text, "max_text_characters", 3},
    };
    for (const auto& c : limit_cases) {
        auto failed = decode(c.payload, c.limits);
        ASSERT_FALSE(failed.ok()) << c.limit;
        EXPECT_STREQ(failed.error().limit, c.limit);
        EXPECT_EQ(failed.error().observed, c.observed);
        EXPECT_EQ(lib::native_error_from_datatype_error(failed.error()).code, "RESOURCE_LIMIT");
    }

    // A memory limit one byte below the payload size is enough to refuse the decode, although the
    // payload limit itself would allow it.
    lib::CancellationState memory(0, payload.size() - 1);
    auto m = decode_datatype_payload(0, payload, DatatypeLimits{}, memory);
    EXPECT_STREQ(m.error().limit, "max_memory_bytes");
    lib::CancellationState interrupted(0, 0);
    // The interrupt is set before decoding starts, so even this small payload has to notice it and
    // end with a cancellation error instead of a value.
    ASSERT_TRUE(interrupted.interrupt(std::nullopt).ok());
    EXPECT_TRUE(is_datatype_cancelled(decode_datatype_payload(0, payload, DatatypeLimits{}, interrupted).error()));
}

}  // namespace datatypes_payloads_test
}  // namespace tarnwick::datatypes
