// Scheduler adapters: each store change once, with failures converted into
// component errors, and the two small queries.
#include <gtest/gtest.h>

#include "rules/engine/adapters.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_adapters_test {

// Calls the adapters directly on a fresh tableau and then looks at both the returned result and
// the state left behind. A refusal has to arrive as an error value with its message or kind, and
// not as a half-made change. Dependency levels refer to open branches, counted from 0, so a test
// opens its branches before it cites them.
TEST(RulesEngineAdapters, SchedulerClashChecksItsLevelsFirst) {
    TableauState s = new_tableau_state();
    open_branches(s, 4);
    auto bad = install_scheduler_clash(s, SchedulerClashKind::impossible_cardinality, {3, 1}, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "dependency levels must be ascending and unique");
    EXPECT_FALSE(s.core.clash);

    // The same levels in ascending order are accepted, so the refusal above was about their order:
    // with four branches open, 1 and 3 both exist.
    ASSERT_TRUE(install_scheduler_clash(s, SchedulerClashKind::impossible_cardinality, {1, 3}, {7}).ok());
    EXPECT_EQ(clash_kind_of(s), "impossible_cardinality");
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{7}));

    // A store refusal arrives as an invalid-input component error.
    TableauState t = new_tableau_state();
    // No branch is open here, so level 2 passes the order check and is refused because it does not
    // exist yet.
    auto future = install_scheduler_clash(t, SchedulerClashKind::empty_head, {2}, {});
    ASSERT_FALSE(future.ok());
    EXPECT_EQ(future.error().message, "dependency references a future branch level");
    EXPECT_EQ(std::get<lib::ComponentErrorKind>(future.error().kind), lib::ComponentErrorKind::invalid);
}

TEST(RulesEngineAdapters, ReuseBookkeepingAdvancesTheTrailOnlyOnChange) {
    TableauState s = new_tableau_state();
    const uint64_t start = s.trail_length;
    ASSERT_TRUE(disable_individual_reuse(s, 5).ok());
    // Disabling the same individual again succeeds but adds no trail step.
    ASSERT_TRUE(disable_individual_reuse(s, 5).ok());
    EXPECT_EQ(s.trail_length, start + 1);
    EXPECT_TRUE(s.core.reuse_disabled.contains(5));

    // Nothing is stored for branch 2 yet; the removal succeeds and leaves the trail alone.
    ASSERT_TRUE(remove_reuse_branch_state(s, 2).ok());
    EXPECT_EQ(s.trail_length, start + 1);
    // Written straight into the map, which adds no trail step, so the next increase belongs to the
    // removal.
    s.core.reuse_branches[2] = ReuseBranchState{};
    ASSERT_TRUE(remove_reuse_branch_state(s, 2).ok());
    EXPECT_EQ(s.trail_length, start + 2);
    EXPECT_TRUE(s.core.reuse_branches.empty());
}

TEST(RulesEngineAdapters, BacktrackMovesToTheNextAlternative) {
    TableauState s = new_tableau_state();
    NodeHandle x = root(s);
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {4, 9}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    fact(s, A, {x}, {0});
    // The refused call must not use up an alternative: the next one still moves from 4 to 9.
    EXPECT_FALSE(backtrack_with_levels(s, 0, {2, 1}).ok());
    auto next = backtrack_with_levels(s, 0, {});
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value(), 9u);
    // The fact depended on level 0, so it goes away with the first alternative.
    EXPECT_FALSE(holds(s, A, {x}));
    auto missing = backtrack_with_levels(s, 3, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(std::get<lib::ComponentErrorKind>(missing.error().kind), lib::ComponentErrorKind::invalid);
}

TEST(RulesEngineAdapters, PredicateKindsAndSortedRemoval) {
    auto predicates = standard_predicates();
    EXPECT_EQ(predicate_kind_of(predicates, AtLeast).value(), PredicateKind::at_least_object);
    // The count itself is the first ID past the table.
    EXPECT_EQ(error_of(predicate_kind_of(predicates, kPredicateCount)), "predicate ID is dangling");
    struct Case {
        std::vector<uint32_t> list;
        uint32_t value;
        std::vector<uint32_t> expected;
    } cases[] = {{{1, 4, 9}, 4, {1, 9}}, {{1, 4, 9}, 5, {1, 4, 9}}, {{}, 1, {}}, {{1, 4, 9}, 9, {1, 4}}};
    // The value is in the middle, absent, sought in an empty list, and last.
    for (const Case& c : cases) EXPECT_EQ(remove_sorted_u32(c.list, c.value), c.expected);
}

}  // namespace rules_engine_adapters_test
}  // namespace engine_test
