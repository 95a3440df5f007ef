// A backtrack to the top branch puts back only the blocks written since the
// branch opened, instead of replacing the live core by a whole copy of the
// saved one. A block missed there would leave a cell of abandoned work in a
// state the search then trusts, so every such restore is compared with the
// whole copy a twin state takes (a copied state carries no marks, so it
// restores the old way), and the marks left behind must still name every
// cell where the live core differs from the saved one.
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_restore_marks_random_test {

class RestoreMarksDriver : public BranchingDriver {
public:
    explicit RestoreMarksDriver(uint32_t seed) : BranchingDriver(seed, 12, 16) {}

    int by_marks = 0;
    int restores = 0;
    int refreshed_after_restore = 0;

private:
    void edit() override { random_edit(true); }

    void push() override {
        if (s_.core.clash) return;
        const size_t level = s_.branches.size();
        if (level > 0 && after_restore_ && marks_count_from(s_.core, s_.branches[level - 1].saved.core)) {
            // The marks left by a restore find what the whole comparison finds.
            const TableauCore whole = s_.core;
            const CoreDelta by_marks_delta = diff_saved_core(s_.branches[level - 1].saved, s_.core, &s_.core);
            const CoreDelta by_comparison =
                diff_saved_core(s_.branches[level - 1].saved, CoreSnapshot{whole, s_.trail_length});
            ASSERT_TRUE(by_marks_delta == by_comparison) << "level " << level;
            ++refreshed_after_restore;
        }
        std::vector<uint32_t> alternatives = {0, 1};
        if (chance(60)) alternatives.push_back(2);
        ASSERT_TRUE(push_branch(s_, BranchChoiceKind::ground_disjunction, std::move(alternatives), 0, {},
                                ::tarnwick::lib::unlimited_control())
                        .ok());
        after_restore_ = false;
    }

    void backtrack() override {
        if (s_.branches.empty()) return;
        const uint32_t level = chance(75) ? uint32_t(s_.branches.size() - 1) : pick(uint32_t(s_.branches.size()));
        const BranchRecord& branch = s_.branches[level];
        const bool exhausts = branch.next_alternative + 1 >= branch.alternatives.size();
        const bool marked = !exhausts && !branch.saved_delta && marks_count_from(s_.core, branch.saved.core);
        // A copied state's marks count from nothing: it restores by a whole copy.
        TableauState twin = s_;
        ASSERT_FALSE(!twin.branches[level].saved_delta &&
                     marks_count_from(twin.core, twin.branches[level].saved.core));
        auto mine = backtrack_to_branch(s_, level, {}, BacktrackCheck::full);
        auto whole = backtrack_to_branch(twin, level, {}, BacktrackCheck::full);
        ASSERT_TRUE(mine.ok()) << mine.error().message;
        ASSERT_TRUE(whole.ok()) << whole.error().message;
        ASSERT_EQ(mine.value(), whole.value());
        ++restores;
        if (marked) ++by_marks;
        ASSERT_TRUE(s_.core == twin.core) << "level " << level << (marked ? " by marks" : " by copy");
        ASSERT_EQ(s_.core.nodes.generations.cells(), twin.core.nodes.generations.cells());
        ASSERT_EQ(s_.core.nodes.free_slots.cells(), twin.core.nodes.free_slots.cells());
        ASSERT_EQ(s_.trail_length, twin.trail_length);
        ASSERT_EQ(s_.branches.size(), twin.branches.size());
        for (size_t l = 0; l < s_.branches.size(); ++l) {
            ASSERT_EQ(s_.branches[l].next_alternative, twin.branches[l].next_alternative);
            ASSERT_EQ(s_.branches[l].saved_delta.has_value(), twin.branches[l].saved_delta.has_value());
            if (!s_.branches[l].saved_delta) {
                ASSERT_TRUE(s_.branches[l].saved.core == twin.branches[l].saved.core);
            }
        }
        after_restore_ = marked;
    }

    bool after_restore_ = false;
};

TEST(StoreRestoreMarks, RestoresFromMarksEqualWholeCopiesOverRandomWork) {
    int by_marks = 0, restores = 0, refreshed_after_restore = 0;
    drive_seeds<RestoreMarksDriver>(60, 400, [&](const RestoreMarksDriver& driver) {
        by_marks += driver.by_marks;
        restores += driver.restores;
        refreshed_after_restore += driver.refreshed_after_restore;
    });
    if (testing::Test::HasFatalFailure()) return;
    // The marked road must be the one mostly taken, or this test proves little.
    EXPECT_GT(by_marks, restores / 3);
    EXPECT_GT(refreshed_after_restore, 100);
}

// A restore puts back a core that freed slots and raised generations: a
// handle from the abandoned work must stay stale, and the free list must be
// the one a whole copy gives.
TEST(StoreRestoreMarks, AbandonedHandlesStayStaleAfterAMarkedRestore) {
    TableauState s = new_tableau_state();
    const NodeHandle a = root(s);
    const NodeHandle b = root(s);
    fact(s, 1, {a});
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1, 2}, 0, {},
                            ::tarnwick::lib::unlimited_control())
                    .ok());
    const NodeHandle made = child(s, a);
    fact(s, 2, {made, b});
    ASSERT_TRUE(merge_nodes_checked(s, a, b, std::vector<uint32_t>{0}).ok());
    ASSERT_TRUE(marks_count_from(s.core, s.branches[0].saved.core));
    TableauState twin = s;
    ASSERT_TRUE(backtrack_to_branch(s, 0, {}, BacktrackCheck::full).ok());
    ASSERT_TRUE(backtrack_to_branch(twin, 0, {}, BacktrackCheck::full).ok());
    EXPECT_TRUE(s.core == twin.core);
    EXPECT_EQ(s.core.nodes.generations.cells(), twin.core.nodes.generations.cells());
    EXPECT_EQ(s.core.nodes.free_slots.cells(), twin.core.nodes.free_slots.cells());
    EXPECT_FALSE(get_live_node(s.core.nodes, made).ok());
    // The slot the abandoned child held is taken again under a newer generation.
    const NodeHandle again = child(s, a);
    EXPECT_EQ(again.slot, made.slot);
    EXPECT_GT(again.generation, made.generation);
}

}  // namespace store_restore_marks_random_test
