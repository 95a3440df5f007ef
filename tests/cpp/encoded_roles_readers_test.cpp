// Closure-set membership in both forms, and the entity-pair lookup of the
// property-expression readers.
#include <gtest/gtest.h>

#include "encoded/roles/closure_sets.hpp"
#include "encoded/roles/property_expressions.hpp"

namespace tarnwick::encoded::roles {
namespace {

TEST(ClosureSets, MembershipInBothForms) {
    const ClosureSet sparse{ClosureSetForm::Sparse, {5, 70, 4000000000u}, {}};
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
    EXPECT_FALSE(closure_set_contains(sparse_with_words, 0));
    const ClosureSet dense_with_ids{ClosureSetForm::Dense, {3}, {}};
    EXPECT_FALSE(closure_set_contains(dense_with_ids, 3));
}

// The seed's entity pairs are found whether or not their node IDs run
// without gaps.
TEST(PropertyExpressionReaders, EntityPairsAreFoundWithAndWithoutGaps) {
    symbols::EntitySeed seed;
    seed.entity_nodes = {{10, 0}, {11, 1}, {12, 2}, {20, 3}, {21, 4}, {40, 5}};
    for (const auto& pair : seed.entity_nodes) {
        const symbols::EntityNodePair* found = find_entity_node(seed, pair.node_id);
        ASSERT_NE(found, nullptr) << pair.node_id;
        EXPECT_EQ(found->entity_id, pair.entity_id);
    }
    for (uint32_t absent : {0u, 9u, 13u, 15u, 19u, 22u, 39u, 41u, UINT32_MAX})
        EXPECT_EQ(find_entity_node(seed, absent), nullptr) << absent;
    EXPECT_EQ(find_entity_node(symbols::EntitySeed{}, 1), nullptr);
}

}  // namespace
}  // namespace tarnwick::encoded::roles
