// Decoding of literal semantic payloads and the readers of their elements.
// The payload is parsed once, read into its record, written back and compared
// byte for byte: that one comparison enforces key order, key set, escapes and
// number spelling, so the readers themselves only check types and meaning.
#include "datatypes/payloads.hpp"

#include <array>
#include <span>

#include "common/overloaded.hpp"
#include "common/sha256.hpp"
#include "datatypes/language.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;

// Gives the readers below one short way to raise the datatype-invalid error, so meaning errors
// differ from the JSON errors that the record readers return.
DatatypeError invalid(std::string_view message) { return datatype_invalid_error(message); }

// Builds an error for a fault found after parsing has succeeded. Only the message is set and every
// other member of the error keeps its default.
json::JsonError reader_error(std::string message) {
    json::JsonError error;
    error.message = std::move(message);
    return error;
}

// These names go into error text, where an array is called "sequence" and an object "map". The
// return after the switch covers a kind value outside the listed cases.
const char* json_type_name(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::null: return "null";
        case json::Kind::boolean: return "boolean";
        case json::Kind::number: return "number";
        case json::Kind::string: return "string";
        case json::Kind::array: return "sequence";
        case json::Kind::object: return "map";
    }
    return "value";
}

json::JsonError type_error(const json::Value& found, std::string_view expected) {
    return reader_error(std::string("invalid type: ") + json_type_name(found) + ", expected " + std::string(expected));
}

// Lists the keys in the order given, so the message follows record order: for keys a and b the
// text is "one of `a`, `b`".
std::string expected_keys(const std::vector<std::string_view>& keys) {
    std::string out = "one of ";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`";
        out += keys[i];
        out += "`";
    }
    return out;
}

// Checks the object's keys against the record's: unknown keys first, then the
// first missing key in record order (keys that may be absent are skipped).
common::Status<json::JsonError> check_record_keys(const json::Object& object, const std::vector<std::string_view>& keys,
                                                  std::string_view optional_key) {
    // The whole object is scanned for unknown keys before any absence is looked for, so an object
    // with both a stray key and a missing one reports the stray key. The first stray key in the
    // object's own iteration order is the one named.
    for (const auto& member : object) {
        bool known = false;
        for (auto key : keys) known = known || member.key == key;
        if (!known)
            return fail(reader_error("unknown field `" + member.key + "`, expected " + expected_keys(keys)));
    }
    // The wire readers below dereference the result of find without a null test for every key
    // except the optional one. This loop is what makes that valid, so a key read by wire_string,
    // wire_array or wire_u32 must be in the record's key list and must not be the optional key.
    for (auto key : keys)
        if (key != optional_key && !object.contains(key))
            return fail(reader_error("missing field `" + std::string(key) + "`"));
    return {};
}

// Requires that check_record_keys has already accepted the object for this key, because the found
// pointer is used at once. A present null is a type error here, unlike in wire_optional_string.
common::Result<std::string, json::JsonError> wire_string(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (!value->as_string()) return fail(type_error(*value, "a string"));
    return *value->as_string();
}

common::Result<std::optional<std::string>, json::JsonError> wire_optional_string(const json::Object& object,
                                                                                 std::string_view key) {
    const json::Value* value = object.find(key);
    // A missing key and an explicit null both read as absent. The difference is not lost on the
    // caller: the writers put null for an absent value, so a payload that left the key out no
    // longer matches its rewritten text.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->as_string()) return fail(type_error(*value, "a string"));
    return std::optional<std::string>(*value->as_string());
}

// Returns a copy of the array, so the wire record does not depend on the parsed document. The
// elements are not examined here; their types are checked later by the element readers.
common::Result<json::Array, json::JsonError> wire_array(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (!value->as_array()) return fail(type_error(*value, "a sequence"));
    return *value->as_array();
}

// Separates two failures: a value that is not a number gives a type error, while a number that is
// fractional, negative or too large gives an invalid value error. 4294967295 is accepted and
// 4294967296 is refused, so the narrowing cast cannot lose bits.
common::Result<uint32_t, json::JsonError> wire_u32(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    const json::Number* number = value->as_number();
    if (number == nullptr) return fail(type_error(*value, "u32"));
    auto as_u64 = number->as_u64();
    if (!number->is_integer() || !as_u64 || *as_u64 > 0xFFFFFFFFull)
        return fail(reader_error("invalid value: number, expected u32"));
    return static_cast<uint32_t>(*as_u64);
}

// Keeps absent text distinct from empty text: the first becomes null and the second an empty JSON
// string.
json::Value string_or_null(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

json::JsonResult<std::string> write_object(const json::Object& object) {
    return json::to_canonical(json::Value::object(object));
}

// These three name functions are the inverse of read_ieee_format, read_binary_kind and
// read_ieee_category. A spelling changed on one side only would make comparison_from_data_identity
// write arrays that read_comparison refuses.
std::string_view ieee_format_name(IeeeFormat format) { return format == IeeeFormat::float32 ? "float32" : "float64"; }
std::string_view binary_kind_name(BinaryKind kind) { return kind == BinaryKind::hex_binary ? "hexBinary" : "base64Binary"; }
std::string_view ieee_category_name(IeeeCategory category) {
    switch (category) {
        case IeeeCategory::finite: return "finite";
        case IeeeCategory::negative_infinity: return "negative-infinity";
        case IeeeCategory::positive_infinity: return "positive-infinity";
        case IeeeCategory::nan: return "nan";
    }
    return "finite";
}

// Inverse of parse_semantic_octets: each byte becomes two lowercase digits. The cast to unsigned
// bytes is needed because char may be signed, and a byte such as 0xFF must give "ff".
std::string octet_hex(std::string_view octets) {
    return common::hex_lower(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
}

// The string tag of an identity or comparison array, or absent.
const std::string* array_tag(const json::Array& elements) {
    // An empty array and a first element that is not a string both give null, so the callers need
    // a single test. The pointer refers into the array and is valid only as long as the array is.
    if (elements.empty()) return nullptr;
    return elements[0].as_string();
}

// Reads two neighbouring elements, the numerator at first and the denominator at first + 1. There
// is no bounds check, so the caller must have settled the array length beforehand. The views point
// into the elements and are used before the function returns.
DatatypeResult<ExactRational> rational_from_string_elements(const json::Array& elements, size_t first,
                                                            std::string_view numerator_name,
                                                            std::string_view denominator_name,
                                                            uint64_t max_digits, lib::CancellationState* control) {
    TW_TRY_ASSIGN(std::string_view numerator, read_string_field(elements[first], numerator_name));
    TW_TRY_ASSIGN(std::string_view denominator, read_string_field(elements[first + 1], denominator_name));
    return parse_canonical_rational_tokens(numerator, denominator, max_digits, control);
}

// A tag enters a value in lowercase, so tags differing in case alone give
// one value (and one comparison).
std::optional<std::string> lowercase_optional_tag(const std::optional<std::string>& tag) {
    if (!tag) return std::nullopt;
    return lowercase_language_tag(*tag);
}

// Turns a comparison array into its typed value. Tag and element count are tested together, so a
// known tag with the wrong number of elements falls through every branch to the last error.
// Numbers, Booleans, texts, binaries, URIs and XML use the same value types as the data identity,
// while IEEE and date/time values have comparison types of their own.
DatatypeResult<LiteralComparison> read_comparison(const json::Array& elements, const LiteralLimits& limits,
                                                  lib::CancellationState* control) {
    const std::string* tag = array_tag(elements);
    if (tag == nullptr) return fail(invalid("comparison has no string tag"));
    const size_t n = elements.size();
    if (*tag == "ordered-numeric-rational-hex-v1" && n == 3) {
        TW_TRY_ASSIGN(ExactRational r, rational_from_string_elements(elements, 1, "rational numerator",
                                                                     "rational denominator",
                                                                     limits.max_numeric_hex_digits, control));
        return LiteralComparison(ExactNumberValue{std::move(r)});
    }
    if (*tag == "boolean-equality" && n == 2) {
        TW_TRY_ASSIGN(bool b, read_boolean_field(elements[1]));
        return LiteralComparison(BooleanValue{b});
    }
    // The five elements are tag, format, category, numerator and denominator, which is why the
    // rational starts at index 3.
    if (*tag == "ieee-comparison-v1" && n == 5) {
        TW_TRY_ASSIGN(std::string_view format_name, read_string_field(elements[1], "IEEE comparison format"));
        TW_TRY_ASSIGN(IeeeFormat format, read_ieee_format(format_name));
        TW_TRY_ASSIGN(std::string_view category_name, read_string_field(elements[2], "IEEE category"));
        TW_TRY_ASSIGN(IeeeCategory category, read_ieee_category(category_name));
        TW_TRY_ASSIGN(ExactRational r, rational_from_string_elements(elements, 3, "IEEE numerator", "IEEE denominator",
                                                                     limits.max_numeric_hex_digits, control));
        // ieee_comparison_value pairs both infinities and NaN with zero. Requiring zero here gives
        // each of these categories a single accepted rational, so the category alone tells them
        // apart.
        if (category != IeeeCategory::finite && !exact_rationals_equal(r, exact_integer(0)))
            return fail(invalid("non-finite IEEE comparison carries a rational value"));
        return LiteralComparison(IeeeComparison{format, category, std::move(r)});
    }
    if (*tag == "plain-string-comparison-v1" && n == 3) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "string comparison", limits.max_text_characters));
        TW_TRY_ASSIGN(auto language, read_optional_text_field(elements[2], "string comparison language",
                                                              limits.max_text_characters));
        // With the tag lowered, "en-US" and "en-us" produce equal comparisons. read_data_identity
        // lowers its tag in the same way, which the later match between the two depends on.
        return LiteralComparison(TextValue{std::move(text), lowercase_optional_tag(language)});
    }
    if (*tag == "binary-comparison-v1" && n == 3) {
        TW_TRY_ASSIGN(std::string_view kind_name, read_string_field(elements[1], "binary comparison kind"));
        TW_TRY_ASSIGN(BinaryKind kind, read_binary_kind(kind_name));
        TW_TRY_ASSIGN(std::string_view octet_text, read_string_field(elements[2], "binary comparison octets"));
        TW_TRY_ASSIGN(std::string octets, parse_semantic_octets_polled(octet_text, limits.max_binary_bytes, control));
        return LiteralComparison(BinaryValue{std::move(octets), kind});
    }
    if (*tag == "any-uri-comparison-v1" && n == 2) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "URI comparison", limits.max_text_characters));
        return LiteralComparison(UriValue{std::move(text)});
    }
    if (*tag == "xml-literal-comparison-v1" && n == 2) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "XML comparison", limits.max_text_characters));
        return LiteralComparison(XmlLiteralValue{std::move(text)});
    }
    // The four elements are tag, numerator, denominator and offset. The identity form has a fifth,
    // a Boolean, that does not take part in comparison.
    if (*tag == "date-time-comparison-v1" && n == 4) {
        TW_TRY_ASSIGN(ExactRational r, rational_from_string_elements(elements, 1, "date/time comparison numerator",
                                                                     "date/time comparison denominator",
                                                                     limits.max_numeric_hex_digits, control));
        TW_TRY_ASSIGN(auto offset, read_date_time_offset(elements[3]));
        return LiteralComparison(DateTimeComparison{std::move(r), offset});
    }
    return fail(invalid("unknown or malformed comparison tag"));
}

// Two absent languages are equal, and an absent one never equals a present one. Letter case is not
// folded here, so both sides must already be lowercase, as the readers leave them.
bool languages_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

void put(json::Object& object, std::string_view key, json::Value value) { object.set(std::string(key), std::move(value)); }

}  // namespace

// Wraps a JSON-level error, whether from parsing, reading the record or writing it back, as a
// datatype error, so decode_datatype_payload returns one error type.
DatatypeError invalid_semantic_json_error(const json::JsonError& error) {
    return datatype_invalid_error("invalid datatype semantic JSON: " + error.describe());
}

// ---- Element readers --------------------------------------------------------

uint64_t count_characters(std::string_view text) {
    // Counts code points of UTF-8 text by skipping continuation bytes, which are 0x80 through
    // 0xBF. The two bytes C3 A9 thus count as one character. The encoding itself is not validated,
    // and empty text gives 0.
    uint64_t count = 0;
    for (unsigned char c : text)
        if (c < 0x80 || c > 0xBF) ++count;
    return count;
}

// The returned view points into the JSON value and does not own its text. It must not outlive that
// value, so code that keeps the text has to copy it, as read_text_field does.
DatatypeResult<std::string_view> read_string_field(const json::Value& value, std::string_view name) {
    const std::string* text = value.as_string();
    if (text == nullptr) return fail(invalid(std::string(name) + " must be a string"));
    return std::string_view(*text);
}

DatatypeResult<std::string> read_text_field(const json::Value& value, std::string_view name,
                                            uint64_t max_text_characters) {
    TW_TRY_ASSIGN(std::string_view text, read_string_field(value, name));
    uint64_t characters = count_characters(text);
    // The limit is in characters, not bytes, and a text of exactly the maximum length passes. The
    // check comes before the copy, so oversized text is not duplicated.
    if (characters > max_text_characters)
        return fail(datatype_resource_limit_error("max_text_characters", characters, max_text_characters));
    return std::string(text);
}

DatatypeResult<std::optional<std::string>> read_optional_text_field(const json::Value& value, std::string_view name,
                                                                    uint64_t max_text_characters) {
    // Null is the only spelling of absence. An empty string is refused below, so "no language"
    // cannot be written in two ways.
    if (value.is_null()) return std::optional<std::string>();
    TW_TRY_ASSIGN(std::string text, read_text_field(value, name, max_text_characters));
    if (text.empty()) return fail(invalid(std::string(name) + " must be nonempty when supplied"));
    return std::optional<std::string>(std::move(text));
}

DatatypeResult<bool> read_boolean_field(const json::Value& value) {
    auto b = value.as_bool();
    if (!b) return fail(invalid("semantic Boolean field must be bool"));
    return *b;
}

// Null gives an absent offset, which is different from an offset of 0. A value that is not a
// number, is not an integer or does not fit in 64 bits leaves minutes unset, and all three report
// the same error.
DatatypeResult<std::optional<int16_t>> read_date_time_offset(const json::Value& value) {
    if (value.is_null()) return std::optional<int16_t>();
    const json::Number* number = value.as_number();
    std::optional<int64_t> minutes;
    if (number != nullptr && number->is_integer()) minutes = number->as_i64();
    if (!minutes) return fail(invalid("date/time offset must be an integer or null"));
    // 840 minutes is 14 hours, and both ends are allowed. The range check must come before the
    // cast to int16_t, since the value is still 64 bits wide here.
    if (*minutes < -840 || *minutes > 840) return fail(invalid("date/time offset must be from -840 through 840 minutes"));
    return std::optional<int16_t>(static_cast<int16_t>(*minutes));
}

// The match is exact, including letter case, so "hexbinary" is refused.
DatatypeResult<BinaryKind> read_binary_kind(std::string_view text) {
    if (text == "hexBinary") return BinaryKind::hex_binary;
    if (text == "base64Binary") return BinaryKind::base64_binary;
    return fail(invalid("unknown binary primitive family"));
}

DatatypeResult<IeeeFormat> read_ieee_format(std::string_view text) {
    if (text == "float32") return IeeeFormat::float32;
    if (text == "float64") return IeeeFormat::float64;
    return fail(invalid("unknown IEEE format"));
}

DatatypeResult<IeeeCategory> read_ieee_category(std::string_view text) {
    if (text == "finite") return IeeeCategory::finite;
    if (text == "negative-infinity") return IeeeCategory::negative_infinity;
    if (text == "positive-infinity") return IeeeCategory::positive_infinity;
    if (text == "nan") return IeeeCategory::nan;
    return fail(invalid("unknown IEEE comparison category"));
}

// Element 0 is taken to be the tag, so the numerator is element 1 and the denominator element 2.
// The caller must pass at least three elements. This form has no cancellation state to hand on;
// the polled form below does the same work with one.
DatatypeResult<ExactRational> parse_exact_rational(const json::Array& elements, uint64_t max_numeric_hex_digits) {
    return rational_from_string_elements(elements, 1, "rational numerator", "rational denominator",
                                         max_numeric_hex_digits, nullptr);
}

DatatypeResult<ExactRational> parse_exact_rational_polled(const json::Array& elements, uint64_t max_numeric_hex_digits,
                                                          lib::CancellationState* control) {
    return rational_from_string_elements(elements, 1, "rational numerator", "rational denominator",
                                         max_numeric_hex_digits, control);
}

DatatypeResult<std::string> parse_semantic_octets_polled(std::string_view text, uint64_t max_binary_bytes,
                                                         lib::CancellationState* control) {
    // Two digits make one byte, so an odd length can never be valid. Empty text is valid and gives
    // no octets.
    if (text.size() % 2 != 0) return fail(invalid("binary semantic octets require an even hexadecimal length"));
    const uint64_t count = text.size() / 2;
    // The limit applies to decoded bytes, not digits, and is tested before the reserve so that an
    // oversized text causes no allocation.
    if (count > max_binary_bytes) return fail(datatype_resource_limit_error("max_binary_bytes", count, max_binary_bytes));
    std::string octets;
    octets.reserve(count);
    // Uppercase digits return -1 and are refused. Each octet sequence therefore has one accepted
    // spelling, the one octet_hex writes.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (uint64_t i = 0; i < count; ++i) {
        // Polls at byte 0 and then after every 1024 bytes, so a long value can be cancelled midway
        // without paying for a poll on each byte. A null control switches polling off, which is
        // how parse_semantic_octets uses this function.
        if (control != nullptr && i % 1024 == 0) TW_TRY_STATUS(poll_datatype_cancellation(*control));
        int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return fail(invalid("binary semantic octets must be lowercase hexadecimal"));
        // For the digits "4f" this gives 4 * 16 + 15 = 79, the byte 0x4F.
        octets.push_back(static_cast<char>(high * 16 + low));
    }
    return octets;
}

DatatypeResult<std::string> parse_semantic_octets(std::string_view text, uint64_t max_binary_bytes) {
    return parse_semantic_octets_polled(text, max_binary_bytes, nullptr);
}

// Reads the bit pattern of a float, not its decimal value: "3f800000" as float32 gives 0x3F800000,
// the pattern of 1.0. The text must have exactly 8 digits for float32 or 16 for float64, leading
// zeros included.
DatatypeResult<uint64_t> parse_ieee_bits(std::string_view text, IeeeFormat format) {
    const size_t width = format == IeeeFormat::float32 ? 8 : 16;
    uint64_t bits = 0;
    bool ok = text.size() == width;
    // With a wrong width the loop does not run at all, so at most 16 digits are shifted in and
    // none can fall off the top of the 64-bit word. The first bad digit ends the loop.
    for (size_t i = 0; ok && i < text.size(); ++i) {
        char c = text[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) ok = false;
        bits = (bits << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
    }
    if (!ok) return fail(invalid("IEEE bits must be fixed-width lowercase hexadecimal"));
    // Many bit patterns are NaN, but only the canonical one is accepted. NaN thus has one identity
    // per format, and equal bits can stand for equal identity.
    if (ieee_bits_are_nan(format, bits) && bits != ieee_canonical_nan(format))
        return fail(invalid("IEEE NaN identity is not the canonical XML Schema NaN"));
    return bits;
}

// Converts a bit pattern to the category and exact rational used for comparison. The sign of zero
// is lost on purpose of the format's ordering: both 0x00000000 and 0x80000000 as float32 give
// finite zero, although their identities keep different bits.
std::pair<IeeeCategory, ExactRational> ieee_comparison_value(IeeeFormat format, uint64_t bits) {
    const bool single = format == IeeeFormat::float32;
    const unsigned fraction_bits = single ? 23 : 52;
    const uint64_t exponent_mask = single ? 0xFF : 0x7FF;
    // A float32 has 23 fraction bits, 8 exponent bits and a sign at bit 31; a float64 has 52, 11
    // and bit 63. The pattern 0x3F800000 splits into fraction 0, exponent 127 and a positive sign.
    const uint64_t fraction = bits & ((1ull << fraction_bits) - 1);
    const uint64_t exponent = (bits >> fraction_bits) & exponent_mask;
    const bool negative = ((bits >> (single ? 31 : 63)) & 1) != 0;
    // An exponent of all ones marks the non-finite values. A nonzero fraction is tested first
    // because NaN may carry either sign bit, while only a zero fraction means infinity. The zero
    // returned is a placeholder that read_comparison also insists on.
    if (exponent == exponent_mask) {
        IeeeCategory category = fraction != 0 ? IeeeCategory::nan
                                : negative    ? IeeeCategory::negative_infinity
                                              : IeeeCategory::positive_infinity;
        return {category, exact_integer(0)};
    }
    mpz_class significand;
    // Imports the fraction as one 8-byte word in native byte order. This takes all 64 bits even
    // where unsigned long has only 32, as a plain conversion through that type would not.
    mpz_import(significand.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &fraction);
    long power;
    if (exponent != 0) {
        // A normal number has an implicit leading 1 that is not stored, so it is added above the
        // fraction bits. For 0x3F800000 the significand becomes 2^23 = 8388608.
        significand += mpz_class(1) << fraction_bits;
        // The constants join the exponent bias and the fraction width, since the significand is
        // held as an integer: 127 + 23 = 150 and 1023 + 52 = 1075. For 0x3F800000 the power is 127
        // - 150 = -23, so the value is 8388608 / 2^23 = 1.
        power = static_cast<long>(exponent) - (single ? 150 : 1075);
    } else {
        // Exponent 0 means zero or a subnormal: there is no implicit leading 1, and the scale is
        // that of exponent 1, hence 1 - 150 = -149 and 1 - 1075 = -1074. The float32 pattern
        // 0x00000001 gives 1 / 2^149.
        power = single ? -149 : -1074;
    }
    // The explicit mpz_class matters because negating an mpz_class yields an expression object,
    // and both arms of the conditional must have one type.
    mpz_class numerator = negative ? mpz_class(-significand) : significand;
    mpz_class denominator = 1;
    // Scaling stays exact by shifting integers only. A negative power goes into the denominator;
    // otherwise the numerator grows, as with float32 exponent 160, where the power is 10 and the
    // numerator is multiplied by 1024.
    if (power < 0)
        denominator <<= static_cast<mp_bitcnt_t>(-power);
    else
        numerator <<= static_cast<mp_bitcnt_t>(power);
    // The denominator is 1 or a larger power of two, so it is never zero and the result is
    // unwrapped without a test.
    return {IeeeCategory::finite, new_exact_rational(std::move(numerator), std::move(denominator)).value()};
}

// Checks shared by ordinary and opaque literals. The datatype and a supplied language must be
// nonempty, but the lexical form may be empty. The first failing check decides the error, so an
// empty datatype is reported ahead of an overlong text.
DatatypeStatus check_literal_text_fields(std::string_view lexical_form, std::string_view datatype_iri,
                                         const std::optional<std::string>& language, uint64_t max_text_characters) {
    if (datatype_iri.empty()) return fail(invalid("literal datatype IRI must be nonempty"));
    if (language && language->empty()) return fail(invalid("literal language must be nonempty when present"));
    uint64_t characters = count_characters(lexical_form);
    if (characters > max_text_characters)
        return fail(datatype_resource_limit_error("max_text_characters", characters, max_text_characters));
    return {};
}

// Turns an identity array into its typed value, choosing the branch by tag and element count as
// read_comparison does. The tags differ from the comparison tags except in layout, so a comparison
// array passed here ends in the last error. Lengths are settled before any element is indexed.
DatatypeResult<DataValue> read_data_identity(const json::Array& elements, const LiteralLimits& limits,
                                             lib::CancellationState* control) {
    const std::string* tag = array_tag(elements);
    if (tag == nullptr) return fail(invalid("data identity has no string tag"));
    const size_t n = elements.size();
    if (*tag == "numeric-rational-hex-v1" && n == 3) {
        TW_TRY_ASSIGN(ExactRational r, parse_exact_rational_polled(elements, limits.max_numeric_hex_digits, control));
        return DataValue(ExactNumberValue{std::move(r)});
    }
    if (*tag == "boolean" && n == 2) {
        TW_TRY_ASSIGN(bool b, read_boolean_field(elements[1]));
        return DataValue(BooleanValue{b});
    }
    // The identity keeps the raw bits instead of a rational, so positive and negative zero remain
    // two identities even though their comparisons are equal.
    if (*tag == "ieee-identity-v1" && n == 3) {
        TW_TRY_ASSIGN(std::string_view format_name, read_string_field(elements[1], "IEEE format"));
        TW_TRY_ASSIGN(IeeeFormat format, read_ieee_format(format_name));
        TW_TRY_ASSIGN(std::string_view bits_text, read_string_field(elements[2], "IEEE bits"));
        TW_TRY_ASSIGN(uint64_t bits, parse_ieee_bits(bits_text, format));
        return DataValue(IeeeValue{bits, format});
    }
    if (*tag == "plain-string-v1" && n == 3) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "string value", limits.max_text_characters));
        TW_TRY_ASSIGN(auto language,
                      read_optional_text_field(elements[2], "string language", limits.max_text_characters));
        return DataValue(TextValue{std::move(text), lowercase_optional_tag(language)});
    }
    if (*tag == "binary-identity-v1" && n == 3) {
        TW_TRY_ASSIGN(std::string_view kind_name, read_string_field(elements[1], "binary kind"));
        TW_TRY_ASSIGN(BinaryKind kind, read_binary_kind(kind_name));
        TW_TRY_ASSIGN(std::string_view octet_text, read_string_field(elements[2], "binary octets"));
        TW_TRY_ASSIGN(std::string octets, parse_semantic_octets_polled(octet_text, limits.max_binary_bytes, control));
        return DataValue(BinaryValue{std::move(octets), kind});
    }
    if (*tag == "any-uri-v1" && n == 2) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "URI value", limits.max_text_characters));
        return DataValue(UriValue{std::move(text)});
    }
    if (*tag == "xml-literal-c14n-v1" && n == 2) {
        TW_TRY_ASSIGN(std::string text, read_text_field(elements[1], "canonical XML", limits.max_text_characters));
        return DataValue(XmlLiteralValue{std::move(text)});
    }
    // The five elements are tag, numerator, denominator, offset and a Boolean. The rational reader
    // uses elements 1 and 2, so the offset is at index 3.
    if (*tag == "date-time-identity-v1" && n == 5) {
        TW_TRY_ASSIGN(ExactRational r, parse_exact_rational_polled(elements, limits.max_numeric_hex_digits, control));
        TW_TRY_ASSIGN(auto offset, read_date_time_offset(elements[3]));
        TW_TRY_ASSIGN(bool flag, read_boolean_field(elements[4]));
        return DataValue(DateTimeValue{std::move(r), offset, flag});
    }
    return fail(invalid("unknown or malformed data identity tag"));
}

// Visits both variants at once, so each pair of alternatives selects one lambda. A new family
// needs a lambda of its own here: without it the generic last lambda is chosen and its literals
// are all refused.
DatatypeStatus check_identity_matches_comparison(const DataValue& value, const LiteralComparison& comparison) {
    const DatatypeError mismatch = invalid("data identity and comparison do not describe one value");
    const bool same = std::visit(
        common::Overloaded{
            [](const ExactNumberValue& v, const ExactNumberValue& c) { return exact_rationals_equal(v.value, c.value); },
            [](const BooleanValue& v, const BooleanValue& c) { return v.value == c.value; },
            [](const IeeeValue& v, const IeeeComparison& c) {
                // The comparison is recomputed from the identity's bits and then tested part by
                // part. Bits 0x3F800000 in float32 match only format float32, category finite and
                // a rational equal to 1.
                auto [category, rational] = ieee_comparison_value(v.format, v.bits);
                return v.format == c.format && category == c.category && exact_rationals_equal(rational, c.value);
            },
            [](const TextValue& v, const TextValue& c) { return v.text == c.text && languages_equal(v.language, c.language); },
            [](const BinaryValue& v, const BinaryValue& c) { return v.kind == c.kind && v.octets == c.octets; },
            [](const UriValue& v, const UriValue& c) { return v.text == c.text; },
            [](const XmlLiteralValue& v, const XmlLiteralValue& c) { return v.text == c.text; },
            [](const DateTimeValue& v, const DateTimeComparison& c) {
                // The identity's Boolean is left out because the comparison has no field for it.
                // Offsets are compared as optionals, so an absent offset does not match 0.
                return exact_rationals_equal(v.instant, c.instant) && v.offset == c.offset;
            },
            // An identity and a comparison of different families never describe one value.
            [](const auto&, const auto&) { return false; },
        },
        value, comparison);
    if (!same) return fail(mismatch);
    return {};
}

// ---- Records ----------------------------------------------------------------

common::Result<LiteralWire, json::JsonError> read_literal_wire(const json::Object& object) {
    // The list serves both as the set of allowed keys and as the text of the unknown-field
    // message. A field added to LiteralWire must be added here, to the reads below and to
    // write_literal_semantic_json, or the rewritten text will not match the payload.
    static const std::vector<std::string_view> keys = {"comparison",   "compatibility", "data_identity",
                                                       "datatype_iri", "language",      "lexical_form",
                                                       "record",       "schema_version"};
    // Must come before the wire readers, which rely on the required keys being present. Only
    // "language" may be missing without an error at this stage.
    auto checked = check_record_keys(object, keys, "language");
    if (!checked.ok()) return fail(std::move(checked).error());
    LiteralWire wire;
    // Fields are read in key order and the first failure returns, so this order decides which type
    // error is reported when several fields are wrong.
    TW_TRY_ASSIGN(wire.comparison, wire_array(object, "comparison"));
    TW_TRY_ASSIGN(wire.compatibility, wire_string(object, "compatibility"));
    TW_TRY_ASSIGN(wire.data_identity, wire_array(object, "data_identity"));
    TW_TRY_ASSIGN(wire.datatype_iri, wire_string(object, "datatype_iri"));
    TW_TRY_ASSIGN(wire.language, wire_optional_string(object, "language"));
    TW_TRY_ASSIGN(wire.lexical_form, wire_string(object, "lexical_form"));
    TW_TRY_ASSIGN(wire.record, wire_string(object, "record"));
    TW_TRY_ASSIGN(wire.schema_version, wire_u32(object, "schema_version"));
    return wire;
}

common::Result<OpaqueLiteralWire, json::JsonError> read_opaque_literal_wire(const json::Object& object) {
    static const std::vector<std::string_view> keys = {"compatibility",   "datatype_iri", "language", "lexical_form",
                                                       "opaque_identity", "record",       "schema_version"};
    // As for the ordinary record, this check makes the later lookups valid. This record has
    // "opaque_identity" in place of "comparison" and "data_identity", so either of those keys is
    // an unknown field here.
    auto checked = check_record_keys(object, keys, "language");
    if (!checked.ok()) return fail(std::move(checked).error());
    OpaqueLiteralWire wire;
    TW_TRY_ASSIGN(wire.compatibility, wire_string(object, "compatibility"));
    TW_TRY_ASSIGN(wire.datatype_iri, wire_string(object, "datatype_iri"));
    TW_TRY_ASSIGN(wire.language, wire_optional_string(object, "language"));
    TW_TRY_ASSIGN(wire.lexical_form, wire_string(object, "lexical_form"));
    TW_TRY_ASSIGN(wire.opaque_identity, wire_array(object, "opaque_identity"));
    TW_TRY_ASSIGN(wire.record, wire_string(object, "record"));
    TW_TRY_ASSIGN(wire.schema_version, wire_u32(object, "schema_version"));
    return wire;
}

json::JsonResult<std::string> write_literal_semantic_json(const LiteralWire& wire) {
    json::Object object;
    put(object, "comparison", json::Value::array(wire.comparison));
    put(object, "compatibility", json::Value::string(wire.compatibility));
    put(object, "data_identity", json::Value::array(wire.data_identity));
    put(object, "datatype_iri", json::Value::string(wire.datatype_iri));
    // An absent language is written as null and the key is not dropped. A payload must therefore
    // spell out a null language to equal this text.
    put(object, "language", string_or_null(wire.language));
    put(object, "lexical_form", json::Value::string(wire.lexical_form));
    put(object, "record", json::Value::string(wire.record));
    put(object, "schema_version", json::Value::u64(wire.schema_version));
    return write_object(object);
}

json::JsonResult<std::string> write_opaque_literal_json(const OpaqueLiteralWire& wire) {
    json::Object object;
    put(object, "compatibility", json::Value::string(wire.compatibility));
    put(object, "datatype_iri", json::Value::string(wire.datatype_iri));
    // Follows the same rule as the ordinary record: the key is present even when there is no
    // language.
    put(object, "language", string_or_null(wire.language));
    put(object, "lexical_form", json::Value::string(wire.lexical_form));
    put(object, "opaque_identity", json::Value::array(wire.opaque_identity));
    put(object, "record", json::Value::string(wire.record));
    put(object, "schema_version", json::Value::u64(wire.schema_version));
    return write_object(object);
}

namespace {
// Exactly two policy names are accepted, matched letter for letter. Both record kinds go through
// this check.
DatatypeStatus check_compatibility(std::string_view policy) {
    if (policy != "owl2" && policy != "corvid-37ec30a")
        return fail(invalid("literal payload uses an unknown lexical compatibility policy"));
    return {};
}
}  // namespace

// Builds the literal from a wire record that already has the right field types. Cheap field checks
// run first, then the identity and comparison are read and matched against each other. The control
// may be null. The strings are copied out of the wire, while the two decoded values are moved.
DatatypeResult<SemanticLiteral> decode_literal_semantic(const LiteralWire& wire, uint32_t source_literal_id,
                                                        const LiteralLimits& limits, lib::CancellationState* control) {
    // This function can be called without decode_datatype_payload, so it tests the record tag
    // itself. It is also where the schema version of this record is checked.
    if (wire.record != "literal_semantic" || wire.schema_version != 1)
        return fail(invalid("unsupported literal semantic record or schema version"));
    TW_TRY_STATUS(check_literal_text_fields(wire.lexical_form, wire.datatype_iri, wire.language,
                                            limits.max_text_characters));
    TW_TRY_STATUS(check_compatibility(wire.compatibility));
    TW_TRY_ASSIGN(DataValue value, read_data_identity(wire.data_identity, limits, control));
    TW_TRY_ASSIGN(LiteralComparison comparison, read_comparison(wire.comparison, limits, control));
    // Both arrays come from the payload and could each be well formed yet describe different
    // values, such as an identity of 1 with a comparison of 2. The literal is built only after
    // they agree.
    TW_TRY_STATUS(check_identity_matches_comparison(value, comparison));
    SemanticLiteral literal{wire.lexical_form, wire.datatype_iri,  wire.language,    wire.compatibility,
                            std::move(value),  std::move(comparison), source_literal_id};
    return literal;
}

// Validates a literal whose value is not interpreted. In place of a typed identity it requires the
// identity array to repeat the record's own source fields exactly.
DatatypeResult<OpaqueLiteral> check_opaque_literal(const OpaqueLiteralWire& wire, uint32_t source_literal_id,
                                                   uint64_t max_text_characters) {
    if (wire.record != "opaque_literal_semantic" || wire.schema_version != 1)
        return fail(invalid("unsupported opaque literal record or schema version"));
    TW_TRY_STATUS(check_literal_text_fields(wire.lexical_form, wire.datatype_iri, wire.language, max_text_characters));
    TW_TRY_STATUS(check_compatibility(wire.compatibility));
    // Builds the one acceptable identity from the record: tag, lexical form, datatype and
    // language. write_opaque_identity_field uses the same order, and the two must stay in step.
    const std::array<json::Value, 4> expected = {json::Value::string("opaque-source-literal-v1"),
                                                 json::Value::string(wire.lexical_form),
                                                 json::Value::string(wire.datatype_iri), string_or_null(wire.language)};
    // A different length makes the result false at once, so the loop below never indexes past the
    // end of the wire array.
    bool same = wire.opaque_identity.size() == expected.size();
    for (size_t i = 0; same && i < expected.size(); ++i) {
        const auto& got = wire.opaque_identity[i];
        const auto& want = expected[i];
        // Each expected element is a string or null, so once null is ruled out its string can be
        // dereferenced. An absent language requires null, not an empty string. The language is
        // compared in its source spelling: "en-US" in the record does not match "en-us" in the
        // identity.
        same = want.is_null() ? got.is_null()
                              : (got.as_string() != nullptr && *got.as_string() == *want.as_string());
    }
    if (!same) return fail(invalid("opaque literal identity does not preserve its exact source"));
    return OpaqueLiteral{wire.lexical_form, wire.datatype_iri, wire.language, wire.compatibility, source_literal_id};
}

// Decodes one payload from bytes to a literal. The stages run from cheapest to dearest: size
// limit, parse, record tag, typed read, rewrite and compare, then meaning. The source id is not
// looked up here; it is only stored in the result.
DatatypeResult<DecodedLiteralPayload> decode_datatype_payload(uint32_t source_literal_id, std::string_view payload,
                                                              const DatatypeLimits& limits,
                                                              lib::CancellationState& control) {
    const LiteralLimits& literal_limits = limits.literal;
    TW_TRY_STATUS(poll_datatype_cancellation(control));
    // The limit is in bytes and is applied before parsing, so the work done by the parser is
    // bounded. A payload of exactly the maximum size passes.
    if (payload.size() > literal_limits.max_payload_bytes)
        return fail(datatype_resource_limit_error("max_payload_bytes", payload.size(), literal_limits.max_payload_bytes));
    // The payload size is reported before the second poll, so that poll runs with the size already
    // recorded.
    control.observe_memory(payload.size());
    TW_TRY_STATUS(poll_datatype_cancellation(control));

    json::ParseOptions options;
    options.max_depth = 127;
    // Repeated keys do not stop the parse; the last one is kept. The rewritten record holds each
    // key once, so such a payload then differs from its own rewrite and is reported as not
    // canonical JSON.
    options.keep_last_duplicate = true;
    auto parsed = json::parse(payload, options);
    if (!parsed.ok()) return fail(invalid_semantic_json_error(parsed.error()));
    // A top-level value that is not an object, a missing tag and a tag that is not a string all
    // lead to the same error. The pointers refer into parsed, which has to stay alive until the
    // record has been read.
    const json::Object* object = parsed.value().as_object();
    const json::Value* record = object != nullptr ? object->find("record") : nullptr;
    if (record == nullptr || record->as_string() == nullptr)
        return fail(invalid("datatype payload has no string record tag"));

    DecodedLiteralPayload decoded;
    // The tag chooses the key set, so it must be known before the record is read. Both branches
    // then take the same steps with their own reader, writer and checker.
    if (*record->as_string() == "literal_semantic") {
        auto wire = read_literal_wire(*object);
        if (!wire.ok()) return fail(invalid_semantic_json_error(wire.error()));
        auto text = write_literal_semantic_json(wire.value());
        if (!text.ok()) return fail(invalid_semantic_json_error(text.error()));
        // The text is compared before the meaning is decoded. A payload with both stray whitespace
        // and a bad identity is therefore reported as not canonical, and later steps see only
        // payloads in canonical form.
        if (text.value() != payload) return fail(invalid("datatype payload is not canonical JSON"));
        TW_TRY_ASSIGN(SemanticLiteral literal,
                      decode_literal_semantic(wire.value(), source_literal_id, literal_limits, &control));
        decoded = std::move(literal);
    } else if (*record->as_string() == "opaque_literal_semantic") {
        auto wire = read_opaque_literal_wire(*object);
        if (!wire.ok()) return fail(invalid_semantic_json_error(wire.error()));
        auto text = write_opaque_literal_json(wire.value());
        if (!text.ok()) return fail(invalid_semantic_json_error(text.error()));
        // Same gate as for the ordinary record, ahead of the check that the identity repeats the
        // source.
        if (text.value() != payload) return fail(invalid("datatype payload is not canonical JSON"));
        TW_TRY_ASSIGN(OpaqueLiteral literal,
                      check_opaque_literal(wire.value(), source_literal_id, literal_limits.max_text_characters));
        decoded = std::move(literal);
    } else {
        return fail(invalid("unknown datatype payload record tag"));
    }
    // A last poll, so a cancellation that arrives during decoding yields an error and not a
    // finished literal.
    TW_TRY_STATUS(poll_datatype_cancellation(control));
    return decoded;
}

// ---- Comparisons and field writers -------------------------------------------

DatatypeResult<json::Array> comparison_from_data_identity(const json::Array& identity, const LiteralLimits& limits) {
    // The identity is fully validated first, without cancellation, so the array is written from a
    // typed value and never copied from unchecked elements. Each branch below must keep the tag,
    // element order and count that read_comparison expects.
    TW_TRY_ASSIGN(DataValue value, read_data_identity(identity, limits, nullptr));
    json::Array out;
    // Appends two elements, numerator then denominator, to the array captured by reference. The
    // tag, and for IEEE values also the format and category, must have been pushed before this is
    // called.
    auto rational_tokens = [&out](const ExactRational& r) {
        out.push_back(json::Value::string(format_signed_hex_integer(r.numerator)));
        out.push_back(json::Value::string(format_signed_hex_integer(r.denominator)));
    };
    std::visit(common::Overloaded{
                   [&](const ExactNumberValue& v) {
                       out.push_back(json::Value::string("ordered-numeric-rational-hex-v1"));
                       rational_tokens(v.value);
                   },
                   [&](const BooleanValue& v) {
                       out.push_back(json::Value::string("boolean-equality"));
                       out.push_back(json::Value::boolean(v.value));
                   },
                   [&](const IeeeValue& v) {
                       // Derives the category and rational from the bits with the same function
                       // the match check uses, so the two agree. The float32 bits 0x80000000 give
                       // "finite" with a zero rational, the same array as bits 0x00000000.
                       auto [category, rational] = ieee_comparison_value(v.format, v.bits);
                       out.push_back(json::Value::string("ieee-comparison-v1"));
                       out.push_back(json::Value::string(std::string(ieee_format_name(v.format))));
                       out.push_back(json::Value::string(std::string(ieee_category_name(category))));
                       rational_tokens(rational);
                   },
                   [&](const TextValue& v) {
                       out.push_back(json::Value::string("plain-string-comparison-v1"));
                       out.push_back(json::Value::string(v.text));
                       // The language was already lowered by read_data_identity, so identities
                       // that differ only in the case of the tag yield the same comparison.
                       out.push_back(string_or_null(v.language));
                   },
                   [&](const BinaryValue& v) {
                       out.push_back(json::Value::string("binary-comparison-v1"));
                       out.push_back(json::Value::string(std::string(binary_kind_name(v.kind))));
                       out.push_back(json::Value::string(octet_hex(v.octets)));
                   },
                   [&](const UriValue& v) {
                       out.push_back(json::Value::string("any-uri-comparison-v1"));
                       out.push_back(json::Value::string(v.text));
                   },
                   [&](const XmlLiteralValue& v) {
                       out.push_back(json::Value::string("xml-literal-comparison-v1"));
                       out.push_back(json::Value::string(v.text));
                   },
                   [&](const DateTimeValue& v) {
                       out.push_back(json::Value::string("date-time-comparison-v1"));
                       rational_tokens(v.instant);
                       // An absent offset is written as null, the form read_date_time_offset reads
                       // back as absent. The identity's Boolean is dropped, so identities that
                       // differ only in it give the same comparison.
                       out.push_back(v.offset ? json::Value::i64(*v.offset) : json::Value::null());
                   },
               },
               value);
    return out;
}

void write_string_field(json::Object& object, std::string_view key, std::string_view text) {
    put(object, key, json::Value::string(std::string(text)));
}

// Fixes the key name and the null for absence in one place, matching what the two record writers
// produce.
void write_language_field(json::Object& object, const std::optional<std::string>& language) {
    put(object, "language", string_or_null(language));
}

void write_json_value_field(json::Object& object, std::string_view key, const json::Value& value) {
    put(object, key, value);
}

void write_opaque_identity_field(json::Object& object, std::string_view tag, std::string_view lexical_form,
                                 std::string_view datatype_iri, const std::optional<std::string>& language) {
    // The order of the pushes is part of the format, since check_opaque_literal compares by
    // position. The tag comes from the caller and is not checked here; that function accepts only
    // "opaque-source-literal-v1".
    json::Array identity;
    identity.push_back(json::Value::string(std::string(tag)));
    identity.push_back(json::Value::string(std::string(lexical_form)));
    identity.push_back(json::Value::string(std::string(datatype_iri)));
    identity.push_back(string_or_null(language));
    put(object, "opaque_identity", json::Value::array(std::move(identity)));
}

// The version is widened to 64 bits for the JSON number. The decoders here accept only version 1.
void write_schema_version_field(json::Object& object, uint16_t version) {
    put(object, "schema_version", json::Value::u64(version));
}

}  // namespace tarnwick::datatypes
