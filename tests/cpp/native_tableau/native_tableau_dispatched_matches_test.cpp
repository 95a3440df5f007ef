// The delta phase's set of dispatched matches against an ordered set of the
// keys the matches stand for: over random matches drawn from small domains
// (so that many repeat, and many differ in one field only), with the set
// cleared now and then, both must call the same matches new.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "native_tableau/dispatched_matches.hpp"

namespace native_tableau_dispatched_matches_test {

using tarnwick::native_tableau::DispatchedMatches;
using tarnwick::rules::JoinBinding;
using tarnwick::rules::JoinMatch;
using tarnwick::rules::JoinMatchKey;

JoinMatch random_match(std::mt19937& rng) {
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    JoinMatch match;
    match.clause_id = pick(3);
    const uint32_t variables = pick(4);
    for (uint32_t v = 0; v < variables; ++v) {
        JoinBinding binding;
        binding.variable.sort = static_cast<tarnwick::rules::SortFlag>(pick(2));
        binding.variable.index = v + pick(2);
        binding.node = {pick(3), pick(2)};
        match.bindings.push_back(binding);
    }
    for (uint32_t level = 0; level < 4; ++level)
        if (pick(3) == 0) match.levels.push_back(level);
    // Not part of the key: two matches differing only here are the same.
    match.support_rows = {pick(5)};
    match.delta_index = pick(2);
    return match;
}

TEST(DispatchedMatches, NewExactlyWhenTheKeyIsNew) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        DispatchedMatches dispatched;
        std::set<JoinMatchKey> keys;
        // Enough draws to grow the table several times.
        for (int draw = 0; draw < 3000; ++draw) {
            // A cleared set, reused as the next phase reuses it, knows nothing.
            if (rng() % 500 == 0) {
                dispatched.clear();
                keys.clear();
            }
            const JoinMatch match = random_match(rng);
            JoinMatchKey key{match.clause_id, {match.bindings.begin(), match.bindings.end()},
                             std::vector<uint32_t>(match.levels.rbegin(), match.levels.rend())};
            const bool expected = keys.insert(std::move(key)).second;
            ASSERT_EQ(dispatched.insert(match), expected) << "draw " << draw;
        }
        EXPECT_EQ(dispatched.size(), keys.size());
    }
}

// A key's fields are kept apart: moving a value from the bindings to the
// levels, or ending the bindings one element earlier, is another key.
TEST(DispatchedMatches, FieldBoundariesAreKept) {
    JoinMatch base;
    base.clause_id = 1;
    base.bindings.push_back(JoinBinding{{tarnwick::rules::SortFlag::object, 0}, {2, 1}});
    base.levels = {1, 2};
    struct Case {
        const char* name;
        void (*change)(JoinMatch&);
    } cases[] = {
        {"other clause", [](JoinMatch& m) { m.clause_id = 2; }},
        {"extra binding", [](JoinMatch& m) { m.bindings.push_back(JoinBinding{{tarnwick::rules::SortFlag::object, 1}, {2, 1}}); }},
        {"no binding", [](JoinMatch& m) { m.bindings.clear(); }},
        {"other sort", [](JoinMatch& m) { m.bindings[0].variable.sort = tarnwick::rules::SortFlag::data; }},
        {"other generation", [](JoinMatch& m) { m.bindings[0].node.generation = 2; }},
        {"fewer levels", [](JoinMatch& m) { m.levels = {2}; }},
        {"no levels", [](JoinMatch& m) { m.levels.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DispatchedMatches dispatched;
        ASSERT_TRUE(dispatched.insert(base));
        JoinMatch changed = base;
        c.change(changed);
        EXPECT_TRUE(dispatched.insert(changed));
        EXPECT_FALSE(dispatched.insert(base));
        EXPECT_FALSE(dispatched.insert(changed));
    }
}

}  // namespace native_tableau_dispatched_matches_test
