// The change journal of the core: which store operations note which node
// slots and rows, and when a reader must read the core whole again (a copy, a
// restore, a journal past its bound), while a move keeps the history.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_test_support.hpp"

namespace store_journal_test {

using namespace store_test;

std::vector<std::pair<JournalSubject, uint32_t>> entries_from(const ChangeJournal& journal, size_t from) {
    std::vector<std::pair<JournalSubject, uint32_t>> out;
    for (size_t i = from; i < journal.size(); ++i) out.emplace_back(journal[i].subject, journal[i].id);
    return out;
}

TEST(StoreJournal, EachChangeNotesItsSlotOrRow) {
    using N = JournalSubject;
    struct Case {
        const char* name;
        std::function<void(TableauState&, NodeHandle, NodeHandle, uint32_t)> change;
        std::vector<std::pair<JournalSubject, uint32_t>> expected;  // ids: 1 is the child's slot, row 0 its label
    };
    const std::vector<Case> cases = {
        {"new node", [](TableauState& s, NodeHandle, NodeHandle c, uint32_t) { child(s, c); }, {{N::node, 2}}},
        {"new row", [](TableauState& s, NodeHandle r, NodeHandle, uint32_t) { fact(s, 5, {r}); }, {{N::row, 1}}},
        {"row made core", [](TableauState& s, NodeHandle, NodeHandle c, uint32_t) { fact(s, 1, {c}, {}, std::nullopt, true); },
         {{N::row, 0}}},
        {"support added, no core change",
         [](TableauState& s, NodeHandle, NodeHandle c, uint32_t) {
             open_branches(s, 1);
             fact(s, 1, {c}, {0});
         },
         {}},
        {"row deactivated",
         [](TableauState& s, NodeHandle, NodeHandle, uint32_t row) { ASSERT_TRUE(deactivate_fact_row(s, row).ok()); },
         {{N::row, 0}}},
        {"blocker mark",
         [](TableauState& s, NodeHandle r, NodeHandle c, uint32_t) {
             ASSERT_TRUE(set_node_blocked(s, c, r, true).ok());
         },
         {{N::node, 1}}},
        {"pending obligation",
         [](TableauState& s, NodeHandle, NodeHandle c, uint32_t) {
             ASSERT_TRUE(set_node_existential_pending(s, c, 3, true).ok());
             ASSERT_TRUE(set_node_existential_pending(s, c, 3, true).ok());  // no change: no entry
         },
         {{N::node, 1}}},
        {"pruned subtree",
         [](TableauState& s, NodeHandle, NodeHandle c, uint32_t) { ASSERT_TRUE(prune_node_subtree(s, c).ok()); },
         {{N::node, 1}, {N::row, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TableauState s = new_tableau_state();
        const NodeHandle r = root(s);
        const NodeHandle c = child(s, r);
        const uint32_t row = fact(s, 1, {c}).row_id;
        const uint64_t lineage = s.core.journal.lineage();
        const size_t from = s.core.journal.size();
        test.change(s, r, c, row);
        EXPECT_EQ(s.core.journal.lineage(), lineage);
        auto noted = entries_from(s.core.journal, from);
        std::sort(noted.begin(), noted.end());
        noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
        EXPECT_EQ(noted, test.expected);
    }
}

TEST(StoreJournal, CopiesAndRestoresStartANewLineageAndMovesKeepIt) {
    TableauState s = new_tableau_state();
    const NodeHandle r = root(s);
    fact(s, 1, {r});
    const uint64_t lineage = s.core.journal.lineage();
    ASSERT_EQ(s.core.journal.size(), 2u);

    TableauCore copy = s.core;
    EXPECT_NE(copy.journal.lineage(), lineage);
    EXPECT_EQ(copy.journal.size(), 0u);
    EXPECT_TRUE(copy == s.core);  // the journal is no part of the core's value

    TableauCore moved = std::move(s.core);
    EXPECT_EQ(moved.journal.lineage(), lineage);
    EXPECT_EQ(moved.journal.size(), 2u);
    EXPECT_NE(s.core.journal.lineage(), lineage);
    s.core = std::move(moved);
    EXPECT_EQ(s.core.journal.lineage(), lineage);

    // A branch restored: the core is the saved one, and the journal goes on
    // in its lineage with one rewind entry back to where it stood when the
    // branch opened, so a reader knows everything named since may differ.
    open_branches(s, 1);
    const size_t at_branch = s.core.journal.size();
    const NodeHandle c = child(s, r);
    fact(s, 2, {c});
    const size_t before_restore = s.core.journal.size();
    ASSERT_EQ(before_restore, at_branch + 2);
    using N = JournalSubject;
    const std::vector<std::pair<JournalSubject, uint32_t>> rewind{{N::rewind, static_cast<uint32_t>(at_branch)}};
    ASSERT_TRUE(restore_branch_level(s, 0).ok());
    EXPECT_EQ(s.core.journal.lineage(), lineage);
    EXPECT_EQ(entries_from(s.core.journal, before_restore), rewind);
    // Each restore to the branch rewinds to the same place.
    child(s, r);
    const size_t before_second = s.core.journal.size();
    ASSERT_TRUE(restore_branch_level(s, 0).ok());
    EXPECT_EQ(s.core.journal.lineage(), lineage);
    EXPECT_EQ(entries_from(s.core.journal, before_second), rewind);

    // A core restored from a copy the journal knows nothing of starts a new
    // lineage, and so does a branch restored after the journal started
    // again: its mark names a lineage that no longer runs.
    auto saved = take_core_snapshot(s);
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(rollback_tableau_core(s, std::move(saved).value()).ok());
    EXPECT_NE(s.core.journal.lineage(), lineage);
    EXPECT_EQ(s.core.journal.size(), 0u);
    const uint64_t restarted = s.core.journal.lineage();
    fact(s, 4, {r});
    ASSERT_TRUE(restore_branch_level(s, 0).ok());
    EXPECT_NE(s.core.journal.lineage(), restarted);
    EXPECT_NE(s.core.journal.lineage(), lineage);
    EXPECT_EQ(s.core.journal.size(), 0u);
}

TEST(StoreJournal, AJournalPastItsBoundStartsAgain) {
    TableauState s = new_tableau_state();
    const NodeHandle r = root(s);
    const NodeHandle c = child(s, r);
    uint64_t lineage = s.core.journal.lineage();
    uint64_t restarts = 0;
    // Marking one node again and again adds no row or slot, so the bound
    // stays where it is and the journal must start again now and then.
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(set_node_blocked(s, c, i % 2 ? std::optional<NodeHandle>(r) : std::nullopt, false).ok());
        if (s.core.journal.lineage() != lineage) {
            ++restarts;
            lineage = s.core.journal.lineage();
        }
        ASSERT_LE(s.core.journal.size(), 4096u + 2u * 4u);
    }
    EXPECT_GE(restarts, 3u);
}

}  // namespace store_journal_test
