// The sorted-vector map answers as std::map does for every operation it has,
// whatever order the keys arrive in.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/flat_map.hpp"

namespace tarnwick::common {
namespace flat_map_test {

// Runs each random operation on a FlatMap and a std::map in lockstep, then compares their sizes
// and their elements in order after the step, so the first divergence ends the test. The seed is
// constant, so a failure repeats with the same rounds and steps.
TEST(FlatMap, AnswersAsAnOrderedMapDoes) {
    std::mt19937 rng(20261228);
    for (int round = 0; round < 200; ++round) {
        FlatMap<uint32_t, int> flat;
        std::map<uint32_t, int> tree;
        for (int step = 0; step < 60; ++step) {
            // Only 24 keys for 60 steps, so repeated insertions and erasures of present keys both
            // come up often.
            const uint32_t key = rng() % 24;
            const int value = static_cast<int>(rng() % 1000);
            switch (rng() % 5) {
                case 0: EXPECT_EQ(flat.emplace(key, value).second, tree.emplace(key, value).second); break;
                // The hint is end() whatever the key, so it is often wrong; a wrong hint must
                // neither misplace the key nor replace a present value.
                case 1: flat.emplace_hint(flat.end(), key, value); tree.emplace_hint(tree.end(), key, value); break;
                case 2: EXPECT_EQ(flat.erase(key), tree.erase(key)); break;
                case 3: flat[key] = value; tree[key] = value; break;
                default:
                    EXPECT_EQ(flat.contains(key), tree.contains(key));
                    EXPECT_EQ(flat.count(key), tree.count(key));
                    if (tree.contains(key)) {
                        EXPECT_EQ(flat.at(key), tree.at(key));
                        EXPECT_EQ(flat.find(key)->second, tree.find(key)->second);
                    } else {
                        EXPECT_THROW((void)flat.at(key), std::out_of_range);
                        EXPECT_TRUE(flat.find(key) == flat.end());
                    }
            }
            ASSERT_EQ(flat.size(), tree.size());
            ASSERT_TRUE(std::equal(flat.begin(), flat.end(), tree.begin(), tree.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
        }
    }
    // Key 3 arrives as 1 and later as 5: the first wins, and key 1 sorts ahead of it.
    const FlatMap<uint32_t, int> listed{{3, 1}, {1, 2}, {3, 5}};
    EXPECT_EQ(listed, (FlatMap<uint32_t, int>{{1, 2}, {3, 1}})) << "a repeated key keeps its first value";
}

}  // namespace flat_map_test
}  // namespace tarnwick::common
