// Head dispatch: satisfied and refuted disjuncts, the clash a fully refuted
// head installs, and the registration and improvement of ground disjunctions.
#include <gtest/gtest.h>

#include "rules/engine/checkpoints.hpp"
#include "rules/engine/dispatch.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_dispatch_test {

// Passes heads of ground atoms to the dispatcher and checks which outcome it picks. A head with an
// atom that already holds changes nothing; otherwise refuted atoms are dropped and the levels that
// refute them join those of the match. With no atom left a clash is installed, with one a fact is
// added, and with more a disjunction is registered in the engine and queued in the tableau. The
// returned flag tells whether the tableau changed.
struct RulesEngineDispatch : ::testing::Test {
    TableauState s = new_tableau_state();
    HyperresolutionEngine e = bare_engine();

    // Uses the fixture's engine and tableau. The levels default to none, which makes the result
    // independent of any branch.
    NativeResult<bool> heads(std::vector<GroundRuleAtom> head, std::vector<uint32_t> levels = {},
                             std::vector<uint32_t> provenance = {}, std::vector<uint32_t> participants = {}) {
        return dispatch_rule_heads(e, s, std::move(head), levels, provenance, participants);
    }
    void open_plain_branches(int count) {
        // These branches just provide levels to cite. A failed ASSERT leaves this helper but not
        // the test that called it.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(push_branch(s, BranchChoiceKind::merge, {0, 1}, 999, {}, ::tarnwick::lib::unlimited_control()).ok());
    }
};

TEST_F(RulesEngineDispatch, HeadWithAHoldingDisjunctChangesNothing) {
    NodeHandle x = root(s);
    fact(s, B, {x});
    // A(x) is refuted while B(x) holds. The holding atom settles the head, so the refuted one
    // leads to no further work.
    fact(s, NotA, {x});
    const uint64_t trail = s.trail_length;
    EXPECT_FALSE(heads({ground(A, {x}), ground(B, {x})}).value());
    EXPECT_EQ(s.trail_length, trail);
    EXPECT_FALSE(s.core.clash);
    EXPECT_TRUE(e.ground_disjunction_ids.empty());
}

TEST_F(RulesEngineDispatch, RefutedDisjunctsAreDroppedAndTheirLevelsJoinTheRest) {
    NodeHandle x = root(s);
    open_plain_branches(3);
    fact(s, NotA, {x}, {2});
    // A(x) falls to the fact at level 2, and B(x) is left under 0 from the head and 2 from the
    // refutation. Level 1 had no part in it and must not appear.
    ASSERT_TRUE(heads({ground(A, {x}), ground(B, {x})}, {0}).value());
    EXPECT_TRUE(s.core.disjunctions.empty());
    EXPECT_EQ(supports_of(s, *row_of(s, B, {x})), (std::vector<std::vector<uint32_t>>{{0, 2}}));
    EXPECT_FALSE(holds(s, A, {x}));
}

TEST_F(RulesEngineDispatch, FullyRefutedHeadsInstallTheirClashKind) {
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"complement", "positive_negative_atom"},
        {"inequality", "equality_inequality"},
        {"two refuted", "empty_head"},
        {"empty", "empty_head"},
    };
    for (const Case& c : cases) {
        // A new tableau and engine for each case, so that no clash carries over to the next.
        TableauState t = new_tableau_state();
        HyperresolutionEngine f = bare_engine();
        NodeHandle x = root(t), y = root(t);
        fact(t, NotA, {x});
        const std::string name = c.name;
        std::vector<GroundRuleAtom> head;
        if (name == "complement") head = {ground(A, {x})};
        // An inequality of a node with itself is refuted without any fact.
        if (name == "inequality") head = {ground(Neq, {y, y})};
        // Two different refuted atoms have no single cause to name, so the kind is the general
        // one, the same as for a head that was empty from the start.
        if (name == "two refuted") head = {ground(A, {x}), ground(Neq, {y, y})};
        auto r = dispatch_rule_heads(f, t, head, {}, {}, {});
        ASSERT_TRUE(r.ok()) << name << ": " << error_of(r);
        EXPECT_TRUE(r.value()) << name;
        EXPECT_EQ(clash_kind_of(t), c.expected) << name;
    }
}

TEST_F(RulesEngineDispatch, ClashCitesSortedParticipantsAndTheFirstListedProvenance) {
    NodeHandle x = root(s);
    open_plain_branches(2);
    fact(s, NotA, {x}, {1});
    // The repeated atom counts once; as two refuted atoms it would have given the kind empty_head.
    // The participants 5, 2, 5 are cited as 2, 5, whereas the provenance stays at 9, the first
    // listed and not the smallest.
    ASSERT_TRUE(heads({ground(A, {x}), ground(A, {x})}, {0}, {9, 3}, {5, 2, 5}).ok());
    ASSERT_TRUE(s.core.clash);
    EXPECT_EQ(clash_kind_of(s), "positive_negative_atom");
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{0, 1}));
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(s.core.clash->provenance_id, 9u);
}

TEST_F(RulesEngineDispatch, RepeatedAtomsActAsOne) {
    NodeHandle x = root(s);
    // After the repetition is removed one atom is left, so it becomes a fact and no disjunction is
    // stored.
    EXPECT_TRUE(heads({ground(B, {x}), ground(B, {x})}).value());
    EXPECT_TRUE(holds(s, B, {x}));
    EXPECT_TRUE(s.core.disjunctions.empty());
}

TEST_F(RulesEngineDispatch, DisjunctionIsRegisteredOnceAndImprovedByAPreferredSet) {
    NodeHandle x = root(s), y = root(s);
    open_plain_branches(2);
    // The atoms are given in the opposite of dispatch order, so atom 0 being A(x) shows that
    // sorting comes before interning.
    ASSERT_TRUE(heads({ground(B, {y}), ground(A, {x})}, {1}).value());
    ASSERT_EQ(s.core.disjunctions.size(), 1u);
    const auto& record = s.core.disjunctions[0];
    // Dispatch order: both concepts, A before B by predicate ID.
    EXPECT_EQ(record.disjunct_ids, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(e.rule_atoms[0], ground(A, {x}));
    EXPECT_EQ(record.base_dependency, (DependencySet{1}));
    EXPECT_EQ(std::vector<uint32_t>(s.core.disjunction_queue.pending().begin(), s.core.disjunction_queue.pending().end()), std::vector<uint32_t>{0});

    const uint64_t trail = s.trail_length;
    // The same atoms in another order find the existing registration, and equal levels bring
    // nothing new.
    EXPECT_FALSE(heads({ground(A, {x}), ground(B, {y})}, {1}).value());
    // The set {0, 1} contains the stored {1}, so it is weaker and is ignored.
    EXPECT_FALSE(heads({ground(A, {x}), ground(B, {y})}, {0, 1}).value());
    EXPECT_EQ(s.trail_length, trail);

    // A branch opened on the disjunction, currently choosing A(x).
    auto level = push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, std::vector<uint32_t>{1}, ::tarnwick::lib::unlimited_control());
    ASSERT_TRUE(level.ok());
    // The set {0} is preferred to {1} although neither contains the other. It replaces the base of
    // the record and of the open branch. The alternative in force, A(x), is then asserted under
    // level 0 and the level of that branch, while B(y) stays unasserted.
    ASSERT_TRUE(heads({ground(A, {x}), ground(B, {y})}, {0}).value());
    EXPECT_EQ(s.core.disjunctions.size(), 1u);
    EXPECT_EQ(s.core.disjunctions[0].base_dependency, (DependencySet{0}));
    EXPECT_EQ(s.branches[level.value()].base_dependency, (DependencySet{0}));
    EXPECT_EQ(supports_of(s, *row_of(s, A, {x})), (std::vector<std::vector<uint32_t>>{{0, level.value()}}));
    EXPECT_FALSE(holds(s, B, {y}));
}

TEST_F(RulesEngineDispatch, StaleRegistrationIsReplaced) {
    NodeHandle x = root(s), y = root(s);
    ASSERT_TRUE(heads({ground(A, {x}), ground(B, {y})}).value());
    // Switched off directly in the tableau, while the engine's map still points at record 0.
    s.core.disjunctions.mutable_at(0).active = false;
    ASSERT_TRUE(heads({ground(A, {x}), ground(B, {y})}).value());
    EXPECT_EQ(s.core.disjunctions.size(), 2u);
    // The map entry now leads to the new record 1; the inactive one keeps its place in the list.
    EXPECT_EQ(e.ground_disjunction_ids.begin()->second, 1u);
}

TEST_F(RulesEngineDispatch, ImprovementCitingAFutureLevelIsRefused) {
    NodeHandle x = root(s), y = root(s);
    open_plain_branches(2);
    ASSERT_TRUE(heads({ground(A, {x}), ground(B, {y})}, {0, 1}).value());
    // The disjunction is already registered under {0, 1}, so this call offers a new set of levels
    // for it. Levels 0 and 1 are the open ones, so 5 is refused.
    EXPECT_EQ(error_of(dispatch_ground_disjunction(e, s, {ground(A, {x}), ground(B, {y})}, std::vector<uint32_t>{5})),
              "dependency references a future branch level");
}

}  // namespace rules_engine_dispatch_test
}  // namespace engine_test
