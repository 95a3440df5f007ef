// The variable numbering of one clause against a plain map: few variables
// stay in the fixed slots, many move to the tree, and both must find every
// variable with the number it was given and refuse a second number for it.
// The canonicaliser of every clause-emitting stage draws its numberings
// here, so a lost or renumbered variable would change clause texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "encoded/clause_canonical.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded {
namespace clause_variable_numbers_test {

using rules::ProgramSort;

void expect_same(const VariableNumbers& numbers, const std::map<VariableKey, uint32_t>& expected,
                 const std::vector<VariableKey>& absent) {
    EXPECT_EQ(numbers.size(), expected.size());
    for (const auto& [key, number] : expected) {
        const uint32_t* found = numbers.find(key);
        ASSERT_NE(found, nullptr) << key.first;
        EXPECT_EQ(*found, number) << key.first;
    }
    for (const VariableKey& key : absent) {
        if (!expected.contains(key)) {
            EXPECT_EQ(numbers.find(key), nullptr) << key.first;
        }
    }
}

TEST(ClauseVariableNumbers, AgreeWithAMapAcrossTheInlineBound) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        // Up to 40 insertions over a small index range, so repeats, both
        // sorts of one index and the move past the inline slots all occur.
        const int inserts = static_cast<int>(random() % 41);
        const uint32_t range = 1 + random() % 30;
        VariableNumbers numbers;
        std::map<VariableKey, uint32_t> expected;
        std::vector<VariableKey> tried;
        for (int i = 0; i < inserts; ++i) {
            const VariableKey key{static_cast<uint32_t>(random() % range),
                                  random() % 2 ? ProgramSort::data : ProgramSort::object};
            const auto number = static_cast<uint32_t>(random() % 1000);
            const bool added = numbers.emplace(key, number);
            EXPECT_EQ(added, expected.emplace(key, number).second);
            tried.push_back(key);
            tried.push_back({key.first + range, key.second});
        }
        expect_same(numbers, expected, tried);
    }
}

TEST(ClauseVariableNumbers, NextIsInlineUntilTheSlotsAreFull) {
    VariableNumbers numbers;
    uint32_t count = 0;
    while (numbers.next_is_inline()) {
        ASSERT_TRUE(numbers.emplace({count, ProgramSort::object}, count));
        ++count;
    }
    EXPECT_GE(count, 1u);
    // Past the slots the tree holds every variable, the earlier ones too.
    ASSERT_TRUE(numbers.emplace({count, ProgramSort::object}, count));
    EXPECT_FALSE(numbers.emplace({0, ProgramSort::object}, 7));
    for (uint32_t i = 0; i <= count; ++i) {
        const uint32_t* found = numbers.find({i, ProgramSort::object});
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, i);
        EXPECT_EQ(numbers.find({i, ProgramSort::data}), nullptr);
    }
}

}  // namespace clause_variable_numbers_test
}  // namespace tarnwick::encoded
