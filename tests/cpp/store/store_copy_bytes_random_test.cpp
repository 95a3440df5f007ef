// A branch point prices its copy from figures kept as the core changes: the
// ground disjunctions per chunk and the committed root once per root. The
// memory charges and limits read them, so a figure that went stale would
// let a search outgrow its limit or fail one it fits. They are compared with
// the figures walked from every record over random edits, branch points,
// backtracks, root replacements and whole-state restores.
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_copy_bytes_random_test {

uint64_t summed(const SharedChunkList<std::vector<uint32_t>>& list) {
    uint64_t total = 0;
    for (const auto& cells : list) total += 3 + cells.size();
    return total;
}

uint64_t kept(const SharedChunkList<std::vector<uint32_t>>& list) {
    return list.measured_total([](const std::vector<uint32_t>& cells) { return uint64_t(3 + cells.size()); });
}

// Writes through a copy, a shrink into a chunk, growth and moves each leave
// the kept total equal to the sum over the records, in the list and in the
// copies that still share its chunks.
TEST(StoreCopyBytes, KeptChunkTotalsFollowWritesCopiesAndResizes) {
    using List = SharedChunkList<std::vector<uint32_t>>;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
        std::vector<List> lists(3);
        for (int step = 0; step < 300; ++step) {
            List& list = lists[pick(3)];
            switch (pick(7)) {
                case 0:
                case 1: list.push_back(std::vector<uint32_t>(pick(6), 1)); break;
                case 2:
                case 3:
                    if (!list.empty()) list.mutable_at(pick(uint32_t(list.size()))).resize(pick(9));
                    break;
                case 4: list.resize(pick(uint32_t(list.size() + 40))); break;
                case 5: lists[pick(3)] = list; break;
                default: {
                    List moved = std::move(list);
                    ASSERT_EQ(kept(list), 0u);  // NOLINT: the moved-from list is reused
                    ASSERT_TRUE(list.empty());
                    list = std::move(moved);
                    break;
                }
            }
            // Asking only now and then lets several writes pile up unmeasured.
            if (pick(3) == 0) {
                for (const List& each : lists) ASSERT_EQ(kept(each), summed(each)) << "step " << step;
            }
        }
        for (const List& each : lists) {
            ASSERT_EQ(kept(each), summed(each));
        }
    }
}

class CopyBytesDriver : public RandomDriver {
public:
    explicit CopyBytesDriver(uint32_t seed) : RandomDriver(seed) {}

    int improved = 0;
    int roots = 0;
    int restored = 0;

private:
    void edit() {
        switch (pick(4)) {
            case 0:
            case 1: {
                std::vector<uint32_t> ids;
                for (uint32_t i = 0, n = 1 + pick(6); i < n; ++i) ids.push_back(i * 3 + pick(3));
                (void)add_ground_disjunction(s_, ids, levels());
                break;
            }
            case 2: (void)take_disjunction(s_); break;
            default: {
                const auto n = uint32_t(s_.core.disjunctions.size());
                if (n == 0) break;
                // An empty base is preferred to any other, so improvements
                // mostly shrink the record.
                auto r = improve_ground_disjunction_base(s_, pick(n), chance(50) ? std::vector<uint32_t>{} : levels());
                if (r.ok() && r.value()) ++improved;
                break;
            }
        }
    }

    void after_step() override {
        ASSERT_EQ(core_copy_bytes(s_.core), core_copy_bytes_walked(s_.core));
        ASSERT_EQ(tableau_state_bytes(s_), tableau_state_bytes_walked(s_));
    }

    void one_step() override {
        const uint32_t roll = pick(40);
        if (roll < 24) {
            edit();
        } else if (roll < 31) {
            if (s_.core.clash) return;
            ASSERT_TRUE(push_branch(s_, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {},
                                    ::tarnwick::lib::unlimited_control())
                            .ok());
        } else if (roll < 36) {
            if (s_.branches.empty()) return;
            const uint32_t level = chance(70) ? uint32_t(s_.branches.size() - 1) : pick(uint32_t(s_.branches.size()));
            auto r = backtrack_to_branch(s_, level, {}, BacktrackCheck::full);
            ASSERT_TRUE(r.ok()) << r.error().message;
        } else if (roll < 37) {
            // An operation ends: the search goes back to the root, works
            // there, and the live core becomes the new root.
            if (!s_.branches.empty()) {
                ASSERT_TRUE(rollback_to_committed_root(s_).ok());
            }
            for (uint32_t i = 0, n = pick(4); i < n; ++i) edit();
            ASSERT_TRUE(replace_operation_root(s_).ok());
            ++roots;
        } else if (roll < 39) {
            if (!saved_) {
                saved_ = snapshot_tableau_state(s_).value();
            } else {
                ASSERT_TRUE(restore_tableau_state(s_, std::move(*saved_)).ok());
                saved_.reset();
                ++restored;
            }
        } else {
            ASSERT_TRUE(rollback_to_committed_root(s_).ok());
        }
        if (!s_.core.clash) {
            auto check = check_tableau_state_invariants(s_);
            ASSERT_TRUE(check.ok()) << check.error().message;
        }
    }

    std::optional<TableauState> saved_;
};

TEST(StoreCopyBytes, KeptFiguresEqualTheWalkedOnesOverRandomWork) {
    int improved = 0, roots = 0, restored = 0;
    drive_seeds<CopyBytesDriver>(40, 400, [&](const CopyBytesDriver& driver) {
        improved += driver.improved;
        roots += driver.roots;
        restored += driver.restored;
    });
    if (testing::Test::HasFatalFailure()) return;
    // The roads that change a figure in place must be taken, or this test
    // proves little.
    EXPECT_GT(improved, 100);
    EXPECT_GT(roots, 50);
    EXPECT_GT(restored, 50);
}

}  // namespace store_copy_bytes_random_test
