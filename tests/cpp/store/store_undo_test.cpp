// Step snapshots and marking undo records: each must put the state back
// exactly as the whole-state copy it replaces would have.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_undo_test {

// Two open branches over a ground disjunction, nodes, facts and a queue.
TableauState branched_state() {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    NodeHandle b = child(s, a);
    fact(s, 1, {a});
    fact(s, 2, {a, b});
    // The root must be replaced before the first push_branch, since that call is refused while
    // branches are open. The checks here are EXPECT because a fatal ASSERT returns without a
    // value, which does not compile in a function that returns a state.
    EXPECT_TRUE(replace_operation_root(s).ok());
    EXPECT_TRUE(add_ground_disjunction(s, {3, 4}, {}).ok());
    EXPECT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    fact(s, 3, {b}, {0});
    // This disjunction gets id 1 and rests on branch 0; the next push names it as source 1 with
    // the same base dependency.
    EXPECT_TRUE(add_ground_disjunction(s, {5, 6}, DependencySet{0}).ok());
    EXPECT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 1, DependencySet{0}, ::tarnwick::lib::unlimited_control()).ok());
    EXPECT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, b, {1, 1, 1}).ok());
    return s;
}

// What an expansion may do: nodes, facts, queue entries, a better base for an
// open disjunction (which rewrites its branch's record) and new branches.
void expansion_like_step(TableauState& s) {
    NodeHandle a = s.core.nodes.nodes[0]->handle;
    NodeHandle w = child(s, a);
    fact(s, 7, {w}, {1});
    fact(s, 2, {a, w}, {1});
    ASSERT_TRUE(set_node_existential_pending(s, w, 9, true).ok());
    ASSERT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, w, {2, int64_t(w.slot), int64_t(w.generation)}).ok());
    // Disjunction 1 was added with base {0}, so the empty set is a real improvement and the call
    // returns true. Its branch lies below the step, so a restore must also put back that older
    // record, not just drop newer branches.
    auto improved = improve_ground_disjunction_base(s, 1, {});
    ASSERT_TRUE(improved.ok());
    ASSERT_TRUE(improved.value());
    open_branches(s, 2);
    child(s, w);
}

TEST(StoreStepSnapshot, RestoresWhatAWholeStateCopyRestores) {
    TableauState s = branched_state();
    TableauState whole_copy = snapshot_tableau_state(s).value();
    StepSnapshot step = take_step_snapshot(s).value();
    // Since the step holds empty saved cores, restoring it needs the live branch records to be
    // still there; the refusal test below covers their loss.
    EXPECT_TRUE(step.branches.size() == 2 && step.branches[0].saved == CoreSnapshot{})
        << "the saved cores stay with the live branches";
    expansion_like_step(s);
    // Copied after the step, so both restores start from the same state. The result is compared
    // with this copy, not with whole_copy, because the checkpoint sequence does not go back on a
    // restore.
    TableauState by_whole = s;
    ASSERT_TRUE(restore_tableau_state(by_whole, whole_copy).ok());
    ASSERT_TRUE(restore_step_snapshot(s, std::move(step)).ok());
    EXPECT_EQ(s, by_whole);
    EXPECT_EQ(s.core.facts, whole_copy.core.facts);
    EXPECT_EQ(s.core.existential_candidates, whole_copy.core.existential_candidates);
    EXPECT_EQ(s.trail_length, whole_copy.trail_length);
    expect_consistent(s);
}

TEST(StoreStepSnapshot, RefusesWhenABranchBelowTheStepWasDroppedOrReplaced) {
    struct Case {
        const char* name;
        void (*breach)(TableauState&);
    };
    const Case cases[] = {
        {"backtracked below the step",
         [](TableauState& s) { ASSERT_TRUE(backtrack_to_branch(s, 0, {}).ok()); }},
        {"branch dropped and reopened",
         [](TableauState& s) {
             ASSERT_TRUE(rollback_to_committed_root(s).ok());
             // New branches now stand at the old levels, so counting them is not enough: the
             // restore must tell the records themselves apart.
             open_branches(s, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableauState s = branched_state();
        StepSnapshot step = take_step_snapshot(s).value();
        c.breach(s);
        // Taken after the breach, which changes the state by itself; only the refused restore is
        // under test.
        const TableauState after = s;
        EXPECT_EQ(error_of(restore_step_snapshot(s, std::move(step))), "a branch below the step was dropped or replaced");
        EXPECT_EQ(s, after) << "a refused restore changes nothing";
    }
}

TEST(StoreMarkingUndo, PutsBackMarksQueueEntriesPromotionsAndTheTrail) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, a);
    NodeHandle c = child(s, b);
    const uint32_t plain = fact(s, 1, {a}).row_id;
    const uint32_t core = fact(s, 1, {b}, {}, std::nullopt, true).row_id;
    ASSERT_TRUE(set_node_blocked(s, c, a, true).ok());
    ASSERT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, b, {5, int64_t(b.slot), 1}).ok());
    const TableauState before = s;

    MarkingUndo undo = begin_marking_undo(s);
    // Room for four node marks, then two queue entries and two promoted rows. It is set aside
    // first because noting does not grow the record.
    ASSERT_TRUE(reserve_marking_undo(undo, 4, 2, 2).ok());
    // The note must come before the change, as it reads the old mark from the state. For b, a
    // second note would otherwise see the block by a, and undo would leave b blocked instead of
    // unmarked.
    auto mark = [&](NodeHandle node, std::optional<NodeHandle> blocker, bool directly) {
        ASSERT_TRUE(note_node_mark(undo, s, node).ok());
        ASSERT_TRUE(set_node_blocked(s, node, blocker, directly).ok());
    };
    mark(b, a, true);
    mark(b, r, false);  // the same node twice: the first old value wins
    mark(c, std::nullopt, false);
    // Only a is new to the queue. Undo must take a out but leave b there with its first key, which
    // starts with 5, not 7.
    for (NodeHandle node : {a, b}) {  // b is queued already
        ASSERT_TRUE(note_candidate_queued(undo, s, node).ok());
        ASSERT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, node, {7, int64_t(node.slot), 1}).ok());
    }
    for (uint32_t row : {plain, core}) {
        ASSERT_TRUE(note_row_promoted(undo, s, row).ok());
        // The flag is written straight into the row, so the note just before it is what lets undo
        // find the row again.
        s.core.facts.rows[row].core = true;
    }
    // Without this check the final comparison would also pass if the marking had changed nothing.
    ASSERT_NE(s, before);
    EXPECT_EQ(undo.queued.size(), 1u) << "an item queued before the step is not the step's";
    EXPECT_EQ(undo.promoted_rows.size(), 1u) << "a row core before the step is not the step's";

    undo_marking(s, undo);
    EXPECT_EQ(s, before);
    expect_consistent(s);
}

TEST(StoreMarkingUndo, NotingBeyondTheReservedRoomFailsInsteadOfAllocating) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    MarkingUndo undo = begin_marking_undo(s);
    ASSERT_TRUE(reserve_marking_undo(undo, 1, 0, 0).ok());
    ASSERT_TRUE(note_node_mark(undo, s, a).ok());
    // The single mark slot went to a, so a second node finds no room; the queue list was given
    // none at all.
    EXPECT_EQ(error_of(note_node_mark(undo, s, r)), "undo record capacity exceeded");
    EXPECT_EQ(error_of(note_candidate_queued(undo, s, r)), "undo record capacity exceeded");
    // The record is already full, yet this succeeds: a handle that names no node takes up no room.
    EXPECT_TRUE(note_node_mark(undo, s, NodeHandle{9, 1}).ok()) << "a handle without a node changes nothing";
}

}  // namespace store_undo_test
