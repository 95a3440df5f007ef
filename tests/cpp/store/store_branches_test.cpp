// Branch stack and clash: opening rules, clash preference, backtracking.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

TEST(StoreBranches, PushRules) {
    TableauState s = new_tableau_state();
    struct Case {
        BranchChoiceKind kind;
        std::vector<uint32_t> alternatives;
        std::vector<uint32_t> deps;
        const char* message;
    } cases[] = {
        {BranchChoiceKind::merge, {7, 7}, {}, "a branch requires at least two unique alternatives"},
        {BranchChoiceKind::merge, {7}, {}, "a branch requires at least two unique alternatives"},
        {BranchChoiceKind::merge, {7, 3}, {0}, "branch dependency references its own or a future level"},
    };
    // {7, 7} fails because it has one distinct alternative. {7, 3} with dependency {0} fails
    // because the first branch would itself be level 0, and a branch may depend only on levels
    // below its own.
    for (const Case& k : cases) EXPECT_EQ(error_of(push_branch(s, k.kind, k.alternatives, 0, k.deps, ::tarnwick::lib::unlimited_control())), k.message);
    EXPECT_EQ(s.checkpoint_sequence, 1u) << "refused pushes change nothing";
    // The value returned is the level of the new branch, counted from 0.
    ASSERT_EQ(push_branch(s, BranchChoiceKind::merge, {7, 3}, 11, {}, ::tarnwick::lib::unlimited_control()).value(), 0u);
    auto current = current_branch_alternative(s.branches, 0);
    ASSERT_TRUE(current.ok());
    // Alternatives are tried in the order given and not sorted, so 7 comes before 3.
    EXPECT_EQ(current.value()->alternative, 7u);
    // Asking for the current alternative of a level that is not open succeeds with no value,
    // whereas branch_at_level reports an error for such a level, as checked further down.
    EXPECT_FALSE(current_branch_alternative(s.branches, 1).value().has_value());
    ASSERT_EQ(push_branch(s, BranchChoiceKind::datatype, {1, 2, 3}, 11, DependencySet{0}, ::tarnwick::lib::unlimited_control()).value(), 1u);
    const BranchRecord& b = *branch_at_level(s.branches, 1).value();
    EXPECT_EQ(b.checkpoint.label, "branch-1");
    // A new state has sequence 1 and each successful push adds one, so the second branch holds 1 +
    // 2 = 3. The refused pushes used up no numbers.
    EXPECT_EQ(b.checkpoint.sequence, 3u);
    EXPECT_EQ(b.saved.trail_length, s.trail_length);
    // Selects the branches opened for source 11 and pairs each level with its current alternative:
    // level 0 with 7 and level 1 with 1.
    EXPECT_EQ(collect_branch_choices(s.branches, 11), (std::vector<BranchChoice>{{0, 7}, {1, 1}}));
    EXPECT_EQ(error_of(branch_at_level(s.branches, 2)), "branch level is unavailable");

    // Done last, because an installed clash blocks further pushes.
    ASSERT_TRUE(install_clash(s, ClashKind::bottom, {}, {}, std::nullopt).ok());
    EXPECT_EQ(error_of(push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, ::tarnwick::lib::unlimited_control())), "cannot create a branch while a clash is installed");
}

TEST(StoreBranches, BranchCopiesAreChargedAtTheirSizeBeforeTheyAreMade) {
    TableauState s = new_tableau_state();
    std::vector<NodeHandle> nodes;
    for (int i = 0; i < 200; ++i) nodes.push_back(root(s));
    // The facts form a ring, node i to node i + 1 and node 199 back to node 0, so the 200 rows are
    // all different.
    for (int i = 0; i < 200; ++i) fact(s, 1, {nodes[i], nodes[(i + 1) % 200]});
    const uint64_t copy = core_copy_bytes(s.core);
    // The node slots and row records alone are a lower bound; the copy has to be priced above
    // them.
    EXPECT_GT(copy, 200u * (sizeof(NodeSlot) + sizeof(FactRowRecord)));
    const uint64_t before = tableau_state_bytes(s);

    // A limit below the state plus one more copy refuses the branch.
    auto small = tarnwick::lib::new_cancellation_handle(std::nullopt, before + copy / 2).value();
    tarnwick::lib::CancellationControl refusing(small);
    auto refused = push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, refusing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "RESOURCE_LIMIT");
    EXPECT_EQ(refused.error().message, "native reasoning memory limit exceeded");
    // The refusal has to come before the stack is touched, so no half-made branch is left behind.
    EXPECT_TRUE(s.branches.empty());

    auto large = tarnwick::lib::new_cancellation_handle(std::nullopt, before + copy).value();
    tarnwick::lib::CancellationControl admitting(large);
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, admitting).ok());
    // The limit equals this sum exactly, which shows that a charge reaching the limit is still
    // admitted.
    EXPECT_EQ(large->observed_memory_bytes(), before + copy);
    EXPECT_EQ(s.branches[0].saved_bytes, copy);
    // Afterwards the state also counts the BranchRecord itself, which the amount observed during
    // the push does not include.
    EXPECT_EQ(tableau_state_bytes(s), before + sizeof(BranchRecord) + copy);
}

TEST(StoreBranches, InstalledClashDependsOnFewestAndEarliestLevels) {
    struct Case {
        std::vector<uint32_t> installed, incoming;
        bool replaces;
    } cases[] = {
        {{1, 3}, {3}, true},        {{1, 3}, {1, 3, 4}, false}, {{1, 3}, {2, 4}, false},
        {{2, 3}, {0, 3}, true},     {{1, 3}, {1, 3}, false},    {{0, 4}, {1, 2}, true},
        {{}, {0}, false},           {{4}, {}, true},
    };
    // Fewer levels win first, so an empty set replaces {4} and {0} does not replace an empty set.
    // At equal size {1, 2} replaces {0, 4}, since its highest level 2 is below 4, and {0, 3}
    // replaces {2, 3}, where the highest levels tie. Equal sets leave the installed clash in
    // place.
    for (const Case& k : cases) {
        TableauState s = new_tableau_state();
        // Opens levels 0 to 4, because a dependency on a level that is not open is refused and the
        // table goes up to 4.
        open_branches(s, 5);
        ASSERT_TRUE(install_clash(s, ClashKind::bottom, k.installed, {}, std::nullopt).value());
        uint64_t trail = s.trail_length;
        auto r = install_clash(s, ClashKind::empty_head, k.incoming, {1, 2}, 7u);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), k.replaces);
        EXPECT_EQ(s.core.clash->dependency, k.replaces ? k.incoming : k.installed);
        // A clash that is not preferred is still a success, returned as false, and it leaves no
        // trail entry.
        EXPECT_EQ(s.trail_length, trail + (k.replaces ? 1 : 0));
    }
    TableauState s = new_tableau_state();
    EXPECT_EQ(error_of(install_clash(s, ClashKind::bottom, {}, {2, 2}, std::nullopt)),
              "clash participants must be ascending and unique");
    // No branch is open in this new state, so even level 0 lies in the future.
    EXPECT_EQ(error_of(install_clash(s, ClashKind::bottom, DependencySet{0}, {}, std::nullopt)),
              "dependency references a future branch level");
}

TEST(StoreBranches, BacktrackWalksAlternativesAndRestoresTheCore) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    fact(s, 1, {a});
    // A copy made before the branch is opened, to compare with the core after each rollback.
    TableauCore before = s.core;
    uint64_t trail = s.trail_length;
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {5, 6}, 2, {}, ::tarnwick::lib::unlimited_control()).ok());
    NodeHandle b = child(s, a);
    // The dependency {0} is allowed because branch 0 is open by now.
    fact(s, 2, {a, b}, {0});
    ASSERT_TRUE(install_clash(s, ClashKind::bottom, DependencySet{0}, {}, std::nullopt).ok());

    auto next = backtrack_to_branch(s, 0, DependencySet{0});
    ASSERT_TRUE(next.ok()) << error_of(next);
    EXPECT_EQ(next.value(), std::optional<uint32_t>(6));
    EXPECT_EQ(s.trail_length, trail);
    EXPECT_FALSE(s.core.clash.has_value());
    EXPECT_EQ(s.core.facts, before.facts);
    // The dependency passed to the backtrack stays on the branch record, although the core around
    // it was restored.
    EXPECT_EQ(s.branches[0].learned_dependency, (DependencySet{0}));
    EXPECT_EQ(error_of(get_live_node(s.core.nodes, b)), "stale native node handle");
    NodeHandle reused = child(s, a);
    EXPECT_EQ(reused.slot, b.slot);
    // The slot is handed out again, but the generation counter is not rolled back with the core.
    // If it were, the new node would get the generation of b, and the old handle would wrongly
    // name it.
    EXPECT_EQ(reused.generation, b.generation + 1) << "generation keeps growing after rollback";
    EXPECT_EQ(error_of(get_live_node(s.core.nodes, b)), "stale native node handle");

    // Both alternatives are used up, so the call succeeds with no value and removes the branch.
    // The node made in the meantime is rolled back as well.
    auto exhausted = backtrack_to_branch(s, 0, {});
    ASSERT_TRUE(exhausted.ok());
    EXPECT_FALSE(exhausted.value().has_value());
    EXPECT_TRUE(s.branches.empty());
    EXPECT_EQ(s.core.facts, before.facts);
    expect_consistent(s);
    EXPECT_EQ(error_of(backtrack_to_branch(s, 0, {})), "branch level is unavailable");
}

TEST(StoreBranches, RestoreDropsHigherBranches) {
    TableauState s = new_tableau_state();
    open_branches(s, 3);
    root(s);
    // Level 1 itself is kept, so two of the three branches remain. The root was created after all
    // of them were opened, so its slot is empty again.
    ASSERT_TRUE(restore_branch_level(s, 1).ok());
    EXPECT_EQ(s.branches.size(), 2u);
    EXPECT_TRUE(s.core.nodes.nodes[0] == std::nullopt);
    // The record is damaged by hand to reach checks that a branch opened by push_branch does not
    // trip. A position past the last alternative is an error, not the empty result given for a
    // level that is not open.
    s.branches[1].next_alternative = 5;
    auto alt = current_branch_alternative(s.branches, 1);
    ASSERT_FALSE(alt.ok());
    EXPECT_EQ(alt.error().message, "branch has no current alternative");
    // The position is made valid again first, so the next error can come only from the unordered
    // dependency {3, 1}.
    s.branches[1].next_alternative = 0;
    s.branches[1].learned_dependency = {3, 1};
    alt = current_branch_alternative(s.branches, 1);
    ASSERT_FALSE(alt.ok());
    EXPECT_EQ(alt.error().message, "dependency levels must be ascending and unique");
}
