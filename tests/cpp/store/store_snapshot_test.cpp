// Snapshots, rollback and the committed root.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

// Saves a state, changes it, and puts it back by core rollback, by return to the committed root
// and by whole-state restore. Facts, branches and trail go back to their saved values, while slot
// generations and the checkpoint sequence keep what they reached, so a handle from dropped work
// cannot match a slot's next node.
TEST(StoreSnapshot, RollbackFreesNewSlotsButKeepsGenerations) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    EXPECT_EQ(a, (NodeHandle{0, 1}));
    CoreSnapshot snap = take_core_snapshot(s).value();
    NodeHandle b = root(s);
    EXPECT_EQ(b, (NodeHandle{1, 1}));
    ASSERT_TRUE(rollback_tableau_core(s, snap).ok());
    EXPECT_EQ(s.core.nodes.free_slots, (std::vector<uint32_t>{1}));
    // The counter stays at 1 for the freed slot; reuse raises it to 2, so b = {1, 1} no longer
    // matches the node in slot 1.
    EXPECT_EQ(s.core.nodes.generations[1], 1u);
    EXPECT_EQ(root(s), (NodeHandle{1, 2}));
    EXPECT_EQ(error_of(get_live_node(s.core.nodes, b)), "stale native node handle");
    expect_consistent(s);
}

TEST(StoreSnapshot, RestoredOldNodeKeepsItsOwnGeneration) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    CoreSnapshot with_a = take_core_snapshot(s).value();
    // No root has been committed since the state was made, so this snapshot holds no nodes and
    // rolling back to it frees slot 0.
    CoreSnapshot empty{s.committed_root};
    ASSERT_TRUE(rollback_tableau_core(s, empty).ok());
    NodeHandle newer = root(s);
    EXPECT_EQ(newer, (NodeHandle{0, 2}));
    ASSERT_TRUE(rollback_tableau_core(s, with_a).ok());
    // The counter reads 2 while the restored node still carries generation 1, so liveness has to
    // be judged by the node's own handle, not by the counter.
    EXPECT_EQ(s.core.nodes.generations[0], 2u);
    EXPECT_TRUE(get_live_node(s.core.nodes, a).ok());
    EXPECT_EQ(error_of(get_live_node(s.core.nodes, newer)), "stale native node handle");
    expect_consistent(s);
}

TEST(StoreSnapshot, OperationRootAndWholeStateRestore) {
    TableauState s = new_tableau_state();
    EXPECT_TRUE(rollback_to_committed_root(s).ok());
    EXPECT_EQ(s, new_tableau_state());

    NodeHandle a = root(s);
    fact(s, 1, {a});
    ASSERT_TRUE(replace_operation_root(s).ok());
    EXPECT_EQ(s.checkpoint_sequence, 2u);
    TableauState saved = snapshot_tableau_state(s).value();
    open_branches(s, 1);
    TableauState before_failure = s;
    EXPECT_EQ(error_of(replace_operation_root(s)), "cannot replace the operation root while branches survive");
    EXPECT_EQ(s, before_failure);
    NodeHandle b = root(s);
    fact(s, 2, {b}, {0});
    ASSERT_TRUE(rollback_to_committed_root(s).ok());
    EXPECT_TRUE(s.branches.empty());
    EXPECT_EQ(s.core.facts, saved.core.facts);
    EXPECT_EQ(s.trail_length, saved.trail_length);

    open_branches(s, 2);
    uint64_t higher = s.checkpoint_sequence;
    // The saved state carries sequence 2; copying that back would let later checkpoints repeat
    // numbers already given out.
    ASSERT_TRUE(restore_tableau_state(s, saved).ok());
    EXPECT_EQ(s.checkpoint_sequence, higher) << "sequence never decreases";
    EXPECT_TRUE(s.branches.empty());
    EXPECT_EQ(s.committed_root, saved.committed_root);
    expect_consistent(s);
}
