// Branches below the top keep undo records instead of whole cores: what they
// cost must follow the work between two branch points, and every way back to
// a level (backtrack, backjump, exhaustion, a step snapshot or a truncation
// across a newer branch) must give exactly the core the level saved.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_saved_delta_test {

// A tableau of many facts, then `levels` branches with a little work between
// each two; the cores as each branch saved them.
struct Chain {
    TableauState s = new_tableau_state();
    std::vector<CoreSnapshot> saved;
    std::vector<NodeHandle> nodes;
};

Chain build_chain(int levels) {
    Chain c;
    NodeHandle r = root(c.s);
    c.nodes.push_back(r);
    for (int i = 0; i < 300; ++i) {
        NodeHandle n = child(c.s, r);
        c.nodes.push_back(n);
        fact(c.s, 1, {n});
        fact(c.s, 2, {r, n});
    }
    for (int level = 0; level < levels; ++level) {
        c.saved.push_back(CoreSnapshot{c.s.core, c.s.trail_length});
        EXPECT_TRUE(push_branch(c.s, BranchChoiceKind::ground_disjunction, {0, 1}, uint32_t(level),
                                DependencySet{}, ::tarnwick::lib::unlimited_control())
                        .ok());
        // Between two branch points: new facts over old nodes, a new node, a
        // queue entry on some levels only (a branch point or a way back that
        // finds a queue unchanged keeps it), a merge (which rewrites old cells).
        const std::vector<uint32_t> deps{uint32_t(level)};
        fact(c.s, 3, {c.nodes[1 + level]}, deps);
        NodeHandle w = child(c.s, c.nodes[1 + level]);
        fact(c.s, 4, {c.nodes[1 + level], w}, deps);
        if (level % 4 != 1) {
            EXPECT_TRUE(enqueue_node(c.s, NodeQueue::existential_candidates, w, {1, int64_t(w.slot), 0}).ok());
        }
        if (level % 3 == 2) {
            EXPECT_TRUE(merge_nodes_checked(c.s, c.nodes[200 + 2 * level], c.nodes[201 + 2 * level], deps).ok());
        }
    }
    return c;
}

void expect_core(const TableauState& s, const CoreSnapshot& expected) {
    EXPECT_EQ(s.trail_length, expected.trail_length);
    TableauCore now = s.core;
    // Rollback keeps the generations it has seen and recomputes free slots.
    now.nodes.generations = expected.core.nodes.generations;
    now.nodes.free_slots = expected.core.nodes.free_slots;
    now.nodes.nodes.resize(expected.core.nodes.nodes.size());
    EXPECT_TRUE(now == expected.core);
}

// Which parts of two branch records differ, for a readable failure.
std::string branch_difference(const std::vector<BranchRecord>& a, const std::vector<BranchRecord>& b) {
    if (a.size() != b.size()) return "branch count";
    std::string out;
    for (size_t i = 0; i < a.size(); ++i) {
        const BranchRecord& x = a[i];
        const BranchRecord& y = b[i];
        auto note = [&](bool same, const char* what) {
            if (!same) out += " " + std::to_string(i) + ":" + what;
        };
        note(x.saved.trail_length == y.saved.trail_length, "trail");
        note(x.saved.core.nodes == y.saved.core.nodes, "nodes");
        note(x.saved.core.facts == y.saved.core.facts, "facts");
        note(x.saved.core == y.saved.core, "core");
        note(x.saved_delta == y.saved_delta, "delta");
        note(x.saved_bytes == y.saved_bytes, "bytes");
        note(x.checkpoint == y.checkpoint, "checkpoint");
        note(x == y, "record");
    }
    return out;
}

TEST(StoreSavedDelta, BranchesBelowTheTopCostTheirWorkNotTheTableau) {
    Chain c = build_chain(8);
    const uint64_t whole = core_copy_bytes(c.s.core);
    ASSERT_EQ(c.s.branches.size(), 8u);
    for (size_t i = 0; i + 1 < c.s.branches.size(); ++i) {
        EXPECT_TRUE(c.s.branches[i].saved_delta.has_value()) << i;
        EXPECT_LT(c.s.branches[i].saved_bytes * 10, whole) << i;
    }
    EXPECT_FALSE(c.s.branches.back().saved_delta.has_value());
    EXPECT_LT(tableau_state_bytes(c.s), 4 * whole) << "the live core, the root, one whole copy and small records";
    expect_consistent(c.s);
}

TEST(StoreSavedDelta, EveryWayBackGivesTheSavedCore) {
    // Backtracking one level at a time, each to its next alternative and then
    // exhausted, so that each branch below becomes the top in turn.
    {
        Chain c = build_chain(6);
        for (int level = 5; level >= 0; --level) {
            SCOPED_TRACE(level);
            auto next = backtrack_to_branch(c.s, uint32_t(level), {});
            ASSERT_TRUE(next.ok()) << error_of(next);
            ASSERT_TRUE(next.value().has_value());
            expect_core(c.s, c.saved[level]);
            ASSERT_FALSE(c.s.branches.back().saved_delta.has_value()) << "the top keeps a whole copy";
            fact(c.s, 9, {c.nodes[0]}, {uint32_t(level)});
            auto exhausted = backtrack_to_branch(c.s, uint32_t(level), {});
            ASSERT_TRUE(exhausted.ok()) << error_of(exhausted);
            ASSERT_FALSE(exhausted.value().has_value());
            expect_core(c.s, c.saved[level]);
            ASSERT_EQ(c.s.branches.size(), size_t(level));
            if (level > 0) {
                ASSERT_FALSE(c.s.branches.back().saved_delta.has_value());
            }
            expect_consistent(c.s);
        }
    }
    // A backjump over several levels, kept open and exhausted.
    for (bool exhaust : {false, true}) {
        SCOPED_TRACE(exhaust);
        Chain c = build_chain(7);
        if (exhaust) {
            ASSERT_TRUE(backtrack_to_branch(c.s, 2, {}).ok());
            ASSERT_TRUE(push_branch(c.s, BranchChoiceKind::merge, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
        }
        // With `exhaust`, level 2 is on its last alternative under a new level 3.
        auto jumped = backtrack_to_branch(c.s, 2, {});
        ASSERT_TRUE(jumped.ok()) << error_of(jumped);
        expect_core(c.s, c.saved[2]);
        ASSERT_EQ(c.s.branches.size(), exhaust ? 2u : 3u);
        ASSERT_FALSE(c.s.branches.back().saved_delta.has_value());
        auto again = backtrack_to_branch(c.s, 1, {});
        ASSERT_TRUE(again.ok());
        expect_core(c.s, c.saved[1]);
        expect_consistent(c.s);
    }
    // A step snapshot taken under a branch the step then covers with a new
    // one, and a truncation back below a newer branch: the old top keeps its
    // whole copy.
    {
        Chain c = build_chain(4);
        const TableauState whole_copy = c.s;
        StepSnapshot step = take_step_snapshot(c.s).value();
        fact(c.s, 5, {c.nodes[7]}, {3});
        open_branches(c.s, 2);
        ASSERT_TRUE(c.s.branches[3].saved_delta.has_value());
        ASSERT_TRUE(restore_step_snapshot(c.s, std::move(step)).ok());
        EXPECT_TRUE(c.s.branches == whole_copy.branches) << branch_difference(c.s.branches, whole_copy.branches);
        ASSERT_TRUE(backtrack_to_branch(c.s, 3, {}).ok());
        expect_core(c.s, c.saved[3]);

        open_branches(c.s, 3);
        ASSERT_TRUE(truncate_branches(c.s, 4).ok());
        ASSERT_EQ(c.s.branches.size(), 4u);
        ASSERT_FALSE(c.s.branches[3].saved_delta.has_value());
        ASSERT_TRUE(backtrack_to_branch(c.s, 3, {}).ok());
        expect_core(c.s, c.saved[3]);
        ASSERT_TRUE(backtrack_to_branch(c.s, 0, {}).ok());
        expect_core(c.s, c.saved[0]);
        expect_consistent(c.s);
    }
}

// A core copied into the storage of another must be that core, whatever the
// storage held before: longer or shorter vectors, node slots with their own
// vectors, queue and reuse maps, an installed clash. The states that hold
// such storage compare and copy as if they held none.
TEST(StoreSavedDelta, CopiesIntoRecycledStorageEqualFreshCopies) {
    Chain big = build_chain(6);
    TableauState clashed = new_tableau_state();
    NodeHandle r = root(clashed);
    fact(clashed, 7, {r});
    ASSERT_TRUE(install_clash(clashed, ClashKind::bottom, {}, {}, std::nullopt).ok());
    TableauState small = new_tableau_state();
    NodeHandle s0 = root(small);
    fact(small, 1, {s0});
    fact(small, 2, {s0, child(small, s0)});
    const TableauState empty = new_tableau_state();

    struct Case {
        const char* name;
        const TableauState* kept;  // whose core the storage held; none: no storage
        const TableauState* source;
    };
    const Case cases[] = {
        {"no storage", nullptr, &big.s},         {"shorter into longer", &big.s, &small},
        {"longer into shorter", &small, &big.s}, {"clash into no clash", &small, &clashed},
        {"no clash into clash", &clashed, &small}, {"empty into full", &big.s, &empty},
        {"same shape", &big.s, &big.s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecycledCore recycled;
        if (c.kept) recycled.keep(TableauCore(c.kept->core));
        EXPECT_EQ(recycled.holds(), c.kept != nullptr);
        TableauState copy = *c.source;
        copy.core = recycled.copy_of(c.source->core);
        EXPECT_FALSE(recycled.holds());
        EXPECT_TRUE(copy.core == c.source->core);
        // Index tables count their room, which a reused buffer may keep;
        // storage far larger than the copy is not reused.
        const uint64_t fresh = core_copy_bytes(TableauCore(c.source->core));
        EXPECT_LE(core_copy_bytes(copy.core), 2 * fresh + 4096);
        EXPECT_NE(copy.core.journal.lineage(), c.source->core.journal.lineage()) << "a copy starts its own journal";
        EXPECT_EQ(copy.core.journal.size(), 0u);
        expect_consistent(copy);
    }

    TableauState holder = small;
    holder.recycled.keep(TableauCore(big.s.core));
    EXPECT_TRUE(holder == small);
    const TableauState copied = holder;
    EXPECT_FALSE(copied.recycled.holds()) << "a copied state leaves the storage behind";
}

}  // namespace store_saved_delta_test
