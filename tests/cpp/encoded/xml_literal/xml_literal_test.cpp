// Canonical rdf:XMLLiteral text: spellings, refusals, limits and charges, the
// namespace rules, and a randomized comparison with expat as an independent
// namespace-aware parser: the canonical text must be well-formed and mean
// exactly what the literal meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/xml_literal.hpp"
#include "encoded/xml_literal/chars.hpp"
#include "xml_literal_oracle.hpp"

namespace tarnwick::encoded {
namespace xml_literal_test {

using xml_literal_oracle::escape_markup_text;
using xml_literal_oracle::expat_infoset;
using xml_literal_oracle::Infoset;

constexpr uint64_t kUnlimited = UINT64_MAX;
constexpr std::string_view kNotWellFormed = "rdf:XMLLiteral is not a well-formed XML fragment";

lib::CompileBudget unlimited_budget() {
    return lib::CompileBudget{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                              .owned_byte_limit = kUnlimited};
}

std::string canonical(std::string_view literal) {
    auto budget = unlimited_budget();
    auto result = canonicalize_xml_literal(literal, budget);
    if (!result) return "ERR " + result.error().message;
    return *result;
}

// Checks that `output` is well-formed and means what `input` means.
void expect_same_meaning(std::string_view input, std::string_view output) {
    auto before = expat_infoset(input);
    auto after = expat_infoset(output);
    ASSERT_TRUE(after.has_value()) << "canonical text is not well-formed: " << output;
    ASSERT_TRUE(before.has_value()) << "expat refuses the input: " << input;
    EXPECT_EQ(escape_markup_text(*before).items, after->items) << "input: " << input << "\noutput: " << output;
}

// ---- spellings ------------------------------------------------------------

TEST(XmlLiteralTest, WritesOneSpellingForEachConstruct) {
    const struct {
        std::string_view literal;
        std::string_view canonical;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a<!--c--><?pi d?>b", "a<!--c--><?pi d?>b"},
        {"<a/>", "<a></a>"},
        {"<a  ></a >", "<a></a>"},
        {"<a>x\r\ny\rz</a>", "<a>x\ny\nz</a>"},
        {"&#13;", "&#xD;"},
        {"&#62;>", "&gt;&gt;"},
        {"&apos;&quot;&lt;&amp;", "'\"&lt;&amp;"},
        {"&#x41;&#65;&#x0041;", "AAA"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"<a b='x\ty\nz\r\nw'/>", "<a b=\"x y z w\"></a>"},
        {"<a b='&#9;&#10;&#13;'/>", "<a b=\"&#x9;&#xA;&#xD;\"></a>"},
        {"<a b='>&quot;&apos;'/>", "<a b=\">&quot;'\"></a>"},
        {"<a b=\"'\"/>", "<a b=\"'\"></a>"},
        {"<![CDATA[<x>&amp;]]>", "&lt;x&gt;&amp;amp;"},
        {"<!--a&b-->", "<!--a&amp;b-->"},
        {"<!--x\r\ny-->", "<!--x\ny-->"},
        {"<?pi   data ?>", "<?pi data ?>"},
        {"<?pi?>", "<?pi?>"},
        {"<?pi   ?>", "<?pi?>"},
        {"<?pi a<b?>", "<?pi a&lt;b?>"},
        {"<a z='1' y='2' x='3'>t</a>", "<a x=\"3\" y=\"2\" z=\"1\">t</a>"},
        {"<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>"},
        // Names take the characters of XML 1.0 fifth edition (here U+479D).
        {"<b\xE4\x9E\x9Dp/>", "<b\xE4\x9E\x9Dp></b\xE4\x9E\x9Dp>"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical(c.literal), c.canonical) << c.literal;
}

TEST(XmlLiteralTest, NamesAndNamespaceDeclarations) {
    const struct {
        std::string_view literal;
        std::string_view canonical;
    } cases[] = {
        {"<a xmlns:q='urn:unused'/>", "<a></a>"},
        {"<p:a xmlns:p='urn:x'/>", "<p:a xmlns:p=\"urn:x\"></p:a>"},
        {"<a xmlns='urn:x'><b/></a>", "<a xmlns=\"urn:x\"><b></b></a>"},
        {"<a xmlns='urn:x'><b xmlns=''/></a>", "<a xmlns=\"urn:x\"><b xmlns=\"\"></b></a>"},
        {"<a xmlns:p='urn:x'><p:b/><p:c/></a>",
         "<a><p:b xmlns:p=\"urn:x\"></p:b><p:c xmlns:p=\"urn:x\"></p:c></a>"},
        {"<a z='1' p:b='2' xmlns:p='urn:x' b='3'/>", "<a xmlns:p=\"urn:x\" b=\"3\" z=\"1\" p:b=\"2\"></a>"},
        {"<a xml:lang='en'/>", "<a xml:lang=\"en\"></a>"},
        {"<xml:a/>", "<xml:a></xml:a>"},
        {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", "<a></a>"},
        {"<a xmlns=''/>", "<a></a>"},
        // Declarations sort by name: the default namespace first.
        {"<q:a xmlns:q='urn:q' xmlns:b='urn:b' xmlns='urn:d' b:x='1'><c/></q:a>",
         "<q:a xmlns:b=\"urn:b\" xmlns:q=\"urn:q\" b:x=\"1\"><c xmlns=\"urn:d\"></c></q:a>"},
        // An inner declaration that rebinds an outer prefix.
        {"<p:a xmlns:p='urn:x'><p:b xmlns:p='urn:y'/></p:a>",
         "<p:a xmlns:p=\"urn:x\"><p:b xmlns:p=\"urn:y\"></p:b></p:a>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical(c.literal), c.canonical) << c.literal;
        expect_same_meaning(c.literal, canonical(c.literal));
    }
}

// Literals where reusing the source's prefix as it stands would drop an
// attribute's namespace or bind one prefix twice on a start tag: the output
// keeps every name's meaning, with a generated prefix where needed.
TEST(XmlLiteralTest, QualificationNeverChangesWhatANameMeans) {
    const struct {
        std::string_view literal;
        std::string_view canonical;
    } cases[] = {
        // The element takes the default namespace; its attribute in the same
        // namespace needs a prefix.
        {"<a xmlns='urn:x' xmlns:p='urn:x' p:b='1'/>", "<a xmlns=\"urn:x\" xmlns:p=\"urn:x\" p:b=\"1\"></a>"},
        // The only declaration of the attribute's namespace is a default one.
        {"<r xmlns='urn:x'><p:a xmlns:p='urn:x' p:b='1'/></r>",
         "<r xmlns=\"urn:x\"><a xmlns:p=\"urn:x\" p:b=\"1\"></a></r>"},
        {"<a xmlns:p='urn:x'><b xmlns='urn:x' p:c='1'/></a>",
         "<a><b xmlns=\"urn:x\" xmlns:p=\"urn:x\" p:c=\"1\"></b></a>"},
        // An earlier sibling's default declaration is reused for b; c, in no
        // namespace, must then undeclare it.
        {"<r><a xmlns='urn:x'/><p:b xmlns:p='urn:x'><c/></p:b></r>",
         "<r><a xmlns=\"urn:x\"></a><b xmlns=\"urn:x\"><c xmlns=\"\"></c></b></r>"},
        // Candidates p (earlier sibling, urn:1) and p (own, urn:2): the
        // second namespace takes a generated prefix.
        {"<r><s xmlns:p='urn:1'/><d xmlns:p='urn:2' xmlns:q='urn:1' q:x='1' p:y='2'/></r>",
         "<r><s></s><d xmlns:ns1=\"urn:2\" xmlns:p=\"urn:1\" p:x=\"1\" ns1:y=\"2\"></d></r>"},
        // Same local name in the element's and an attribute's namespace.
        {"<a xmlns='urn:x' xmlns:p='urn:x' p:a='1'/>", "<a xmlns=\"urn:x\" xmlns:p=\"urn:x\" p:a=\"1\"></a>"},
    };
    for (const auto& c : cases) {
        const std::string out = canonical(c.literal);
        EXPECT_EQ(out, c.canonical) << c.literal;
        expect_same_meaning(c.literal, out);
        EXPECT_EQ(canonical(out), out) << "not a fixed point: " << out;
    }
}

// Prefix candidates include the declarations of earlier siblings, and the
// canonical text declares differently from its source, so a second pass can
// choose another (equally faithful) prefix. The canonical text is therefore
// not always its own canonical form; it always keeps the meaning.
TEST(XmlLiteralTest, EarlierSiblingDeclarationsAreCandidates) {
    const std::string_view literal = "<r:x xmlns:r='urn:2' xmlns='urn:1' xmlns:p='urn:1'><a/><a xmlns:p='urn:1'/></r:x>";
    const std::string first = canonical(literal);
    EXPECT_EQ(first, "<r:x xmlns:r=\"urn:2\"><a xmlns=\"urn:1\"></a><p:a xmlns:p=\"urn:1\"></p:a></r:x>");
    const std::string second = canonical(first);
    EXPECT_EQ(second, "<r:x xmlns:r=\"urn:2\"><a xmlns=\"urn:1\"></a><a xmlns=\"urn:1\"></a></r:x>");
    EXPECT_EQ(canonical(second), second);
    expect_same_meaning(literal, first);
    expect_same_meaning(literal, second);
}

// Many siblings with declarations of their own, and one start tag with many
// namespaced attributes: the scopes' lookup tables must agree with the
// frames as they grow and shrink.
TEST(XmlLiteralTest, WideLiteralsKeepTheirMeaning) {
    std::string siblings = "<r xmlns:p='urn:outer'>";
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i % 7);
        siblings += "<p:a xmlns:p='urn:" + n + "' xmlns:q='urn:" + n + "' q:b='" + n + "'><p:c/></p:a>";
    }
    siblings += "<p:end/></r>";
    const std::string out = canonical(siblings);
    ASSERT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
    EXPECT_NE(out.find("<p:end xmlns:p=\"urn:outer\"></p:end>"), std::string::npos);
    expect_same_meaning(siblings, out);

    std::string wide = "<a";
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        wide += " xmlns:p" + n + "='urn:" + std::to_string(i % 50) + "' p" + n + ":x" + n + "='" + n + "'";
    }
    wide += "/>";
    const std::string wide_out = canonical(wide);
    ASSERT_EQ(wide_out.rfind("ERR", 0), std::string::npos) << wide_out;
    expect_same_meaning(wide, wide_out);
    EXPECT_EQ(canonical(wide_out), wide_out);
}

TEST(XmlLiteralTest, RefusesEveryFaultWithOneMessage) {
    const std::string_view cases[] = {
        "&#X41;", "&#0;", "&#xD800;", "&#x110000;", "&#99999999999;", "&nbsp;", "&", "a & b", "&#;", "&#x;",
        "<a b='<'/>", "<a b='&foo;'/>", "<a b='1' b='2'/>", "<a b='1'c='2'/>", "<a b=1/>",
        "<!--a--b-->", "<!--a--->", "<!--a", "<![CDATA[x", "<?xml version='1.0'?>", "<?XmL x?>", "<?p:i x?>",
        "<?pi", "<?pi-x", "<?1pi x?>", "<!DOCTYPE a>", "<! doctype a>", "<!--<!ENTITY x-->", "<!DOCTYPEx>",
        "<!ELEMENT a>", "<a>", "</a>", "<a></b>", "</tarnwick-xml-literal-wrapper>",
        "</tarnwick-xml-literal-wrapper><tarnwick-xml-literal-wrapper>",
        "</tarnwick-xml-literal-wrapper>x<tarnwick-xml-literal-wrapper>", "<a/></tarnwick-xml-literal-wrapper>",
        "<a p:b='1' q:b='2' xmlns:p='urn:x' xmlns:q='urn:x'/>", "<p:a/>", "<a xmlns:p=''/>",
        "<a xmlns:xml='urn:x'/>", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
        "<a xmlns='http://www.w3.org/XML/1998/namespace'/>", "<a xmlns:xmlns='urn:x'/>",
        "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", "<a:b:c/>", "<a xmlns:1x='urn:x'/>",
        "<a xmlns:p='urn:1' xmlns:p='urn:2'/>", "<a xmlns='urn:1' xmlns='urn:2'/>", "<a xmlns:='urn:x'/>",
        "<1a/>", "<a b:='1'/>", "<a :b='1'/>", "<a p:b='1'/>", "<a xmlns:p='urn:x'/><p:b/>", "< a/>", "<a",
        "\xC3", "<a>\xFF</a>", "<a b='\xC0\x80'/>", "\x01", "<a>\xEF\xBF\xBE</a>", "<!--\x01-->",
    };
    for (const auto& literal : cases) {
        auto budget = unlimited_budget();
        auto result = canonicalize_xml_literal(literal, budget);
        ASSERT_FALSE(result.ok()) << literal << " gave " << *result;
        EXPECT_EQ(result.error().message, kNotWellFormed) << literal;
        EXPECT_EQ(result.error().code, "NATIVE_ENCODED_INVARIANT") << literal;
        EXPECT_TRUE(result.error().details.empty());
    }
}

TEST(XmlLiteralTest, DocumentTypeTestIsTextual) {
    const struct {
        std::string_view text;
        bool dtd;
    } cases[] = {
        {"<!DOCTYPE a>", true},     {"<! \t\r\ndoctype", true}, {"<!-- <!EnTiTy x -->", true},
        {"<a b='<!entity'/>", true}, {"<!DOCTYPE", true},        {"<!doctype-x", true},
        {"<!DOCTYPEx", false},      {"<!doctype_", false},      {"<!entity1", false},
        {"<!-- doctype -->", false}, {"<![CDATA[x]]>", false},   {"<!", false},
        {"", false},                {"<!<!doctype ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_literal_has_dtd_markup(c.text), c.dtd) << c.text;
}

TEST(XmlLiteralTest, NameClasses) {
    using xml_literal::is_xml_ncname;
    using xml_literal::is_xml_qname;
    EXPECT_TRUE(is_xml_ncname("_a-b.c9\xC2\xB7"));
    EXPECT_TRUE(is_xml_ncname("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(is_xml_ncname(""));
    EXPECT_FALSE(is_xml_ncname("-a"));
    EXPECT_FALSE(is_xml_ncname("a:b"));
    EXPECT_FALSE(is_xml_ncname("\xC2\xB7"));  // middle dot may not start a name
    EXPECT_TRUE(is_xml_qname("p:a"));
    EXPECT_FALSE(is_xml_qname("p:"));
    EXPECT_FALSE(is_xml_qname(":a"));
    EXPECT_FALSE(is_xml_qname("a:b:c"));
}

// ---- limits and charges -------------------------------------------------------

std::string nested(size_t depth) {
    std::string out;
    for (size_t i = 0; i < depth; ++i) out += "<e>";
    for (size_t i = 0; i < depth; ++i) out += "</e>";
    return out;
}

TEST(XmlLiteralTest, NestingDepthLimit) {
    EXPECT_EQ(canonical(nested(256)), nested(256));
    auto budget = unlimited_budget();
    auto refused = canonicalize_xml_literal(nested(257), budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "XML literal exceeds the configured nesting-depth limit");
    EXPECT_EQ(refused.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
}

TEST(XmlLiteralTest, NodeLimitCountsElementsCommentsAndInstructions) {
    // 100,000 nodes of the three kinds, with text and references that are not
    // nodes between them.
    std::string literal;
    for (size_t i = 0; i < 100'000; ++i) literal += (i % 3 == 0) ? "<a/>x&amp;" : (i % 3 == 1) ? "<!--c-->" : "<?p?>";
    auto budget = unlimited_budget();
    auto accepted = canonicalize_xml_literal(literal, budget);
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;

    for (std::string_view extra : {"<b/>", "<!---->", "<?q?>"}) {
        auto over_budget = unlimited_budget();
        auto refused = canonicalize_xml_literal(literal + std::string(extra), over_budget);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, "XML literal exceeds the configured node limit");
        EXPECT_EQ(refused.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    }
    // Text and end tags are not nodes.
    EXPECT_TRUE(canonical(literal + "more text").find("ERR") == std::string::npos);
}

// The exact charges of small literals, counted by hand from the rules. The
// wrapper alone ("") costs 61 + 808 (writer) + 594 (its start tag: three
// frames of 24, its expanded name 3 * 28 + 96, a name list of 96 and 120,
// the element record 96, 30 bytes written) + 31 (its end tag) owned bytes
// and one work unit (its name list).
TEST(XmlLiteralTest, ChargesAreExactAndTheLimitValueItselfPasses) {
    struct Case {
        std::string_view literal;
        uint64_t work;
        uint64_t owned;
    };
    const Case cases[] = {
        {"", 1, 1494},
        // + literal 10/10, node 1 work, value 1/1, name 1, frames 72,
        // expanded a and b 99 each, record 120, sort 1, name list 2 * 96 +
        // 2 * 120 and 2 work, element 96, written 9 + 4, result 13.
        {"<a b='1'/>", 16, 2450},
        // + literal 18/18, node 1, value 1/1, binding 50, frames 72,
        // expanded {u}a 104, name list 96 + 120 and 1 work, declared binding
        // 48, join p:a 3 at start and end, declaration 1 work, element 96,
        // written 17 + 6, result 23.
        {"<p:a xmlns:p='u'/>", 23, 2151},
    };
    for (const auto& c : cases) {
        auto budget = unlimited_budget();
        ASSERT_TRUE(canonicalize_xml_literal(c.literal, budget).ok());
        EXPECT_EQ(budget.work, c.work) << c.literal;
        EXPECT_EQ(budget.owned_bytes, c.owned) << c.literal;

        lib::CompileBudget exact{.stage = &lib::kNamedClassStage, .work_limit = c.work, .owned_byte_limit = c.owned};
        EXPECT_TRUE(canonicalize_xml_literal(c.literal, exact).ok()) << c.literal;

        lib::CompileBudget short_work{.stage = &lib::kNamedClassStage, .work_limit = c.work - 1,
                                      .owned_byte_limit = kUnlimited};
        auto work_error = canonicalize_xml_literal(c.literal, short_work);
        ASSERT_FALSE(work_error.ok());
        EXPECT_EQ(work_error.error().message, "named-class compilation exceeds its work limit");
        EXPECT_EQ(work_error.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");

        lib::CompileBudget short_owned{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                                       .owned_byte_limit = c.owned - 1};
        auto owned_error = canonicalize_xml_literal(c.literal, short_owned);
        ASSERT_FALSE(owned_error.ok());
        EXPECT_EQ(owned_error.error().message, "named-class compilation exceeds its owned-byte limit");
    }
}

// The literal itself and the writer are charged before any event is read:
// a literal of L bytes needs L work units and L + 61 + 808 owned bytes even
// when it fails at its first character.
TEST(XmlLiteralTest, LiteralAndWriterAreChargedFirst) {
    const std::string literal = "\x01 and more";
    const uint64_t length = literal.size();
    lib::CompileBudget budget{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                              .owned_byte_limit = kUnlimited};
    auto result = canonicalize_xml_literal(literal, budget);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, kNotWellFormed);
    EXPECT_GE(budget.work, length);

    lib::CompileBudget no_work{.stage = &lib::kNamedClassStage, .work_limit = length - 1,
                               .owned_byte_limit = kUnlimited};
    EXPECT_EQ(canonicalize_xml_literal(literal, no_work).error().message,
              "named-class compilation exceeds its work limit");
    EXPECT_EQ(no_work.work, 0u);

    lib::CompileBudget no_wrapper{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                                  .owned_byte_limit = length + 60};
    EXPECT_EQ(canonicalize_xml_literal(literal, no_wrapper).error().message,
              "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(no_wrapper.owned_bytes, 0u);

    lib::CompileBudget no_writer{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                                 .owned_byte_limit = length + 61 + 807};
    EXPECT_EQ(canonicalize_xml_literal(literal, no_writer).error().message,
              "named-class compilation exceeds its owned-byte limit");
    lib::CompileBudget writer_only{.stage = &lib::kNamedClassStage, .work_limit = kUnlimited,
                                   .owned_byte_limit = length + 61 + 808};
    EXPECT_EQ(canonicalize_xml_literal(literal, writer_only).error().message,
              "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(writer_only.owned_bytes, length + 61 + 808);
}

// ---- randomized comparison with expat ----------------------------------------

// Small random fragments over a few prefixes, namespaces, names and
// character data pieces chosen to hit the awkward cases: defaults and their
// undeclaration, one namespace under several prefixes, one prefix rebound
// by siblings and descendants, duplicate attributes, references, line ends.
class FragmentGenerator {
public:
    explicit FragmentGenerator(uint32_t seed) : rng_(seed) {}

    std::string fragment() {
        std::string out;
        content(out, 0);
        return out;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    template <size_t N>
    const char* one_of(const char* const (&items)[N]) {
        return items[pick(N)];
    }

    void content(std::string& out, int depth) {
        const size_t items = pick(depth == 0 ? 5 : 4);
        for (size_t i = 0; i < items; ++i) {
            switch (pick(depth < 4 ? 8 : 5)) {
                case 0:
                case 1: out += text(); break;
                case 2: out += std::string("<!--") + one_of(kComment) + "-->"; break;
                case 3: out += std::string("<?") + one_of(kTarget) + one_of(kPiData) + "?>"; break;
                case 4: out += std::string("<![CDATA[") + one_of(kCdata) + "]]>"; break;
                default: element(out, depth); break;
            }
        }
    }

    std::string text() {
        std::string out;
        for (size_t n = 1 + pick(3); n > 0; --n) out += one_of(kText);
        return out;
    }

    void element(std::string& out, int depth) {
        const std::string name = one_of(kNames);
        out += "<" + name;
        for (size_t n = pick(4); n > 0; --n) out += std::string(" ") + one_of(kDeclarations);
        for (size_t n = pick(4); n > 0; --n) {
            std::string value;
            for (size_t k = pick(3); k > 0; --k) value += one_of(kValues);
            out += std::string(" ") + one_of(kAttributes) + "='" + value + "'";
        }
        if (pick(3) == 0) {
            out += "/>";
            return;
        }
        out += ">";
        content(out, depth + 1);
        out += "</" + name + ">";
    }

    static constexpr const char* kNames[] = {"a", "b", "p:a", "q:b", "p:c", "r:a"};
    static constexpr const char* kDeclarations[] = {
        "xmlns='urn:1'", "xmlns='urn:2'", "xmlns=''",       "xmlns:p='urn:1'", "xmlns:p='urn:2'",
        "xmlns:q='urn:1'", "xmlns:q='urn:3'", "xmlns:r='urn:2'", "xmlns:ns1='urn:3'",
    };
    static constexpr const char* kAttributes[] = {"z", "b", "a", "p:b", "q:b", "r:a", "p:z", "xml:lang", "ns1:b"};
    static constexpr const char* kValues[] = {"1", "&quot;", "&#9;", "\t", "\r\n", "&amp;&lt;", ">", "\"", "\xC3\xA9"};
    static constexpr const char* kText[] = {"x", " ", "&amp;", "&lt;", "&#x41;", "&#13;", "\r\n", "\r", ">", "\xE2\x82\xAC", "\t"};
    static constexpr const char* kComment[] = {"", "c", " a&b<c> ", "x\r\ny", "-x"};
    static constexpr const char* kTarget[] = {"pi", "t-2"};
    static constexpr const char* kPiData[] = {"", " ", "  d ", " a&b<>", "\td\r\n"};
    static constexpr const char* kCdata[] = {"", "<x>&amp;", "]", "a\r\nb"};

    std::mt19937 rng_;
};

bool has_escaped_markup_text(const Infoset& info) {
    for (const auto& item : info.items)
        if ((item[0] == 'C' || item[0] == 'P') && item.find_first_of("&<>") != std::string::npos) return true;
    return false;
}

TEST(XmlLiteralTest, RandomFragmentsKeepTheirMeaningAndStayDistinct) {
    std::map<std::string, std::vector<std::string>> meaning_of_text;
    size_t accepted = 0;
    size_t refused = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        FragmentGenerator generator(seed);
        const std::string literal = generator.fragment();
        auto oracle = expat_infoset(literal);
        auto budget = unlimited_budget();
        auto result = canonicalize_xml_literal(literal, budget);
        ASSERT_EQ(oracle.has_value(), result.ok())
            << "seed " << seed << ": " << literal << "\n" << (result ? *result : result.error().message);
        if (!result) {
            EXPECT_EQ(result.error().message, kNotWellFormed);
            ++refused;
            continue;
        }
        ++accepted;
        const std::string& text = *result;
        auto meaning = expat_infoset(text);
        ASSERT_TRUE(meaning.has_value()) << "seed " << seed << " wrote ill-formed text: " << text;
        ASSERT_EQ(escape_markup_text(*oracle).items, meaning->items)
            << "seed " << seed << ": " << literal << "\n -> " << text;

        // One canonical text never stands for two meanings.
        auto [slot, fresh] = meaning_of_text.try_emplace(text, oracle->items);
        if (!fresh) {
            EXPECT_EQ(slot->second, oracle->items) << "two literals share " << text;
        }

        // Canonicalising the canonical text again keeps the meaning, and the
        // text itself where no comment or instruction text gets escaped once
        // more and no element took a prefix from an earlier sibling's
        // declaration (which the second pass may no longer see).
        auto again = canonicalize_xml_literal(text, budget);
        ASSERT_TRUE(again.ok()) << "seed " << seed << ": " << again.error().message;
        auto again_meaning = expat_infoset(*again);
        ASSERT_TRUE(again_meaning.has_value()) << *again;
        EXPECT_EQ(escape_markup_text(*meaning).items, again_meaning->items) << "seed " << seed;
        if (!has_escaped_markup_text(*oracle)) {
            EXPECT_EQ(*again, text) << "seed " << seed << ": " << literal;
        }
    }
    // Both outcomes are exercised, so neither branch passes vacuously.
    EXPECT_GT(accepted, 500u);
    EXPECT_GT(refused, 100u);
}

}  // namespace xml_literal_test
}  // namespace tarnwick::encoded
