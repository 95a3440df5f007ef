// The symbol manifest: exact bytes for small documents written by hand, the
// string escapes, the byte limit at its boundary and the refusal of seeds
// whose roots cannot be named.
#include <gtest/gtest.h>

#include <string>

#include "encoded/symbols/manifest.hpp"
#include "encoded_symbols_support.hpp"

namespace tarnwick::encoded::symbols {
namespace encoded_symbols_manifest_test {

using namespace tarnwick::encoded::symbols::testing;

// Hex of the key of a built-in: Entity(kind word, IRI(text)) in canonical bytes.
const std::string kThingEntry =
    R"({"identifier":1,"key_hex":"020505636c6173730126010223687474703a2f2f7777772e77332e6f72672f323030322f30372f6f776c235468696e67","display":"class:http://www.w3.org/2002/07/owl#Thing","generated":false,"query_local":false})";
// The hex 25 just before the IRI text is its length, 37 bytes, and the 28 ahead of it is 40: the
// three bytes 01 02 25 plus those 37. A changed IRI therefore needs both lengths changed as well
// as the text.
const std::string kNothingEntry =
    R"({"identifier":2,"key_hex":"020505636c6173730128010225687474703a2f2f7777772e77332e6f72672f323030322f30372f6f776c234e6f7468696e67","display":"class:http://www.w3.org/2002/07/owl#Nothing","generated":false,"query_local":false})";
// The identifiers 1 to 3 hold only when exactly one other symbol comes first. The expected keys
// ascend with them: the class keys start 020505, this datatype key starts 020508.
const std::string kLiteralEntry =
    R"({"identifier":3,"key_hex":"0205086461746174797065012f01022c687474703a2f2f7777772e77332e6f72672f323030302f30312f7264662d736368656d61234c69746572616c","display":"datatype:http://www.w3.org/2000/01/rdf-schema#Literal","generated":false,"query_local":false})";

// Runs extraction and then the writer, returning an empty string if either fails. EXPECT records
// the failure without leaving the function, and ASSERT cannot be used where a value is returned,
// so the explicit checks keep a failed result from being dereferenced.
std::string manifest_of(const EncodedDocument& doc) {
    auto seed = extract_both(doc);
    EXPECT_TRUE(seed.ok()) << seed.error().message();
    if (!seed.ok()) return {};
    auto text = write_symbol_manifest(*seed);
    EXPECT_TRUE(text.ok()) << text.error().message;
    return text.ok() ? *text : std::string();
}

TEST(SymbolManifest, SingleDeclarationByteForByte) {
    DocumentWriter w;
    w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:a")));
    // The whole text is compared, so field order and the absence of whitespace are part of the
    // contract. The built-ins appear among the entity symbols but not among the declared entities,
    // where entity_id 0 points back to the identifier of urn:a.
    const std::string expected =
        R"({"schema_version":1,"root_dispatch":[{"kind":"axiom","tag":60,"handler":"Declaration"}],)"
        R"("entity_symbols":[{"identifier":0,"key_hex":"020505636c617373010801020575726e3a61","display":"class:urn:a",)"
        R"("generated":false,"query_local":false},)" +
        kThingEntry + "," + kNothingEntry + "," + kLiteralEntry +
        R"(],"declared_entities":[{"kind":"class","iri":"urn:a","entity_id":0}]})";
    EXPECT_EQ(manifest_of(w.finish()), expected);
}

TEST(SymbolManifest, EmptyDocumentListsOnlyTheBuiltIns) {
    // Copies are edited because the shared constants must keep the numbering used by the single
    // declaration test.
    std::string literal = kLiteralEntry, thing = kThingEntry, nothing = kNothingEntry;
    // Without urn:a every built-in moves up by one.
    thing.replace(thing.find("\"identifier\":1"), 14, "\"identifier\":0");
    // The count 14 covers the quoted word identifier (12 characters), the colon and one digit. If
    // the text were not found, replace would throw on npos.
    nothing.replace(nothing.find("\"identifier\":2"), 14, "\"identifier\":1");
    literal.replace(literal.find("\"identifier\":3"), 14, "\"identifier\":2");
    const std::string expected = R"({"schema_version":1,"root_dispatch":[],"entity_symbols":[)" + thing + "," +
                                 nothing + "," + literal + R"(],"declared_entities":[]})";
    EXPECT_EQ(manifest_of(DocumentWriter().finish()), expected);
}

TEST(SymbolManifest, EveryRootKindIsNamed) {
    // Only fragments are searched for, so neither the order of the roots nor the rest of the
    // manifest is fixed here.
    const std::string text = manifest_of(encoded::testing::mixed_writer().finish());
    for (const char* part : {R"({"kind":"ontology_annotation","tag":5,"handler":"OntologyAnnotation"})",
                             R"({"kind":"axiom","tag":61,"handler":"SubClassOf"})",
                             R"({"kind":"axiom","tag":112,"handler":"ClassAssertion"})",
                             R"({"kind":"extension","tag":148,"handler":"SWRLRule"})"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Builds a seed without extraction, so a test can give the writer values of its own choosing. It
// has one symbol, one declared entity and one root.
EntitySeed hand_seed(std::string display, std::string iri) {
    EntitySeed seed;
    rules::SymbolValue value;
    value.identifier = 7;
    // The explicit length 3 is needed because the key starts with a zero byte; a plain literal
    // would end there and give an empty key.
    value.key = std::string("\x00\xff\x10", 3);
    value.display = std::move(display);
    value.generated = true;
    value.query_local = false;
    seed.entity_symbols.values.push_back(value);
    // 4294967295 is the largest unsigned 32-bit value, and it must print in full, neither negative
    // nor cut short.
    seed.declared_entities.push_back({"named_individual", std::move(iri), 4294967295u});
    // The last argument selects the kind: 2 is written as extension.
    seed.root_dispatch.push_back(make_dispatched_root(9, 65535, RootHandler::SWRLRule, 2));
    seed.manifest_byte_limit = 1 << 20;
    return seed;
}

TEST(SymbolManifest, TextsAreEscapedOnlyWhereJsonRequires) {
    auto text = write_symbol_manifest(hand_seed("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", "urn:\xe2\x82\xac"));
    ASSERT_TRUE(text.ok()) << text.error().message;
    // Quote, backslash and control characters below 0x20 are escaped, while 0x7f and the UTF-8
    // bytes pass through unchanged. Those bytes sit in ordinary literals because a raw string
    // would keep \x7f as four characters.
    EXPECT_EQ(*text,
              R"({"schema_version":1,"root_dispatch":[{"kind":"extension","tag":65535,"handler":"SWRLRule"}],)"
              R"("entity_symbols":[{"identifier":7,"key_hex":"00ff10","display":"q\"b\\\b\t\n\f\r\u0001\u001f)"
              "\x7f\xc3\xa9"
              R"(","generated":true,"query_local":false}],)"
              R"("declared_entities":[{"kind":"named_individual","iri":"urn:)"
              "\xe2\x82\xac"
              R"(","entity_id":4294967295}]})");
}

TEST(SymbolManifest, ByteLimitPassesAtEqualityAndFailsAbove) {
    EntitySeed seed = hand_seed("d", "urn:x");
    // Written under the seed's limit of 1048576 bytes, this gives the reference text and the exact
    // size from which the boundary limits are derived.
    auto full = write_symbol_manifest(seed);
    ASSERT_TRUE(full.ok());
    for (uint64_t limit : {uint64_t{full->size()}, uint64_t{full->size()} + 1}) {
        seed.manifest_byte_limit = limit;
        auto text = write_symbol_manifest(seed);
        ASSERT_TRUE(text.ok()) << limit;
        EXPECT_EQ(*text, *full);
    }
    // One byte short fails at the last character; a tiny limit fails at the
    // first entry; both with the same error.
    for (uint64_t limit : {uint64_t{full->size()} - 1, uint64_t{10}, uint64_t{0}}) {
        seed.manifest_byte_limit = limit;
        auto text = write_symbol_manifest(seed);
        ASSERT_FALSE(text.ok()) << limit;
        EXPECT_EQ(text.error().message, "encoded symbol manifest exceeds its byte limit");
        EXPECT_EQ(text.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        EXPECT_TRUE(text.error().details.empty());
    }
}

TEST(SymbolManifest, UnnameableRootsAndInvalidTextFailSerialization) {
    EntitySeed bad_handler = hand_seed("d", "urn:x");
    // Past both spellings of every handler code (h and h + 39).
    bad_handler.root_dispatch[0] = make_dispatched_root(9, 60, static_cast<RootHandler>(2 * kRootHandlerCount), 1);
    EntitySeed bad_kind = hand_seed("d", "urn:x");
    // Tag 60 with Declaration is a pairing the first test accepts, so the kind 3 is the only thing
    // left to refuse.
    bad_kind.root_dispatch[0] = make_dispatched_root(9, 60, RootHandler::Declaration, 3);
    // The byte 0xff never occurs in valid UTF-8; the root here stays valid, so the failure comes
    // from the text.
    EntitySeed bad_text = hand_seed("\xff", "urn:x");
    // Pointers avoid copying the seeds into the initializer list.
    for (const EntitySeed* seed : {&bad_handler, &bad_kind, &bad_text}) {
        auto text = write_symbol_manifest(*seed);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().message, "encoded symbol manifest serialization failed");
        EXPECT_EQ(text.error().code, "NATIVE_ENCODED_INVARIANT");
    }
}

}  // namespace encoded_symbols_manifest_test
}  // namespace tarnwick::encoded::symbols
