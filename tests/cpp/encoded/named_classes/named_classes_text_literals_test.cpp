// Boolean, string-family, binary, anyURI and rdf:XMLLiteral identities,
// through the literal dispatch as the compilers call it. The base64 and
// hexBinary decoders are compared with Python's strict decoders in
// tests/python/test_literal_identity_reference.py.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "encoded/named_classes/literals/lexical_checks.hpp"
#include "encoded/named_classes/literals/literal_families.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/literals/text_literals.hpp"
#include "named_classes_literal_support.hpp"

namespace tarnwick::encoded::named_classes::literals {
namespace named_classes_text_literals_test {

using literal_test::identity_or_error;
using literal_test::probe_budget;

// The dispatch takes full datatype IRIs, so the helpers below join one of these prefixes with a
// local name: kXsd plus "boolean" names the boolean datatype.
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Runs one literal through the dispatch and folds its outcomes into one string, so that identities
// and refusals can be compared with the same EXPECT_EQ. A refusal becomes "ERR " plus the message,
// a success that holds no key becomes "NONE", and a key goes to identity_or_error for its text.
std::string literal(std::string_view form, std::string_view datatype,
                    std::optional<std::string_view> language = std::nullopt) {
    // A new budget for each call keeps the charges of one form from adding to those of the next.
    auto budget = probe_budget();
    auto result = canonicalize_literal(form, datatype, language, budget);
    if (!result) return "ERR " + result.error().message;
    // The call can fail, and it can also succeed without a key. Both cases must be ruled out
    // before the double dereference in the return below.
    if (!result->has_value()) return "NONE";
    return identity_or_error(EncodedResult<DataIdentityKey>(**result));
}

// The default {} for the language is an empty optional, not an empty string, so the literal goes
// to the dispatch with no tag at all.
std::string xsd(std::string_view form, std::string_view local, std::optional<std::string_view> language = {}) {
    return literal(form, kXsd + std::string(local), language);
}

std::string plain(std::string_view form, std::optional<std::string_view> language = {}) {
    return literal(form, kRdf + "PlainLiteral", language);
}

std::string xml(std::string_view form) { return literal(form, kRdf + "XMLLiteral"); }

TEST(BooleanLiteralTest, FourSpellingsTwoValues) {
    // The identity holds the JSON value and not the spelling, which is why "1" and "true" meet in
    // one key.
    EXPECT_EQ(xsd("true", "boolean"), "[\"boolean\",true]");
    EXPECT_EQ(xsd("1", "boolean"), "[\"boolean\",true]");
    EXPECT_EQ(xsd("false", "boolean"), "[\"boolean\",false]");
    EXPECT_EQ(xsd("0", "boolean"), "[\"boolean\",false]");
    // Boolean forms are matched as written. There is no trimming (" true"), no case folding
    // ("TRUE") and no numeric reading ("01").
    for (std::string_view bad : {"TRUE", "True", " true", "true ", "", "01", "yes"})
        EXPECT_EQ(xsd(bad, "boolean"), "ERR Boolean literal is outside its datatype lexical space") << bad;
}

TEST(StringLiteralTest, WhitespaceTreatmentByKind) {
    // The tab between two spaces tells the three treatments apart. A token is trimmed and its runs
    // collapsed, giving "a b". A normalizedString turns the tab into a space but keeps the count,
    // giving three spaces between a and b. A string keeps the tab, which shows as the JSON escape.
    const std::string_view text = "  a \t b  ";
    EXPECT_EQ(xsd(text, "token"), "[\"plain-string-v1\",\"a b\",null]");
    EXPECT_EQ(xsd(text, "normalizedString"), "[\"plain-string-v1\",\"  a   b  \",null]");
    EXPECT_EQ(xsd(text, "string"), "[\"plain-string-v1\",\"  a \\t b  \",null]");
    // LF, CR and TAB each become one space, so three characters in give three spaces out.
    EXPECT_EQ(xsd("\n\r\tx", "normalizedString"), "[\"plain-string-v1\",\"   x\",null]");
    // A token made of nothing but whitespace collapses to the empty string, which is a valid token
    // with its own identity and not an error.
    EXPECT_EQ(xsd(" \t\n ", "token"), "[\"plain-string-v1\",\"\",null]");
    // One identity across the string datatypes for equal text.
    EXPECT_EQ(xsd("abc", "string"), xsd("abc", "token"));
    // The datatype name is not part of the identity, so a plain literal without a tag, with its
    // third slot null, equals an xsd:string of the same text.
    EXPECT_EQ(xsd("abc", "string"), plain("abc"));
    EXPECT_EQ(xsd("abc", "NCName"), xsd("abc", "string"));
}

TEST(StringLiteralTest, OnlyThePlainLiteralKeepsItsLanguageUnchanged) {
    // The tag is compared byte for byte. Folding "EN" to "en" would merge two keys that must stay
    // apart.
    EXPECT_EQ(plain("x", "EN"), "[\"plain-string-v1\",\"x\",\"EN\"]");
    EXPECT_NE(plain("x", "EN"), plain("x", "en"));
    EXPECT_NE(plain("abc", "en"), plain("abc"));
    // A tag passed along with xsd:string leaves no trace in the key, because the third slot stays
    // null for that datatype.
    EXPECT_EQ(xsd("abc", "string", "en"), xsd("abc", "string"));
    EXPECT_EQ(plain("a\"b", "en"), "[\"plain-string-v1\",\"a\\\"b\",\"en\"]");
    EXPECT_EQ(plain("a\"b"), "[\"plain-string-v1\",\"a\\\"b\",null]");
}

TEST(StringLiteralTest, LexicalSpacesOfTheKinds) {
    // Whitespace is collapsed before the lexical test, so " en-US " and " a " pass. A language
    // subtag holds at most eight characters: "abcdefgh" passes, "toolongtag" does not. The bytes
    // cc 81 are a combining accent, allowed inside a name but not at its start, while NMTOKEN has
    // no start rule. The literal is split before "a" because a hex escape would otherwise swallow
    // that letter as a further digit.
    const struct {
        std::string_view form;
        std::string_view datatype;
        bool accepted;
    } cases[] = {
        {"en", "language", true},        {"en-US", "language", true},     {"x-klingon", "language", true},
        {"de-1996", "language", true},   {" en-US ", "language", true},   {"", "language", false},
        {"en-", "language", false},      {"-en", "language", false},      {"en--us", "language", false},
        {"en_US", "language", false},    {"toolongtag", "language", false}, {"abcdefgh", "language", true},
        {"1996", "language", false},     {"1en", "language", false},      {"en-abcdefghi", "language", false},
        {":a", "Name", true},            {":a", "NCName", false},         {"a:b", "NCName", false},
        {"_a", "Name", true},            {"_a", "NCName", true},          {"-a", "NMTOKEN", true},
        {"-a", "Name", false},           {".a", "NMTOKEN", true},         {".a", "NCName", false},
        {"a\xcc\x81", "Name", true},     {"\xcc\x81" "a", "Name", false}, {"\xcc\x81" "a", "NMTOKEN", true},
        {"a b", "NMTOKEN", false},       {"", "Name", false},             {"", "NMTOKEN", false},
        {"", "string", true},            {"", "token", true},             {" a ", "NCName", true},
        {"a\x01", "string", false},      {"\xef\xbf\xbe", "string", false}, {"\xf0\x90\x80\x80", "string", true},
        {"\xed\xa0\x80", "string", false},  // an encoded surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        // rfind with position 0 is a prefix test. It is enough for accepted rows, whose text may
        // differ from the form after whitespace treatment; refused rows must match the whole
        // message.
        const std::string result = xsd(c.form, c.datatype);
        if (c.accepted)
            EXPECT_EQ(result.rfind("[\"plain-string-v1\"", 0), 0u) << c.datatype << " " << c.form << ": " << result;
        else
            EXPECT_EQ(result, "ERR string literal is outside its datatype lexical space") << c.datatype << " " << c.form;
    }
    // Plain literals share the character rule of xsd:string: a control character and U+FFFE are
    // refused there too.
    for (std::string_view bad : {"a\x01", "\xef\xbf\xbe"}) EXPECT_EQ(plain(bad).rfind("ERR string", 0), 0u);
}

// Pins the cost model with numbers. The form a"b has 3 characters and its JSON identity with the
// tag "en" has 31, so the work is 3 + 31 = 34 and the owned bytes are 3 + 31 + 57 = 91.
TEST(StringLiteralTest, ChargesTheExactIdentityLength) {
    auto budget = probe_budget();
    auto key = canonicalize_string_literal("a\"b", StringLiteralKind::plain_literal, "en", budget);
    ASSERT_TRUE(key.ok());
    // The key is 26 bytes longer than the JSON text it carries, so subtracting them gives the
    // length of the text alone.
    const uint64_t json_length = key->size() - 26;
    // The length function must agree with the text that is really written, escapes included: the
    // quote in a"b counts as two characters.
    EXPECT_EQ(*plain_string_identity_length("a\"b", "en"), json_length);
    // Characters as work, then the identity as work; the form, the identity
    // and the key as owned bytes.
    EXPECT_EQ(budget.work, 3 + json_length);
    EXPECT_EQ(budget.owned, 3 + json_length + json_length + 26);
}

TEST(BinaryLiteralTest, HexBinary) {
    // Digits are written in lower case, so the case of the form cannot split one byte sequence
    // into two keys.
    EXPECT_EQ(xsd("0FB8", "hexBinary"), "[\"binary-identity-v1\",\"hexBinary\",\"0fb8\"]");
    EXPECT_EQ(xsd("0fb8", "hexBinary"), xsd("0FB8", "hexBinary"));
    // Whitespace is dropped at the ends only. Between digits it is an error, as the first refused
    // form below shows.
    EXPECT_EQ(xsd(" 0FB8\n", "hexBinary"), xsd("0FB8", "hexBinary"));
    EXPECT_EQ(xsd("", "hexBinary"), "[\"binary-identity-v1\",\"hexBinary\",\"\"]");
    // "0FB" fails for its odd length. The last form is two accented letters in four bytes, an even
    // number either way, so a length test alone would let it through and the digit test has to
    // refuse it.
    for (std::string_view bad : {" 0F B8 ", "0FB", "0G", "0x0F", "\xc3\xa9\xc3\xa9"})
        EXPECT_EQ(xsd(bad, "hexBinary"), "ERR hexBinary literal is outside its datatype lexical space") << bad;
}

TEST(BinaryLiteralTest, Base64IsStrict) {
    // The digits A, Q, I, D stand for 0, 16, 8 and 3. Their 24 bits, 000000 010000 001000 000011,
    // regroup into the bytes 01 02 03.
    EXPECT_EQ(xsd("AQID", "base64Binary"), "[\"binary-identity-v1\",\"base64Binary\",\"010203\"]");
    // Unlike hexBinary, base64Binary also drops whitespace between digits and even between the two
    // padding signs.
    EXPECT_EQ(xsd("AQ ID", "base64Binary"), xsd("AQID", "base64Binary"));
    EXPECT_EQ(xsd(" AQ\nI D ", "base64Binary"), xsd("AQID", "base64Binary"));
    EXPECT_EQ(xsd("AQ==", "base64Binary"), "[\"binary-identity-v1\",\"base64Binary\",\"01\"]");
    EXPECT_EQ(xsd("AQ= =", "base64Binary"), xsd("AQ==", "base64Binary"));
    EXPECT_EQ(xsd("AQI=", "base64Binary"), "[\"binary-identity-v1\",\"base64Binary\",\"0102\"]");
    EXPECT_EQ(xsd("", "base64Binary"), "[\"binary-identity-v1\",\"base64Binary\",\"\"]");
    // Covers the last two digits of the alphabet: 62, 63, 62, 63 regroup into fb ff bf.
    EXPECT_EQ(xsd("+/+/", "base64Binary"), "[\"binary-identity-v1\",\"base64Binary\",\"fbffbf\"]");
    // "AR==" has the right shape but R is 17, or 010001, and the four bits left after the first
    // byte are 0001. Accepting such bits would give one byte two spellings, so they must be zero.
    // "AQJ=" fails in the same way with two bits left over. "AQ-_" uses the URL-friendly alphabet,
    // which is not accepted.
    for (std::string_view bad :
         {"AR==", "AQJ=", "A===", "AQ=D", "AQ=", "AQI", "=AQI", "AQ==AQID", "AQ-_", "AQI\xc3\xa9", "===="})
        EXPECT_EQ(xsd(bad, "base64Binary"), "ERR base64Binary literal is outside its datatype lexical space") << bad;
    // Both forms decode to 01 02 03, but the datatype name in the identity keeps the two value
    // spaces apart.
    EXPECT_NE(xsd("010203", "hexBinary"), xsd("AQID", "base64Binary"));
    // Padding is not a digit. A decoder that gave it a value could accept "AQ=D" or "====".
    EXPECT_FALSE(decode_base64_digit('=').is_digit);
    EXPECT_EQ(decode_base64_digit('/').value, 63);
}

// The limit counts decoded bytes, not characters. Six hex digits and four base64 digits both give
// 3 bytes and pass at a limit of 3. Eight hex digits give 4, and so does "AQIDBA==", whose two
// groups would hold 6 bytes less 2 for the padding.
TEST(BinaryLiteralTest, DecodedByteLimitFiresBeforeDecodingAndPassesAtEquality) {
    NamedClassLimits limits;
    limits.decoded_binary_byte_count = 3;
    NamedClassBudget at_hex(limits);
    EXPECT_TRUE(canonicalize_binary_literal("010203", datatypes::BinaryKind::hex_binary, at_hex).ok());
    NamedClassBudget at_base64(limits);
    EXPECT_TRUE(canonicalize_binary_literal("AQID", datatypes::BinaryKind::base64_binary, at_base64).ok());
    NamedClassBudget over_hex(limits);
    auto hex = canonicalize_binary_literal("01020304", datatypes::BinaryKind::hex_binary, over_hex);
    ASSERT_FALSE(hex.ok());
    EXPECT_EQ(hex.error().message, "named-class decoded binary byte count exceeds its limit");
    // The code marks a refusal for resources, so that callers can tell it from a form outside the
    // lexical space.
    EXPECT_EQ(hex.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    NamedClassBudget over_base64(limits);
    auto b64 = canonicalize_binary_literal("AQIDBA==", datatypes::BinaryKind::base64_binary, over_base64);
    ASSERT_FALSE(b64.ok());
    EXPECT_EQ(b64.error().message, "named-class decoded binary byte count exceeds its limit");
}

TEST(AnyUriLiteralTest, KeptAsWrittenInsideTheJsonString) {
    // A space inside the form is accepted and kept; the text is neither percent-encoded nor
    // trimmed.
    EXPECT_EQ(xsd("http://a/b c", "anyURI"), "[\"any-uri-v1\",\"http://a/b c\"]");
    EXPECT_EQ(xsd("a\"b\\c\td", "anyURI"), "[\"any-uri-v1\",\"a\\\"b\\\\c\\td\"]");
    EXPECT_EQ(xsd(" x ", "anyURI"), "[\"any-uri-v1\",\" x \"]");
    // The NUL needs an explicit length. Built from a plain character pointer, the view would end
    // at the NUL and be an empty form instead.
    for (std::string_view bad : {std::string_view("\0", 1), std::string_view("\x01"), std::string_view("\xef\xbf\xbe")})
        EXPECT_EQ(xsd(bad, "anyURI"), "ERR anyURI literal is outside its datatype lexical space");
    auto budget = probe_budget();
    auto key = canonicalize_any_uri("a\"b", budget);
    ASSERT_TRUE(key.ok());
    // The text a"b takes 4 characters once its quote is escaped, and the brackets, tag, comma and
    // quotes around it take 17, so the JSON text has 21.
    EXPECT_EQ(key->size() - 26, 4 + 17u);  // escaped length plus the frame
}

TEST(XmlLiteralIdentityTest, CanonicalTextDecidesTheKey) {
    EXPECT_EQ(xml(""), "[\"xml-literal-c14n-v1\",\"\"]");
    // Canonical form writes an empty element as a start and end tag, so <b/> and <b></b> cannot
    // give two keys.
    EXPECT_EQ(xml("a<b/>c"), "[\"xml-literal-c14n-v1\",\"a<b></b>c\"]");
    // Each pair is two spellings of the same canonical text and must share a key.
    const struct {
        std::string_view a;
        std::string_view b;
    } same[] = {
        {"<![CDATA[x<y]]>", "x&lt;y"},
        {"a\r\nb", "a\nb"},                                   // line ends become LF
        {"a\rb", "a\nb"},
        {"<e a='x\ty'/>", "<e a=\"x y\"/>"},                  // attribute whitespace becomes a space
        {"<e a='x\r\ny'/>", "<e a=\"x y\"></e>"},
        {"&#65;&#x42;", "AB"},                                // character references
        {"&amp;&lt;&gt;&apos;&quot;", "&amp;&lt;>'\""},      // the five entities
        {"<e b='2' a='1'/>", "<e a='1' b='2'></e>"},          // attributes sorted
        {"<p:e xmlns:p='urn:x'/>", "<p:e xmlns:p=\"urn:x\"></p:e>"},
    };
    for (const auto& c : same) {
        const std::string a = xml(c.a);
        // Checked before the comparison: without it, two forms refused with the same message would
        // count as equal.
        EXPECT_EQ(a.rfind("[\"xml-literal", 0), 0u) << c.a << ": " << a;
        EXPECT_EQ(a, xml(c.b)) << c.a << " vs " << c.b;
    }
    // Each pair looks alike but differs in canonical content, so merging the two would lose
    // information.
    const struct {
        std::string_view a;
        std::string_view b;
    } different[] = {
        {"&#13;", "\r"},                         // a referenced CR is kept, a raw one is a line end
        {"<e a='x&#9;y'/>", "<e a='x\ty'/>"},    // a referenced TAB survives attribute normalisation
        {"a <b/>", "a<b/>"},                     // whitespace text is content
        {"<!--c-->", ""},                        // comments are kept
        {"<?pi d?>", ""},                        // and so are processing instructions
    };
    for (const auto& c : different) EXPECT_NE(xml(c.a), xml(c.b)) << c.a << " vs " << c.b;
    // The CR is written back as a reference. Written raw, it would turn into LF when the canonical
    // text is parsed again.
    EXPECT_EQ(xml("&#13;"), "[\"xml-literal-c14n-v1\",\"&#xD;\"]");
    // Inside CDATA the ampersand is ordinary text, so "&amp;" is five characters there and its
    // ampersand is escaped once more.
    EXPECT_EQ(xml("<![CDATA[<x>&amp;]]>"), "[\"xml-literal-c14n-v1\",\"&lt;x&gt;&amp;amp;\"]");
}

TEST(XmlLiteralIdentityTest, RefusesDtdsDeclarationsAndMalformedFragments) {
    constexpr std::string_view kNotWellFormed = "ERR rdf:XMLLiteral is not a well-formed XML fragment";
    // The declaration forms are refused in either case, with a space after "<!", and even inside a
    // comment, as "<!--<!entity e-->" shows. The others cover an unbound prefix, an undeclared
    // entity, a repeated attribute, a double hyphen in a comment and an end tag with no start in
    // the fragment.
    for (std::string_view bad : {"<!DOCTYPE x>", "<! doctype x>", "a<!ENTITY e 'x'>", "<!--<!entity e-->",
                                 "<?xml version='1.0'?><a/>", "<a>", "</a>", "<a></b>", "&e;", "&",
                                 "</tarnwick-xml-literal-wrapper><x/>", "<a x='1' x='2'/>", "<p:a/>",
                                 "<!--a--b-->", "<?xml x?>"})
        EXPECT_EQ(xml(bad), kNotWellFormed) << bad;
    // The document-type test runs before any charge.
    auto budget = probe_budget();
    ASSERT_FALSE(canonicalize_xml_literal("<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>&e;", budget).ok());
    EXPECT_EQ(budget.work, 0u);
    EXPECT_EQ(budget.owned, 0u);
}

TEST(XmlLiteralIdentityTest, DepthAndNodeLimitsComeFromTheNamedClassLimits) {
    // Builds depth start tags followed by as many end tags: nested(2) is <a><a></a></a>.
    auto nested = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += "<a>";
        for (size_t i = 0; i < depth; ++i) text += "</a>";
        return text;
    };
    // Depth 256 is the last one accepted and 257 the first refused. Each form gets its own budget,
    // so the second cannot fail because of what the first spent.
    auto budget = probe_budget();
    EXPECT_TRUE(canonicalize_xml_literal(nested(256), budget).ok());
    auto deeper = probe_budget();
    auto too_deep = canonicalize_xml_literal(nested(257), deeper);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().message, "XML literal exceeds the configured nesting-depth limit");
    NamedClassLimits limits;
    limits.xml_node_count = 3;
    NamedClassBudget three(limits);
    // An element, a comment and a processing instruction count as one node each, which makes
    // exactly 3; the extra <b/> below is the fourth.
    EXPECT_TRUE(canonicalize_xml_literal("<a/><!--c--><?p?>", three).ok());
    NamedClassBudget four(limits);
    auto too_many = canonicalize_xml_literal("<a/><!--c--><?p?><b/>", four);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().message, "XML literal exceeds the configured node limit");
}

TEST(XmlLiteralIdentityTest, WriterChargesLandInTheNamedClassBudget) {
    NamedClassLimits limits;
    auto budget = probe_budget();
    ASSERT_TRUE(canonicalize_xml_literal("<a>x</a>", budget).ok());
    EXPECT_GT(budget.work, 0u);
    // The 8 in this bound is the length of the form <a>x</a>. The comparison is strict because the
    // writer must add charges of its own.
    EXPECT_GT(budget.owned, 8u + 61u);
    // A failing literal keeps what it spent.
    auto failing = probe_budget();
    // This form also has 8 characters, so the same lower bounds apply although parsing ends at the
    // wrong end tag. Charges are not rolled back on failure.
    ASSERT_FALSE(canonicalize_xml_literal("<a>x</b>", failing).ok());
    EXPECT_GE(failing.work, 8u);
    EXPECT_GE(failing.owned, 8u + 61u);
    // And the owned-byte limit of the named-class budget binds the writer.
    limits.owned_bytes = 100;
    // 100 bytes are more than the 8 + 61 in the bounds above, yet less than the whole literal
    // needs.
    NamedClassBudget tight(limits);
    auto result = canonicalize_xml_literal("<a>x</a>", tight);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "named-class compilation exceeds its owned-byte limit");
}

TEST(LiteralCharacterLimitTest, EveryTextFamilyPassesAtTheLimitAndFailsAboveBeforeCharging) {
    // Characters, not bytes: "\xc3\xa9" is one.
    const struct {
        // An owning string, because the rows build it by concatenation; a view would be left
        // pointing at a destroyed temporary.
        std::string datatype;
        std::string_view form;
        // The count covers the form as given, before whitespace is dropped: " 0F " counts 4
        // although its value is one byte. The XML row has 8 characters in 9 bytes, so a byte count
        // would fail it at its own limit.
        uint64_t characters;
    } cases[] = {
        {kXsd + "boolean", "true", 4},
        {kXsd + "string", "a\xc3\xa9" "b", 3},
        {kRdf + "PlainLiteral", "\xc3\xa9\xc3\xa9", 2},
        {kXsd + "anyURI", "urn:\xc3\xa9", 5},
        {kXsd + "hexBinary", " 0F ", 4},
        {kXsd + "base64Binary", "AQID", 4},
        {kXsd + "dateTime", "2000-01-01T00:00:00Z", 20},
        {kRdf + "XMLLiteral", "<a>\xc3\xa9</a>", 8},
    };
    for (const auto& c : cases) {
        NamedClassLimits limits;
        limits.literal_character_count = c.characters;
        NamedClassBudget at(limits);
        auto passed = canonicalize_literal(c.form, c.datatype, std::nullopt, at);
        ASSERT_TRUE(passed.ok()) << c.datatype << ": " << passed.error().message;
        // Guards against a datatype that the dispatch passes over: that would be a success too,
        // but with no identity.
        EXPECT_TRUE(passed->has_value());
        // One below the count of the same form, so each row tests both sides of the boundary.
        limits.literal_character_count = c.characters - 1;
        NamedClassBudget over(limits);
        auto failed = canonicalize_literal(c.form, c.datatype, std::nullopt, over);
        ASSERT_FALSE(failed.ok()) << c.datatype;
        EXPECT_EQ(failed.error().message, "named-class literal character count exceeds its limit");
        EXPECT_EQ(failed.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        // Zero charges show that the character test comes before the first charge. A count taken
        // later would leave work or owned bytes behind.
        EXPECT_EQ(over.work, 0u) << c.datatype;
        EXPECT_EQ(over.owned, 0u) << c.datatype;
    }
}

}  // namespace named_classes_text_literals_test
}  // namespace tarnwick::encoded::named_classes::literals
