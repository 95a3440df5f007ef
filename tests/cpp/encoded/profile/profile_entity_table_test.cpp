// The walk's entity table over the byte view: every read, first or
// repeated, answers and charges as a full read of the node; rows written
// from entry numbers are the rows a full read gives, in the list's order
// (ties in IRI and kind side by side), with and without ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoded/profile/entities/entity_table.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::profile::entities {
namespace profile_entity_table_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// Entities whose IRIs share long prefixes, are prefixes of each other, and
// stand for several kinds.
struct Entities {
    DocumentWriter w;
    std::vector<uint32_t> handles;
    uint32_t declaration = 0;
    EncodedDocument doc;
    Entities() {
        const char* kinds[] = {"class", "datatype", "named_individual", "annotation_property"};
        const char* iris[] = {"urn:a",   "urn:a/b", "urn:a/b/c", "urn:ab",    "urn:b",
                              "urn:a/c", "",        "urn:\xc3\xa9", "urn:a/b/d", "urn:z"};
        for (const char* iri : iris)
            for (const char* kind : kinds) handles.push_back(w.entity(kind, iri));
        for (const char* iri : iris) {
            handles.push_back(w.object_property(iri));
            handles.push_back(w.data_property(iri));
        }
        handles.push_back(w.data_property(std::string(encoded::testing::kOwl) + "topDataProperty"));
        for (uint32_t h : handles) {
            const uint32_t d = w.declaration(h);
            if (declaration == 0) declaration = d;
            w.axiom(d);
        }
        doc = w.finish();
    }
};

TEST(ProfileEntityTable, EveryReadAnswersAndChargesAsAFullRead) {
    Entities e;
    const auto view = encoded::testing::unchecked_view(e.doc);
    ProfileEntityTable table;
    ASSERT_TRUE(table.reset(view.node_count));
    std::mt19937 rng(3805);
    for (int k = 0; k < 400; ++k) {
        const uint32_t node = e.w.node_id(e.handles[rng() % e.handles.size()]);
        ProfileBudget full, tabled;
        auto expected = nodes::read_profile_entity_node(view, node, full);
        auto entry = table.read(view, node, tabled);
        ASSERT_TRUE(expected.ok() && entry.ok());
        EXPECT_EQ(table.entry(*entry).iri, expected->iri);
        EXPECT_EQ(table.entry(*entry).kind, expected->kind);
        EXPECT_EQ(tabled.work_used, full.work_used);
        EXPECT_EQ(tabled.owned_bytes_used, full.owned_bytes_used);
        // The top-data answer from the table equals the node's own read.
        std::vector<uint8_t> marks(view.node_count, 0), table_marks(view.node_count, 0);
        ProfileBudget plain, from_table;
        auto top = nodes::read_profile_entity_marked(view, node, marks, plain);
        auto top_in_table = read_profile_entity_marked_in_table(view, node, table_marks, table, from_table);
        ASSERT_TRUE(top.ok() && top_in_table.ok());
        EXPECT_EQ(*top, *top_in_table);
        EXPECT_EQ(marks, table_marks);
        EXPECT_EQ(plain.work_used, from_table.work_used);
    }
    // A read that fails charges as the full read and keeps nothing.
    const uint32_t declaration = e.w.node_id(e.declaration);
    ProfileBudget full, tabled;
    auto expected = nodes::read_profile_entity_node(view, declaration, full);
    auto entry = table.read(view, declaration, tabled);
    ASSERT_FALSE(expected.ok());
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().message, expected.error().message);
    EXPECT_EQ(table.find(declaration), nullptr);
    EXPECT_EQ(tabled.work_used, full.work_used);
}

uint64_t expected_iri_bytes(const std::vector<ProfileEntityRow>& rows) {
    uint64_t n = 0;
    for (const ProfileEntityRow& row : rows) n += row.iri.size();
    return n;
}

TEST(ProfileEntityTable, RowsComeInTheListsOrderWithOrWithoutRanks) {
    Entities e;
    const auto view = encoded::testing::unchecked_view(e.doc);
    std::mt19937 rng(3806);
    for (int round = 0; round < 40; ++round) {
        ProfileEntityTable table;
        ASSERT_TRUE(table.reset(view.node_count));
        ProfileBudget budget, row_budget;
        ProfileEntityRowIds ids;
        std::vector<ProfileEntityRow> expected, pushed;
        // Some entities more than once, in a random order; only the ones
        // read enter the table.
        for (size_t k = 0, n = rng() % 60; k < n; ++k) {
            const uint32_t node = e.w.node_id(e.handles[rng() % e.handles.size()]);
            auto entry = table.read(view, node, budget);
            ASSERT_TRUE(entry.ok());
            ASSERT_TRUE(push_profile_entity_row_id(ids, *entry, budget, "ids").ok());
            ProfileBudget scratch;
            auto row = nodes::read_profile_entity_node(view, node, scratch);
            ASSERT_TRUE(row.ok());
            expected.push_back(ProfileEntityRow{row->iri, row->kind});
            ASSERT_TRUE(push_profile_entity_row(pushed, row_budget, "rows").ok());
            pushed.push_back(expected.back());
        }
        // The numbers are charged as the rows they stand for.
        EXPECT_EQ(ids.charged_capacity, pushed.capacity());
        EXPECT_EQ(budget.owned_bytes_used - row_budget.owned_bytes_used, expected_iri_bytes(expected));

        std::vector<uint32_t> ranks;
        ASSERT_TRUE(table.rank_entries(ranks));
        ASSERT_EQ(ranks.size(), table.size());
        std::vector<ProfileEntityRow> ranked, unranked;
        ASSERT_TRUE(write_profile_entity_rows(table, ranks, ids, ranked, "rows").ok());
        ASSERT_TRUE(write_profile_entity_rows(table, {}, ids, unranked, "rows").ok());
        EXPECT_EQ(unranked, expected);
        std::vector<ProfileEntityRow> sorted = expected;
        std::stable_sort(sorted.begin(), sorted.end(), [](const ProfileEntityRow& a, const ProfileEntityRow& b) {
            return compare_profile_entity_rows(a, b) < 0;
        });
        EXPECT_EQ(ranked, sorted) << "round " << round;
    }
}

}  // namespace profile_entity_table_test
}  // namespace tarnwick::encoded::profile::entities
