// Fact rows: support bookkeeping, argument resolution, deactivation, candidate
// lookup, delta generations and the dependency-set algebra.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

// Drives fact rows through assertion, re-assertion, deactivation and lookup, and checks the stored
// supports, trail length, index sizes and generations after each step. Every test builds its own
// state, and branches must be opened before a fact may depend on their levels. Rows are numbered
// from 0 in order of creation, which the literal row IDs rely on. After many changes the whole
// state also goes through the shared consistency check. The last test needs no store and exercises
// the dependency-set functions alone.
TEST(StoreFacts, SupportsKeepOnlyUndominatedSetsInOrder) {
    using Supports = std::vector<std::vector<uint32_t>>;
    // One assertion of the same fact with its expected outcome; the last field is the row's whole
    // support list afterwards, not just the new part.
    struct Step {
        std::vector<uint32_t> deps;
        // A repeat of a known fact is never created again, yet may change its supports: after {1},
        // asserting {1, 2} gives false and false, while asserting {} gives false and true.
        bool created, changed;
        Supports after;
    };
    struct Case {
        const char* name;
        // Steps run in order on one row, so each expectation builds on the steps before it.
        std::vector<Step> steps;
    } cases[] = {
        {"implied support is ignored, empty support replaces all",
         {{{1}, true, true, {{1}}}, {{1, 2}, false, false, {{1}}}, {{}, false, true, {{}}}}},
        {"incomparable supports are both kept sorted",
         {{{2, 3}, true, true, {{2, 3}}}, {{1, 2}, false, true, {{1, 2}, {2, 3}}}}},
        {"a smaller support removes every superset",
         {{{1, 3}, true, true, {{1, 3}}}, {{2, 3}, false, true, {{1, 3}, {2, 3}}}, {{3}, false, true, {{3}}}}},
        {"prefix sorts first", {{{1, 3}, true, true, {{1, 3}}}, {{1, 2, 4}, false, true, {{1, 2, 4}, {1, 3}}}}},
        {"unsorted input levels are normalised", {{{3, 1, 3}, true, true, {{1, 3}}}}},
    };
    for (const Case& k : cases) {
        TableauState s = new_tableau_state();
        // Five branches give levels 0 to 4, and 4 is the highest level a step uses.
        open_branches(s, 5);
        NodeHandle a = root(s);
        for (const Step& step : k.steps) {
            AddFactOutcome out = fact(s, 7, {a}, step.deps);
            EXPECT_EQ(out.row_id, 0u) << k.name;
            EXPECT_EQ(out.created, step.created) << k.name;
            EXPECT_EQ(out.support_changed, step.changed) << k.name;
            // In the superset case the row holds {1, 3} and {2, 3}; asserting {3}, a subset of
            // both, leaves {3} alone.
            EXPECT_EQ(supports_of(s, 0), step.after) << k.name;
            // Reads the supports a second way, through the row's view, which must give the same
            // sets in the same order.
            const SupportsView view = fact_row_at(s.core.facts, 0).value().supports;
            ASSERT_EQ(view.size(), step.after.size()) << k.name;
            for (size_t i = 0; i < view.size(); ++i)
                EXPECT_EQ(std::vector<uint32_t>(view[i].begin(), view[i].end()), step.after[i]) << k.name;
        }
        expect_consistent(s);
    }
    // A row without a support block stands for one empty support.
    EXPECT_EQ(SupportsView().to_vector(), std::vector<DependencySet>{DependencySet{}});
    // Index 0 is valid even on a view with nothing stored, so a caller can read the first support
    // without a special case.
    EXPECT_TRUE(SupportsView()[0].empty());
}

// The trail length moves by one for each assertion that adds something and stays put otherwise,
// whether the news is a support, a provenance ID or the core flag.
TEST(StoreFacts, ReAssertionAdvancesTrailOnlyOnChange) {
    TableauState s = new_tableau_state();
    open_branches(s, 2);
    NodeHandle a = root(s);
    fact(s, 1, {a}, {1});
    uint64_t trail = s.trail_length;
    fact(s, 1, {a}, {1});
    EXPECT_EQ(s.trail_length, trail) << "nothing changed";
    // The support {1} is already known, so only provenance 5 is new: the trail moves although
    // support_changed is false.
    AddFactOutcome out = fact(s, 1, {a}, {1}, 5u);
    EXPECT_FALSE(out.support_changed);
    EXPECT_EQ(s.trail_length, trail + 1) << "new provenance";
    fact(s, 1, {a}, {1}, 5u);
    EXPECT_EQ(s.trail_length, trail + 1);
    fact(s, 1, {a}, {1}, std::nullopt, true);
    EXPECT_EQ(s.trail_length, trail + 2) << "core flag set";
    // Passing false for the core flag does not clear it; this call only adds provenance 2.
    fact(s, 1, {a}, {1}, 2u, false);
    auto row = fact_row_at(s.core.facts, 0).value();
    EXPECT_TRUE(row.core) << "core stays set";
    // ID 2 arrived after 5 but is listed first, so the IDs are kept ascending.
    EXPECT_EQ(std::vector<uint32_t>(row.provenance_ids.begin(), row.provenance_ids.end()),
              (std::vector<uint32_t>{2, 5}));
}

TEST(StoreFacts, RefusedFacts) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s);
    ASSERT_TRUE(merge_nodes_in_store(s, a, b, {}).ok());
    // b is merged into a; a fact about b is stated about a, and a stale handle is refused.
    struct Case {
        std::vector<NodeHandle> args;
        // No branch is open in this test, so even level 0 lies in the future.
        std::vector<uint32_t> deps;
        const char* message;
    } cases[] = {
        {{}, {}, "fact rows must have positive arity"},
        {{a}, {0}, "dependency references a future branch level"},
        {{NodeHandle{0, 9}}, {}, "stale native node handle"},
    };
    for (const Case& k : cases) {
        auto r = add_fact(s, 1, k.args, k.deps, false, std::nullopt);
        EXPECT_EQ(error_of(r), k.message);
        // A case that wrongly succeeds has no error to read; the message comparison above has
        // already reported it.
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, "NATIVE_WIRE_INVALID");
        }
    }
    EXPECT_TRUE(add_fact(s, 1, std::vector<NodeHandle>{a}, {}, false, std::nullopt).ok());
    // The one row comes from the accepted fact, so the refused ones left nothing behind.
    EXPECT_EQ(s.core.facts.rows.size(), 1u);
}

TEST(StoreFacts, MergedArgumentIsReplacedAndItsLevelsJoinTheSupport) {
    TableauState s = new_tableau_state();
    open_branches(s, 3);
    NodeHandle a = root(s), b = root(s), c = root(s);
    // The merge itself depends on level 2, so anything restated through it must carry that level.
    ASSERT_TRUE(merge_nodes_in_store(s, a, b, std::vector<uint32_t>{2}).ok());
    AddFactOutcome out = fact(s, 4, {b, c, b}, {1});
    auto row = fact_row_at(s.core.facts, out.row_id).value();
    EXPECT_EQ(std::vector<NodeHandle>(row.arguments.begin(), row.arguments.end()), (std::vector<NodeHandle>{a, c, a}));
    // The fact's own {1} joined with the merge's {2} gives {1, 2}; the two uses of the merged node
    // add level 2 once.
    EXPECT_EQ(supports_of(s, out.row_id), (std::vector<std::vector<uint32_t>>{{1, 2}}));
    expect_consistent(s);
}

// A caller may hand add_fact the arguments or a support of a row it read
// from the store itself. The new row grows the very vectors those lists lie
// in (shrunk here so that it must reallocate them), and must still be
// written from the values, not from the memory they were moved out of.
TEST(StoreFacts, ListsReadFromTheStoreSurviveTheRowThatGrowsIt) {
    struct Case {
        const char* name;
        bool arguments_from_row, support_from_row;
    } cases[] = {
        {"arguments of a row", true, false},
        {"support of a row", false, true},
        {"both", true, true},
    };
    for (const Case& k : cases) {
        TableauState s = new_tableau_state();
        open_branches(s, 3);
        NodeHandle a = root(s), b = root(s);
        fact(s, 1, {a, b}, {0, 2});
        s.core.facts.arguments.shrink_to_fit();
        s.core.facts.support_pool.shrink_to_fit();
        // The view points into the store's vectors, so it must not be read after add_fact has
        // grown them; the checks below use the separate lists instead.
        const FactRowView row = fact_row_at(s.core.facts, 0).value();
        const std::vector<NodeHandle> own_arguments{a, b};
        const std::vector<uint32_t> own_support{0, 2};
        std::span<const NodeHandle> arguments =
            k.arguments_from_row ? row.arguments : std::span<const NodeHandle>(own_arguments);
        std::span<const uint32_t> support = k.support_from_row ? row.supports[0] : std::span<const uint32_t>(own_support);
        // Predicate 2 makes this a new row; under predicate 1 the same arguments would only
        // re-assert row 0.
        auto added = add_fact(s, 2, arguments, support, false, std::nullopt);
        ASSERT_TRUE(added.ok()) << k.name;
        EXPECT_TRUE(added.value().created) << k.name;
        const FactRowView copy = fact_row_at(s.core.facts, added.value().row_id).value();
        EXPECT_EQ(std::vector<NodeHandle>(copy.arguments.begin(), copy.arguments.end()), own_arguments) << k.name;
        EXPECT_EQ(supports_of(s, added.value().row_id), (std::vector<std::vector<uint32_t>>{{0, 2}})) << k.name;
        expect_consistent(s);
    }
}

TEST(StoreFacts, DeactivationLeavesRowAndUpdatesEveryIndex) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s);
    fact(s, 1, {a, b});
    fact(s, 1, {b, a});
    fact(s, 2, {a, a});
    // A reference, so the counts read after each deactivation are the current ones.
    const FactStore& f = s.core.facts;
    EXPECT_EQ(f.fact_key_index.size(), 3u);
    EXPECT_EQ(f.predicate_index.key_count(), 2u);
    EXPECT_EQ(f.predicate_index.member_count(), 3u);
    // A positional key joins predicate, position and node, so six cells give six different keys,
    // each with one member.
    EXPECT_EQ(f.positional_index.key_count(), 6u);
    EXPECT_EQ(f.positional_index.member_count(), 6u);
    EXPECT_EQ(f.node_incidence_index.key_count(), 2u);
    // The rows contribute 2 + 2 + 1 members, since the last row names one node twice.
    EXPECT_EQ(f.node_incidence_index.member_count(), 5u) << "a repeated argument counts once";
    ASSERT_TRUE(deactivate_fact_row(s, 0).ok());
    // Row 0 was the sole member of two positional keys, and an emptied key is dropped: 6 - 2 = 4.
    EXPECT_EQ(f.positional_index.key_count(), 4u);
    EXPECT_EQ(f.positional_index.member_count(), 4u);
    EXPECT_EQ(f.node_incidence_index.member_count(), 3u);
    uint64_t trail = s.trail_length;
    ASSERT_TRUE(deactivate_fact_row(s, 0).ok());
    EXPECT_EQ(s.trail_length, trail) << "second deactivation changes nothing";
    // IDs 0 to 2 exist, so 3 is the first unavailable one.
    EXPECT_EQ(error_of(deactivate_fact_row(s, 3)), "fact row ID is unavailable");
    EXPECT_FALSE(fact_row_at(s.core.facts, 0).value().active);
    EXPECT_EQ(find_fact_candidates(s, 1, {}).value(), (std::vector<uint32_t>{1}));
    expect_consistent(s);
    // The same fact can be asserted again as a new row.
    AddFactOutcome again = fact(s, 1, {a, b});
    EXPECT_TRUE(again.created);
    // The inactive row 0 is neither revived nor its ID reused.
    EXPECT_EQ(again.row_id, 3u);
    // This row repeats its argument, so removal must take out two positional members but a single
    // incidence member.
    ASSERT_TRUE(deactivate_fact_row(s, 2).ok());
    expect_consistent(s);
}

TEST(StoreFacts, CandidatesFilterByEveryBinding) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), c = root(s);
    fact(s, 1, {a, b});     // 0
    fact(s, 1, {a, c});     // 1
    fact(s, 1, {b, b});     // 2
    fact(s, 2, {a, b});     // 3
    fact(s, 1, {a});        // 4: arity 1
    fact(s, 1, {c, b, a});  // 5
    struct Case {
        const char* name;
        uint32_t predicate;
        // Each binding pairs an argument position, counted from 0, with the node required there; a
        // row must satisfy all of them.
        std::vector<FactBinding> bindings;
        std::vector<uint32_t> rows;
    } cases[] = {
        {"no bindings", 1, {}, {0, 1, 2, 4, 5}},
        {"first position", 1, {{0, a}}, {0, 1, 4}},
        {"second position", 1, {{1, b}}, {0, 2, 5}},
        {"both positions", 1, {{0, a}, {1, b}}, {0}},
        {"binding beyond arity skips short rows", 1, {{0, a}, {2, a}}, {}},
        {"third position", 1, {{2, a}}, {5}},
        {"unknown predicate", 9, {{0, a}}, {}},
        {"no row for the binding", 2, {{0, c}}, {}},
    };
    for (const Case& k : cases) {
        auto r = find_fact_candidates(s, k.predicate, k.bindings);
        // An unknown predicate or an unmatched binding is a success with an empty list, not an
        // error.
        ASSERT_TRUE(r.ok()) << k.name;
        EXPECT_EQ(r.value(), k.rows) << k.name;
    }
    // A stale handle, in contrast, is refused rather than treated as matching nothing.
    EXPECT_EQ(error_of(find_fact_candidates(s, 1, std::vector<FactBinding>{{0, NodeHandle{0, 5}}})),
              "stale native node handle");
}

TEST(StoreFacts, DeltaGenerationsStampRows) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    fact(s, 1, {a});
    ASSERT_TRUE(begin_delta_generation(s).ok());
    fact(s, 2, {a});
    EXPECT_EQ(s.core.read_generation, 0u);
    // Rows take the write generation current when they are created, so the earlier row keeps 0 and
    // the one added after the call has 1.
    EXPECT_EQ(s.core.write_generation, 1u);
    EXPECT_EQ(fact_row_at(s.core.facts, 0).value().generation, 0u);
    EXPECT_EQ(fact_row_at(s.core.facts, 1).value().generation, 1u);
    // Set by hand, as the next increment would wrap to 0.
    s.core.write_generation = UINT32_MAX;
    EXPECT_EQ(error_of(begin_delta_generation(s)), "delta generation overflow");
}

TEST(StoreFacts, DependencySetAlgebra) {
    using Sets = std::vector<DependencySet>;
    // Fewer levels win first: {4} beats {2, 3} although its level is higher.
    EXPECT_EQ(select_preferred_support(Sets{{1, 5}, {2, 3}, {4}}).value(), (DependencySet{4}));
    EXPECT_EQ(select_preferred_support(Sets{{1, 5}, {2, 5}}).value(), (DependencySet{1, 5}));
    // At equal size the lower highest level wins, so 3 beats 4 even though {1, 4} starts lower.
    EXPECT_EQ(select_preferred_support(Sets{{2, 3}, {1, 4}}).value(), (DependencySet{2, 3}));
    // No support at all is an error, unlike an empty support, which is a valid set.
    EXPECT_EQ(error_of(select_preferred_support(Sets{})), "active fact row has no support");
    EXPECT_EQ(dependency_set_with_level(DependencySet{1, 4}, 3), (DependencySet{1, 3, 4}));
    // Adding a level already present leaves no duplicate.
    EXPECT_EQ(dependency_set_with_level(DependencySet{1, 4}, 4), (DependencySet{1, 4}));
    EXPECT_EQ(dependency_set_without_level(DependencySet{1, 4}, 1), (DependencySet{4}));
    EXPECT_EQ(dependency_set_without_level(DependencySet{}, 1), (DependencySet{}));
    EXPECT_EQ(union_dependency_sets(DependencySet{1, 4}, DependencySet{2, 4}, DependencySet{0}),
              (DependencySet{0, 1, 2, 4}));
    Sets supports{{1, 2}, {2}, {2, 3}, {3}};
    // Removes {1, 2}, {2} and {2, 3}, since each contains {2}, an equal set included. The new set
    // is not inserted, so a caller that wants it kept must add it.
    retain_undominated_supports(supports, DependencySet{2});
    EXPECT_EQ(supports, (Sets{{3}}));
}
