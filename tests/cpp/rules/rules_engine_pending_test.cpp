// The index of pending disjunctions that facts may have narrowed: which
// changes flag which disjunction, and that a backtrack or a core of another
// lineage brings back every candidate the state it returns to still needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "rules/engine/dispatch.hpp"
#include "rules/engine/pending.hpp"
#include "rules/engine/single.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_pending_test {

struct RulesEnginePending : ::testing::Test {
    TableauState s = new_tableau_state();
    HyperresolutionEngine e = bare_engine();
    NodeHandle x = root(s), y = root(s), z = root(s);

    uint32_t disjunction(std::vector<GroundRuleAtom> atoms) {
        const size_t before = s.core.disjunctions.size();
        auto made = dispatch_rule_heads(e, s, std::move(atoms), {}, {}, {});
        EXPECT_TRUE(made.ok()) << error_of(made);
        EXPECT_EQ(s.core.disjunctions.size(), before + 1);
        return static_cast<uint32_t>(before);
    }
    // Every candidate the index hands out now, in ascending order; `open`:
    // each as found with two disjuncts or more left.
    std::set<uint32_t> candidates(bool open = false) {
        EXPECT_TRUE(follow_pending_changes(e, s).ok());
        std::set<uint32_t> out;
        for (;;) {
            auto next = take_pending_candidate(e, s);
            EXPECT_TRUE(next.ok());
            if (!next.ok() || !next.value()) return out;
            out.insert(*next.value());
            if (open) {
                EXPECT_TRUE(keep_open_candidate(e, s, *next.value()).ok());
            }
        }
    }
    void assert_atom(GroundRuleAtom atom, DependencySet levels = {}) {
        auto done = assert_ground_atom(e, s, std::move(atom), levels, false, {});
        ASSERT_TRUE(done.ok()) << error_of(done);
    }
};

TEST_F(RulesEnginePending, AFirstLookAtACoreFlagsEveryPendingDisjunction) {
    const uint32_t first = disjunction({ground(A, {x}), ground(B, {x})});
    const uint32_t second = disjunction({ground(A, {y}), ground(C, {y})});
    EXPECT_EQ(candidates(), (std::set<uint32_t>{first, second}));
    EXPECT_EQ(candidates(), (std::set<uint32_t>{}));
    // A copy of the state is a core of another lineage: nothing read before counts.
    TableauState copy = s;
    s = std::move(copy);
    EXPECT_EQ(candidates(), (std::set<uint32_t>{first, second}));
}

TEST_F(RulesEnginePending, OnlyAFactThatRefutesADisjunctFlagsIt) {
    struct Case {
        const char* name;
        uint32_t predicate;
        std::vector<int> nodes;  // 0 x, 1 y, 2 z
        std::set<uint32_t> flagged;
    };
    // 0: A(x) | B(x); 1: A(y) | C(y); 2: Eq(x, y) | Eq(x, z)
    const Case cases[] = {
        {"complement of a disjunct", NotA, {0}, {0}},
        {"complement on another node", NotA, {2}, {}},
        {"a disjunct itself", B, {0}, {}},
        {"a concept without complement", C, {1}, {}},
        {"an inequality", Neq, {0, 2}, {2}},
        {"an unrelated inequality", Neq, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        s = new_tableau_state();
        e = bare_engine();
        x = root(s), y = root(s), z = root(s);
        GroundRuleAtom fact{c.predicate, {}};
        for (int node : c.nodes) fact.arguments.push_back(node == 0 ? x : node == 1 ? y : z);
        disjunction({ground(A, {x}), ground(B, {x})});
        disjunction({ground(A, {y}), ground(C, {y})});
        disjunction({ground(Eq, {x, y}), ground(Eq, {x, z})});
        candidates();
        assert_atom(fact);
        EXPECT_EQ(candidates(), c.flagged) << c.name;
    }
}

TEST_F(RulesEnginePending, AMergeFlagsTheDisjunctionsAboutTheNodeItRetires) {
    const uint32_t about_x = disjunction({ground(A, {x}), ground(C, {x})});
    const uint32_t about_y = disjunction({ground(A, {y}), ground(C, {y})});
    const uint32_t about_z = disjunction({ground(A, {z}), ground(C, {z})});
    candidates();
    assert_atom(ground(Eq, {x, y}));
    const std::set<uint32_t> flagged = candidates();
    EXPECT_FALSE(flagged.contains(about_z));
    EXPECT_TRUE(flagged.contains(about_x) || flagged.contains(about_y));
    // Watched again in its merged form, the disjunction follows the survivor.
    for (uint32_t id : flagged) ASSERT_TRUE(keep_open_candidate(e, s, id).ok());
    candidates();
    const NodeHandle survivor = find_plain_active_node(s.core.nodes, x) ? x : y;
    assert_atom(ground(NotA, {survivor}));
    EXPECT_EQ(candidates(), (std::set<uint32_t>{about_x, about_y}));
}

TEST_F(RulesEnginePending, ABacktrackFlagsAgainWhatWasLetGoAfterTheBranch) {
    const uint32_t before_branch = disjunction({ground(A, {x}), ground(C, {x})});
    const uint32_t after_branch = disjunction({ground(A, {y}), ground(C, {y})});
    candidates();
    assert_atom(ground(NotA, {x}));
    EXPECT_EQ(candidates(), (std::set<uint32_t>{before_branch}));
    // What the disjunction phase does with it: its one disjunct left follows.
    assert_atom(ground(C, {x}));
    auto level = push_branch(s, BranchChoiceKind::merge, {0, 1}, 999, {}, lib::unlimited_control());
    ASSERT_TRUE(level.ok()) << error_of(level);
    assert_atom(ground(NotA, {y}), {level.value()});
    EXPECT_EQ(candidates(), (std::set<uint32_t>{after_branch}));
    auto back = backtrack_to_branch(s, level.value(), {}, BacktrackCheck::rebuilt);
    ASSERT_TRUE(back.ok()) << error_of(back);
    // NotA(y) is gone with the branch, but the state the disjunction was let
    // go in is too; the earlier one was let go in the state restored.
    EXPECT_EQ(candidates(), (std::set<uint32_t>{after_branch}));
}

TEST_F(RulesEnginePending, ACandidateFoundOpenIsNotFlaggedAgainByABacktrack) {
    const uint32_t wide = disjunction({ground(A, {y}), ground(C, {y}), ground(Eq, {y, z})});
    candidates(true);
    auto level = push_branch(s, BranchChoiceKind::merge, {0, 1}, 999, {}, lib::unlimited_control());
    ASSERT_TRUE(level.ok()) << error_of(level);
    assert_atom(ground(NotA, {y}), {level.value()});
    ASSERT_TRUE(follow_pending_changes(e, s).ok());
    auto taken = take_pending_candidate(e, s);
    ASSERT_TRUE(taken.ok() && taken.value());
    EXPECT_EQ(*taken.value(), wide);
    // Two disjuncts are left, as there were before the branch.
    ASSERT_TRUE(keep_open_candidate(e, s, wide).ok());
    auto back = backtrack_to_branch(s, level.value(), {}, BacktrackCheck::rebuilt);
    ASSERT_TRUE(back.ok()) << error_of(back);
    EXPECT_EQ(candidates(), (std::set<uint32_t>{}));
}

TEST_F(RulesEnginePending, ATakenDisjunctionIsNoCandidate) {
    const uint32_t first = disjunction({ground(A, {x}), ground(C, {x})});
    const uint32_t second = disjunction({ground(A, {y}), ground(C, {y})});
    candidates();
    auto taken = take_disjunction(s);
    ASSERT_TRUE(taken.ok() && taken.value());
    EXPECT_EQ(*taken.value(), first);
    assert_atom(ground(NotA, {x}));
    assert_atom(ground(NotA, {y}));
    EXPECT_EQ(candidates(), (std::set<uint32_t>{second}));
}

}  // namespace rules_engine_pending_test
}  // namespace engine_test
