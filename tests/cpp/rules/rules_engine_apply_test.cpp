// Rule match application over matches built by hand: representatives and
// merge levels of head terms, empty heads, duplicate head atoms and the
// errors of unbound or unmapped terms.
#include <gtest/gtest.h>

#include "rules/engine/apply.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_apply_test {

// Feeds hand-made matches to the rule application and checks what each one does to the tableau.
// This helper packs variable bindings, dependency levels and supporting rows into a match, with no
// join involved, so a test can bind a node and then merge it away. The fixture below supplies
// three root nodes and an engine whose clauses are chosen by their position in its list. Applying
// a match resolves the head terms to current nodes, after which the result shows up as a fact, a
// disjunction, a clash or an error.
JoinMatch match_of(uint32_t clause, std::vector<std::pair<uint32_t, NodeHandle>> bindings,
                   DependencySet levels = {}, std::vector<uint32_t> rows = {}) {
    JoinMatch m;
    m.clause_id = clause;
    for (auto [index, node] : bindings) m.bindings.push_back(JoinBinding{JoinVariable{SortFlag::object, index}, node});
    m.levels = std::move(levels);
    m.support_rows = std::move(rows);
    return m;
}

// Members are initialised in the order of declaration, and the engine is built from a node of the
// state. The state must therefore stay first, the nodes second and the engine last.
struct RulesEngineApply : ::testing::Test {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), ind = root(s);
    HyperresolutionEngine e = [this] {
        // Maps individual 0 to a node and supplies no node for any data value, which the refusal
        // of clause 5 relies on.
        HyperresolutionEngine engine = bare_engine({{0, ind}});
        // The position of each clause equals its ID, and 7 is the first ID past the end. Clauses
        // 4, 5 and 6 have heads that cannot be resolved: an unbound variable, a data constant
        // without a node and an atom without arguments.
        engine.rules.clauses = {
            make_clause(0, {atom(A, {var(0)})}, {atom(B, {var(0)})}),
            make_clause(1, {atom(A, {var(0)})}, {}, {6, 2}),
            make_clause(2, {atom(A, {var(0)})}, {atom(R, {var(0), IndividualTerm{0}})}),
            make_clause(3, {atom(R, {var(0), var(1)})}, {atom(B, {var(0)}), atom(B, {var(1)})}),
            make_clause(4, {atom(A, {var(0)})}, {atom(B, {var(1)})}),
            make_clause(5, {atom(A, {var(0)})}, {atom(D, {var(0), DataConstant{0, 3}})}),
            make_clause(6, {atom(A, {var(0)})}, {atom(B, {})}),
        };
        return engine;
    }();
};

TEST_F(RulesEngineApply, HeadVariableMergedSinceTheMatchUsesTheSurvivorAndItsLevels) {
    open_branches(s, 2);
    // The match is built before the merge and goes on naming b, which is then merged into a. The
    // new fact must be about a, and its support joins level 0 of the match with level 1 of the
    // merge.
    JoinMatch m = match_of(0, {{0, b}}, {0});
    ASSERT_TRUE(merge_nodes_checked(s, a, b, std::vector<uint32_t>{1}).ok());
    auto r = apply_rule_match(e, s, m);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_TRUE(r.value());
    EXPECT_EQ(supports_of(s, *row_of(s, B, {a})), (std::vector<std::vector<uint32_t>>{{0, 1}}));
}

TEST_F(RulesEngineApply, EmptyHeadInstallsAClashUnderTheMatch) {
    open_branches(s, 1);
    ASSERT_TRUE(apply_rule_match(e, s, match_of(1, {{0, a}}, {0}, {4, 1})).ok());
    ASSERT_TRUE(s.core.clash);
    EXPECT_EQ(clash_kind_of(s), "empty_head");
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{0}));
    // The supporting rows were given as 4, 1 and are cited in ascending order, while the
    // provenance is the first listed of 6 and 2.
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(s.core.clash->provenance_id, 6u);
}

TEST_F(RulesEngineApply, IndividualInTheHeadIsItsCurrentRepresentative) {
    open_branches(s, 1);
    // The engine still maps individual 0 to the merged node, so the lookup has to go on to b. The
    // match carries no levels, hence level 0 in the support can come only from the merge.
    ASSERT_TRUE(merge_nodes_checked(s, b, ind, std::vector<uint32_t>{0}).ok());
    ASSERT_TRUE(apply_rule_match(e, s, match_of(2, {{0, a}})).ok());
    EXPECT_EQ(supports_of(s, *row_of(s, R, {a, b})), (std::vector<std::vector<uint32_t>>{{0}}));
}

TEST_F(RulesEngineApply, HeadAtomsThatMeetOnOneNodeAreDispatchedOnce) {
    ASSERT_TRUE(merge_nodes_checked(s, a, b, std::vector<uint32_t>{}).ok());
    // Since b now stands for a, both head atoms become B(a). One atom is left, which is added as a
    // fact instead of a disjunction of two equal choices.
    ASSERT_TRUE(apply_rule_match(e, s, match_of(3, {{0, a}, {1, b}})).value());
    EXPECT_TRUE(holds(s, B, {a}));
    EXPECT_TRUE(s.core.disjunctions.empty());
}

// One engine applies match after match, reusing the storage of the last
// head: a head of another length or arity must not inherit anything from the
// one before it.
TEST_F(RulesEngineApply, HeadsOfEveryShapeInTurnOnOneEngine) {
    ASSERT_TRUE(apply_rule_match(e, s, match_of(2, {{0, a}})).value());
    EXPECT_TRUE(holds(s, R, {a, ind}));
    // A head with one argument right after one with two.
    ASSERT_TRUE(apply_rule_match(e, s, match_of(0, {{0, b}})).value());
    EXPECT_TRUE(holds(s, B, {b}));
    // Neither B(a) nor B(ind) holds at this point, so the two atoms are stored as a disjunction.
    ASSERT_TRUE(apply_rule_match(e, s, match_of(3, {{0, a}, {1, ind}})).value());
    EXPECT_EQ(s.core.disjunctions.size(), 1u);
    // Back from two head atoms to one: a leftover B(ind) would make this another disjunction, and
    // B(a) would not be added.
    ASSERT_TRUE(apply_rule_match(e, s, match_of(0, {{0, a}})).value());
    EXPECT_TRUE(holds(s, B, {a}));
    EXPECT_FALSE(apply_rule_match(e, s, match_of(0, {{0, a}})).value()) << "the head holds now";
    ASSERT_TRUE(apply_rule_match(e, s, match_of(1, {{0, a}})).ok());
    EXPECT_EQ(clash_kind_of(s), "empty_head");
    expect_consistent(s);
}

TEST_F(RulesEngineApply, UnresolvableHeadsAreRefusedBeforeTheTableauChanges) {
    struct Case {
        JoinMatch match;
        std::string message;
    } cases[] = {
        {match_of(7, {{0, a}}), "clause ID is dangling"},
        {match_of(4, {{0, a}}), "head variable is absent from the join substitution"},
        {match_of(5, {{0, a}}), "compiled data identity has no tableau node"},
        {match_of(6, {{0, a}}), "ground rule atoms must have positive arity"},
    };
    // Read once before all the refusals and compared after the last, so that a change made by any
    // of them would show.
    const uint64_t trail = s.trail_length;
    for (const Case& c : cases) EXPECT_EQ(error_of(apply_rule_match(e, s, c.match)), c.message);
    // The same clauses without the mapping of individuals, so clause 2 fails on the term that
    // resolved before.
    HyperresolutionEngine without_individuals = bare_engine();
    without_individuals.rules.clauses = e.rules.clauses;
    EXPECT_EQ(error_of(apply_rule_match(without_individuals, s, match_of(2, {{0, a}}))),
              "compiled individual has no tableau node");
    EXPECT_EQ(s.trail_length, trail);
}

}  // namespace rules_engine_apply_test
}  // namespace engine_test
