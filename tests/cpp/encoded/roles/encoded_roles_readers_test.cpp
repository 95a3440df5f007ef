// Closure-set membership in both forms, and the entity-pair lookup of the
// property-expression readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoded/roles/closure_sets.hpp"
#include "encoded/roles/property_expressions.hpp"

namespace tarnwick::encoded::roles {
namespace encoded_roles_readers_test {

// Each case pairs a set with an ID and the expected answer, so a new edge needs only a new row.
// The two checks after the table fill the list that the form does not select.
TEST(ClosureSets, MembershipInBothForms) {
    // The IDs are listed in ascending order, and the last is above INT32_MAX, so an ID handled as
    // signed would come out negative.
    const ClosureSet sparse{ClosureSetForm::Sparse, {5, 70, 4000000000u}, {}};
    // Bit b of word w stands for ID 64 * w + b. The first word holds IDs 0 and 1, and bit 63 of
    // the second holds 64 + 63 = 127. ID 128 would need a third word, so it must be absent and not
    // read out of range.
    const ClosureSet dense{ClosureSetForm::Dense, {}, {0b11, uint64_t{1} << 63}};
    const ClosureSet empty{};
    struct Case {
        const ClosureSet* set;
        uint32_t id;
        bool member;
    };
    const std::vector<Case> cases = {
        {&sparse, 5, true},   {&sparse, 70, true},  {&sparse, 4000000000u, true}, {&sparse, 6, false},
        {&sparse, 0, false},  {&sparse, UINT32_MAX, false},
        {&dense, 0, true},    {&dense, 1, true},    {&dense, 2, false},           {&dense, 127, true},
        {&dense, 126, false}, {&dense, 128, false},  // past the last word
        {&dense, UINT32_MAX, false},
        {&empty, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(closure_set_contains(*c.set, c.id), c.member) << c.id;
    // The form decides which list is read: the other one is ignored.
    const ClosureSet sparse_with_words{ClosureSetForm::Sparse, {}, {1}};
    // If the words were read, bit 0 of the value 1 would make ID 0 a member.
    EXPECT_FALSE(closure_set_contains(sparse_with_words, 0));
    const ClosureSet dense_with_ids{ClosureSetForm::Dense, {3}, {}};
    EXPECT_FALSE(closure_set_contains(dense_with_ids, 3));
}

// The seed's entity pairs are found whether or not their node IDs run
// without gaps.
TEST(PropertyExpressionReaders, EntityPairsAreFoundWithAndWithoutGaps) {
    symbols::EntitySeed seed;
    // Entity IDs are dense, but node IDs jump from 12 to 20 and from 21 to 40. Node 20 sits at
    // index 3, although its distance from the first node is 10, so the distance alone cannot serve
    // as the index.
    seed.entity_nodes = {{10, 0}, {11, 1}, {12, 2}, {20, 3}, {21, 4}, {40, 5}};
    for (const auto& pair : seed.entity_nodes) {
        const symbols::EntityNodePair* found = find_entity_node(seed, pair.node_id);
        // The assertion must stop the test here, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr) << pair.node_id;
        EXPECT_EQ(found->entity_id, pair.entity_id);
    }
    // These IDs lie below the first node, at the edges and inside of the gaps 13 to 19 and 22 to
    // 39, and above the last node.
    for (uint32_t absent : {0u, 9u, 13u, 15u, 19u, 22u, 39u, 41u, UINT32_MAX})
        EXPECT_EQ(find_entity_node(seed, absent), nullptr) << absent;
    EXPECT_EQ(find_entity_node(symbols::EntitySeed{}, 1), nullptr);
}

// A seed of object and data properties and classes, some of them broken: an
// object-property key under a class display, object properties that the
// signature lacks. Every entity is resolved with a table of places and
// without one, and both give the same identifier, key, error and charges.
TEST(PropertyExpressionReaders, ResolutionsAgreeWithAndWithoutPlaces) {
    std::mt19937 rng(91);
    for (int round = 0; round < 40; ++round) {
        lib::CompileBudget unlimited{.stage = &lib::kSimpleRoleStage, .work_limit = UINT64_MAX,
                                     .owned_byte_limit = UINT64_MAX};
        // The key is built from kind and the display from display_kind. Passing two different
        // kinds gives a symbol whose key and display disagree.
        auto entity = [&](std::string_view kind, std::string_view display_kind, std::string iri) {
            rules::SymbolValue value;
            value.key = *entity_key(kind, iri, unlimited, "key");
            value.display = std::string(display_kind) + ":" + iri;
            return value;
        };
        // Only the clean symbols go into the compiled signatures. The broken ones join the seed
        // later, so their keys can be missing from those signatures.
        std::vector<rules::SymbolValue> clean, broken;
        const int n = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            const std::string iri =
                "http://example.org/p#" + std::string(rng() % 5, 'x') + std::to_string(rng() % 1000);
            // Values 4 and 5 both reach the default, so about a third of the draws are clean
            // object properties and another third are broken.
            switch (rng() % 6) {
                case 0: clean.push_back(entity("data_property", "data_property", iri)); break;
                case 1: clean.push_back(entity("class", "class", iri)); break;
                case 2: broken.push_back(entity("object_property", "class", iri)); break;
                case 3: broken.push_back(entity("object_property", "object_property", iri)); break;
                default: clean.push_back(entity("object_property", "object_property", iri)); break;
            }
        }
        auto seed_of = [](std::vector<rules::SymbolValue> values) {
            // Sorting must come first: std::unique drops only neighbouring equals, and the
            // identifiers given below are positions in key order. Random IRIs can repeat, so
            // duplicates do occur.
            std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
            values.erase(std::unique(values.begin(), values.end(),
                                     [](const auto& a, const auto& b) { return a.key == b.key; }),
                         values.end());
            symbols::EntitySeed seed;
            for (size_t i = 0; i < values.size(); ++i) {
                values[i].identifier = static_cast<uint32_t>(i);
                seed.entity_nodes.push_back({static_cast<uint32_t>(100 + i), static_cast<uint32_t>(i)});
            }
            seed.entity_symbols.values = std::move(values);
            return seed;
        };
        const symbols::EntitySeed clean_seed = seed_of(clean);
        auto objects = compile_object_role_symbols(clean_seed);
        auto data = compile_data_property_symbols(clean_seed);
        ASSERT_TRUE(objects.ok() && data.ok());
        std::vector<rules::SymbolValue> all = clean;
        all.insert(all.end(), broken.begin(), broken.end());
        const symbols::EntitySeed seed = seed_of(all);
        const NamedPropertyPlaces object_places = object_property_places(seed, *objects, UINT64_MAX);
        const NamedPropertyPlaces data_places = data_property_places(seed, *data, UINT64_MAX);
        // Without this check the comparison could pass with no table in use. A table without an
        // index is accepted only when the seed has no object property.
        EXPECT_TRUE(object_places.indexed() || count_entities_of_kind(seed.entity_symbols, "object_property") == 0);
        // The table must answer exactly as the search: the same identifier
        // or error, and the same charges.
        const auto expect_same = [](const auto& want, const auto& got, const lib::CompileBudget& plain,
                                    const lib::CompileBudget& placed, uint32_t entity_id) {
            // A failed ASSERT leaves only this lambda, and it keeps the code below from reading an
            // error out of a success.
            ASSERT_EQ(want.ok(), got.ok()) << entity_id;
            if (want.ok()) {
                EXPECT_EQ(*want, *got);
            } else {
                EXPECT_EQ(want.error().message, got.error().message);
            }
            EXPECT_EQ(plain.work, placed.work);
            EXPECT_EQ(plain.owned_bytes, placed.owned_bytes);
        };
        // Each node is asked for both as an object and as a data property, so entities of the
        // wrong kind are compared too.
        for (const auto& pair : seed.entity_nodes) {
            lib::CompileBudget plain{.stage = &lib::kSimpleRoleStage, .work_limit = UINT64_MAX,
                                     .owned_byte_limit = UINT64_MAX};
            // The copy is taken before anything is charged, so both budgets start equal. They then
            // add up over the object and the data lookup of this node.
            lib::CompileBudget placed = plain;
            auto want = resolve_named_object_property(seed, *objects, pair.node_id, plain, kSimpleRoleExpressionWords,
                                                      NamedPropertyPlaces());
            auto got = resolve_named_object_property(seed, *objects, pair.node_id, placed, kSimpleRoleExpressionWords,
                                                     object_places);
            expect_same(want, got, plain, placed, pair.entity_id);
            auto want_data = resolve_named_data_property(seed, *data, pair.node_id, plain, NamedPropertyPlaces());
            auto got_data = resolve_named_data_property(seed, *data, pair.node_id, placed, data_places);
            expect_same(want_data, got_data, plain, placed, pair.entity_id);
        }
    }
}

}  // namespace encoded_roles_readers_test
}  // namespace tarnwick::encoded::roles
