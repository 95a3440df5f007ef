// Single head atoms by predicate kind: equalities and their clashes,
// inequalities, complements, at-least obligations, annotated equalities,
// data-role negation and reflexive equalities.
#include <gtest/gtest.h>

#include "rules/engine/checkpoints.hpp"
#include "rules/engine/single.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_single_test {

// Feeds single ground head atoms to `dispatch_head_atom` and checks what each leaves in the
// tableau: fact rows with their supports, node merges, clashes, queue entries or an error. The
// fixture pairs one state with one engine, and its helpers act on that pair; tests that need a
// literal map or another predicate table build a local engine and state. Atom ids come from the
// engine's intern table, so an id found in a clash or a queue is only meaningful with the engine
// that dispatched the atom. Branches are opened before any level is named, and the highest level
// used is one below the count opened.
struct RulesEngineSingle : ::testing::Test {
    TableauState s = new_tableau_state();
    HyperresolutionEngine e = bare_engine();

    NativeResult<bool> dispatch(GroundRuleAtom atom, std::vector<uint32_t> levels = {},
                                std::vector<uint32_t> provenance = {}) {
        return dispatch_head_atom(e, s, atom, levels, false, provenance);
    }
    // Interning an atom that dispatch has already interned returns its existing id, which lets a
    // test name a clash participant without knowing the order of interning.
    uint32_t atom_id(GroundRuleAtom atom) { return intern_rule_atom(e, std::move(atom)).value(); }
};

TEST_F(RulesEngineSingle, ReflexiveEqualityReportsOnlyANewFact) {
    NodeHandle a = root(s);
    EXPECT_TRUE(dispatch(ground(Eq, {a, a})).value());
    EXPECT_FALSE(dispatch(ground(Eq, {a, a})).value());
    EXPECT_TRUE(holds(s, Eq, {a, a}));
    EXPECT_FALSE(s.core.clash);
}

TEST_F(RulesEngineSingle, EqualityMergesAndRestatesOnTheSurvivor) {
    NodeHandle a = root(s), b = root(s);
    open_branches(s, 1);
    fact(s, B, {b});
    auto changed = dispatch(ground(Eq, {a, b}), {0});
    ASSERT_TRUE(changed.ok()) << error_of(changed);
    EXPECT_TRUE(changed.value());
    EXPECT_EQ(resolve_node_representative(s.core.nodes, b).value().handle, a);
    EXPECT_TRUE(holds(s, B, {a}));
    // With b merged into a, the derived Eq(a, b) reads Eq(a, a), and the row keeps the
    // derivation's level 0 as its support.
    EXPECT_EQ(supports_of(s, *row_of(s, Eq, {a, a})), (std::vector<std::vector<uint32_t>>{{0}}));
}

TEST_F(RulesEngineSingle, EqualityMergesPollTheOperationsCancellation) {
    NodeHandle a = root(s), b = root(s);
    auto cancellation = fresh_cancellation();
    // Interrupting before the dispatch makes the stop certain, with no second thread or timing
    // involved.
    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    {
        EngineCancellationScope scope(e, cancellation);
        auto stopped = dispatch(ground(Eq, {a, b}));
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().code, "REASONER_INTERRUPTED");
        EXPECT_NE(resolve_node_representative(s.core.nodes, b).value().handle, a);  // the merge was undone
    }
    EXPECT_EQ(e.operation_cancellation, nullptr);  // the scope restored the engine
    // Repeating the same dispatch on the same state shows that the interrupted attempt left
    // nothing behind that blocks the merge.
    auto merged = dispatch(ground(Eq, {a, b}));
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    EXPECT_EQ(resolve_node_representative(s.core.nodes, b).value().handle, a);
}

TEST_F(RulesEngineSingle, RefutedEqualitiesInstallClashesWithoutMerging) {
    // Two literal values: refuted by the values themselves, under the derivation's levels.
    {
        TableauState t = new_tableau_state();
        NodeHandle v = concrete(t), w = concrete(t);
        // The two nodes stand under different literal ids, 0 and 1, and that alone refutes DEq(v,
        // w): no inequality fact is added here.
        HyperresolutionEngine f = bare_engine({}, {{0, v}, {1, w}});
        open_branches(t, 1);
        ASSERT_TRUE(dispatch_head_atom(f, t, ground(DEq, {v, w}), std::vector<uint32_t>{0}, false,
                                       std::vector<uint32_t>{4})
                        .ok());
        ASSERT_TRUE(t.core.clash);
        EXPECT_EQ(clash_kind_of(t), "equality_inequality");
        EXPECT_EQ(t.core.clash->dependency, (DependencySet{0}));
        // Participants are atom ids. This engine is new, so the dispatched equality is the first
        // atom it interns and gets id 0, as the next check on `rule_atoms` confirms.
        EXPECT_EQ(t.core.clash->participants, (std::vector<uint32_t>{0}));
        EXPECT_EQ(f.rule_atoms[0], ground(DEq, {v, w}));
        EXPECT_EQ(t.core.clash->provenance_id, 4u);
        EXPECT_EQ(resolve_node_representative(t.core.nodes, w).value().handle, w);
    }
    // An inequality fact: refuted by its support joined to the derivation's levels.
    {
        NodeHandle a = root(s), b = root(s);
        open_branches(s, 2);
        fact(s, Neq, {a, b}, {1});
        ASSERT_TRUE(dispatch(ground(Eq, {a, b}), {0}).ok());
        ASSERT_TRUE(s.core.clash);
        EXPECT_EQ(clash_kind_of(s), "equality_inequality");
        // Level 0 comes from the derivation and level 1 from the support of Neq(a, b); a backjump
        // has to respect both.
        EXPECT_EQ(s.core.clash->dependency, (DependencySet{0, 1}));
        EXPECT_EQ(resolve_node_representative(s.core.nodes, b).value().handle, b);
    }
}

TEST_F(RulesEngineSingle, FactsAgainstTheirComplementAddTheFactAndClash) {
    NodeHandle x = root(s);
    open_branches(s, 5);
    fact(s, NotA, {x}, {1, 4});
    fact(s, NotA, {x}, {2, 3});
    ASSERT_TRUE(dispatch(ground(A, {x}), {0}, {8, 2}).ok());
    EXPECT_TRUE(holds(s, A, {x}));
    ASSERT_TRUE(s.core.clash);
    EXPECT_EQ(clash_kind_of(s), "positive_negative_atom");
    // NotA(x) has the supports {1, 4} and {2, 3}. The clash rests on the second, whose highest
    // level is 3 rather than 4, joined with the derivation's {0}.
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{0, 2, 3}));
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{atom_id(ground(A, {x}))}));
    // The provenance list was {8, 2}: the clash keeps its first entry, not its smallest.
    EXPECT_EQ(s.core.clash->provenance_id, 8u);

    TableauState t = new_tableau_state();
    NodeHandle y = root(t);
    // Neq(y, y) clashes by itself; no equality fact was asserted in this state.
    ASSERT_TRUE(dispatch_head_atom(e, t, ground(Neq, {y, y}), {}, false, {}).ok());
    EXPECT_TRUE(holds(t, Neq, {y, y}));
    EXPECT_EQ(clash_kind_of(t), "equality_inequality");
}

TEST_F(RulesEngineSingle, AtLeastOpensTheObligationEvenForAnExistingFact) {
    NodeHandle n = root(s);
    fact(s, AtLeast, {n});
    // The result speaks for the fact row only. False does not mean that dispatch had nothing to
    // do, since the obligation and the queue entry are still required below.
    EXPECT_FALSE(dispatch(ground(AtLeast, {n})).value());
    EXPECT_EQ(s.core.nodes.nodes[n.slot]->existentials, (std::vector<uint32_t>{AtLeast}));
    EXPECT_TRUE(s.core.existential_candidates.members.contains(QueueItem::node(n)));
}

TEST_F(RulesEngineSingle, AnnotatedEqualityIsQueuedByItsAtomId) {
    NodeHandle a = root(s), b = root(s), c = root(s);
    // Takes atom id 0, so the annotated equality gets id 1 and the queued value cannot be confused
    // with the index of the first fact row.
    ASSERT_TRUE(intern_rule_atom(e, ground(B, {a})).ok());
    EXPECT_TRUE(dispatch(ground(AnnEq, {a, b, c})).value());
    auto taken = take_integer_queue_entry(s, IntegerQueue::annotated_equalities);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken.value(), 1u);
    EXPECT_TRUE(holds(s, AnnEq, {a, b, c}));
    EXPECT_EQ(error_of(dispatch(ground(Guard, {a, b}))), "ordering guards cannot be dispatched as heads");
    EXPECT_EQ(error_of(dispatch(ground(kPredicateCount, {a}))), "predicate ID is dangling");
}

TEST_F(RulesEngineSingle, DataRoleNegationAssertsOneInequalityPerSupport) {
    NodeHandle x = root(s), v = concrete(s), w = concrete(s);
    open_branches(s, 3);
    fact(s, NotD, {x, w}, {1});
    fact(s, NotD, {x, w}, {2});
    ASSERT_TRUE(dispatch(ground(D, {x, v}), {0}).ok());
    auto row = row_of(s, DNeq, {v, w});
    ASSERT_TRUE(row);
    // Each support of NotD(x, w) is joined with the derivation's {0} separately: {1} gives {0, 1}
    // and {2} gives {0, 2}. Joining them all into {0, 1, 2} would lose the independent
    // derivations.
    EXPECT_EQ(supports_of(s, *row), (std::vector<std::vector<uint32_t>>{{0, 1}, {0, 2}}));
    EXPECT_FALSE(s.core.clash);
}

TEST_F(RulesEngineSingle, DataRoleNegationWithoutInequalityNeedsDistinctLiterals) {
    struct Case {
        bool w_has_other_literal;
        std::string expected;
    } cases[] = {{true, "<ok>"}, {false, "non-fixed data-role negation requires a compiled inequality predicate"}};
    for (const Case& c : cases) {
        TableauState t = new_tableau_state();
        NodeHandle x = root(t), v = concrete(t), w = concrete(t);
        RuleNodeMap identities = {{0, v}};
        // With w under literal id 1 the values are known to differ, so no inequality has to be
        // recorded. Without the entry the difference would need a fact, and this predicate table
        // offers no predicate for it.
        if (c.w_has_other_literal) identities[1] = w;
        HyperresolutionEngine f = bare_engine({}, identities, standard_predicates(false));
        fact(t, NotD, {x, w});
        auto r = dispatch_head_atom(f, t, ground(D, {x, v}), {}, false, {});
        EXPECT_EQ(error_of(r), c.expected);
        // The two rows are NotD(x, w) and D(x, v); the latter stays in the store even in the case
        // where dispatch returns an error.
        EXPECT_EQ(t.core.facts.rows.size(), 2u);  // no inequality fact appears
    }
}

// Equalities of object nodes skip the walk over the literal map, so a stale
// entry is not found there; the readiness check every operation starts with
// finds it instead.
TEST_F(RulesEngineSingle, StaleLiteralMapEntriesAreFoundByTheReadinessCheck) {
    TableauState t = new_tableau_state();
    NodeHandle a = root(t), b = root(t), v = concrete(t);
    HyperresolutionEngine f = bare_engine({}, {{0, v}});
    // Changes the lifecycle directly, so the literal map still names v although the node is
    // pruned.
    t.core.nodes.nodes[v.slot]->lifecycle = NodeLifecycle::pruned;
    auto objects = data_identities_conflict(*f.rules.data_identity_nodes, t, a, b);
    ASSERT_TRUE(objects.ok());
    EXPECT_FALSE(objects.value());
    auto ready = check_rule_engine_ready(f, t);
    ASSERT_FALSE(ready.ok());
    // Rules out the other reason for refusal, so the failure comes from the stale entry and not
    // from an engine that was never set up.
    EXPECT_NE(ready.error().message, "production rule engine is not initialized");
    // Between data nodes the walk itself meets the stale entry.
    NodeHandle w = concrete(t), x = concrete(t);
    // Neither w nor x is in the map; the entry for v is enough to make the call fail.
    EXPECT_FALSE(data_identities_conflict(*f.rules.data_identity_nodes, t, w, x).ok());
}

TEST_F(RulesEngineSingle, ReflexiveEqualityFollowsTheNodeSort) {
    NodeHandle a = root(s), v = concrete(s);
    EXPECT_TRUE(assert_reflexive_equality(e, s, a, {}).value());
    EXPECT_TRUE(assert_reflexive_equality(e, s, v, {}).value());
    EXPECT_TRUE(holds(s, Eq, {a, a}));
    EXPECT_TRUE(holds(s, DEq, {v, v}));
    // The caller passes no core flag, so `assert_reflexive_equality` marks the row as core itself.
    EXPECT_TRUE(fact_row_at(s.core.facts, *row_of(s, Eq, {a, a})).value().core);

    std::vector<CheckedPredicate> no_equalities = {make_predicate(0, PredicateKind::concept_, {SortFlag::object})};
    HyperresolutionEngine f = bare_engine({}, {}, no_equalities);
    TableauState t = new_tableau_state();
    NodeHandle b = root(t);
    // A program without an equality predicate is no error: the call succeeds, reports no new fact
    // and adds no row.
    EXPECT_FALSE(assert_reflexive_equality(f, t, b, {}).value());
    EXPECT_TRUE(t.core.facts.rows.empty());
}

}  // namespace rules_engine_single_test
}  // namespace engine_test
