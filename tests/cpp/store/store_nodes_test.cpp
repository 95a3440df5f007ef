// Node arena: creation rules, staleness, representatives, blocking marks.
#include <gtest/gtest.h>

#include <tuple>

#include "store_test_support.hpp"

using namespace store_test;

TEST(StoreNodes, FreshStateIsEmptyAndConsistent) {
    TableauState s = new_tableau_state();
    EXPECT_EQ(s.checkpoint_sequence, 1u);
    EXPECT_EQ(s.trail_length, 0u);
    // A fresh state already holds a committed root equal to its empty core, so a rollback to the
    // root has a target before anything is committed.
    EXPECT_EQ(s.committed_root.core, s.core);
    EXPECT_EQ(s.committed_root.trail_length, 0u);
    expect_consistent(s);
}

TEST(StoreNodes, CreationRulesAndErrors) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    // Generations start at 1, so the first node is slot 0 with generation 1. The same slot with
    // any other generation, such as {0, 7} in the table, is stale.
    EXPECT_EQ(r, (NodeHandle{0, 1}));
    NodeHandle c = concrete(s);
    NodeHandle t = child(s, r);
    EXPECT_EQ(get_live_node(s.core.nodes, t).value()->tree_depth, 1u);
    NodeHandle m = root(s);
    ASSERT_TRUE(merge_nodes_in_store(s, m, r, {}).ok());
    // Slots were handed out as r 0, c 1, t 2 and m 3, so this picks m although m was passed as the
    // first argument of the merge.
    NodeHandle merged = m.slot < r.slot ? r : m;  // the older root survives

    // Each case breaks one creation rule and lists the exact message. They share one code because
    // all of them are faults in the caller's input.
    struct Case {
        const char* name;
        NodeKind kind;
        std::optional<NodeHandle> parent;
        bool named;
        std::optional<uint32_t> source;
        const char* message;
        std::string_view code;
    } cases[] = {
        {"tree without parent", NodeKind::tree, std::nullopt, false, {}, "tree nodes require a parent", "NATIVE_WIRE_INVALID"},
        {"tree under concrete", NodeKind::tree, c, false, {}, "tree node parent must have object sort", "NATIVE_WIRE_INVALID"},
        {"tree under merged", NodeKind::tree, merged, false, {}, "node is not active", "NATIVE_WIRE_INVALID"},
        {"tree under stale", NodeKind::tree, NodeHandle{0, 7}, false, {}, "stale native node handle", "NATIVE_WIRE_INVALID"},
        {"root with parent", NodeKind::root, r, false, {}, "root, NI, and concrete nodes cannot have a parent", "NATIVE_WIRE_INVALID"},
        {"named root without source", NodeKind::root, std::nullopt, true, {}, "only source named-individual roots may carry the named guard", "NATIVE_WIRE_INVALID"},
        {"named ni", NodeKind::ni, std::nullopt, true, 4u, "only source named-individual roots may carry the named guard", "NATIVE_WIRE_INVALID"},
    };
    for (const Case& k : cases) {
        // The trail length is taken anew for each case, so that a refused creation which still
        // left a trail step would show up under its own name.
        uint64_t trail = s.trail_length;
        auto result = create_tableau_node(s, k.kind, k.parent, k.named, k.source, std::nullopt, std::nullopt);
        ASSERT_FALSE(result.ok()) << k.name;
        EXPECT_EQ(result.error().message, k.message) << k.name;
        EXPECT_EQ(result.error().code, k.code) << k.name;
        EXPECT_EQ(s.trail_length, trail) << k.name;
    }
    // Source 4 was refused for an ni node in the last case and is accepted here, so the node kind
    // was the reason, not the source.
    auto named = create_tableau_node(s, NodeKind::root, std::nullopt, true, 4u, std::nullopt, std::nullopt);
    ASSERT_TRUE(named.ok());
    EXPECT_TRUE(get_live_node(s.core.nodes, named.value()).value()->is_owl_named_individual);
    // Concrete nodes have the data sort, which is why a tree node could not be placed under c
    // above.
    EXPECT_EQ(get_live_node(s.core.nodes, c).value()->sort, NodeSort::data);
    expect_consistent(s);
}

// Live means that the handle's generation still matches its slot; active also requires that the
// node was neither merged nor pruned. Code that follows a merged handle needs the first, code that
// changes a node the second.
TEST(StoreNodes, MergedHandleIsLiveButNotActive) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s);
    ASSERT_TRUE(merge_nodes_in_store(s, a, b, {}).ok());
    EXPECT_TRUE(get_live_node(s.core.nodes, b).ok());
    EXPECT_EQ(error_of(get_active_node(s.core.nodes, b)), "node is not active");
    EXPECT_FALSE(read_node_existentials(s.core.nodes, b).has_value());
    // A slot beyond the arena gives an empty result here, the same as a merged node, and not an
    // error.
    EXPECT_FALSE(read_node_existentials(s.core.nodes, NodeHandle{9, 1}).has_value());
    EXPECT_EQ(error_of(get_live_node(s.core.nodes, NodeHandle{0, 2})), "stale native node handle");
}

TEST(StoreNodes, RepresentativeChainCollectsMergeDependencies) {
    TableauState s = new_tableau_state();
    open_branches(s, 3);
    NodeHandle a = root(s), b = root(s), c = root(s);
    // b merges into a under {1}; a then into c... c is newer, so merge the other way round.
    ASSERT_EQ(merge_nodes_in_store(s, b, c, std::vector<uint32_t>{2}).value(), b);  // c -> b
    // The second merge leaves c pointing at b, so resolving c has to take two steps: c to b under
    // {2}, then b to a under {1}.
    ASSERT_EQ(merge_nodes_in_store(s, a, b, std::vector<uint32_t>{1}).value(), a);  // b -> a
    auto resolved = resolve_node_representative(s.core.nodes, c);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved.value().handle, a);
    // The result joins the dependencies of every link passed on the way, {2} and {1}. Dropping one
    // would make a conclusion about c look independent of a branch it rests on.
    EXPECT_EQ(resolved.value().dependency, (DependencySet{1, 2}));
    EXPECT_TRUE(resolve_active_representative(s.core.nodes, c).ok());
    expect_consistent(s);

    // A representative cycle is reported, not followed forever.
    s.core.nodes.nodes[a.slot]->representative = c;
    // A merge cannot produce this state, since c already resolves to a, so the fields are written
    // directly. The links now run c, b, a and back to c.
    s.core.nodes.nodes[a.slot]->lifecycle = NodeLifecycle::merged;
    EXPECT_EQ(error_of(resolve_node_representative(s.core.nodes, c)), "cycle in node representative relation");
    // The full invariant check finds the same cycle and reports it with the same message.
    EXPECT_EQ(error_of(check_tableau_state_invariants(s)), "cycle in node representative relation");
}

TEST(StoreNodes, BlockingAndPendingObligations) {
    TableauState s = new_tableau_state();
    // b has a as its parent and possible blocker; d is concrete and can stand on neither side of a
    // block.
    NodeHandle a = root(s), b = child(s, a), d = concrete(s);
    // Input faults like the node-creation refusals, not broken invariants.
    for (auto [target, blocker, message] : {std::tuple{d, a, "concrete nodes cannot be blocked"},
                                            std::tuple{b, d, "a concrete node cannot be a blocker"}}) {
        auto refused = set_node_blocked(s, target, blocker, true);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, message);
        EXPECT_EQ(refused.error().code, "NATIVE_WIRE_INVALID");
    }
    ASSERT_TRUE(set_node_blocked(s, b, a, true).ok());
    const TableauNode* node = get_live_node(s.core.nodes, b).value();
    EXPECT_TRUE(node->directly_blocked);
    // The generation counts changes to the mark in both directions: setting it gives 1, and
    // clearing it below gives 2.
    EXPECT_EQ(node->blocking_generation, 1u);
    expect_consistent(s);
    // The direct flag is passed as true but there is no blocker, so the flag has no effect and the
    // node ends up not directly blocked.
    ASSERT_TRUE(set_node_blocked(s, b, std::nullopt, true).ok());
    node = get_live_node(s.core.nodes, b).value();
    EXPECT_FALSE(node->blocker.has_value());
    EXPECT_FALSE(node->directly_blocked);
    EXPECT_EQ(node->blocking_generation, 2u);

    uint64_t trail = s.trail_length;
    ASSERT_TRUE(set_node_existential_pending(s, b, 9, true).ok());
    ASSERT_TRUE(set_node_existential_pending(s, b, 3, true).ok());
    // 9 is already pending, so this call succeeds without a trail step. Three calls therefore add
    // only two.
    ASSERT_TRUE(set_node_existential_pending(s, b, 9, true).ok());
    EXPECT_EQ(s.trail_length, trail + 2);
    // The identifiers are kept in ascending order, whatever order they were added in.
    EXPECT_EQ(read_node_existentials(s.core.nodes, b)->existentials, (std::vector<uint32_t>{3, 9}));
    ASSERT_TRUE(set_node_existential_pending(s, b, 3, false).ok());
    // Clearing something that is not pending is also accepted silently, which leaves a single step
    // for the two clearing calls.
    ASSERT_TRUE(set_node_existential_pending(s, b, 3, false).ok());
    EXPECT_EQ(s.trail_length, trail + 3);
    expect_consistent(s);
}

TEST(StoreNodes, CreationOrderListsAndAncestry) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = child(s, a), c = child(s, b), d = child(s, a);
    // Only direct children are listed, so c, which is under b, is left out.
    EXPECT_EQ(collect_active_children(s.core.nodes, a).value(), (std::vector<NodeHandle>{b, d}));
    EXPECT_EQ(collect_active_nodes(s.core.nodes).value(), (std::vector<NodeHandle>{a, b, c, d}));
    EXPECT_TRUE(is_tree_ancestor(s.core.nodes, c, a).value());
    // The relation is strict: a node is not its own ancestor.
    EXPECT_FALSE(is_tree_ancestor(s.core.nodes, c, c).value());
    EXPECT_FALSE(is_tree_ancestor(s.core.nodes, d, b).value());
    s.core.nodes.nodes[a.slot]->parent = c;  // corrupt: a cycle through the parents
    // The parents now run c, b, a and back to c. The handle searched for matches none of them, so
    // no match can end the walk early and only the cycle detection stops it.
    EXPECT_EQ(error_of(is_tree_ancestor(s.core.nodes, c, NodeHandle{99, 1})), "cycle in tree parent relation");
}
