// Membership in closure sets, in both forms and at the edges of each.
#include <gtest/gtest.h>

#include "encoded/roles/closure_sets.hpp"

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

}  // namespace
}  // namespace tarnwick::encoded::roles
