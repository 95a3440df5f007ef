// The ground-disjunction records are shared in chunks between a core and its
// saved copies, and the queue of pending disjunctions is a flat list with a
// taken position. Copies must stay independent whichever side writes, every
// way back to a branch must give exactly the records and queue it saved, and
// a restore of a core rebuilt from undo records must still be checked whole.
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"

using namespace store_test;

namespace store_disjunction_records_test {

std::vector<uint32_t> values_of(const SharedChunkList<uint32_t>& list) {
    return std::vector<uint32_t>(list.begin(), list.end());
}

std::vector<uint32_t> pending_of(const TableauState& s) {
    const auto pending = s.core.disjunction_queue.pending();
    return std::vector<uint32_t>(pending.begin(), pending.end());
}

// The IDs of the active records not yet taken, read from the records.
std::vector<uint32_t> unprocessed(const TableauState& s) {
    std::vector<uint32_t> out;
    for (const GroundDisjunctionRecord& record : s.core.disjunctions)
        if (record.active && !record.processed) out.push_back(record.disjunction_id);
    return out;
}

TEST(SharedChunkList, CopiesStayIndependentWhicheverSideWrites) {
    using List = SharedChunkList<uint32_t>;
    constexpr uint32_t K = List::kChunk;
    constexpr uint32_t n = 2 * K + (K > 22 ? 22 : K / 2);
    List a;
    for (uint32_t i = 0; i < n; ++i) a.push_back(i);  // two full chunks and part of a third
    List b = a;
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(List::same_chunk(a, b, c)) << c;

    b.mutable_at(K + 6) = 1000;  // the copy writes
    a.mutable_at(3) = 2000;      // the original writes
    b.push_back(n);              // the copy appends to the shared last chunk
    EXPECT_EQ(a[K + 6], K + 6);
    EXPECT_EQ(b[3], 3u);
    EXPECT_EQ(a.size(), n);
    EXPECT_FALSE(List::same_chunk(a, b, 0));
    EXPECT_FALSE(List::same_chunk(a, b, 1));
    EXPECT_FALSE(List::same_chunk(a, b, 2));
    EXPECT_FALSE(a == b);

    std::vector<uint32_t> expected(n);
    for (uint32_t i = 0; i < n; ++i) expected[i] = i;
    expected[3] = 2000;
    EXPECT_EQ(values_of(a), expected);

    // Shrinking inside a shared chunk and growing again leaves the other
    // list alone; the grown cells are default ones.
    List c = a;
    c.resize(K + 1);
    c.resize(2 * K + 2);
    EXPECT_EQ(a.size(), n);
    EXPECT_EQ(values_of(a), expected);
    ASSERT_EQ(c.size(), 2 * K + 2);
    for (uint32_t i = 0; i < 2 * K + 2; ++i) EXPECT_EQ(c[i], i < K + 1 ? expected[i] : 0u) << i;
    c.resize(0);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(values_of(a), expected);

    // Equality is by value, not by sharing.
    List d;
    for (uint32_t v : expected) d.push_back(v);
    EXPECT_TRUE(d == a);
}

TEST(StoreDisjunctionQueue, EqualityReadsOnlyThePendingIdsAndTheCheckReadsTheirOrder) {
    DisjunctionQueue a{{0, 1, 2, 3}, 2};
    DisjunctionQueue b{{2, 3}, 0};
    EXPECT_TRUE(a == b);
    b.head = 1;
    EXPECT_FALSE(a == b);
    DisjunctionQueue drained{{5}, 1};
    EXPECT_TRUE(drained.empty());
    EXPECT_TRUE(drained == DisjunctionQueue{});

    TableauState s = new_tableau_state();
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(add_ground_disjunction(s, {2 * i, 2 * i + 1}, {}).ok());
    expect_consistent(s);
    const struct {
        const char* what;
        void (*corrupt)(TableauState&);
        const char* error;
    } cases[] = {
        {"taken position past the list", [](TableauState& t) { t.core.disjunction_queue.head = 4; },
         "queue priorities and membership are inconsistent"},
        {"IDs out of order", [](TableauState& t) { std::swap(t.core.disjunction_queue.ids[0], t.core.disjunction_queue.ids[1]); },
         "queue priorities and membership are inconsistent"},
        {"an ID queued twice", [](TableauState& t) { t.core.disjunction_queue.ids[1] = 0; },
         "queue priorities and membership are inconsistent"},
        {"a pending record skipped", [](TableauState& t) { t.core.disjunction_queue.head = 1; },
         "ground-disjunction queue differs from records"},
        {"a taken record still queued", [](TableauState& t) { t.core.disjunctions.mutable_at(1).processed = true; },
         "ground-disjunction queue differs from records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableauState t = s;
        c.corrupt(t);
        EXPECT_EQ(error_of(check_tableau_state_invariants(t)), c.error);
    }
}

// Many disjunctions over several chunks, taken and improved between branch
// points: every way back gives the saved records and queue, and work after a
// restore never reaches a saved copy.
TEST(StoreDisjunctionRecords, EveryWayBackGivesTheSavedRecordsAndQueue) {
    std::mt19937 rng(4117);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TableauState s = new_tableau_state();
        std::vector<CoreSnapshot> saved;
        const int levels = 3 + round % 4;
        uint32_t next_atom = 0;
        auto add_some = [&](uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                const DependencySet deps =
                    s.branches.empty() ? DependencySet{} : DependencySet{uint32_t(rng() % s.branches.size())};
                ASSERT_TRUE(add_ground_disjunction(s, {next_atom, next_atom + 1}, deps).ok());
                next_atom += 2;
            }
        };
        add_some(100 + rng() % 60);
        for (int level = 0; level < levels; ++level) {
            saved.push_back(CoreSnapshot{s.core, s.trail_length});
            ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, uint32_t(level), {},
                                    ::tarnwick::lib::unlimited_control())
                            .ok());
            for (uint32_t t = rng() % 40; t > 0; --t) ASSERT_TRUE(take_disjunction(s).ok());
            add_some(rng() % 80);
            // A better base for an old record, which rewrites it in place.
            const uint32_t id = uint32_t(rng() % s.core.disjunctions.size());
            if (!s.core.disjunctions[id].base_dependency.empty()) {
                ASSERT_TRUE(improve_ground_disjunction_base(s, id, {}).ok());
            }
            ASSERT_EQ(pending_of(s), unprocessed(s));
        }
        expect_consistent(s);
        // Back down one level at a time, working after each restore.
        for (int level = levels - 1; level >= 0; --level) {
            SCOPED_TRACE(level);
            const bool jump = level > 0 && rng() % 3 == 0;
            const int target = jump ? level - 1 : level;
            auto next = backtrack_to_branch(s, uint32_t(target), {}, BacktrackCheck::rebuilt);
            ASSERT_TRUE(next.ok()) << error_of(next);
            EXPECT_TRUE(s.core.disjunctions == saved[target].core.disjunctions);
            EXPECT_TRUE(s.core.disjunction_queue == saved[target].core.disjunction_queue);
            ASSERT_EQ(pending_of(s), unprocessed(s));
            expect_consistent(s);
            for (uint32_t t = rng() % 30; t > 0; --t) ASSERT_TRUE(take_disjunction(s).ok());
            add_some(rng() % 30);
            auto exhausted = backtrack_to_branch(s, uint32_t(target), {}, BacktrackCheck::rebuilt);
            ASSERT_TRUE(exhausted.ok()) << error_of(exhausted);
            ASSERT_FALSE(exhausted.value().has_value());
            EXPECT_TRUE(s.core.disjunctions == saved[target].core.disjunctions);
            EXPECT_TRUE(s.core.disjunction_queue == saved[target].core.disjunction_queue);
            expect_consistent(s);
            level = target;
        }
    }
}

// A core handed back whole is one the engine built; a core rebuilt from the
// undo records of the branches in between is checked whole when it becomes
// the live one, also when it was rebuilt earlier, as the copy a consumed
// branch left to the one below it.
TEST(StoreDisjunctionRecords, RestoresUnderTheRebuiltCheckCheckEveryRebuiltCore) {
    auto chain = [] {
        TableauState s = new_tableau_state();
        const NodeHandle r = root(s);
        for (uint32_t i = 0; i < 4; ++i) {
            fact(s, 1 + i, {r}, s.branches.empty() ? DependencySet{} : DependencySet{i - 1});
            EXPECT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, i, {},
                                    ::tarnwick::lib::unlimited_control())
                            .ok());
        }
        return s;
    };
    // The record that rebuilds level 1 from level 2 leaves a broken core.
    auto corrupt_level_1 = [](TableauState& s) {
        ASSERT_TRUE(s.branches[1].saved_delta.has_value());
        s.branches[1].saved_delta->read_generation = s.branches[1].saved_delta->write_generation + 1;
    };
    const std::string broken = "delta write generation precedes read generation";

    {
        SCOPED_TRACE("backjump below the top");
        TableauState s = chain();
        corrupt_level_1(s);
        EXPECT_EQ(error_of(backtrack_to_branch(s, 1, {}, BacktrackCheck::rebuilt)), broken);
    }
    {
        SCOPED_TRACE("a copy rebuilt for the branch below a consumed one");
        TableauState s = chain();
        corrupt_level_1(s);
        // Level 2 on its last alternative, then exhausted: level 1 becomes the
        // top with a whole copy rebuilt from the broken record.
        ASSERT_TRUE(backtrack_to_branch(s, 2, {}, BacktrackCheck::rebuilt).ok());
        auto exhausted = backtrack_to_branch(s, 2, {}, BacktrackCheck::by_caller);
        ASSERT_TRUE(exhausted.ok()) << error_of(exhausted);
        ASSERT_FALSE(s.branches[1].saved_delta.has_value());
        EXPECT_EQ(error_of(backtrack_to_branch(s, 1, {}, BacktrackCheck::rebuilt)), broken);
    }
    {
        SCOPED_TRACE("a level restored whole after a checked rebuild");
        TableauState s = chain();
        ASSERT_TRUE(backtrack_to_branch(s, 1, {}, BacktrackCheck::rebuilt).ok());
        expect_consistent(s);
        fact(s, 9, {NodeHandle{0, s.core.nodes.nodes[0]->handle.generation}}, DependencySet{1});
        auto exhausted = backtrack_to_branch(s, 1, {}, BacktrackCheck::rebuilt);
        ASSERT_TRUE(exhausted.ok()) << error_of(exhausted);
        expect_consistent(s);
    }
}

}  // namespace store_disjunction_records_test
