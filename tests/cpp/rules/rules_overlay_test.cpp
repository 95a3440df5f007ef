// Overlay merge: deduplication by identity with provenance unions, dense
// renumbering of clause and disjunction IDs, mapping of overlay provenance,
// and the failures of a dangling provenance ID.
#include <gtest/gtest.h>

#include <random>

#include "rules/overlay.hpp"

namespace tarnwick::rules {
namespace rules_overlay_test {

// The helpers here build the smallest records the merge accepts: every variable is of object sort,
// and every atom made by the clause and fact builders has a single argument. Two clauses or facts
// therefore agree or differ only in the few numbers a test spells out.
Term var(uint32_t i) { return Variable{i, ProgramSort::object}; }
Term ind(uint32_t i) { return IndividualTerm{i}; }

// Both atoms read variable 0, so clauses from this builder have the same content when their
// predicates and join order agree, whatever their IDs and provenance. The default join order {0}
// is the one permutation of a body with a single atom.
DLClause clause(uint32_t id, uint32_t body_predicate, uint32_t head_predicate, std::vector<uint32_t> provenance,
                std::vector<uint32_t> join_order = {0}) {
    return DLClause{id, {Atom{body_predicate, {var(0)}}}, {Atom{head_predicate, {var(0)}}}, std::move(join_order),
                    std::move(provenance)};
}

GroundAtom fact(uint32_t predicate, uint32_t individual, std::vector<uint32_t> provenance) {
    return GroundAtom{predicate, {ind(individual)}, std::move(provenance)};
}

// Overlay provenance 0 and 1 become combined 5 and 2.
const QueryProvenanceMap kMap{{0, 5}, {1, 2}};

TEST(RulesOverlay, ClausesAreDeduplicatedAndRenumberedDensely) {
    ClauseProgram permanent, overlay;
    // The permanent program repeats its first clause; the repeat folds into it.
    permanent.clauses = {clause(0, 1, 2, {3}), clause(1, 1, 2, {4}), clause(2, 2, 3, {0})};
    overlay.clauses = {clause(0, 1, 2, {1, 0}),            // equal to permanent clause 0 but for provenance
                       clause(1, 2, 3, {0}, {0, 0}),       // differs only in its join order: new
                       clause(2, 3, 4, {1})};
    auto merged = merge_query_sections(permanent, overlay, kMap);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    const auto& clauses = merged.value().clauses;
    // Six clauses go in and four come out: the permanent repeat and overlay clause 0 both fold
    // into the first clause, and the other two overlay clauses follow the two permanent ones that
    // remain.
    ASSERT_EQ(clauses.size(), 4u);
    for (uint32_t i = 0; i < clauses.size(); ++i) EXPECT_EQ(clauses[i].clause_id, i);
    // The permanent IDs 3 and 4 keep their values, while the overlay list {1, 0} goes through kMap
    // and becomes {2, 5}. The union comes out sorted.
    EXPECT_EQ(clauses[0].provenance_ids, (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(clauses[1].body[0].predicate_id, 2u);  // former permanent clause 2
    // Join order is part of a clause's identity. This overlay clause has the same predicates as
    // clauses[1], 2 in the body and 3 in the head, yet it stays a clause of its own because {0, 0}
    // is not {0}.
    EXPECT_EQ(clauses[2].join_order, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(clauses[2].provenance_ids, (std::vector<uint32_t>{5}));
    EXPECT_EQ(clauses[3].provenance_ids, (std::vector<uint32_t>{2}));
}

TEST(RulesOverlay, FactsKeepPermanentOrderAndUnionProvenance) {
    // The second fact has no counterpart in the overlay, and its list is unsorted with a repeat.
    // It shows that lists are normalised even where nothing is merged: {3, 1, 3} becomes {1, 3}.
    std::vector<GroundAtom> permanent{fact(1, 0, {7}), fact(1, 1, {3, 1, 3})};
    // The new fact comes before the matching one, so the result tells whether permanent facts keep
    // their places: fact(2, 0) has to land at index 2, behind both of them.
    std::vector<GroundAtom> overlay{fact(2, 0, {0}), fact(1, 0, {1, 0})};
    auto merged = merge_query_facts(permanent, overlay, kMap);
    ASSERT_TRUE(merged.ok());
    ASSERT_EQ(merged.value().size(), 3u);
    // The permanent 7 joins the overlay's {1, 0}, which maps to {2, 5}.
    EXPECT_EQ(merged.value()[0].provenance_ids, (std::vector<uint32_t>{2, 5, 7}));
    EXPECT_EQ(merged.value()[1].provenance_ids, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(merged.value()[2].predicate_id, 2u);
    EXPECT_EQ(merged.value()[2].provenance_ids, (std::vector<uint32_t>{5}));
}

TEST(RulesOverlay, DisjunctionsUnionProvenancePositionByPosition) {
    GroundDisjunctionIR a{0, {fact(1, 0, {1}), fact(2, 0, {1})}, {1}};
    GroundDisjunctionIR b{1, {fact(3, 0, {2})}, {2}};
    GroundDisjunctionIR overlay_a{0, {fact(1, 0, {0}), fact(2, 0, {1})}, {1}};
    GroundDisjunctionIR overlay_c{1, {fact(4, 1, {0})}, {0}};
    // The overlay disjunctions are passed with the new one first. The match still folds into a at
    // index 0, b stays at index 1, and overlay_c is appended with ID 2 instead of its own ID 1.
    auto merged = merge_query_program({a, b}, {overlay_c, overlay_a}, kMap);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    const auto& d = merged.value();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].provenance_ids, (std::vector<uint32_t>{1, 2}));
    // Each disjunct is united only with the one at its own position. The first joins 1 with the
    // mapped 0, giving {1, 5}; the second joins 1 with the mapped 1, giving {1, 2}. Pooling the
    // lists would give both disjuncts the same three IDs.
    EXPECT_EQ(d[0].disjuncts[0].provenance_ids, (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(d[0].disjuncts[1].provenance_ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(d[2].disjunction_id, 2u);
    EXPECT_EQ(d[2].disjuncts[0].predicate_id, 4u);
    EXPECT_EQ(d[2].provenance_ids, (std::vector<uint32_t>{5}));
}

TEST(RulesOverlay, DanglingProvenanceFailsEverySection) {
    ClauseProgram permanent, overlay;
    permanent.clauses = {clause(0, 1, 2, {0})};
    permanent.positive_facts = {fact(1, 0, {0})};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing and convert
        // to it.
        void (*add)(ClauseProgram&);
    };
    // Each case puts ID 9, which kMap lacks, into one place and leaves all other provenance
    // mappable, so a failure can only come from the section named. The positive-fact case puts a
    // valid repeat of the permanent fact first, so the dangling ID is met in a later entry.
    const Case cases[] = {
        {"clause", [](ClauseProgram& o) { o.clauses = {clause(0, 5, 6, {9})}; }},
        {"positive fact", [](ClauseProgram& o) { o.positive_facts = {fact(1, 0, {0}), fact(1, 1, {9})}; }},
        {"negative fact", [](ClauseProgram& o) { o.negative_facts = {fact(3, 0, {9})}; }},
        {"disjunction", [](ClauseProgram& o) { o.ground_disjunctions = {{0, {fact(1, 0, {0})}, {9}}}; }},
        {"disjunct", [](ClauseProgram& o) { o.ground_disjunctions = {{0, {fact(1, 0, {9})}, {0}}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the empty overlay, so no dangling ID is carried over from the
        // case before.
        ClauseProgram o = overlay;
        c.add(o);
        auto merged = merge_query_sections(permanent, o, kMap);
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error().message, "query provenance ID is dangling");
        EXPECT_EQ(merged.error().code, "NATIVE_WIRE_INVALID");
    }
    // A failed merge leaves its input alone. The positive-fact case matches this permanent fact
    // with an overlay ID that maps to 5, and that 5 must not show up here.
    EXPECT_EQ(permanent.positive_facts[0].provenance_ids.to_list(), (IdList{0}));
}

TEST(RulesOverlay, EmptyOverlayCopiesThePermanentSections) {
    ClauseProgram permanent;
    permanent.clauses = {clause(0, 1, 2, {0}), clause(1, 2, 3, {1})};
    permanent.negative_facts = {fact(1, 0, {0})};
    permanent.ground_disjunctions = {{0, {fact(1, 0, {0}), fact(2, 0, {0})}, {0}}};
    // The empty map is enough because only overlay IDs are looked up in it. If the permanent IDs 0
    // and 1 were looked up too, this merge would fail as dangling.
    auto merged = merge_query_sections(permanent, ClauseProgram{}, {});
    ASSERT_TRUE(merged.ok());
    // Plain equality can be expected because the permanent clauses are already distinct, numbered
    // from 0 and carry sorted provenance, so renumbering and normalising change nothing.
    EXPECT_EQ(merged.value().clauses, permanent.clauses);
    EXPECT_EQ(merged.value().negative_facts, permanent.negative_facts);
    EXPECT_EQ(merged.value().ground_disjunctions, permanent.ground_disjunctions);
    EXPECT_TRUE(merged.value().positive_facts.empty());
}

}  // namespace rules_overlay_test
}  // namespace tarnwick::rules

namespace tarnwick::rules {
namespace rules_overlay_test {

// Seeded permanent programs and overlays whose clauses repeat permanent
// ones (under other provenance), repeat one another or are new: the merge
// that starts from the permanent clauses merged once gives the same
// sections as the merge of the whole, and fails the same way.
TEST(RulesOverlay, MergeFromThePermanentTableEqualsTheWholeMerge) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        // Body predicates come from 0 to 3 and head predicates from 4 to 6, so there are only
        // twelve pairs and repeats are common. A second provenance ID lies 1 to 3 above the first,
        // which keeps the list ascending and free of repeats.
        auto random_clause = [&](uint32_t id, uint32_t provenance_bound) {
            std::vector<uint32_t> provenance{static_cast<uint32_t>(rng() % provenance_bound)};
            if (rng() % 2) provenance.push_back(provenance[0] + 1 + rng() % 3);
            return clause(id, rng() % 4, 4 + rng() % 3, provenance, rng() % 5 == 0 ? std::vector<uint32_t>{0, 0}
                                                                                   : std::vector<uint32_t>{0});
        };
        ClauseProgram permanent, overlay;
        std::vector<DLClause> permanent_clauses, overlay_clauses;
        const uint32_t count = rng() % 8;
        for (uint32_t k = 0; k < count; ++k) permanent_clauses.push_back(random_clause(k, 6));
        const uint32_t added = rng() % 6;
        // With bound 2 the first ID is 0 or 1, which kMap knows, but a second ID may dangle: {0,
        // 1} maps, {1, 2} does not. Bound 3 also allows a first ID of 2, which dangles by itself.
        // Some rounds therefore fail and others succeed.
        for (uint32_t k = 0; k < added; ++k) overlay_clauses.push_back(random_clause(k, rng() % 9 == 0 ? 3 : 2));
        permanent.clauses = permanent_clauses;
        overlay.clauses = overlay_clauses;
        // Each side has one fact over individual 0 or 1. When the individuals agree the facts fold
        // into one with provenance {1, 5}; otherwise both remain.
        permanent.positive_facts = {fact(1, rng() % 2, {1})};
        overlay.positive_facts = {fact(1, rng() % 2, {0})};
        // The table is built from the permanent program alone, before the overlay has any part in
        // it.
        auto table = merge_permanent_clauses(permanent);
        ASSERT_TRUE(table.ok());
        auto whole = merge_query_sections(permanent, overlay, kMap);
        auto from_table = merge_query_sections(table.value(), permanent, overlay, kMap);
        ASSERT_EQ(whole.ok(), from_table.ok()) << "round " << round;
        // A failed result has no sections to compare, so only the messages are matched before the
        // next round.
        if (!whole.ok()) {
            EXPECT_EQ(whole.error().message, from_table.error().message);
            continue;
        }
        EXPECT_EQ(whole.value().clauses, from_table.value().clauses) << "round " << round;
        EXPECT_EQ(whole.value().positive_facts, from_table.value().positive_facts);
        EXPECT_EQ(whole.value().negative_facts, from_table.value().negative_facts);
    }
}

}  // namespace rules_overlay_test
}  // namespace tarnwick::rules

