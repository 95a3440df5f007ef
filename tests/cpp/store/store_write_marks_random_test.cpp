// Opening a branch finds what changed since the branch below from the
// written marks of the live core and refreshes the below's copy into the new
// branch's instead of copying the core whole. A missed mark would make a
// saved core silently wrong and a backtrack restore a state that never
// existed, so both roads are compared with the whole comparison and a whole
// copy, over random edits, branch points and backtracks.
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_write_marks_random_test {

// Every cell that differs from the state at the last forget_writes, or lies
// past its length, sits in a written block.
TEST(StoreWriteMarks, EveryChangedCellLiesInAWrittenBlock) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
        TrackedVector<uint32_t> v;
        for (uint32_t i = 0, n = pick(400); i < n; ++i) v.push_back(i);
        for (int round = 0; round < 20; ++round) {
            const std::vector<uint32_t> baseline = v.cells();
            v.forget_writes();
            ASSERT_FALSE(v.written_everywhere());
            for (int op = 0, ops = static_cast<int>(pick(12)); op < ops; ++op) {
                switch (pick(8)) {
                    case 0:
                        if (!v.empty()) v[pick(static_cast<uint32_t>(v.size()))] = pick(1000);
                        break;
                    case 1: v.push_back(pick(1000)); break;
                    case 2:
                        if (!v.empty()) v.pop_back();
                        break;
                    case 3: v.resize(pick(500)); break;
                    case 4: v.resize(pick(500), 7); break;
                    case 5:
                        if (!v.empty()) v.back() = pick(1000);
                        break;
                    case 6: {
                        const uint32_t extra[] = {1, 2, 3};
                        v.insert(v.end(), std::begin(extra), std::end(extra));
                        break;
                    }
                    default:
                        if (pick(4) == 0) v.clear();
                        break;
                }
            }
            constexpr unsigned shift = TrackedVector<uint32_t>::kBlockShift;
            for (size_t i = 0; i < v.size(); ++i) {
                if (i >= baseline.size() || v[i] != baseline[i]) {
                    ASSERT_TRUE(v.block_written(i >> shift)) << "cell " << i;
                }
            }
        }
    }
}

TEST(StoreWriteMarks, CopiesCountAsWrittenEverywhereAndMovesKeepTheirMarks) {
    TrackedVector<uint32_t> v;
    for (uint32_t i = 0; i < 300; ++i) v.push_back(i);
    v.forget_writes();
    v[200] = 1;
    TrackedVector<uint32_t> copy = v;
    EXPECT_TRUE(copy.written_everywhere());
    TrackedVector<uint32_t> moved = std::move(v);
    EXPECT_FALSE(moved.written_everywhere());
    EXPECT_TRUE(moved.block_written(200 >> TrackedVector<uint32_t>::kBlockShift));
    EXPECT_FALSE(moved.block_written(0));
    EXPECT_TRUE(v.written_everywhere());  // NOLINT: the moved-from vector is reused
    // Cores: a copy carries no baseline, so its marks are never trusted.
    TableauState s = new_tableau_state();
    root(s);
    open_branches(s, 1);
    EXPECT_TRUE(marks_count_from(s.core, s.branches[0].saved.core));
    TableauCore copied = s.core;
    EXPECT_FALSE(marks_count_from(copied, s.branches[0].saved.core));
}

class WriteMarksDriver : public BranchingDriver {
public:
    explicit WriteMarksDriver(uint32_t seed) : BranchingDriver(seed, 13, 17) {}

    int refreshed = 0;
    int pushes = 0;
    int restores = 0;
    int restores_into_kept_storage = 0;

private:
    void edit() override { random_edit(false); }

    void push() override {
        if (s_.core.clash) return;
        const size_t level = s_.branches.size();
        const TableauCore whole = s_.core;
        if (level > 0 && !s_.branches[level - 1].saved_delta) {
            const BranchRecord& below = s_.branches[level - 1];
            const bool marked = marks_count_from(s_.core, below.saved.core);
            // The record found from the marks is the one the whole comparison finds.
            const CoreDelta by_marks = diff_saved_core(below.saved, s_.core, &s_.core);
            const CoreDelta by_comparison = diff_saved_core(below.saved, CoreSnapshot{whole, s_.trail_length});
            ASSERT_TRUE(by_marks == by_comparison) << "level " << level;
            if (marked) ++refreshed;
        }
        ASSERT_TRUE(push_branch(s_, BranchChoiceKind::ground_disjunction, {0, 1, 2}, 0, {},
                                ::tarnwick::lib::unlimited_control())
                        .ok());
        ++pushes;
        // The branch's saved core is a whole copy of the core it opened on,
        // however it was made.
        ASSERT_TRUE(s_.branches[level].saved.core == whole) << "level " << level;
        cores_.resize(level);
        cores_.push_back(whole);
        ASSERT_TRUE(marks_count_from(s_.core, s_.branches[level].saved.core));
    }

    void backtrack() override {
        if (s_.branches.empty()) return;
        const uint32_t level = chance(70) ? uint32_t(s_.branches.size() - 1) : pick(uint32_t(s_.branches.size()));
        if (s_.recycled.holds()) ++restores_into_kept_storage;
        auto r = backtrack_to_branch(s_, level, {}, BacktrackCheck::full);
        ASSERT_TRUE(r.ok()) << r.error().message;
        ++restores;
        TableauCore now = s_.core;
        const TableauCore& saved = cores_[level];
        now.nodes.generations = saved.nodes.generations;
        now.nodes.free_slots = saved.nodes.free_slots;
        now.nodes.nodes.resize(saved.nodes.nodes.size());
        ASSERT_TRUE(now == saved) << "level " << level;
        cores_.resize(s_.branches.size());
    }

    std::vector<TableauCore> cores_;  // the core each open branch opened on
};

TEST(StoreWriteMarks, BranchPointsFoundFromMarksMatchWholeCopiesOverRandomWork) {
    int refreshed = 0, pushes = 0, restores = 0, restores_into_kept_storage = 0;
    drive_seeds<WriteMarksDriver>(60, 400, [&](const WriteMarksDriver& driver) {
        refreshed += driver.refreshed;
        pushes += driver.pushes;
        restores += driver.restores;
        restores_into_kept_storage += driver.restores_into_kept_storage;
    });
    if (testing::Test::HasFatalFailure()) return;
    // The marked road must be the one mostly taken, or this test proves little.
    EXPECT_GT(refreshed, pushes / 3);
    EXPECT_GT(restores, 200);
    // Restores and whole copies write into the storage of dropped cores,
    // whose own marks and names must not leak into the copy.
    EXPECT_GT(restores_into_kept_storage, 100);
}

}  // namespace store_write_marks_random_test
