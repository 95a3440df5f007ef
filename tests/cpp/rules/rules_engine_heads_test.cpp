// Canonical form, support choice, holds/refuted tests, dispatch order and
// provenance handling of ground head atoms.
#include <gtest/gtest.h>

#include "rules/engine/heads.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_heads_test {

// The nodes are created in the order a, b, c, and the expected atoms put the older node first
// wherever argument order carries no meaning. The last part covers the second job of
// canonicalisation: replacing a merged node by its representative and reporting the branch levels
// that the replacement rests on.
TEST(RulesEngineHeads, CanonicalFormOrdersSymmetricArgumentsAndResolvesMerges) {
    auto predicates = standard_predicates();
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), c = root(s);

    auto neq = canonicalize_ground_atom(predicates, s, ground(Neq, {b, a}));
    ASSERT_TRUE(neq.ok()) << error_of(neq);
    EXPECT_EQ(neq.value().atom, ground(Neq, {a, b}));
    EXPECT_TRUE(neq.value().merge_levels.empty());

    // Only the first two arguments of an annotated equality are ordered.
    auto annotated = canonicalize_ground_atom(predicates, s, ground(AnnEq, {c, a, b}));
    ASSERT_TRUE(annotated.ok());
    // c and a change places while b keeps the third position; sorting all three by age would have
    // given {a, b, c}.
    EXPECT_EQ(annotated.value().atom, ground(AnnEq, {a, c, b}));

    // A role is not symmetric.
    EXPECT_EQ(canonicalize_ground_atom(predicates, s, ground(R, {b, a})).value().atom, ground(R, {b, a}));

    // The merge below cites level 0, so one branch has to be open first: the store refuses a
    // dependency on a level that is not open yet.
    open_branches(s, 1);
    ASSERT_TRUE(merge_nodes_checked(s, a, c, std::vector<uint32_t>{0}).ok());
    auto merged = canonicalize_ground_atom(predicates, s, ground(A, {c}));
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged.value().atom, ground(A, {a}));
    // Rewriting c to a holds just as long as the merge does, so the merge's level 0 is returned
    // with the atom for the caller to account for.
    EXPECT_EQ(merged.value().merge_levels, (DependencySet{0}));
}

TEST(RulesEngineHeads, CanonicalFormRefusesMalformedAtoms) {
    auto predicates = standard_predicates();
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), v = concrete(s);
    // D(a, a) gets past the arity check and fails because a is an object node. The last row reuses
    // the live slot of a with a generation one too high, so a slot number alone does not identify
    // a node.
    struct Case {
        GroundRuleAtom atom;
        std::string message;
        std::string_view code;
    } cases[] = {
        {ground(kPredicateCount, {a}), "predicate ID is dangling", "NATIVE_WIRE_INVALID"},
        {ground(A, {a, a}), "ground atom arity does not match its predicate", "NATIVE_WIRE_INVALID"},
        {ground(A, {v}), "ground atom argument has the wrong node sort", "NATIVE_INVARIANT"},
        {ground(D, {a, a}), "ground atom argument has the wrong node sort", "NATIVE_INVARIANT"},
        {ground(A, {NodeHandle{a.slot, a.generation + 1}}), "stale native node handle", "NATIVE_WIRE_INVALID"},
    };
    for (const Case& c : cases) {
        auto r = canonicalize_ground_atom(predicates, s, c.atom);
        EXPECT_EQ(error_of(r), c.message);
        // A failed EXPECT_EQ does not end the iteration, so the error is read only after checking
        // that there is one.
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, c.code);
        }
    }
}

// The rows fit this preference: fewer levels win, so {5} beats {1, 2}; at equal size the lower
// highest level wins, so {2, 3} beats {1, 4}; if that ties too, the lower remaining level wins, so
// {1, 3} beats {2, 3}. The winner stands first in one row and second in the others, so insertion
// order does not decide.
TEST(RulesEngineHeads, RefutationCitesThePreferredSupportOfTheComplement) {
    struct Case {
        std::vector<std::vector<uint32_t>> supports;
        DependencySet expected;
    } cases[] = {
        {{{1, 4}, {2, 3}}, {2, 3}},
        {{{5}, {1, 2}}, {5}},
        {{{2, 3}, {1, 3}}, {1, 3}},
    };
    auto predicates = standard_predicates();
    for (const Case& c : cases) {
        TableauState s = new_tableau_state();
        NodeHandle x = root(s);
        // Opens levels 0 to 5, because the supports cite levels up to 5.
        open_branches(s, 6);
        for (const auto& support : c.supports) fact(s, NotA, {x}, support);
        auto found = find_fact_support(s, NotA, std::vector<NodeHandle>{x});
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value(), c.expected);
        auto refuted = head_atom_complement(predicates, s, ground(A, {x}));
        ASSERT_TRUE(refuted.ok());
        EXPECT_EQ(refuted.value(), c.expected);
        // Finding no refutation is a successful result holding an empty optional, not an error.
        EXPECT_FALSE(head_atom_complement(predicates, s, ground(B, {x})).value().has_value());
    }
}

TEST(RulesEngineHeads, EqualityHoldsThroughMergesAndInequalityOverOneNodeIsRefuted) {
    auto predicates = standard_predicates();
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), c = root(s);
    open_branches(s, 2);
    EXPECT_FALSE(head_atom_holds(predicates, s, ground(Eq, {a, b})).value());
    EXPECT_FALSE(head_atom_complement(predicates, s, ground(Neq, {a, b})).value().has_value());

    ASSERT_TRUE(merge_nodes_checked(s, a, b, std::vector<uint32_t>{1}).ok());
    EXPECT_TRUE(head_atom_holds(predicates, s, ground(Eq, {a, b})).value());
    // No Eq(a, a) row exists, so the equality above was answered by comparing representatives and
    // not by finding a fact.
    EXPECT_FALSE(holds(s, Eq, {a, a}));
    auto refuted = head_atom_complement(predicates, s, ground(Neq, {b, a}));
    ASSERT_TRUE(refuted.ok());
    // The refutation of Neq(b, a) rests on the merge alone, so it cites the merge's level 1.
    EXPECT_EQ(refuted.value(), (DependencySet{1}));

    // Other kinds hold only through a fact row.
    EXPECT_FALSE(head_atom_holds(predicates, s, ground(A, {c})).value());
    fact(s, A, {c});
    EXPECT_TRUE(head_atom_holds(predicates, s, ground(A, {c})).value());
}

// The head is given in mixed order. Eq, AnnEq and Neq come out first, in that sequence, and the
// two A atoms are then ordered by node age, x before z.
TEST(RulesEngineHeads, DispatchOrderPutsEqualitiesFirstAndOlderNodesFirst) {
    auto predicates = standard_predicates();
    TableauState s = new_tableau_state();
    NodeHandle x = root(s), y = root(s), z = root(s);
    std::vector<GroundRuleAtom> head = {ground(R, {x, y}), ground(A, {z}), ground(Neq, {y, z}), ground(A, {x}),
                                        ground(AnnEq, {x, y, z}), ground(Eq, {x, y})};
    auto ordered = order_head_atoms(predicates, s, head);
    ASSERT_TRUE(ordered.ok());
    std::vector<GroundRuleAtom> expected = {ground(Eq, {x, y}), ground(AnnEq, {x, y, z}), ground(Neq, {y, z}),
                                            ground(A, {x}), ground(A, {z}), ground(R, {x, y})};
    EXPECT_EQ(ordered.value(), expected);
    EXPECT_EQ(error_of(order_head_atoms(predicates, s, {ground(99, {x})})), "predicate ID is dangling");
}

TEST(RulesEngineHeads, DerivedFactIsAddedOncePerDistinctProvenance) {
    TableauState s = new_tableau_state();
    NodeHandle x = root(s);
    // The repeated 7 is there to show that provenance IDs are stored sorted and without
    // duplicates: {7, 3, 7} becomes {3, 7}. The returned true means that a new row was added.
    auto added = add_rule_fact(s, ground(A, {x}), {}, false, std::vector<uint32_t>{7, 3, 7});
    ASSERT_TRUE(added.ok());
    EXPECT_TRUE(added.value());
    auto row = fact_row_at(s.core.facts, *row_of(s, A, {x})).value();
    EXPECT_EQ(std::vector<uint32_t>(row.provenance_ids.begin(), row.provenance_ids.end()),
              (std::vector<uint32_t>{3, 7}));
    // A new provenance alone is not a change of the tableau's content.
    EXPECT_FALSE(add_rule_fact(s, ground(A, {x}), {}, false, std::vector<uint32_t>{9}).value());
    EXPECT_EQ(error_of(require_positive_arity({}, A)), "ground rule atoms must have positive arity");
}

}  // namespace rules_engine_heads_test
}  // namespace engine_test
