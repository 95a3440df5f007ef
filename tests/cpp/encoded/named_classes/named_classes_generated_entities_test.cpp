// Generated class and datatype identities byte for byte for a known
// namespace, their keys against the canonical encoder, and the entity
// domain of a slice: retention, dense renumbering, merging of equal
// generated entities and the collision with a source entity.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/canonical.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_generated_entities_test {

using ::tarnwick::encoded::testing::DocumentWriter;

// The work and owned-byte limits are set far above anything these tests charge, so a budget from
// here acts as a pure counter starting at zero. The other limits keep their NamedClassLimits
// defaults.
NamedClassBudget roomy_budget() {
    NamedClassLimits limits;
    limits.work_units = UINT64_MAX / 2;
    limits.owned_bytes = UINT64_MAX / 2;
    return NamedClassBudget(limits);
}

// Byte i holds the value i, so a swapped, dropped or repeated byte would change the hex text and
// with it every expected IRI.
NamespaceBytes counting_namespace() {
    NamespaceBytes ns{};
    for (int i = 0; i < 32; ++i) ns[i] = static_cast<uint8_t>(i);
    return ns;
}

// Must stay the lowercase hex spelling of counting_namespace(): 32 bytes give 64 characters.
// Changing one without the other breaks the expected IRIs.
constexpr std::string_view kNamespaceHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The digest input written out as one string, independently of the
// streaming code.
std::string expected_iri(std::string_view word, std::string_view prefix, bool negative, const std::string& key) {
    std::string input = "tarnwick:normalization-definition:v1";
    // Pushed as a character because appending the literal "\0" would add nothing: a C string ends
    // at its first NUL.
    input.push_back('\0');
    input += kNamespaceHex;
    input.push_back('\0');
    input += word;
    input.push_back('\0');
    // Both words have eight letters, so IRI lengths and the hashing charge are the same for either
    // polarity.
    input += negative ? "negative" : "positive";
    input.push_back('\0');
    // The key goes in raw and may itself hold NUL bytes. Being the last field, it needs no
    // separator after it.
    input += key;
    const std::string digest = common::hex_lower(common::sha256_digest(std::string_view(input)));
    return std::string(prefix) + std::string(kNamespaceHex) + ":" + (negative ? "negative" : "positive") + ":" + digest;
}

// Gets the expected key from the general canonical encoder: a one-entity document is written and
// validated, then the entity's node is encoded. Generated keys are thus compared with bytes the
// generator had no part in making.
std::vector<uint8_t> encoded_entity(std::string_view kind, const std::string& iri) {
    DocumentWriter w;
    const uint32_t entity = w.entity(kind, iri);
    // The root is an axiom, so the entity enters the document through a declaration of it. Only
    // the entity node, not the declaration, is encoded below.
    w.root(RootKind::axiom, w.declaration(entity));
    const ::tarnwick::encoded::testing::EncodedDocument doc = w.finish();
    auto view = ::tarnwick::encoded::testing::validate(doc);
    EXPECT_TRUE(view.ok());
    lib::CompileBudget stage{.stage = &lib::kNamedClassStage, .work_limit = UINT64_MAX / 2,
                             .owned_byte_limit = UINT64_MAX / 2};
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    auto bytes = write_canonical_node(*view, w.node_id(entity), {}, 0, nullptr, budget);
    EXPECT_TRUE(bytes.ok());
    return *bytes;
}

TEST(NamedClassGeneratedEntities, IrisKeysAndDisplaysForAKnownNamespace) {
    // The explicit length matters: without it the string would end at the first NUL and keep two
    // of the five bytes. It also shows that NULs inside a key reach the digest.
    const std::string key = std::string("\x22\x01\x00\x01\x00", 5);
    const std::vector<uint8_t> key_bytes(key.begin(), key.end());
    for (bool negative : {false, true}) {
        // A new budget for each polarity, so that the counters below measure one class definition
        // from zero.
        auto budget = roomy_budget();
        auto cls = generated_class_definition(counting_namespace(), key_bytes, negative, budget);
        ASSERT_TRUE(cls.ok());
        const std::string class_iri = expected_iri("class", "urn:tarnwick:generated:v1:class:", negative, key);
        // 32 characters of prefix, 64 of namespace hex, a colon, 8 of polarity, a colon and 64 of
        // digest make 170.
        EXPECT_EQ(class_iri.size(), 170u);
        EXPECT_EQ(cls->display, "class:" + class_iri);
        EXPECT_EQ(cls->display.size(), 176u);
        EXPECT_EQ(cls->key.size(), 185u);
        EXPECT_EQ(cls->key, encoded_entity("class", class_iri));
        // 117 bytes hashed besides the key; IRI, key and display owned.
        EXPECT_EQ(budget.work, 117u + key.size());
        // Read before the data definition is made, because that call charges the same budget and
        // would move both counters.
        EXPECT_EQ(budget.owned, 170u + 174 + 185 + 176);

        auto data = generated_data_definition(counting_namespace(), key_bytes, negative, budget);
        ASSERT_TRUE(data.ok());
        const std::string data_iri = expected_iri("data", "urn:tarnwick:generated:v1:data:", negative, key);
        // One less than the class IRI, since "data" in the prefix is a letter shorter than
        // "class".
        EXPECT_EQ(data_iri.size(), 169u);
        EXPECT_EQ(data->display, "datatype:" + data_iri);
        // The display is named after the entity kind, not the IRI's "data": 9 characters of
        // "datatype:" and 169 of IRI make 178.
        EXPECT_EQ(data->display.size(), 178u);
        EXPECT_EQ(data->key.size(), 187u);
        EXPECT_EQ(data->key, encoded_entity("datatype", data_iri));
    }
    // An empty key is accepted too. Equal inputs must give equal entities, whatever was generated
    // in between.
    auto budget = roomy_budget();
    auto positive = generated_class_definition(counting_namespace(), {}, false, budget);
    auto negative = generated_class_definition(counting_namespace(), {}, true, budget);
    auto again = generated_class_definition(counting_namespace(), {}, false, budget);
    EXPECT_EQ(*positive, *again);
    // Compares only the last 64 characters, the digests. Whole displays would differ anyway
    // through ":positive:" and ":negative:", so this is what shows that the polarity is hashed as
    // well.
    EXPECT_NE(positive->display.substr(176 - 64), negative->display.substr(176 - 64));
    EXPECT_NE(positive->display.find(":positive:"), std::string::npos);
    EXPECT_NE(negative->display.find(":negative:"), std::string::npos);
    EXPECT_EQ(positive->display, "class:" + expected_iri("class", "urn:tarnwick:generated:v1:class:", false, ""));
}

// A source symbol with both trailing flags off. Callers pass its position in the domain as id,
// because the declared list, the reachable list and the source map all refer to symbols by that
// number.
rules::SymbolValue symbol(std::string key, std::string display, uint32_t id) {
    return rules::SymbolValue{std::move(key), std::move(display), id, false, false};
}

TEST(NamedClassGeneratedEntities, DomainKeepsBuiltInsDeclaredAndReachableEntitiesAndRenumbers) {
    rules::SymbolDomain source;
    // Keys ascend and ids equal positions. Ids 1, 3 and 5 are built-ins, kept although they are
    // neither declared nor reachable; 2 is kept as declared, 4 as reachable, and 0 has no reason
    // to stay.
    source.values = {symbol("a-dropped", "class:http://x/Dropped", 0),
                     symbol("b-thing", "class:http://www.w3.org/2002/07/owl#Thing", 1),
                     symbol("c-declared", "class:http://x/Declared", 2),
                     symbol("d-literal", "datatype:http://www.w3.org/2000/01/rdf-schema#Literal", 3),
                     symbol("e-reached", "class:http://x/Reached", 4),
                     symbol("f-nothing", "class:http://www.w3.org/2002/07/owl#Nothing", 5)};
    const std::vector<uint32_t> declared = {2}, reachable = {4};
    // Out of key order and with one entity twice, so the builder has to both sort and merge.
    const std::vector<GeneratedEntity> classes = {{{'c', 'z'}, "class:g1"}, {{'c', 'z'}, "class:g1"}, {{'0'}, "class:g0"}};
    const std::vector<GeneratedEntity> datatypes = {{{'e', 'z'}, "datatype:g2"}};
    auto budget = roomy_budget();
    auto built = build_generated_entity_domain(source, declared, classes, datatypes, reachable, budget);
    ASSERT_TRUE(built.ok()) << built.error().message;
    std::vector<std::string> keys;
    for (const auto& v : built->domain.values) keys.push_back(v.key);
    // Source and generated keys share one byte order: "cz" follows "c-declared" because '-' sorts
    // before 'z', and likewise "ez" follows "e-reached". The repeated "cz" appears once.
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "b-thing", "c-declared", "cz", "d-literal", "e-reached", "ez",
                                              "f-nothing"}));
    for (uint32_t i = 0; i < built->domain.values.size(); ++i) EXPECT_EQ(built->domain.values[i].identifier, i);
    EXPECT_TRUE(built->domain.values[0].generated);
    EXPECT_FALSE(built->domain.values[1].generated);
    // Source 1 stays 1, as "0" enters in front while "a-dropped" leaves. Source 3 becomes 4
    // because "cz" takes 3, and source 5 becomes 7 because "ez" takes 6 as well.
    EXPECT_EQ(built->source_entity_map, (std::vector<uint32_t>{kDroppedSourceEntity, 1, 2, 4, 5, 7}));

    NamedClassLimits limits;
    // The merged domain has exactly eight symbols and would fit. Refusing it shows that the limit
    // applies to the count of nine before merging.
    limits.entity_symbol_count = 8;  // five retained, four generated before merging
    NamedClassBudget tight(limits);
    auto over = build_generated_entity_domain(source, declared, classes, datatypes, reachable, tight);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class entity symbol count exceeds its limit");

    // Read from the definitions where they lie, the same entities give the
    // same domain at the same charges, the limit included.
    std::vector<GeneratedClassDefinition> class_definitions(classes.size());
    // Only the generated key and display are filled in; the other fields keep their defaults, so
    // the domain must not depend on them.
    for (size_t i = 0; i < classes.size(); ++i) {
        class_definitions[i].generated_key = classes[i].key;
        class_definitions[i].generated_display = classes[i].display;
    }
    std::vector<GeneratedDataDefinition> data_definitions(datatypes.size());
    for (size_t i = 0; i < datatypes.size(); ++i) {
        data_definitions[i].generated_key = datatypes[i].key;
        data_definitions[i].generated_display = datatypes[i].display;
    }
    auto read = roomy_budget();
    auto from_definitions = build_generated_entity_domain_from_definitions(source, declared, class_definitions,
                                                                           data_definitions, reachable, read);
    ASSERT_TRUE(from_definitions.ok()) << from_definitions.error().message;
    EXPECT_EQ(from_definitions->domain, built->domain);
    EXPECT_EQ(from_definitions->source_entity_map, built->source_entity_map);
    // Comparable because each of the two budgets has served a single build.
    EXPECT_EQ(read.work, budget.work);
    EXPECT_EQ(read.owned, budget.owned);
    NamedClassBudget tight_again(limits);
    auto over_again = build_generated_entity_domain_from_definitions(source, declared, class_definitions,
                                                                     data_definitions, reachable, tight_again);
    ASSERT_FALSE(over_again.ok());
    EXPECT_EQ(over_again.error().message, over.error().message);
}

// Source symbols in key order, some dropped, and generated classes and
// datatypes in any order with repeats, keys interleaving the source's:
// the domain is the stable key order of all kept symbols with repeats
// merged, identifiers dense, and the source map points at each kept
// source symbol.
TEST(NamedClassGeneratedEntities, DomainOrderAndSourceMapForUnsortedGeneratedLists) {
    // The seed is fixed and the remainders are taken straight from the engine, whose sequence the
    // standard defines, so every run sees the same inputs.
    std::mt19937 random(17);
    for (int round = 0; round < 40; ++round) {
        rules::SymbolDomain source;
        std::vector<uint32_t> reachable;
        for (uint32_t i = 0; i < 60; ++i) {
            // The numbers run from 1000 to 1413, always four digits, so text order equals numeric
            // order and the source stays sorted by key.
            const std::string key = "k" + std::to_string(1000 + i * 7) + "s";
            source.values.push_back(symbol(key, "class:http://x/" + key, i));
            // Leaves out about a quarter of the symbols. Ids are added in ascending order, which
            // the binary_search below relies on.
            if (random() % 4 != 0) reachable.push_back(i);
        }
        std::vector<GeneratedEntity> classes, datatypes;
        // Draws from 1000 to 1499, so keys fall between, beside and beyond the source's and may
        // repeat. The display follows from the key, so repeats are equal in full and can merge.
        auto generated = [&](char tail) {
            const std::string key = "k" + std::to_string(1000 + random() % 500) + std::string(1, tail);
            return GeneratedEntity{std::vector<uint8_t>(key.begin(), key.end()), "class:" + key};
        };
        for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) classes.push_back(generated('g'));
        for (int i = 0, n = static_cast<int>(random() % 10); i < n; ++i) {
            GeneratedEntity d = generated('d');
            // Drops the six characters of "class:" before putting the datatype prefix on.
            d.display = "datatype:" + d.display.substr(6);
            datatypes.push_back(d);
        }
        // Every third round passes the classes already sorted, so sorted and unsorted input must
        // both work.
        if (round % 3 == 0) std::sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        // All keys interleave by their digits; the last letter keeps a
        // generated key from ever equalling a source key.
        auto budget = roomy_budget();
        auto built = build_generated_entity_domain(source, {}, classes, datatypes, reachable, budget);
        ASSERT_TRUE(built.ok()) << built.error().message;

        std::vector<std::pair<std::string, std::string>> expected;
        // Nothing is declared and no display names a built-in, so reachability alone decides which
        // source symbols are expected.
        for (uint32_t id : reachable) expected.push_back({source.values[id].key, source.values[id].display});
        for (const auto& group : {classes, datatypes})
            for (const GeneratedEntity& e : group) expected.push_back({std::string(e.key.begin(), e.key.end()), e.display});
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // unique removes only neighbours, so it has to follow the sort, which brings equal pairs
        // together.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        ASSERT_EQ(built->domain.values.size(), expected.size()) << round;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(built->domain.values[i].key, expected[i].first) << round;
            EXPECT_EQ(built->domain.values[i].display, expected[i].second) << round;
            EXPECT_EQ(built->domain.values[i].identifier, i);
        }
        ASSERT_EQ(built->source_entity_map.size(), source.values.size());
        for (uint32_t i = 0; i < source.values.size(); ++i) {
            const bool kept = std::binary_search(reachable.begin(), reachable.end(), i);
            if (!kept) {
                EXPECT_EQ(built->source_entity_map[i], kDroppedSourceEntity);
                continue;
            }
            // Must come before the next line, which uses the mapped value as an index.
            ASSERT_LT(built->source_entity_map[i], built->domain.values.size());
            EXPECT_EQ(built->domain.values[built->source_entity_map[i]].key, source.values[i].key);
        }
    }
}

TEST(NamedClassGeneratedEntities, ASourceIriInTheGeneratedNamespaceCollides) {
    auto budget = roomy_budget();
    auto generated = generated_class_definition(counting_namespace(), std::vector<uint8_t>{1, 2, 3}, false, budget);
    ASSERT_TRUE(generated.ok());
    rules::SymbolDomain source;
    // The source symbol copies the generated key and display exactly. Equal generated entities
    // merge, but a generated one equal to a source one is an error even when the displays agree.
    source.values = {symbol(std::string(generated->key.begin(), generated->key.end()), generated->display, 0)};
    const std::vector<uint32_t> declared = {0};
    auto built = build_generated_entity_domain(source, declared, std::span(&*generated, 1), {}, {}, budget);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "generated entity collides with the source signature");
    EXPECT_EQ(built.error().code, "NATIVE_ENCODED_INVARIANT");

    rules::SymbolDomain wrong;
    // All the lists are empty, so only the domain's kind can cause the refusal.
    wrong.kind = rules::SymbolDomainKind::class_expression;
    auto refused = build_generated_entity_domain(wrong, {}, {}, {}, {}, budget);
    EXPECT_EQ(refused.error().message, "generated definitions received a non-entity source domain");
}

}  // namespace named_classes_generated_entities_test
}  // namespace tarnwick::encoded::named_classes
