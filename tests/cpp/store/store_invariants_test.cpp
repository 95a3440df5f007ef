// The invariant check finds each kind of corruption, with the first failing
// rule's message, on an otherwise consistent state.
#include <gtest/gtest.h>

#include <functional>

#include "store_test_support.hpp"

using namespace store_test;

namespace {

// A small state that passes the check and that each test then damages in one way. Creation order
// matters: the cases address facts by row number 0 to 2, and node slots follow from the order in
// which the constructor makes the nodes.
struct Fixture {
    TableauState s = new_tableau_state();
    // a is a tree node with child b, d is a concrete node, e is a second root used only by row 1,
    // and spare appears in no fact, so its fields can be damaged without touching a row.
    NodeHandle a, b, d, e, spare;
    Fixture() {
        // Two open branches have levels 0 and 1, so a support such as {1} is allowed while {2}
        // already lies in the future.
        open_branches(s, 2);  // current level 1
        a = root(s);
        b = child(s, a);
        d = concrete(s);
        e = root(s);
        spare = root(s);
        // Rows 0 and 1 share predicate 1 and differ only in their argument, so pointing row 1 at a
        // is enough to make it a duplicate of row 0.
        fact(s, 1, {a}, {1});   // row 0
        fact(s, 1, {e});        // row 1
        fact(s, 2, {a, b}, {0});  // row 2
        // The setup uses EXPECT because the ASSERT macros return from the enclosing function,
        // which a constructor does not allow.
        EXPECT_TRUE(add_ground_disjunction(s, {3, 4}, {}).ok());
        EXPECT_TRUE(enqueue_integer(s, IntegerQueue::delta_rows, 0, {0}).ok());
        // Leaves one entry in the candidate queue, so that clearing the queue's members alone
        // makes the two disagree.
        EXPECT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, b, {1, 0, 1}).ok());
    }
    // Looks up by slot alone and ignores the handle's generation, so a node can still be reached
    // after a case has altered its generation.
    TableauNode& node(NodeHandle h) { return *s.core.nodes.nodes[h.slot]; }
    // Writes a support list straight into the pool, with no sorting or reduction, so that lists in
    // a forbidden order or with redundant sets can be stored. The block holds the number of sets,
    // then each set's size, then all the levels: {{1}, {1, 0}} becomes 2, 1, 2, 1, 1, 0.
    void set_supports(uint32_t row, const std::vector<std::vector<uint32_t>>& supports) {
        auto& pool = s.core.facts.support_pool;
        // The offset is taken before anything is appended, so it points at the count that starts
        // the new block. The row's earlier block stays in the pool, no longer referenced by this
        // row.
        s.core.facts.rows[row].supports_ref = static_cast<uint32_t>(pool.size());
        pool.push_back(static_cast<uint32_t>(supports.size()));
        for (const auto& x : supports) pool.push_back(static_cast<uint32_t>(x.size()));
        for (const auto& x : supports) pool.insert(pool.end(), x.begin(), x.end());
    }
};

}  // namespace

TEST(StoreInvariants, ConsistentFixturePasses) {
    Fixture f;
    expect_consistent(f.s);
}

// Pairs one corruption with the exact message expected. Several cases share a message because one
// rule can be broken in different ways.
TEST(StoreInvariants, EachViolationIsReported) {
    struct Case {
        const char* message;
        std::function<void(Fixture&)> corrupt;
    } cases[] = {
        {"node arena free list or generation table is inconsistent",
         [](Fixture& f) { f.s.core.nodes.nodes.emplace_back(); f.s.core.nodes.generations.push_back(0); }},
        {"node arena free list or generation table is inconsistent",
         [](Fixture& f) { f.s.core.nodes.generations.pop_back(); }},
        {"node handle, generation, or creation ID is inconsistent",
         [](Fixture& f) { f.node(f.spare).handle.generation = 2; }},
        {"node handle, generation, or creation ID is inconsistent",
         [](Fixture& f) { f.node(f.spare).creation_id = f.node(f.a).creation_id; }},
        {"node handle, generation, or creation ID is inconsistent",
         [](Fixture& f) { f.node(f.spare).creation_level = 2; }},
        // A repeated ID first met after the IDs stopped ascending.
        {"node handle, generation, or creation ID is inconsistent",
         [](Fixture& f) { f.node(f.a).creation_id = f.node(f.spare).creation_id; }},
        // The free list's rule comes before every node's, even when the
        // failing node sits in a lower slot than the free list's fault.
        {"node arena free list or generation table is inconsistent",
         [](Fixture& f) {
             f.node(f.a).handle.generation = 2;
             f.s.core.nodes.nodes.emplace_back();
             // Both tables grow by one, so their lengths still agree; what remains wrong is an
             // empty slot that was never put on the free list.
             f.s.core.nodes.generations.push_back(0);
         }},
        {"tree node lacks a parent", [](Fixture& f) { f.node(f.b).parent.reset(); }},
        {"stale native node handle", [](Fixture& f) { f.node(f.b).parent = NodeHandle{f.a.slot, 9}; }},
        {"tree node depth is inconsistent", [](Fixture& f) { f.node(f.b).tree_depth = 3; }},
        {"non-tree node has parent or nonzero depth", [](Fixture& f) { f.node(f.spare).tree_depth = 1; }},
        {"node kind and sort disagree", [](Fixture& f) { f.node(f.d).sort = NodeSort::object; }},
        {"merged node lacks a representative",
         [](Fixture& f) { f.node(f.spare).lifecycle = NodeLifecycle::merged; }},
        {"cycle in node representative relation",
         [](Fixture& f) {
             f.node(f.spare).lifecycle = NodeLifecycle::merged;
             // The node represents itself, the shortest possible cycle. The lifecycle must be
             // merged as well, since a nonmerged node with a representative breaks a different
             // rule.
             f.node(f.spare).representative = f.spare;
         }},
        {"merged node representative is invalid",
         [](Fixture& f) {
             f.node(f.spare).lifecycle = NodeLifecycle::merged;
             f.node(f.spare).representative = f.a;
             // The representative is an ordinary active node; the dependency names level 2, beyond
             // the current level 1.
             f.node(f.spare).merge_dependency = {2};
         }},
        {"nonmerged node carries a representative", [](Fixture& f) { f.node(f.spare).representative = f.a; }},
        {"blocking relation has data sort",
         [](Fixture& f) {
             f.node(f.b).blocker = f.d;
             // Keeps the cached count in step with the one blocker just set, so a build that also
             // checks the count finds only the sort to report.
             f.s.core.nodes.blocked_count = 1;
         }},
        {"active facts are duplicated or unsupported",
         [](Fixture& f) { f.s.core.facts.arguments[f.s.core.facts.rows[1].argument_offset] = f.a; }},
        {"fact derivation generation exceeds the current delta generation",
         [](Fixture& f) { f.s.core.facts.rows[1].generation = 1; }},
        {"fact support references a future branch level", [](Fixture& f) { f.set_supports(1, {{2}}); }},
        {"fact retains a dominated support", [](Fixture& f) { f.set_supports(1, {{1}, {1, 0}}); }},
        {"fact retains a dominated support", [](Fixture& f) { f.set_supports(1, {{}, {1}}); }},
        {"fact supports are not canonical", [](Fixture& f) { f.set_supports(1, {{1}, {0}}); }},
        {"active fact references an inactive node",
         [](Fixture& f) { f.node(f.e).lifecycle = NodeLifecycle::pruned; }},
        {"active fact references an inactive node",
         [](Fixture& f) { f.s.core.facts.arguments[f.s.core.facts.rows[1].argument_offset] = NodeHandle{f.e.slot, 9}; }},
        {"active fact references an inactive node",
         [](Fixture& f) { f.s.core.facts.arguments[f.s.core.facts.rows[1].argument_offset] = NodeHandle{99, 1}; }},
        // The first failing rule wins: a duplicate row before a later row
        // with a future support level reports the duplicate.
        {"active facts are duplicated or unsupported",
         [](Fixture& f) {
             f.s.core.facts.arguments[f.s.core.facts.rows[1].argument_offset] = f.a;
             // On its own this would give the future branch level message; row 1 is met first, so
             // the duplicate is reported instead.
             f.set_supports(2, {{2}});
         }},
        {"fact indexes differ from exact reconstruction", [](Fixture& f) { f.s.core.facts.rows[1].active = false; }},
        {"fact indexes differ from exact reconstruction",
         [](Fixture& f) { f.s.core.facts.rows[2].predicate_id = 1; }},
        {"delta write generation precedes read generation", [](Fixture& f) { f.s.core.read_generation = 1; }},
        {"queue priorities and membership are inconsistent",
         [](Fixture& f) { f.s.core.existential_candidates.members.clear(); }},
        {"ground-disjunction queue differs from records",
         [](Fixture& f) { f.s.core.disjunctions.mutable_at(0).processed = true; }},
        {"ground disjunction references a future branch level",
         [](Fixture& f) { f.s.core.disjunctions.mutable_at(0).base_dependency = {4}; }},
        {"existential reuse branch state is inconsistent",
         [](Fixture& f) { f.s.core.reuse_branches[5] = ReuseBranchState{{{}}, f.a, 0}; }},
        {"existential reuse branch state is inconsistent",
         [](Fixture& f) { f.s.core.reuse_branches[1] = ReuseBranchState{{{}}, f.a, 0}; }},  // not a merge branch
        {"clash references a future branch level",
         [](Fixture& f) { f.s.core.clash = ClashRecord{ClashKind::bottom, {3}, {}, std::nullopt}; }},
        {"branch metadata is inconsistent", [](Fixture& f) { f.s.branches[0].level = 2; }},
        {"branch metadata is inconsistent", [](Fixture& f) { f.s.branches[1].next_alternative = 2; }},
    };
    for (const Case& k : cases) {
        // A fresh fixture for each case keeps one corruption from leaking into the next.
        Fixture f;
        k.corrupt(f);
        EXPECT_EQ(error_of(check_tableau_state_invariants(f.s)), k.message);
    }
}

TEST(StoreInvariants, CreationIdsNeedNotAscendWithTheSlot) {
    Fixture f;
    // Swapping keeps every ID unique, unlike the cases that copy one node's ID onto another; only
    // the order along the slots changes.
    std::swap(f.node(f.a).creation_id, f.node(f.e).creation_id);
    expect_consistent(f.s);
}

TEST(StoreInvariants, EqualDuplicateSupportsAreCanonical) {
    Fixture f;
    // Neither equal set counts as dominating the other, whereas {1} beside {1, 0} is refused
    // because the first is a proper subset.
    f.set_supports(1, {{1}, {1}});
    expect_consistent(f.s);
    f.set_supports(1, {{}, {}});
    expect_consistent(f.s);
    f.set_supports(1, {{0}, {1}, {1}});
    expect_consistent(f.s);
    // An equal pair does not excuse a descending step: {1} before {0} is still out of order.
    f.set_supports(1, {{1}, {0}, {0}});
    EXPECT_EQ(error_of(check_tableau_state_invariants(f.s)), "fact supports are not canonical");
}

// The blocked-node count is a cache, checked only where assertions are on.
TEST(StoreInvariants, BlockedNodeCountIsADebugAssertion) {
    Fixture f;
    // The fixture sets no blocker, so 3 cannot match a recount.
    f.s.core.nodes.blocked_count = 3;
#ifdef NDEBUG
    expect_consistent(f.s);
#else
    EXPECT_EQ(error_of(check_tableau_state_invariants(f.s)), "blocked node count is inconsistent");
#endif
}

TEST(StoreInvariants, ValidReuseBranchStatePasses) {
    Fixture f;
    // Reuse state is accepted only on a merge branch, so the branch is turned into one first;
    // branch and state then carry the same source number, 8.
    f.s.branches[1].choice_kind = BranchChoiceKind::merge;
    f.s.branches[1].source_id = 8;
    f.s.core.reuse_branches[1] = ReuseBranchState{{{0}}, f.b, 8};
    expect_consistent(f.s);
    // Level 0 lies below branch 1 and passes, while a support naming the branch's own level 1 is
    // refused.
    f.s.core.reuse_branches[1].supports = {{1}};
    EXPECT_EQ(error_of(check_tableau_state_invariants(f.s)), "existential reuse branch state is inconsistent");
}

// Deliberate: pruning the survivor of an earlier merge is an ordinary engine
// step; the merged node then rests on a pruned representative and the state
// is sound, although a stricter reading would call the representative invalid.
TEST(StoreInvariants, PrunedSurvivorOfAnEarlierMergeIsAccepted) {
    TableauState s = new_tableau_state();
    NodeHandle top = root(s), m = child(s, top);
    NodeHandle c = child(s, m), k = child(s, m);
    // The survivor is c, and k becomes the merged node that points to it.
    ASSERT_EQ(merge_nodes_in_store(s, c, k, {}).value(), c);
    ASSERT_TRUE(prune_active_subtree(s, c).ok());
    EXPECT_EQ(get_live_node(s.core.nodes, k).value()->lifecycle, NodeLifecycle::merged);
    expect_consistent(s);
    // Accepting the state does not make k usable: resolving it leads to c, which is pruned, and so
    // returns an error.
    EXPECT_EQ(error_of(resolve_active_representative(s.core.nodes, k)), "node is not active");
}

// A merge above a reuse branch may prune the obligation's node; the branch is
// resumed only back at its own level, where the node is active again, so the
// state holding it is sound. A stale node is still refused.
TEST(StoreInvariants, ReuseBranchOfAPrunedNodeIsAccepted) {
    TableauState s = new_tableau_state();
    open_branches(s, 2);
    NodeHandle top = root(s), n = child(s, top);
    s.branches[1].choice_kind = BranchChoiceKind::merge;
    s.branches[1].source_id = 8;
    s.core.reuse_branches[1] = ReuseBranchState{{{0}}, n, 8};
    expect_consistent(s);
    ASSERT_TRUE(prune_active_subtree(s, n).ok());
    // Pruning changes the lifecycle but leaves the handle valid, so the lookup still finds the
    // node.
    EXPECT_EQ(get_live_node(s.core.nodes, n).value()->lifecycle, NodeLifecycle::pruned);
    expect_consistent(s);
    // Same slot, but a generation the node does not have: the handle itself is now stale, which
    // pruning alone did not cause.
    s.core.reuse_branches[1].node = NodeHandle{n.slot, n.generation + 1};
    EXPECT_EQ(error_of(check_tableau_state_invariants(s)), "existential reuse branch state is inconsistent");
}
