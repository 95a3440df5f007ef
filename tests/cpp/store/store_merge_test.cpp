// Merging and pruning: survivor choice, fact re-statement, transactional merge.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

// Every case previews on one shared state and nothing is merged: ni loses to the named root in one
// case and must still be there to beat r1 in the next.
TEST(StoreMerge, SurvivorChoice) {
    TableauState s = new_tableau_state();
    NodeHandle r1 = root(s);
    // The guard flag is set together with source 3, since a named root without a source is
    // refused. That flag is what lets a root beat ni, while the plain root r1 loses to it.
    NodeHandle named = create_tableau_node(s, NodeKind::root, std::nullopt, true, 3u, std::nullopt, std::nullopt).value();
    NodeHandle ni = create_tableau_node(s, NodeKind::ni, std::nullopt, false, std::nullopt, 9u, 1u).value();
    // ni was created before ni_low, so age would favour ni. Only the level, 2 against 9, can make
    // ni_low the survivor.
    NodeHandle ni_low = create_tableau_node(s, NodeKind::ni, std::nullopt, false, std::nullopt, 2u, 1u).value();
    // The chain is r1, t1, t2, t3, which makes t1 the grandparent of t3. The pair is tried in both
    // argument orders to show that the order has no influence.
    NodeHandle t1 = child(s, r1), t2 = child(s, t1), t3 = child(s, t2);
    // Created last and under another root, so u is unrelated to t2 and younger than it.
    NodeHandle u = child(s, ni);
    struct Case {
        const char* name;
        NodeHandle a, b, survivor;
    } cases[] = {
        {"grandparent survives whatever the ranks", t3, t1, t1},
        {"grandparent survives from either side", t1, t3, t1},
        {"named root beats ni", ni, named, named},
        {"ni beats root", r1, ni, ni},
        {"lower nominal level wins", ni, ni_low, ni_low},
        {"older tree node wins", u, t2, t2},
        {"root beats unrelated tree", u, r1, r1},
    };
    for (const Case& k : cases) {
        auto pair = preview_merge_survivor(s.core.nodes, k.a, k.b);
        ASSERT_TRUE(pair.ok()) << k.name;
        EXPECT_EQ(pair.value().survivor, k.survivor) << k.name;
        // The pair must hold both inputs, so whichever handle did not survive has to come back as
        // the merged one.
        EXPECT_EQ(pair.value().merged, k.survivor == k.a ? k.b : k.a) << k.name;
    }
}

TEST(StoreMerge, FactsMoveToTheSurvivorUnderTheMergeLevels) {
    TableauState s = new_tableau_state();
    // Four open branches give the levels 0 to 3, which makes the merge dependency {3} below a
    // legal one.
    open_branches(s, 4);
    NodeHandle x = root(s), survivor = root(s), merged = root(s);
    fact(s, 5, {merged, x}, {1}, 5u);
    // Stating the same fact again adds a second support to row 0 instead of opening a new row, as
    // the check on the two supports confirms.
    fact(s, 5, {merged, x}, {2}, 9u);
    // The merged node stands in both positions here, so the move has to rewrite both of them and
    // leave a loop on the survivor.
    fact(s, 6, {merged, merged});
    ASSERT_EQ(supports_of(s, 0), (std::vector<std::vector<uint32_t>>{{1}, {2}}));
    uint64_t sequence = s.checkpoint_sequence;
    ASSERT_EQ(merge_nodes_in_store(s, survivor, merged, DependencySet{3}).value(), survivor);
    // However many facts are moved, one merge advances the sequence by exactly one.
    EXPECT_EQ(s.checkpoint_sequence, sequence + 1);
    // The old row is switched off, not rewritten in place. The fact lives on in another row, which
    // the lookup finds through the survivor.
    EXPECT_FALSE(fact_row_at(s.core.facts, 0).value().active);
    auto moved = find_fact_candidates(s, 5, std::vector<FactBinding>{{0, survivor}, {1, x}}).value();
    ASSERT_EQ(moved.size(), 1u);
    auto row = fact_row_at(s.core.facts, moved[0]).value();
    // Each support is joined with the merge levels separately: {1} with {3} gives {1, 3}, and {2}
    // with {3} gives {2, 3}. The moved fact depends on the merge as well as on its own origin.
    EXPECT_EQ(row.supports.to_vector(), (std::vector<std::vector<uint32_t>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(std::vector<uint32_t>(row.provenance_ids.begin(), row.provenance_ids.end()),
              (std::vector<uint32_t>{5, 9}));
    auto loop = find_fact_candidates(s, 6, std::vector<FactBinding>{{0, survivor}, {1, survivor}}).value();
    EXPECT_EQ(loop.size(), 1u);
    const TableauNode* m = get_live_node(s.core.nodes, merged).value();
    EXPECT_EQ(m->lifecycle, NodeLifecycle::merged);
    EXPECT_EQ(m->representative, survivor);
    EXPECT_EQ(m->merge_dependency, (DependencySet{3}));
    expect_consistent(s);

    // Merging again, or with itself, changes nothing at all.
    TableauState copy = s;
    // The merged node already resolves to the survivor, so the two handles stand for one node. The
    // new level 1 is not recorded, and the comparison with the copy covers the sequence and the
    // trail too.
    EXPECT_EQ(merge_nodes_in_store(s, merged, survivor, DependencySet{1}).value(), survivor);
    EXPECT_EQ(merge_nodes_in_store(s, x, x, {}).value(), x);
    EXPECT_EQ(s, copy);
}

TEST(StoreMerge, MergeReleasesNodesBlockedByTheMergedNode) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), t = child(s, a);
    // The blocker is the newer root b, which loses the merge. A mark pointing at a node that is no
    // longer active must not outlive it, and the count of blocked nodes has to fall with it.
    ASSERT_TRUE(set_node_blocked(s, t, b, true).ok());
    ASSERT_TRUE(merge_nodes_in_store(s, a, b, {}).ok());
    EXPECT_FALSE(get_live_node(s.core.nodes, t).value()->blocker.has_value());
    EXPECT_EQ(s.core.nodes.blocked_count, 0u);
    expect_consistent(s);
}

TEST(StoreMerge, FailedTransactionalMergeRestoresTheState) {
    TableauState s = new_tableau_state();
    // Only level 0 exists after this, so a dependency on level 1 counts as a future one.
    open_branches(s, 1);
    NodeHandle a = root(s), d = concrete(s);
    fact(s, 1, {a, d});
    TableauState before = s;
    auto r = merge_nodes_transactional(s, a, d, {});
    EXPECT_EQ(error_of(r), "cannot merge object and concrete nodes");
    EXPECT_EQ(s, before);
    // This pair would also fail for its sorts, yet the dependency is what gets reported, so the
    // levels are checked before the nodes.
    EXPECT_EQ(error_of(merge_nodes_checked(s, a, d, DependencySet{1})), "dependency references a future branch level");
    EXPECT_EQ(error_of(merge_nodes_transactional(s, a, d, DependencySet{1})),
              "dependency references a future branch level");
}

TEST(StoreMerge, PruneOrderAndFacts) {
    TableauState s = new_tableau_state();
    NodeHandle top = root(s), n = child(s, top);
    NodeHandle c1 = child(s, n), c2 = child(s, n), g = child(s, c1);
    NodeHandle other = child(s, top);
    fact(s, 1, {g});
    // One pruned argument is enough to switch a fact off, even though top itself stays active.
    fact(s, 2, {n, top});
    fact(s, 3, {other});
    // other lies outside the pruned subtree but is blocked by a node inside it, so the prune has
    // to clear that mark as well.
    ASSERT_TRUE(set_node_blocked(s, other, c2, false).ok());
    auto pruned = prune_active_subtree(s, n);
    ASSERT_TRUE(pruned.ok()) << error_of(pruned);
    // Descendants come before their ancestors and siblings keep creation order: g before its
    // parent c1, then c2, and n at the end.
    EXPECT_EQ(pruned.value(), (std::vector<NodeHandle>{g, c1, c2, n}));
    EXPECT_FALSE(fact_row_at(s.core.facts, 0).value().active);
    EXPECT_FALSE(fact_row_at(s.core.facts, 1).value().active);
    EXPECT_TRUE(fact_row_at(s.core.facts, 2).value().active);
    EXPECT_FALSE(get_live_node(s.core.nodes, other).value()->blocker.has_value());
    EXPECT_EQ(get_live_node(s.core.nodes, g).value()->lifecycle, NodeLifecycle::pruned);
    expect_consistent(s);
    EXPECT_EQ(error_of(prune_active_subtree(s, n)), "node is not active");
}

TEST(StoreMerge, PruneReachesDescendantsThroughInactiveNodes) {
    TableauState s = new_tableau_state();
    NodeHandle top = root(s), c = child(s, top), g = child(s, c), other = root(s);
    ASSERT_EQ(merge_nodes_in_store(s, other, c, {}).value(), other);  // c merged, g keeps c as parent
    // Below the root through the merged c.
    auto below_top = prune_node_subtree(s, top);
    ASSERT_TRUE(below_top.ok()) << error_of(below_top);
    // c is walked through but not listed, because it is already merged and has nothing left to
    // prune.
    EXPECT_EQ(below_top.value(), (std::vector<NodeHandle>{g, top}));

    TableauState t = new_tableau_state();
    NodeHandle r = root(t), m = child(t, r), k = child(t, m), o = root(t);
    ASSERT_TRUE(merge_nodes_in_store(t, o, m, {}).ok());
    // A merged root of the prune is left alone, its active descendants are not.
    auto below_merged = prune_node_subtree(t, m);
    ASSERT_TRUE(below_merged.ok());
    // Pruning from a merged handle succeeds, unlike prune_active_subtree, which refuses a start
    // node that is not active.
    EXPECT_EQ(below_merged.value(), (std::vector<NodeHandle>{k}));
    EXPECT_EQ(get_live_node(t.core.nodes, m).value()->lifecycle, NodeLifecycle::merged);
    expect_consistent(t);
}
