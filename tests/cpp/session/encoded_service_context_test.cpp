// The encoded service context over hand-built programs: which members each
// domain lists, the canonical checks over the kept members, the flags and
// the fixed key order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/service_context.hpp"

namespace tarnwick::session {
namespace encoded_service_context_test {

using lib::ExceptionKind;
using rules::SymbolDomainKind;
using rules::SymbolValue;

// The identifier comes first here but third in SymbolValue, after key and display; the initializer
// below depends on that member order.
SymbolValue value(uint32_t id, std::string key, std::string display, bool generated = false,
                  bool query_local = false) {
    return SymbolValue{std::move(key), std::move(display), id, generated, query_local};
}

// The tests below reach into these domains by position: 0 is class expressions, 6 object roles, 7
// source literals. Inserting or reordering domains or values means updating those indexes too.
input_wire::OntologyDocument document() {
    input_wire::OntologyDocument doc;
    doc.metadata.permanent_program_sha256.fill(0xab);
    auto& domains = doc.program.symbol_domains;
    domains = {
        {SymbolDomainKind::class_expression,
         {value(0, "A", "class:http://x/A"), value(1, "g", "class:gen", true), value(2, "q", "class:q", false, true),
          value(3, "E", "class:"), value(4, "X", "intersection:1")}},
        {SymbolDomainKind::data_property, {value(0, "p", "data_property:p"), value(1, "z", "other:z")}},
        {SymbolDomainKind::data_range, {}},
        {SymbolDomainKind::data_value, {}},
        {SymbolDomainKind::entity, {value(0, "A", "class:http://x/A"), value(5, "r", "object_property:r")}},
        {SymbolDomainKind::individual, {value(0, "a", "named:a"), value(1, "b", "anonymous:b"), value(2, "c", "c")}},
        {SymbolDomainKind::object_role,
         {value(0, "r", "object_property:r"), value(1, "ri", "inverse_object_property:r"),
          value(2, "s", "object_property:s")}},
        {SymbolDomainKind::source_literal, {value(0, "L", "literal:1")}},
    };
    // Identifier 1 is left out, so the anonymous b is missing from the expected individuals while
    // c is listed despite its bare display text.
    doc.named_individuals = {0, 2};
    return doc;
}

input_wire::Digest compiler() {
    input_wire::Digest d{};
    d.fill(0x01);
    return d;
}

// Iterating as unsigned char matters: the byte 0xab must be 171, giving digits 10 and 11, "ab". As
// a negative signed char its shift would index outside the digit table.
std::string hex(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Only the identifier, in decimal, and the key in hex are written, so the display text never
// appears in the output: key "ri" becomes "7269".
std::string entry(uint32_t id, std::string_view key) {
    return "{\"identifier\":" + std::to_string(id) + ",\"key_hex\":\"" + hex(key) + "\"}";
}

// The class domain shows the selection: of five members, the generated g, the query-local q and X
// with its "intersection:" display drop out, leaving 0 and 3. Inverse roles stay, a data property
// with another display prefix goes, and the data range and data value domains are not written at
// all.
TEST(EncodedServiceContext, ListsThePublicMembersOfEachDomainInOrder) {
    auto text = build_encoded_service_context(document(), compiler());
    ASSERT_TRUE(text.ok()) << text.error().message;
    const std::string expected =
        "{\"schema_version\":3,\"compiler_digest\":\"" + hex(std::string(32, '\1')) +
        "\",\"permanent_program_sha256\":\"" + hex(std::string(32, '\xab')) +
        "\",\"deterministic_program\":true,\"semantic_equality_possible\":false,\"domains\":["
        "{\"kind\":\"entity\",\"values\":[" + entry(0, "A") + "," + entry(5, "r") + "]},"
        "{\"kind\":\"class\",\"values\":[" + entry(0, "A") + "," + entry(3, "E") + "]},"
        "{\"kind\":\"object_property\",\"values\":[" + entry(0, "r") + "," + entry(1, "ri") + "," + entry(2, "s") +
        "]},"
        "{\"kind\":\"data_property\",\"values\":[" + entry(0, "p") + "]},"
        "{\"kind\":\"individual\",\"values\":[" + entry(0, "a") + "," + entry(2, "c") + "]},"
        "{\"kind\":\"source_literal\",\"values\":[" + entry(0, "L") + "]}]}";
    // The whole text is compared, so key order, domain order and the lack of whitespace are all
    // pinned.
    EXPECT_EQ(*text, expected);
}

// The two flags move independently: a non-Horn program only clears the first, while nominals,
// number restrictions or keys each suffice alone to set the second.
TEST(EncodedServiceContext, FlagsFollowTheExpressivity) {
    struct Case {
        bool non_horn, nominals, number_restrictions, keys;
        const char* flags;
    };
    const Case cases[] = {
        {false, false, false, false, "\"deterministic_program\":true,\"semantic_equality_possible\":false"},
        {true, false, false, false, "\"deterministic_program\":false,\"semantic_equality_possible\":false"},
        {false, true, false, false, "\"deterministic_program\":true,\"semantic_equality_possible\":true"},
        {false, false, true, false, "\"deterministic_program\":true,\"semantic_equality_possible\":true"},
        {false, false, false, true, "\"deterministic_program\":true,\"semantic_equality_possible\":true"},
    };
    for (const Case& c : cases) {
        auto doc = document();
        doc.program.expressivity.non_horn = c.non_horn;
        doc.program.expressivity.nominals = c.nominals;
        doc.program.expressivity.number_restrictions = c.number_restrictions;
        doc.program.expressivity.keys = c.keys;
        auto text = build_encoded_service_context(doc, compiler());
        ASSERT_TRUE(text.ok());
        // Both flags are searched as one substring, which also requires them to be adjacent and in
        // this order.
        EXPECT_NE(text->find(c.flags), std::string::npos) << c.flags;
    }
}

TEST(EncodedServiceContext, RefusesWhatIsNotCanonical) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a change that
        // needs captured state would not convert.
        void (*change)(input_wire::OntologyDocument&);
        const char* message;
    };
    // Each change breaks one rule. Giving E identifier 0 repeats that of A; swapping the outer
    // roles gives 2, 1, 0; renaming s to "r" repeats a key although its identifier stays distinct.
    // Erasing position 7 removes the source literals, the last domain.
    const Case cases[] = {
        {"repeated identifier", [](auto& d) { d.program.symbol_domains[0].values[3].identifier = 0; },
         "encoded service-context public symbol domain is not canonical"},
        {"decreasing identifiers",
         [](auto& d) { std::swap(d.program.symbol_domains[6].values[0], d.program.symbol_domains[6].values[2]); },
         "encoded service-context public symbol domain is not canonical"},
        {"repeated key", [](auto& d) { d.program.symbol_domains[6].values[2].key = "r"; },
         "encoded service-context public symbol domain is not canonical"},
        {"absent domain", [](auto& d) { d.program.symbol_domains.erase(d.program.symbol_domains.begin() + 7); },
         "encoded service-context symbol domain is absent"},
        {"named individual twice", [](auto& d) { d.named_individuals = {0, 0}; },
         "encoded service-context named-individual domain is not unique"},
    };
    for (const Case& c : cases) {
        // The change is made in place, so every case needs its own document.
        auto doc = document();
        c.change(doc);
        auto text = build_encoded_service_context(doc, compiler());
        ASSERT_FALSE(text.ok()) << c.name;
        EXPECT_EQ(text.error().message, c.message) << c.name;
        EXPECT_EQ(text.error().code, "NATIVE_WIRE_INVALID") << c.name;
    }
    // Gaps between kept identifiers are fine; a repeated key among members
    // left out is not checked.
    auto doc = document();
    // Position 1 is the generated g, which is not listed, so sharing the key of A does no harm.
    doc.program.symbol_domains[0].values[1].key = "A";
    doc.program.symbol_domains[6].values[1].identifier = 7;
    // Raised together with the previous value: the identifiers become 0, 7, 9, whereas 0, 7, 2
    // would decrease and be refused.
    doc.program.symbol_domains[6].values[2].identifier = 9;
    EXPECT_TRUE(build_encoded_service_context(doc, compiler()).ok());
}

TEST(EncodedServiceContext, UnavailableOnAClauseProgramSession) {
    // The error is built directly, with no session involved, so this pins its code, kind and
    // wording but not the circumstances in which it is returned.
    NativeError error = encoded_context_unavailable_error();
    EXPECT_EQ(error.code, "NATIVE_ENCODED_CONTEXT_UNAVAILABLE");
    EXPECT_EQ(error.kind, ExceptionKind::BackendVersionError);
    EXPECT_EQ(error.message, "native scalar-wire session has no encoded compiler digest");
}

}  // namespace encoded_service_context_test
}  // namespace tarnwick::session
