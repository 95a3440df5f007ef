// Literal representations, data-value displays, data-range seeds, the
// identity JSON arrays and the pinned Unicode tables behind the printable
// test. The tables are compared with the interpreter's database over every
// code point in tests/python/test_literal_identity_reference.py; here the
// cases that decide a display.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/literals/unicode_tables.hpp"
#include "named_classes_literal_support.hpp"

namespace tarnwick::encoded::named_classes::literals {
namespace named_classes_literal_repr_test {

using literal_test::probe_budget;

std::string repr(std::string_view text) {
    auto budget = probe_budget();
    auto result = store_literal_repr(text, budget);
    if (!result) return "ERR " + result.error().message;
    // The charge is the exact length of what is kept.
    EXPECT_EQ(budget.owned, result->size()) << text;
    return *result;
}

TEST(LiteralReprTest, QuotesAndEscapesAsSpecified) {
    const struct {
        std::string_view text;
        std::string_view repr;
    } cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a'b\"c", "'a\\'b\"c'"},
        {"t\tn\nr\rb\\", "'t\\tn\\nr\\rb\\\\'"},
        {std::string_view("\0", 1), "'\\x00'"},
        {"\x7f", "'\\x7f'"},
        {"e\xcc\x81", "'e\\u0301'"},            // combining acute accent: Grapheme_Extend
        {"\xc2\xa0", "'\\xa0'"},                // no-break space: Zs
        {"\xc2\xad", "'\\xad'"},                // soft hyphen: Cf
        {"\xc3\xa9", "'\xc3\xa9'"},             // e with acute: Ll, written as itself
        {"\xf3\xb0\x80\x80", "'\\U000f0000'"},  // supplementary private use: Co
        {"\xe2\x80\xa8", "'\\u2028'"},          // line separator: Zl
        {"\xe2\x80\x8c", "'\\u200c'"},          // zero-width non-joiner: Cf and Grapheme_Extend
        {"\xef\xbe\x9e", "'\\uff9e'"},          // halfwidth voiced mark: Lm but Grapheme_Extend
        {"\xcd\xb8", "'\\u0378'"},              // unassigned: Cn
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // emoji: So
        {"\xf0\x9f\xab\xa8", "'\xf0\x9f\xab\xa8'"},  // U+1FAE8, assigned in Unicode 15.0: So
        {" ", "' '"},
        {"\xe3\x80\x80", "'\\u3000'"},  // ideographic space: Zs
    };
    for (const auto& c : cases) EXPECT_EQ(repr(c.text), c.repr) << c.text;
}

TEST(LiteralReprTest, RefusesMalformedUtf8WithoutCharging) {
    auto budget = probe_budget();
    auto result = store_literal_repr("a\xff", budget);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "NATIVE_ENCODED_INVARIANT");
    EXPECT_EQ(budget.owned, 0u);
}

TEST(LiteralReprTest, ChargeFailsAtTheOwnedByteLimitAndKeepsTheCounter) {
    NamedClassLimits limits;
    limits.owned_bytes = 5;  // "'abc'" is exactly five bytes
    NamedClassBudget at_limit(limits);
    ASSERT_TRUE(store_literal_repr("abc", at_limit).ok());
    EXPECT_EQ(at_limit.owned, 5u);
    NamedClassBudget over(limits);
    auto result = store_literal_repr("abcd", over);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(over.owned, 0u);
}

TEST(UnicodeTablesTest, StatesItsVersionAndAnswersTheDecidingCases) {
    EXPECT_EQ(kLiteralUnicodeVersion, "15.0.0");
    EXPECT_EQ(general_category(U'A'), GeneralCategory::Lu);
    EXPECT_EQ(general_category(0x0301), GeneralCategory::Mn);
    EXPECT_EQ(general_category(0x00AD), GeneralCategory::Cf);
    EXPECT_EQ(general_category(0xD800), GeneralCategory::Cs);
    EXPECT_EQ(general_category(0xF0000), GeneralCategory::Co);
    EXPECT_EQ(general_category(0x10FFFF), GeneralCategory::Cn);
    EXPECT_EQ(general_category(0x110000), GeneralCategory::Cn);
    EXPECT_EQ(general_category(0x4E00), GeneralCategory::Lo);    // inside a CJK range given by its ends
    EXPECT_EQ(general_category(0x9FFF), GeneralCategory::Lo);    // last of that range in 15.0
    EXPECT_EQ(general_category(0x1FAE8), GeneralCategory::So);   // new in 15.0
    EXPECT_EQ(general_category_name(GeneralCategory::Zp), "Zp");
    EXPECT_TRUE(is_grapheme_extend(0x0301));
    EXPECT_TRUE(is_grapheme_extend(0x200C));
    EXPECT_TRUE(is_grapheme_extend(0xE0020));
    EXPECT_FALSE(is_grapheme_extend(0x0903));  // a spacing mark that does not extend
    EXPECT_FALSE(is_grapheme_extend(U'a'));
}

TEST(DataValueDisplayTest, IsThePrefixAndTheDigestOfTheKeyWhateverItsLength) {
    for (size_t length : {0u, 1u, 200u}) {
        const std::vector<uint8_t> key(length, 0x41);
        auto budget = probe_budget();
        auto display = data_value_display(key, budget);
        ASSERT_TRUE(display.ok());
        EXPECT_EQ(display->size(), 75u);
        EXPECT_EQ(*display, "data-value:" + common::hex_lower(common::sha256_digest(key)));
        EXPECT_EQ(budget.work, length);
        EXPECT_EQ(budget.owned, 64u + 75u);
    }
}

TEST(DataRangeSeedTest, NamesTheConstructorAndRefusesOtherTagsAfterHashing) {
    const std::vector<uint8_t> key = {25, 1, 2, 3};
    const std::string hex = common::hex_lower(common::sha256_digest(key));
    const struct {
        uint16_t tag;
        std::string_view prefix;
    } cases[] = {{21, "DataIntersectionOf:"}, {22, "DataUnionOf:"}, {23, "DataComplementOf:"},
                 {24, "DataOneOf:"},          {25, "DatatypeRestriction:"}};
    for (const auto& c : cases) {
        auto budget = probe_budget();
        auto seed = data_range_seed(key, c.tag, budget);
        ASSERT_TRUE(seed.ok());
        EXPECT_EQ(seed->key, key);
        EXPECT_EQ(seed->display, std::string(c.prefix) + hex);
        EXPECT_EQ(budget.work, key.size());
        EXPECT_EQ(budget.owned, c.prefix.size() + 64 + key.size() + 48);
    }
    for (uint16_t tag : {uint16_t{20}, uint16_t{26}}) {
        auto budget = probe_budget();
        auto seed = data_range_seed(key, tag, budget);
        ASSERT_FALSE(seed.ok());
        EXPECT_EQ(seed.error().message, "selected data-range expression has an unsupported constructor");
        EXPECT_EQ(seed.error().code, "NATIVE_ENCODED_INVARIANT");
        EXPECT_EQ(budget.work, key.size());
        EXPECT_EQ(budget.owned, 0u);
    }
}

TEST(IdentityJsonArrayTest, WritesCanonicalStringsAndNull) {
    EXPECT_EQ(*write_string_pair_json("any-uri-v1", "a b"), "[\"any-uri-v1\",\"a b\"]");
    EXPECT_EQ(*write_string_pair_json("t", std::string_view("q\"\\\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 13)),
              "[\"t\",\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"]");
    EXPECT_EQ(*write_string_triple_json("plain-string-v1", "x", std::nullopt), "[\"plain-string-v1\",\"x\",null]");
    EXPECT_EQ(*write_string_triple_json("plain-string-v1", "x", "en"), "[\"plain-string-v1\",\"x\",\"en\"]");
    EXPECT_FALSE(write_string_pair_json("t", "\xff").ok());
}

}  // namespace named_classes_literal_repr_test
}  // namespace tarnwick::encoded::named_classes::literals
