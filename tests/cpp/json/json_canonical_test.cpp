// Canonical JSON reader and writer: what the reader refuses, what the writer
// spells, and that parse -> write is a fixed point on arbitrary trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/canonical.hpp"

namespace tarnwick::json {
namespace json_canonical_test {

// Bracket number n stands at offset n - 1, which the nesting test relies on when it checks an
// error position.
std::string nested(uint32_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Folds both outcomes into one string, so a failure shows up as a readable mismatch in the table
// tests. The prefix tells a reader error (ERR) from a writer error (WERR).
std::string canonical_or_error(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) return "ERR " + parsed.error().message;
    auto written = to_canonical(*parsed);
    if (!written) return "WERR " + written.error().message;
    return *written;
}

// Input -> canonical text of its parse (or the reader's message).
TEST(JsonCanonicalTest, ReadsAndRewritesValidInput) {
    // Doubles with an integral value lose their fraction, and the shorter spelling wins: 2^64
    // stays at 20 digits, while 10^20 would need 21 and becomes 1e+20. Exponents carry a sign and
    // at least two digits. -9223372036854775809 has no exact double, so it rounds to -2^63 and
    // prints as that. A surrogate pair such as d83d de00 joins into one four-byte character.
    const struct {
        std::string_view input;
        std::string_view canonical;
    } cases[] = {
        {"null", "null"},
        {" \t\r\n true \n", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-0", "0"},  // zero has one spelling
        {"-0.0", "0"},
        {"0e5", "0"},
        {"123", "123"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        // Past 64 bits an integer token becomes a double.
        {"18446744073709551616", "18446744073709551616"},
        {"18446744073709551616.0", "18446744073709551616"},
        {"-9223372036854775809", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"1.50", "1.5"},
        {"1e2", "100"},
        {"1E+2", "100"},
        {"0.1", "0.1"},
        {"100000000000000000000", "1e+20"},
        {"1e22", "1e+22"},
        {"-1.25e-7", "-1.25e-07"},
        {"5e-324", "5e-324"},
        {"\"\"", "\"\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
        {"{ \"b\" : 1 , \"a\" : [ null ] }", "{\"a\":[null],\"b\":1}"},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\u00e9\\/\"", "\"\xC3\xA9/\""},
        {"\"\\u0000\"", "\"\\u0000\""},
        {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_or_error(c.input), c.canonical) << c.input;
}

TEST(JsonCanonicalTest, RefusesInvalidInput) {
    // The message depends on how far the reader got. "nul" starts like a literal and is an invalid
    // one, while "True" starts nothing. "-Infinity" is already a number once the minus is read.
    // "[" ends where a value is due, but "[1" ends inside the list. The byte order mark is split
    // from the "1" in the source because a hex escape would otherwise swallow that digit.
    const struct {
        std::string_view input;
        std::string_view message;
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"nul", "invalid literal"},
        {"True", "expected value"},
        {"NaN", "expected value"},
        {"Infinity", "expected value"},
        {"-Infinity", "invalid number"},
        {"+1", "expected value"},
        {"01", "leading zero in number"},
        {"-01", "leading zero in number"},
        {"1.", "invalid number"},
        {".5", "expected value"},
        {"1e", "invalid number"},
        {"1e+", "invalid number"},
        {"-", "invalid number"},
        {"[1,]", "expected value"},
        {"{\"a\":1,}", "expected string key"},
        {"[1 2]", "expected ',' or ']'"},
        {"{\"a\" 1}", "expected ':'"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}'"},
        {"{1:2}", "expected string key"},
        {"[1", "EOF while parsing a list"},
        {"[", "EOF while parsing a value"},
        {"{\"a\":", "EOF while parsing a value"},
        {"{\"a\":1", "EOF while parsing an object"},
        {"{", "EOF while parsing an object"},
        {"{\"a\"", "EOF while parsing an object"},
        {"1 2", "trailing characters"},
        {"{}x", "trailing characters"},
        {"/* c */ 1", "expected value"},
        {"1 // c", "trailing characters"},
        {"\xEF\xBB\xBF" "1", "expected value"},
        {"\"abc", "EOF while parsing a string"},
        {"\"\\", "EOF while parsing a string"},
        {"\"a\tb\"", "control character in string"},
        {"\"\\x\"", "invalid escape in string"},
        {"\"\\u12\"", "invalid \\u escape"},
        {"\"\\u12g4\"", "invalid \\u escape"},
        {"\"\\ud800\"", "lone surrogate in \\u escape"},
        {"\"\\udc00\"", "lone surrogate in \\u escape"},
        {"\"\\ud800\\u0041\"", "lone surrogate in \\u escape"},
        {"\"\\ud800\\ud800\"", "lone surrogate in \\u escape"},
        {"\"\x80\"", "invalid UTF-8 in string"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in string"},          // overlong '/'
        {"\"\xE0\x80\xAF\"", "invalid UTF-8 in string"},      // overlong, 3 bytes
        {"\"\xF0\x80\x80\xAF\"", "invalid UTF-8 in string"},  // overlong, 4 bytes
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string"},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string"},  // above U+10FFFF
        {"\"\xC3\"", "invalid UTF-8 in string"},              // truncated
        {"\"\xE2\x82\"", "invalid UTF-8 in string"},
        {"\"\xFF\"", "invalid UTF-8 in string"},
        {"{\"a\":1,\"a\":2}", "duplicate JSON key 'a'"},
        {"{\"b\":1,\"a\":2,\"b\":3}", "duplicate JSON key 'b'"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.input);
        // Has to be an ASSERT: the next line reads the error, which exists only when the parse
        // failed.
        ASSERT_FALSE(parsed.ok()) << c.input;
        EXPECT_EQ(parsed.error().message, c.message) << c.input;
    }
}

TEST(JsonCanonicalTest, ErrorsCarryTheirPosition) {
    auto parsed = parse("{\n  \"k\": 1,\n  \"k\": 2}");
    ASSERT_FALSE(parsed.ok());
    // The offset is that of the second key's opening quote: 2 bytes for the first line, 10 for the
    // second, then 2 spaces make 14. Offsets count from 0, lines and columns from 1.
    EXPECT_EQ(parsed.error().offset, 14u);
    EXPECT_EQ(parsed.error().describe(), "duplicate JSON key 'k' at line 3 column 3");
}

TEST(JsonCanonicalTest, DuplicateKeysCanKeepTheLastValue) {
    ParseOptions options;
    options.keep_last_duplicate = true;
    // The key b occurs three times, with 1, 3 and 4; just the 4 remains, and the output is still
    // sorted.
    auto parsed = parse("{\"b\":1,\"a\":2,\"b\":3,\"b\":4}", options);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*to_canonical(*parsed), "{\"a\":2,\"b\":4}");
}

TEST(JsonCanonicalTest, DuplicateKeysCanBeRefusedBeforeTheirValue) {
    ParseOptions eager;
    eager.duplicate_key_before_value = true;
    struct Case {
        std::string input;
        std::string eager_message;  // the repeated key, found before its value
        std::string lazy_message;   // the default: found when the object closes
    };
    // By default an error inside the repeated key's value is met first and hides the repetition.
    // In the third row both modes name x, because the inner object is finished before the second b
    // is read. In the last row the early check meets c repeated first, while the late check names
    // b, the lower of the two repeated keys.
    const Case cases[] = {
        {"{\"a\":1,\"a\":[1,}", "duplicate JSON key 'a'", "expected value"},
        {"{\"a\":1,\"a\":", "duplicate JSON key 'a'", "EOF while parsing a value"},
        {"{\"b\":1,\"a\":{\"x\":1,\"x\":2},\"b\":3}", "duplicate JSON key 'x'", "duplicate JSON key 'x'"},
        {"{\"b\":1,\"a\":2,\"c\":3,\"a\":4}", "duplicate JSON key 'a'", "duplicate JSON key 'a'"},
        {"{\"c\":1,\"b\":2,\"c\":3,\"b\":4}", "duplicate JSON key 'c'", "duplicate JSON key 'b'"},
    };
    for (const Case& c : cases) {
        auto early = parse(c.input, eager);
        ASSERT_FALSE(early.ok()) << c.input;
        EXPECT_EQ(early.error().message, c.eager_message) << c.input;
        // The option changes which error is reported, not whether the text is refused: both modes
        // must fail on each row.
        auto late = parse(c.input);
        ASSERT_FALSE(late.ok()) << c.input;
        EXPECT_EQ(late.error().message, c.lazy_message) << c.input;
    }
    auto position = parse("{\n  \"k\": 1,\n  \"k\": 2}", eager);
    ASSERT_FALSE(position.ok());
    // The same text and position as in the default mode, so the early check also points at the
    // second key and not at its value.
    EXPECT_EQ(position.error().describe(), "duplicate JSON key 'k' at line 3 column 3");
    // Unique keys in any order read as before, sorted.
    auto fine = parse("{\"c\":1,\"a\":2,\"b\":3,\"d\":4}", eager);
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*to_canonical(*fine), "{\"a\":2,\"b\":3,\"c\":1,\"d\":4}");
}

TEST(JsonCanonicalTest, NumbersCanBeLimitedToIntegers) {
    ParseOptions integers;
    // Setting the message is what turns the restriction on; the same text is then reported for
    // each refused number.
    integers.non_integer_message = "no fractions here";
    const std::string accepted[] = {"0", "-0", "18446744073709551615", "-9223372036854775808", "[1,-2,{\"a\":3}]"};
    for (const std::string& text : accepted) EXPECT_TRUE(parse(text, integers).ok()) << text;
    // Refusal goes by the token as well as the value: 1.0 and 1e3 are whole numbers but are not
    // written as integers. The two long tokens lie one step outside the 64-bit ranges, where the
    // reader would fall back to a double.
    const std::string refused[] = {"1.0", "1e3", "-1E-2", "18446744073709551616", "-9223372036854775809",
                                   "[1,{\"a\":0.5}]"};
    for (const std::string& text : refused) {
        auto parsed = parse(text, integers);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().message, "no fractions here") << text;
        EXPECT_TRUE(parse(text).ok()) << text;  // the default reader takes every number
    }
    // Syntax comes first: a malformed number is not a refused one.
    auto malformed = parse("01", integers);
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().message, "leading zero in number");
}

TEST(JsonCanonicalTest, NestingLimit) {
    EXPECT_TRUE(parse(nested(kMaxDepth)).ok());
    auto deeper = parse(nested(kMaxDepth + 1));
    ASSERT_FALSE(deeper.ok());
    EXPECT_EQ(deeper.error().message, "nesting exceeds 128 levels");
    // With 128 levels allowed, the bracket that goes too far is the 129th, at offset 128.
    EXPECT_EQ(deeper.error().offset, kMaxDepth);

    // Objects count as levels just as arrays do.
    std::string mixed;
    // Even levels open an object and odd levels an array, so each kind directly contains the
    // other.
    for (uint32_t i = 0; i < kMaxDepth; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    mixed += "0";
    // Closes from the innermost level outwards. The test i-- > 0 compares before it decrements, so
    // the body sees 127 down to 0 and the unsigned counter never wraps inside it.
    for (uint32_t i = kMaxDepth; i-- > 0;) mixed += i % 2 ? "]" : "}";
    EXPECT_TRUE(parse(mixed).ok());

    ParseOptions tighter;
    // 128 levels pass under the default limit, so the second refusal below is due to the option
    // alone.
    tighter.max_depth = 127;
    EXPECT_TRUE(parse(nested(127), tighter).ok());
    EXPECT_FALSE(parse(nested(128), tighter).ok());

    // Far deeper than any stack would hold when read recursively.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
}

TEST(JsonCanonicalTest, EscapesExactlyQuoteBackslashAndControls) {
    std::string all_ascii;
    // Starts at 1 because NUL is covered separately below, with a string of explicit length.
    for (int c = 1; c < 0x80; ++c) all_ascii.push_back(static_cast<char>(c));
    std::string expected = "\"";
    for (int c = 1; c < 0x20; ++c) {
        switch (c) {
            case 0x08: expected += "\\b"; break;
            case 0x09: expected += "\\t"; break;
            case 0x0A: expected += "\\n"; break;
            case 0x0C: expected += "\\f"; break;
            case 0x0D: expected += "\\r"; break;
            default: {
                static const char hex[] = "0123456789abcdef";
                expected += "\\u00";
                expected.push_back(hex[c >> 4]);
                expected.push_back(hex[c & 0xF]);
            }
        }
    }
    // From 0x20 on, only the quote and the backslash change. The slash and 0x7F stay as they are.
    for (int c = 0x20; c < 0x80; ++c) {
        if (c == '"') expected += "\\\"";
        else if (c == '\\') expected += "\\\\";
        else expected.push_back(static_cast<char>(c));
    }
    expected += "\"";
    std::string out;
    ASSERT_TRUE(append_string(out, all_ascii).ok());
    EXPECT_EQ(out, expected);
    // escaped_length counts the text between the quotes, so the 2 accounts for the quotes
    // themselves.
    EXPECT_EQ(escaped_length(all_ascii) + 2, expected.size());

    // Non-ASCII (U+2028 included) is written raw, and NUL is escaped.
    const std::string raw = std::string("\0", 1) + "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
    // append_string adds to what the string already holds, so it must be emptied before each
    // comparison.
    out.clear();
    ASSERT_TRUE(append_string(out, raw).ok());
    EXPECT_EQ(out, "\"\\u0000\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"");
    EXPECT_EQ(escaped_length(raw) + 2, out.size());

    out.clear();
    // 0xC3 announces a two-byte character and the string ends there, so the writer must refuse it.
    auto bad = append_string(out, "a\xC3");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "string is not valid UTF-8");
}

TEST(JsonCanonicalTest, KeysAreInUnsignedByteOrder) {
    Object object;
    // Bytes from 0x80 up would be negative as signed chars and sort before the letters. Compared
    // as unsigned they follow 0x7F, and B (0x42) comes before a (0x61). The empty key comes first.
    for (const char* key : {"\xC3\xA9", "b", "a", "B", "", "ab", "\x7F", "\xE2\x82\xAC"})
        EXPECT_TRUE(object.insert(key, Value::u64(1)));
    // insert leaves an existing entry alone, as the unchanged 1 shows; set replaces the value.
    EXPECT_FALSE(object.insert("a", Value::u64(2)));
    EXPECT_EQ(*object.find("a")->as_u64(), 1u);
    object.set("a", Value::u64(3));
    EXPECT_EQ(*to_canonical(Value::object(object)),
              "{\"\":1,\"B\":1,\"a\":3,\"ab\":1,\"b\":1,\"\x7F\":1,\"\xC3\xA9\":1,\"\xE2\x82\xAC\":1}");

    // The reader sorts the same way, whatever order the text has.
    auto parsed = parse("{\"\xE2\x82\xAC\":1,\"\xC3\xA9\":1,\"\x7F\":1,\"b\":1,\"ab\":1,\"a\":3,\"B\":1,\"\":1}");
    ASSERT_TRUE(parsed.ok());
    // The text lists the keys in exactly the reverse order, so equal output shows that the reader
    // sorted them.
    EXPECT_EQ(*to_canonical(*parsed), *to_canonical(Value::object(object)));
}

TEST(JsonCanonicalTest, NumbersKeepTheirSourceText) {
    auto parsed = parse("[123456789012345678901234567890,1.50,-0,1E2,7]");
    ASSERT_TRUE(parsed.ok());
    // Refers into the parsed value, which therefore has to stay alive for all the checks below.
    const Array& items = *parsed->as_array();
    EXPECT_EQ(*items[0].as_number()->source_text(), "123456789012345678901234567890");
    // Being an integer is a matter of how the token is written, fitting 64 bits is a separate
    // question. This one has 30 digits, so it is an integer without a u64 value.
    EXPECT_FALSE(items[0].as_u64().has_value());
    EXPECT_TRUE(items[0].as_number()->is_integer());
    EXPECT_EQ(*items[1].as_number()->source_text(), "1.50");
    EXPECT_EQ(*items[1].as_double(), 1.5);
    EXPECT_FALSE(items[1].as_number()->is_integer());
    EXPECT_EQ(*items[2].as_i64(), 0);
    EXPECT_FALSE(items[3].as_u64().has_value());  // 1E2 is not an integer token
    EXPECT_EQ(*items[3].as_double(), 100.0);
    EXPECT_EQ(*items[4].as_u64(), 7u);
    EXPECT_EQ(*items[4].as_i64(), 7);

    EXPECT_EQ(*parse("-9223372036854775808")->as_i64(), std::numeric_limits<int64_t>::min());
    // One below the int64_t minimum: the parse succeeds, but the i64 view is empty instead of
    // rounded or wrapped.
    EXPECT_FALSE(parse("-9223372036854775809")->as_i64().has_value());
    EXPECT_FALSE(parse("-1")->as_u64().has_value());
    EXPECT_FALSE(Number::from_text("01").has_value());
    // from_text wants exactly one number token; unlike parse, it does not skip whitespace around
    // it.
    EXPECT_FALSE(Number::from_text("1 ").has_value());
    EXPECT_EQ(*Number::from_text("-2.5e3")->as_double(), -2500.0);
}

TEST(JsonCanonicalTest, ProgramNumbersAndWriterFailures) {
    Array items;
    items.push_back(Value::u64(std::numeric_limits<uint64_t>::max()));
    items.push_back(Value::i64(std::numeric_limits<int64_t>::min()));
    items.push_back(Value::f64(0.1));
    items.push_back(Value::f64(1e300));
    items.push_back(Value::f64(-0.0));
    items.push_back(Value::f64(2.0));
    // Negative zero loses its sign and 2.0 its fraction, so a double can come back from the text
    // as an integer token.
    EXPECT_EQ(*to_canonical(Value::array(items)),
              "[18446744073709551615,-9223372036854775808,0.1,1e+300,0,2]");

    // A non-finite double can be put into a Value. It is caught on writing, and as_double gives
    // nothing for it.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        auto written = to_canonical(Value::array({Value::f64(bad)}));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, "non-finite number cannot be written as JSON");
        EXPECT_FALSE(Value::f64(bad).as_double().has_value());
    }
    // Tokens that parse but whose value leaves the double range.
    for (const char* token : {"1e400", "-1e400", "1e-400"}) {
        auto check = check_canonical(token);
        ASSERT_FALSE(check.ok()) << token;
        EXPECT_EQ(check.error().fault, CanonicalFault::cannot_canonicalize) << token;
    }
    // Program strings must be UTF-8, keys included.
    Object object;
    object.set("\xFF", Value::null());
    // Building the object accepts the bad key; the check happens when the tree is written. 0xFF
    // occurs in no UTF-8 text, and ED A0 80 encodes a surrogate.
    EXPECT_FALSE(to_canonical(Value::object(object)).ok());
    EXPECT_FALSE(to_canonical(Value::string("\xED\xA0\x80")).ok());
}

TEST(JsonCanonicalTest, CanonicalCheck) {
    const struct {
        std::string_view text;
        bool canonical;
        CanonicalFault fault;
    } cases[] = {
        {"{\"a\":1}", true, {}},
        {"{\"a\": 1}", false, CanonicalFault::not_canonical},
        {"{\"b\":1,\"a\":2}", false, CanonicalFault::not_canonical},
        {"nul", false, CanonicalFault::not_json},
        {"\"\\u0041\"", false, CanonicalFault::not_canonical},
        {"\"\\/\"", false, CanonicalFault::not_canonical},
        {"\"\\u001f\"", true, {}},
        {"\"\\u001F\"", false, CanonicalFault::not_canonical},
        {"\"\x7F\"", true, {}},
        {"1.0", false, CanonicalFault::not_canonical},
        {"1e+22", true, {}},
        {"1e22", false, CanonicalFault::not_canonical},
        {"[1,2]\n", false, CanonicalFault::not_canonical},
        {"{\"a\":1,\"a\":1}", false, CanonicalFault::not_json},
        {"0", true, {}},
        {"-0", false, CanonicalFault::not_canonical},
        {"[-0.0]", false, CanonicalFault::not_canonical},
    };
    for (const auto& c : cases) {
        auto check = check_canonical(c.text);
        EXPECT_EQ(check.ok(), c.canonical) << c.text;
        EXPECT_EQ(is_canonical(c.text), c.canonical) << c.text;
        // A passing check has no error to look at, so the fault is compared just for failures.
        if (!check.ok()) {
            EXPECT_EQ(check.error().fault, c.fault) << c.text;
        }
    }
}

TEST(JsonCanonicalTest, StreamingWriterMatchesTreeWriter) {
    std::string out;
    // The writer appends to this string through a reference, so the string is declared first and
    // outlives it.
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64_value(1);
    w.i64_value(-2);
    w.double_value(0.5);
    w.null_value();
    w.bool_value(true);
    w.string_value("x\n");
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.key("c");
    // The tree has z before y in its source, yet the output has y first: a whole value gets the
    // same key order as the rest.
    w.value(*parse("{\"z\":1,\"y\":[]}"));
    w.key("d");
    w.begin_array();
    // Inserts text that is already canonical. The writer still places the comma between this value
    // and the next.
    w.canonical_value("{\"k\":[]}");
    w.canonical_value("7");
    w.end_array();
    w.key("e");
    w.begin_array();
    const uint8_t bytes[] = {0x00, 0xab, 0x10, 0xff};
    // Each byte becomes two lowercase hex digits inside a string, so 0x00 keeps both zeros. No
    // bytes give an empty string, not a missing value.
    w.hex_value(bytes);
    w.hex_value({});
    w.end_array();
    w.end_object();
    // finish reports whether the calls formed one complete value, so it is checked before the text
    // is compared.
    ASSERT_TRUE(w.finish().ok());
    EXPECT_EQ(out, "{\"a\":[1,-2,0.5,null,true,\"x\\n\"],\"b\":{},\"c\":{\"y\":[],\"z\":1},"
                   "\"d\":[{\"k\":[]},7],\"e\":[\"00ab10ff\",\"\"]}");
    EXPECT_TRUE(is_canonical(out));
}

TEST(JsonCanonicalTest, StreamingWriterOutputCanBeTakenBetweenCalls) {
    // A digest stream drains the text as it grows; what it took joins to the
    // text written in one go.
    auto write = [](Writer& w, std::string& out, std::string& taken) {
        // Empties the buffer after nearly every call. The writer must therefore track commas and
        // nesting itself: after "0" was taken, the next value still has to begin with a comma
        // although the buffer is empty.
        auto take = [&] {
            taken += out;
            out.clear();
        };
        w.begin_object();
        take();
        w.key("a");
        take();
        w.begin_array();
        for (uint64_t i = 0; i < 3; ++i) {
            w.u64_value(i);
            take();
        }
        w.end_array();
        w.key("b");
        take();
        w.canonical_value("[null]");
        w.end_object();
        take();
        // Nothing is taken after this call, so any text added by finish would be missing from the
        // comparison below.
        return w.finish();
    };
    std::string out, taken;
    Writer w(out);
    ASSERT_TRUE(write(w, out, taken).ok());
    EXPECT_EQ(taken, "{\"a\":[0,1,2],\"b\":[null]}");
}

TEST(JsonCanonicalTest, StreamingWriterRefusesMisuse) {
    // The steps run through with no check in between, so a mistake in the middle has to be
    // remembered until finish reports it, even if the calls after it are well formed.
    auto run = [](auto&& steps, Writer::KeyOrder order = Writer::KeyOrder::byte_order) {
        std::string out;
        Writer w(out, order);
        steps(w);
        return w.finish();
    };
    // Keys must rise strictly in byte order: a after b is refused here, and a after a in the next
    // block.
    EXPECT_FALSE(run([](Writer& w) {
        w.begin_object();
        w.key("b");
        w.null_value();
        w.key("a");
        w.null_value();
        w.end_object();
    }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.begin_object();
        w.key("a");
        w.null_value();
        w.key("a");
        w.null_value();
        w.end_object();
    }).ok());
    // Both names share "disjunct", then s (0x73) comes before i (0x69), which byte order would
    // refuse. With as_given the caller's order stands.
    EXPECT_TRUE(run([](Writer& w) {
        w.begin_object();
        w.key("disjuncts");
        w.null_value();
        w.key("disjunction_id");
        w.null_value();
        w.end_object();
    }, Writer::KeyOrder::as_given).ok());
    // An array left open is incomplete. The blocks below cover a value without a key, a closing
    // call of the wrong kind, a second top-level value and no value at all.
    EXPECT_FALSE(run([](Writer& w) { w.begin_array(); }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.begin_object();
        w.null_value();
    }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.begin_array();
        w.end_object();
    }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.null_value();
        w.null_value();
    }).ok());
    EXPECT_FALSE(run([](Writer&) {}).ok());
    EXPECT_FALSE(run([](Writer& w) { w.double_value(std::nan("")); }).ok());
    // Ready-made text gets no exemption: it cannot be empty, stand in an object without a key, or
    // follow a finished top-level value.
    EXPECT_FALSE(run([](Writer& w) { w.canonical_value(""); }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.begin_object();
        w.canonical_value("1");
        w.end_object();
    }).ok());
    EXPECT_FALSE(run([](Writer& w) {
        w.canonical_value("1");
        w.canonical_value("2");
    }).ok());
}

// Random trees: the canonical text must re-read to an equal tree and be
// written identically, i.e. writing a parse is a fixed point.
class TreeGenerator {
public:
    explicit TreeGenerator(uint64_t seed) : rng_(seed) {}

    Value value(int depth) {
        // Kinds 6 and 7 are the containers. From depth 6 on the choice is limited to the six leaf
        // kinds, which ends the recursion far below the reader's limit of 128 levels.
        const int kind = pick(depth > 5 ? 6 : 8);
        switch (kind) {
            case 0: return Value::null();
            case 1: return Value::boolean(pick(2) == 1);
            // The random shift of 0 to 63 bits spreads the values over all magnitudes; without it
            // nearly all would be close to 2^64.
            case 2: return Value::u64(rng_() >> pick(64));
            // Shifting by at least 1 keeps the number below 2^63, so both the cast and the
            // negation fit int64_t.
            case 3: return Value::i64(-static_cast<int64_t>(rng_() >> (1 + pick(63))));
            case 4: return Value::f64(random_double());
            case 5: return Value::string(random_text());
            case 6: {
                Array items;
                for (int i = pick(5); i > 0; --i) items.push_back(value(depth + 1));
                return Value::array(std::move(items));
            }
            default: {
                Object object;
                // Random keys can repeat. set then overwrites the earlier entry, so the object may
                // end up with fewer members than were drawn.
                for (int i = pick(5); i > 0; --i) object.set(random_text(), value(depth + 1));
                return Value::object(std::move(object));
            }
        }
    }

private:
    // Gives 0 to n - 1, so n must be positive.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

    double random_double() {
        switch (pick(4)) {
            // Eighths from -125 to 124.875, all of them exact in binary.
            case 0: return static_cast<double>(pick(2000) - 1000) / 8;
            // Dropping 11 of 64 bits leaves 53, the full precision of a double, so the conversion
            // is exact before the scaling by a power of two from -100 to 99.
            case 1: return std::ldexp(static_cast<double>(rng_() >> 11), pick(200) - 100);
            case 2: {
                double d;
                uint64_t bits = rng_();
                static_assert(sizeof d == sizeof bits);
                // Takes random bits as a double, which also reaches subnormals and extreme
                // exponents. Infinities and NaNs are replaced by 0.25, since the writer would
                // refuse them.
                std::memcpy(&d, &bits, sizeof d);
                return std::isfinite(d) ? d : 0.25;
            }
            // Reciprocals such as 1/3 have no finite binary form and need many digits to read back
            // exactly.
            default: return 1.0 / static_cast<double>(1 + pick(1000));
        }
    }

    std::string random_text() {
        // Each piece is a complete character, so joining pieces in whatever order yields valid
        // UTF-8.
        static const char* const pieces[] = {"a", "Z", "\"", "\\", "/", "\n", "\x01", "\x1f", " ",
                                             "\x7F", "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\0"};
        std::string text;
        for (int i = pick(6); i > 0; --i) {
            // The 14 must match the number of pieces above.
            const char* piece = pieces[pick(14)];
            // As a C string the NUL piece would be empty, so it is added as a string of explicit
            // length 1.
            text += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
        }
        return text;
    }

    std::mt19937_64 rng_;
};

TEST(JsonCanonicalTest, WritingAParseIsAFixedPoint) {
    // A fixed seed makes each run repeat the same sequence of random numbers, so a failure can be
    // reproduced.
    TreeGenerator generator(0x7a11c0de);
    for (int i = 0; i < 2000; ++i) {
        const Value tree = generator.value(0);
        auto text = to_canonical(tree);
        ASSERT_TRUE(text.ok()) << text.error().message;
        auto reread = parse(*text);
        ASSERT_TRUE(reread.ok()) << *text << ": " << reread.error().describe();
        auto rewritten = to_canonical(*reread);
        ASSERT_TRUE(rewritten.ok());
        // Compares texts and not trees, because a number may change its form on the way: the
        // double 2.0 is written as 2 and read back as an integer.
        EXPECT_EQ(*rewritten, *text);
        EXPECT_TRUE(is_canonical(*text)) << *text;
        // Strings, keys, nesting and integers come back unchanged.
        if (tree.kind() != Kind::number) {
            EXPECT_EQ(reread->kind(), tree.kind());
        }
    }
}

}  // namespace json_canonical_test
}  // namespace tarnwick::json
