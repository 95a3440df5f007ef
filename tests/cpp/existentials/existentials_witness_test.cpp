// Supports, the best-support choice and the witnesses of object and data
// obligations: which nodes and facts appear, under which supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "existentials_test_support.hpp"

namespace exist_test {
namespace existentials_witness_test {

using Supports = std::vector<DependencySet>;

// Turns a support list into a set so that comparisons ignore order. Duplicates collapse too, so a
// test that cares how many supports came back has to check the list's size separately.
std::set<DependencySet> as_set(const Supports& supports) { return {supports.begin(), supports.end()}; }

// The choice compares the number of levels first, then the highest level, then the levels in
// ascending order. In the first case {0, 5, 6} loses on size, and {2, 3} beats {1, 4} because 3 is
// below 4. In the second case both size and highest level 7 tie, so 1 against 2 at the lowest
// position decides.
TEST(ExistentialsBestSupport, TieBreaksFromTheLowestLevelUp) {
    struct Case {
        Supports supports;
        DependencySet best;
    };
    const std::vector<Case> cases = {
        {{{1, 4}, {2, 3}, {0, 5, 6}}, {2, 3}},
        {{{1, 5, 7}, {2, 3, 7}}, {1, 5, 7}},  // the store's order would pick {2, 3, 7}
        {{{4}, {1, 5}}, {4}},
        {{{3}, {}, {1}}, {}},
        {{{2, 9}, {2, 9}}, {2, 9}},
    };
    for (const Case& c : cases) {
        auto best = choose_best_support(c.supports);
        ASSERT_TRUE(best.ok());
        EXPECT_EQ(best.value(), c.best);
    }
    // An empty list of supports is an error, unlike a list holding one empty support: that one
    // depends on no branch and wins over the others, as in the fourth case above.
    expect_component_error(choose_best_support({}), lib::ComponentErrorKind::invariant,
                           "existential obligation has no support");
}

TEST(ExistentialsBestSupport, AgreesWithAKeyedMinimumOverRandomSupports) {
    std::mt19937 rng(1301);
    for (int round = 0; round < 2000; ++round) {
        Supports supports(1 + rng() % 5);
        for (DependencySet& s : supports) {
            // A set drops repeated draws and iterates in ascending order, so the support built
            // from it has the sorted, duplicate-free form that the key below relies on. Up to
            // three draws from levels 0 to 7 give supports of zero to three levels, which makes
            // ties frequent.
            std::set<uint32_t> levels;
            const int count = rng() % 4;
            for (int i = 0; i < count; ++i) levels.insert(rng() % 8);
            s.assign(levels.begin(), levels.end());
        }
        // Independent definition: the first minimum of (size, highest, levels ascending).
        size_t expected = 0;
        // The highest level is the last element because the levels ascend. The empty support needs
        // its own branch, since back() on an empty vector is undefined.
        auto key = [](const DependencySet& s) { return std::tuple(s.size(), s.empty() ? 0u : s.back(), s); };
        for (size_t i = 1; i < supports.size(); ++i)
            if (key(supports[i]) < key(supports[expected])) expected = i;
        auto best = choose_best_support(supports);
        ASSERT_TRUE(best.ok());
        ASSERT_EQ(best.value(), supports[expected]);
    }
}

// Each test starts with one root node x as the owner of the obligation. The supports used in these
// tests name levels up to 6, so the branches are opened before any fact refers to them.
struct ExistentialsWitness : ExistFixture {
    NodeHandle x;
    void SetUp() override {
        x = root(s);
        store_test::open_branches(s, 7);
    }
    // Works on a copy of the index entry, so overriding the cardinality leaves the index unchanged
    // for later calls. A failed expansion is recorded and yields an empty vector, so callers must
    // assert the size before indexing the result. Tests that expect an error call the expansion
    // function directly.
    std::vector<NodeHandle> expand(uint32_t id, const Supports& supports, std::optional<uint32_t> cardinality = {}) {
        ExistentialIndexEntry e = entry(id);
        if (cardinality) e.cardinality = *cardinality;
        auto r = e.is_data ? expand_data_existential(index, s, context, e, x, supports)
                           : expand_object_existential(index, s, context, e, x, supports);
        EXPECT_TRUE(r.ok()) << error_of(r);
        return r.ok() ? r.value() : std::vector<NodeHandle>{};
    }
};

// The same obligation is asserted three times under different levels. Its three supports must all
// come back, while the node's own list names the obligation once.
TEST_F(ExistentialsWitness, SupportsAreCollectedFromEveryRowOfTheObligation) {
    const Supports supports = {{1, 4}, {2, 3}, {0, 5, 6}};
    for (const DependencySet& levels : supports) oblige(MinRB2, x, levels);
    auto collected = collect_obligation_supports(s, x, MinRB2);
    ASSERT_TRUE(collected.ok());
    EXPECT_EQ(as_set(collected.value()), as_set(supports));
    EXPECT_EQ(collected.value().size(), 3u);
    EXPECT_EQ(s.core.nodes.nodes[x.slot]->existentials, (std::vector<uint32_t>{MinRB2}));
}

// With cardinality two, the role, filler and inequality facts carry all three supports, so they
// survive as long as one of them does. The reflexive equality of a new node carries just the best
// support, here {2, 3}.
TEST_F(ExistentialsWitness, ObjectWitnessFactsRestOnEverySupportAndTheirEqualityOnTheBest) {
    const Supports supports = {{1, 4}, {2, 3}, {0, 5, 6}};
    std::vector<NodeHandle> w = expand(MinRB2, supports);
    ASSERT_EQ(w.size(), 2u);
    for (NodeHandle witness : w) {
        const store::TableauNode& node = *s.core.nodes.nodes[witness.slot];
        EXPECT_EQ(node.kind, store::NodeKind::tree);
        EXPECT_EQ(node.parent, std::optional<NodeHandle>(x));
        EXPECT_EQ(as_set(supports_of_fact(R, {x, witness})), as_set(supports));
        EXPECT_EQ(as_set(supports_of_fact(B, {witness})), as_set(supports));
        EXPECT_EQ(supports_of_fact(Eq, {witness, witness}), (Supports{{2, 3}}));
    }
    // The inequality is looked up as (w[0], w[1]), which relies on the witnesses being returned in
    // creation order.
    EXPECT_LT(s.core.nodes.nodes[w[0].slot]->creation_id, s.core.nodes.nodes[w[1].slot]->creation_id);
    EXPECT_EQ(as_set(supports_of_fact(Neq, {w[0], w[1]})), as_set(supports));
    store_test::expect_consistent(s);
}

// Three witnesses give 3 * 2 / 2 = 3 pairs, stored in one orientation, earlier node first. The
// support list {{}} holds one empty support, meaning the obligation depends on no branch.
TEST_F(ExistentialsWitness, CardinalityThreeAssertsTheThreeOrderedPairs) {
    std::vector<NodeHandle> w = expand(MinRB2, {{}}, 3);
    ASSERT_EQ(w.size(), 3u);
    for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
        EXPECT_TRUE(holds(s, Neq, {w[i], w[j]})) << i << "," << j;
        EXPECT_FALSE(holds(s, Neq, {w[j], w[i]})) << i << "," << j;
    }
    // Counting the whole inequality table rules out extra rows that the pairwise lookups would
    // miss, such as a node paired with itself.
    auto rows = store::find_fact_candidates(s, Neq, {});
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value().size(), 3u);
}

TEST_F(ExistentialsWitness, PairOrderFollowsCreationNotSlot) {
    NodeHandle early = root(s);
    NodeHandle late = root(s);
    // The arguments are passed in reverse on purpose: the result must still put the earlier node
    // first.
    auto a = order_distinctness_pair(s, late, early);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), std::pair(early, late));
    // A node in a higher slot created earlier comes first.
    s.core.nodes.nodes[early.slot]->creation_id = 100;
    auto b = order_distinctness_pair(s, early, late);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value(), std::pair(late, early));
    // After pruning, the handle to early no longer names a live node. The message tells which
    // argument was at fault, so swapping the arguments changes left to right.
    ASSERT_TRUE(store::prune_node_subtree(s, early).ok());
    expect_component_error(order_distinctness_pair(s, early, late), lib::ComponentErrorKind::invariant,
                           "left distinctness node is unavailable");
    expect_component_error(order_distinctness_pair(s, late, early), lib::ComponentErrorKind::invariant,
                           "right distinctness node is unavailable");
}

// A top-role obligation still makes two distinct witnesses in the filler, but no edge is stored
// for it: the tables of both R and S stay empty.
TEST_F(ExistentialsWitness, TopRoleWitnessesCarryOnlyTheFillerAndInequalities) {
    std::vector<NodeHandle> w = expand(MinTopB2, {{}});
    ASSERT_EQ(w.size(), 2u);
    for (uint32_t role : {R, S}) {
        auto rows = store::find_fact_candidates(s, role, {});
        ASSERT_TRUE(rows.ok());
        EXPECT_TRUE(rows.value().empty());
    }
    EXPECT_TRUE(holds(s, B, {w[0]}));
    EXPECT_TRUE(holds(s, B, {w[1]}));
    EXPECT_TRUE(holds(s, Neq, {w[0], w[1]}));
}

// One witness has no pair to separate, so the missing predicate goes unnoticed. Two witnesses need
// an inequality, and the expansion fails.
TEST_F(ExistentialsWitness, InequalityPredicateIsNeededOnlyForTwoOrMoreWitnesses) {
    index.object_inequality.reset();
    EXPECT_EQ(expand(SomeRA, {{}}).size(), 1u);
    auto r = expand_object_existential(index, s, context, entry(MinRB2), x, Supports{{}});
    expect_component_error(r, lib::ComponentErrorKind::invariant, "cardinality witnesses require an inequality predicate");
}

TEST_F(ExistentialsWitness, ObjectRoleWithoutExtensionIsAnInvariantError) {
    index.object_extensions.erase(kRoleR);
    expect_component_error(expand_object_existential(index, s, context, entry(SomeRA), x, Supports{{}}),
                           lib::ComponentErrorKind::invariant, "object witness role predicate is unavailable");
    // The extension of kRoleR is still missing here, so getting the role-count message shows that
    // the count is checked before the role's predicate is looked up.
    ExistentialIndexEntry two_roles = entry(SomeRA);
    two_roles.roles.push_back(kRoleS);
    expect_component_error(expand_object_existential(index, s, context, two_roles, x, Supports{{}}),
                           lib::ComponentErrorKind::invariant, "unary existential does not have exactly one role");
}

// Data witnesses are parentless concrete nodes rather than tree children of x. Their facts follow
// the object pattern: role, filler and inequality carry both supports, and the reflexive equality
// carries the best one, {1}, since both have one level and 1 is lower.
TEST_F(ExistentialsWitness, DataWitnessesAreConcreteRootsWithRoleFillerAndInequality) {
    const Supports supports = {{1}, {2}};
    std::vector<NodeHandle> w = expand(MinDDR2, supports);
    ASSERT_EQ(w.size(), 2u);
    for (NodeHandle witness : w) {
        const store::TableauNode& node = *s.core.nodes.nodes[witness.slot];
        EXPECT_EQ(node.kind, store::NodeKind::concrete);
        EXPECT_FALSE(node.parent.has_value());
        EXPECT_EQ(as_set(supports_of_fact(D, {x, witness})), as_set(supports));
        EXPECT_EQ(as_set(supports_of_fact(DR, {witness})), as_set(supports));
        EXPECT_EQ(supports_of_fact(DEq, {witness, witness}), (Supports{{1}}));
    }
    EXPECT_EQ(as_set(supports_of_fact(DNeq, {w[0], w[1]})), as_set(supports));
}

// The nodes follow the order of the roles: w[0] is reached through D and w[1] through E, and the
// filler is a single binary fact over both. They fill different roles, so no inequality is
// asserted and they may stand for the same value.
TEST_F(ExistentialsWitness, NaryDataWitnessGetsOneNodePerRoleAndOneTupleFactPerSupport) {
    const Supports supports = {{3}, {4}};
    std::vector<NodeHandle> w = expand(NaryDE, supports);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(as_set(supports_of_fact(D, {x, w[0]})), as_set(supports));
    EXPECT_EQ(as_set(supports_of_fact(E, {x, w[1]})), as_set(supports));
    EXPECT_FALSE(holds(s, D, {x, w[1]}));
    EXPECT_EQ(as_set(supports_of_fact(Pair, {w[0], w[1]})), as_set(supports));
    auto inequalities = store::find_fact_candidates(s, DNeq, {});
    ASSERT_TRUE(inequalities.ok());
    EXPECT_TRUE(inequalities.value().empty());
}

TEST_F(ExistentialsWitness, TopDataRoleWitnessesCarryOnlyTheirFiller) {
    std::vector<NodeHandle> w = expand(DTopDR, {{}});
    ASSERT_EQ(w.size(), 2u);
    auto rows = store::find_fact_candidates(s, D, {});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows.value().empty());
    EXPECT_TRUE(holds(s, DR, {w[0]}));
    EXPECT_TRUE(holds(s, DNeq, {w[0], w[1]}));
}

// Both calls must be refused before anything is stored, which the final lookup confirms for x.
TEST_F(ExistentialsWitness, ExpansionFactRefusesEmptyArgumentsAndUnorderedLevels) {
    expect_component_error(assert_expansion_fact(s, context, A, {}, DependencySet{}), lib::ComponentErrorKind::invalid,
                           "ground rule atoms must have positive arity");
    expect_component_error(assert_expansion_fact(s, context, A, {x}, DependencySet{3, 1}),
                           lib::ComponentErrorKind::invalid, "dependency levels must be ascending and unique");
    EXPECT_FALSE(holds(s, A, {x}));
}

TEST_F(ExistentialsWitness, MarkingProcessedRequeuesOnlyWhileObligationsRemain) {
    oblige(SomeRA, x);
    oblige(MinRB2, x);
    // Emptying the queue first means that an entry found afterwards can only come from the marking
    // call.
    s.core.existential_candidates = {};
    ASSERT_TRUE(mark_existential_processed(s, context, x, SomeRA).ok());
    EXPECT_EQ(s.core.nodes.nodes[x.slot]->existentials, (std::vector<uint32_t>{MinRB2}));
    ASSERT_EQ(s.core.existential_candidates.entries.size(), 1u);
    const auto& [priority, item] = *s.core.existential_candidates.entries.begin();
    EXPECT_EQ(item, store::QueueItem::node(x));
    // The priority is built from the node's slot and generation, so requeued nodes have a fixed
    // order.
    EXPECT_EQ(priority, (store::QueuePriority{0, int64_t(x.slot), int64_t(x.generation)}));
    s.core.existential_candidates = {};
    // This settles the last obligation, so x must not return to the queue.
    ASSERT_TRUE(mark_existential_processed(s, context, x, MinRB2).ok());
    EXPECT_TRUE(s.core.nodes.nodes[x.slot]->existentials.empty());
    EXPECT_TRUE(s.core.existential_candidates.entries.empty());
}

TEST_F(ExistentialsWitness, EveryPollCanCancelTheExpansion) {
    // Count the polls of a full expansion, then fail at each of them in turn.
    const Supports supports = {{1}, {2}};
    // A cancelled expansion may stop halfway, so each round starts again from this copy.
    TableauState pristine = s;
    ASSERT_EQ(expand(MinRB2, supports).size(), 2u);
    // This is usable as the loop's bound only if nothing was polled before the expansion;
    // otherwise the highest values of k would never be reached and those rounds would succeed.
    const uint64_t total = control.polls;
    ASSERT_GT(total, 10u);
    for (uint64_t k = 1; k <= total; ++k) {
        s = pristine;
        control.polls = 0;
        control.fail_at = k;
        auto r = expand_object_existential(index, s, context, entry(MinRB2), x, supports);
        expect_component_error(r, lib::ComponentErrorKind::cancelled, "interrupted");
        // Equality shows that the expansion stops at the failing poll and does not poll again on
        // its way out.
        EXPECT_EQ(control.polls, k);
    }
}

}  // namespace existentials_witness_test
}  // namespace exist_test
