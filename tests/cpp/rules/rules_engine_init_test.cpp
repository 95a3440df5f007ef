// Initialisation of the rule engine (reflexive equalities, unconditional
// clauses, limits, cancellation, recovery) and a small saturation loop over
// the join executor showing that branch-dependent derivations are undone by
// backtracking.
#include <gtest/gtest.h>

#include <thread>

#include "rules/engine/apply.hpp"
#include "rules/engine/single.hpp"
#include "rules/joins.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_init_test {

// The ID is looked up in the individual map passed to make_engine, so {{0, ind}} makes
// individual(0) stand for the node ind.
Term individual(uint32_t id) { return IndividualTerm{id}; }

TEST(RulesEngineInit, AssertsReflexiveEqualitiesAndJoinsUnconditionalClausesOnce) {
    TableauState s = new_tableau_state();
    NodeHandle ind = root(s), v = concrete(s);
    // An empty body holds once: its disjunctive head is registered exactly once.
    HyperresolutionEngine e = make_engine({make_clause(0, {}, {atom(A, {individual(0)}), atom(B, {individual(0)})})},
                                          {{0, ind}}, {{0, v}});
    // Clause 0 has no body atoms, so no later fact could ever trigger it through a delta join.
    // Initialisation is therefore the place where it has to be applied.
    auto init = initialize_rule_engine(e, s, fresh_cancellation());
    ASSERT_TRUE(init.ok()) << error_of(init);
    EXPECT_EQ(e.initialized, 1);
    EXPECT_TRUE(holds(s, Eq, {ind, ind}));
    EXPECT_TRUE(holds(s, DEq, {v, v}));
    // The reflexive row is expected to carry the core flag.
    EXPECT_TRUE(fact_row_at(s.core.facts, *row_of(s, Eq, {ind, ind})).value().core);
    EXPECT_EQ(s.core.disjunctions.size(), 1u);
    // Initialisation also commits its result: the committed root now contains the reflexive rows
    // and the disjunction, so a later return to that root keeps them.
    EXPECT_EQ(s.committed_root.core, s.core);
    EXPECT_TRUE(check_rule_engine_ready(e, s).ok());

    // The snapshot shows that a refused second call changes nothing; in particular the disjunction
    // is not registered again.
    const TableauCore before = s.core;
    EXPECT_EQ(error_of(initialize_rule_engine(e, s, fresh_cancellation())),
              "native hyperresolution engine is already initialized");
    EXPECT_EQ(s.core, before);

    TableauState t = new_tableau_state();
    root(t);
    // This predicate table holds a single concept and no equality predicate, so there is nothing
    // to assert reflexively and the fact table stays empty although a root node exists.
    HyperresolutionEngine plain =
        make_engine({}, {}, {}, {make_predicate(0, PredicateKind::concept_, {SortFlag::object})});
    EXPECT_EQ(error_of(check_rule_engine_ready(plain, t)), "production rule engine is not initialized");
    ASSERT_TRUE(initialize_rule_engine(plain, t, fresh_cancellation()).ok());
    EXPECT_TRUE(t.core.facts.rows.empty());
}

TEST(RulesEngineInit, ClashFromAnUnconditionalClauseEndsItEarlyAndIsCommitted) {
    TableauState s = new_tableau_state();
    NodeHandle ind = root(s);
    // Clause 0 has neither body nor head, so it is a contradiction as soon as it is applied.
    // Clause 1 would derive B(ind), and the absence of that fact shows that the loop over clauses
    // stopped at the clash.
    HyperresolutionEngine e =
        make_engine({make_clause(0, {}, {}), make_clause(1, {}, {atom(B, {individual(0)})})}, {{0, ind}});
    ASSERT_TRUE(initialize_rule_engine(e, s, fresh_cancellation()).ok());
    // A clash is an outcome and not an error: the call succeeds, the engine counts as initialised
    // and the clash becomes part of the committed root.
    EXPECT_EQ(e.initialized, 1);
    EXPECT_EQ(clash_kind_of(s), "empty_head");
    EXPECT_FALSE(holds(s, B, {ind}));
    EXPECT_TRUE(s.committed_root.core.clash.has_value());
}

// Two clauses over an ordering guard; three object nodes give three matches each.
std::vector<CheckedClause> guard_clauses() {
    // Guard pairs each two distinct nodes in one order only, so n nodes give n(n-1)/2 matches, 3
    // for three nodes. The clauses differ in the direction of the R atom they derive.
    return {make_clause(0, {atom(Guard, {var(0), var(1)})}, {atom(R, {var(0), var(1)})}),
            make_clause(1, {atom(Guard, {var(0), var(1)})}, {atom(R, {var(1), var(0)})})};
}

// In each row the observed value is the allowed value plus one (5 over 4, 6 over 5, 2 over 1): the
// count that first breaks the limit is reported, summed over the clauses handled so far.
TEST(RulesEngineInit, LimitsCountAcrossTheWholeInitialisation) {
    struct Case {
        std::vector<CheckedClause> clauses;
        RuleLimits limits;
        std::string message, limit;
        uint64_t observed, allowed;
    } cases[] = {
        // The match count runs across clauses: 3 applied, the fifth of all fails.
        {guard_clauses(), {.max_matches_per_generation = 4}, "hyperresolution match limit exceeded",
         "max_matches_per_generation", 5, 4},
        // A step limit inside the second clause reports the steps of the first as well.
        {{make_clause(0, {}, {atom(B, {individual(0)})}), guard_clauses()[1]},
         {.max_join_steps = 5, .max_matches_per_generation = 100},
         "hyperresolution join-step limit exceeded",
         "max_join_steps",
         6,
         5},
        // Steps exhausted between two clauses.
        {{make_clause(0, {}, {atom(B, {individual(0)})}), make_clause(1, {}, {atom(C, {individual(0)})})},
         {.max_join_steps = 1, .max_matches_per_generation = 100},
         "hyperresolution join-step limit exceeded",
         "max_join_steps",
         2,
         1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.observed));
        TableauState s = new_tableau_state();
        NodeHandle ind = root(s);
        root(s);
        root(s);
        // The three nodes go into the operation root before the snapshot is taken, so that going
        // back to that root cannot lose them.
        ASSERT_TRUE(replace_operation_root(s).ok());
        const TableauCore before = s.core;
        HyperresolutionEngine e = make_engine(c.clauses, {{0, ind}}, {}, standard_predicates(), c.limits);
        auto init = initialize_rule_engine(e, s, fresh_cancellation());
        expect_limit(init, c.message, c.limit, c.observed, c.allowed);
        // Recovery puts back what the caller had, reflexive equalities included.
        EXPECT_EQ(s.core, before);
        // The flag stays 0 after a failure, so the readiness check goes on refusing this engine.
        EXPECT_EQ(e.initialized, 0);
    }
}

TEST(RulesEngineInit, InterruptAndBrokenNodeMapsLeaveTheStateAsItWas) {
    TableauState s = new_tableau_state();
    NodeHandle ind = root(s), v = concrete(s);
    ASSERT_TRUE(replace_operation_root(s).ok());
    const TableauCore before = s.core;

    HyperresolutionEngine e = make_engine(guard_clauses(), {{0, ind}});
    auto cancellation = fresh_cancellation();
    // The interrupt is set before the call, so initialisation meets it at a poll and has to leave
    // with the state unchanged.
    ASSERT_TRUE(cancellation->interrupt(std::string("user")).ok());
    auto interrupted = initialize_rule_engine(e, s, cancellation);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(s.core, before);

    struct Case {
        RuleNodeMap individuals, identities;
        std::string message;
    } cases[] = {
        {{{0, v}}, {}, "source individual map contains a non-object node"},
        {{}, {{0, ind}}, "data identity map contains a non-data node"},
        {{{0, NodeHandle{ind.slot, ind.generation + 1}}}, {}, "stale native node handle"},
    };
    // One state serves all rows because each refusal must leave it equal to the snapshot; the
    // engine is built anew for its own maps.
    for (Case& c : cases) {
        HyperresolutionEngine f = make_engine({}, c.individuals, c.identities);
        EXPECT_EQ(error_of(initialize_rule_engine(f, s, fresh_cancellation())), c.message);
        EXPECT_EQ(s.core, before);
        EXPECT_EQ(f.initialized, 0);
    }
}

TEST(RulesEngineInit, InterruptFromAnotherThreadStopsALongUnconditionalJoin) {
    TableauState s = new_tableau_state();
    for (int i = 0; i < 250; ++i) root(s);
    ASSERT_TRUE(replace_operation_root(s).ok());
    const TableauCore before = s.core;
    // Three guarded variables over 250 nodes: far more assignments than the
    // join-step budget, so only a poll inside the join can end it as an interrupt.
    HyperresolutionEngine e = make_engine(
        {make_clause(0, {atom(Guard, {var(0), var(1)}), atom(Guard, {var(1), var(2)})}, {atom(B, {var(0)})})});
    auto cancellation = fresh_cancellation();
    // Waiting for the sixth poll places the interrupt after the four early polls and so inside the
    // join. The wait ends only if the join itself keeps polling.
    std::thread interrupter([&] {
        // The initialisation polls four times before the join starts.
        while (cancellation->poll_count() < 6) std::this_thread::yield();
        (void)cancellation->interrupt(std::string("stop the join"));
    });
    auto init = initialize_rule_engine(e, s, cancellation);
    // The thread uses the cancellation handle by reference, so it is joined before any assertion
    // can leave the test.
    interrupter.join();
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(s.core, before);
    EXPECT_EQ(e.initialized, 0);
}

// Delta generations until no new row appears or a clash is installed.
NativeStatus saturate(HyperresolutionEngine& e, TableauState& s) {
    auto cancellation = fresh_cancellation();
    // The round limit keeps a rule set that goes on deriving rows from looping forever; reaching
    // it also returns success.
    for (int round = 0; round < 32 && !s.core.clash; ++round) {
        TW_TRY_STATUS(begin_delta_generation(s));
        TW_TRY_ASSIGN(std::vector<uint32_t> rows, collect_active_fact_rows(s.core.facts));
        // Matches are collected over all delta rows and applied after the last join, so no join of
        // this round sees rows that the round itself derives.
        JoinMatchSet matches;
        uint64_t completed = 0;
        bool delta = false;
        for (uint32_t row_id : rows) {
            TW_TRY_ASSIGN(store::FactRowView row, fact_row_at(s.core.facts, row_id));
            // Older rows do not start a join again. They can still be matched as partners of a new
            // row, so a match with at least one new row is found.
            if (row.generation != s.core.read_generation) continue;
            // Set before the plan lookup, so a new row counts as progress even if no clause reads
            // its predicate.
            delta = true;
            auto plans = e.rules.plans_by_delta_predicate.find(row.predicate_id);
            if (plans == e.rules.plans_by_delta_predicate.end()) continue;
            for (uint32_t plan : plans->second) {
                // The step limit covers the whole round: each join gets limits worked out from the
                // steps that earlier joins have used, and its own steps are added afterwards.
                TW_TRY_ASSIGN(RuleLimits limits, charge_join_steps(e.rules.limits, completed));
                TW_TRY_ASSIGN(JoinContext ctx, new_join_context(e.rules, s, cancellation, limits));
                TW_TRY_STATUS(join_delta_row(ctx, e.rules.plans[plan], row_id, matches));
                completed += ctx.join_steps;
            }
        }
        // No row belongs to the generation being read, so the last round derived nothing new and
        // the fixpoint is reached.
        if (!delta) return {};
        for (const JoinMatch& match : take_join_matches(matches)) {
            TW_TRY_STATUS(apply_rule_match(e, s, match));
            // The remaining matches are dropped, since the state is already contradictory.
            if (s.core.clash) return {};
        }
    }
    return {};
}

TEST(RulesEngineInit, NoFactDerivedUnderABranchSurvivesBacktrackingPastIt) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s), c = root(s);
    // Under the branch the clauses form a chain: A(a) gives B(a); with R(a, b) and R(a, c) that
    // gives C(b) and C(c); the third clause then equates b and c. Guard keeps it from matching a
    // node with itself.
    HyperresolutionEngine e = make_engine({
        make_clause(0, {atom(A, {var(0)})}, {atom(B, {var(0)})}),
        make_clause(1, {atom(B, {var(0)}), atom(R, {var(0), var(1)})}, {atom(C, {var(1)})}),
        make_clause(2, {atom(C, {var(0)}), atom(C, {var(1)}), atom(Guard, {var(0), var(1)})},
                    {atom(Eq, {var(0), var(1)})}),
    });
    ASSERT_TRUE(initialize_rule_engine(e, s, fresh_cancellation()).ok());
    fact(s, R, {a, b});
    fact(s, R, {a, c});
    fact(s, A, {c});
    // Before the branch A(c) gives B(c), and the chain ends there because c has no R successor.
    ASSERT_TRUE(saturate(e, s).ok());
    EXPECT_TRUE(holds(s, B, {c}));  // derived before any branch: must survive

    ASSERT_TRUE(push_branch(s, store::BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    // The first branch pushed has level 0. A(a) cites it, so whatever is derived from A(a) must
    // carry {0} as well.
    ASSERT_TRUE(assert_ground_atom(e, s, ground(A, {a}), std::vector<uint32_t>{0}, false, {}).ok());
    auto run = saturate(e, s);
    ASSERT_TRUE(run.ok()) << error_of(run);
    ASSERT_FALSE(s.core.clash) << clash_kind_of(s);
    ASSERT_TRUE(row_of(s, B, {a}));
    EXPECT_EQ(supports_of(s, *row_of(s, B, {a})), (std::vector<std::vector<uint32_t>>{{0}}));
    // C(b) and C(c) made b and c equal under the branch.
    EXPECT_EQ(resolve_node_representative(s.core.nodes, c).value().handle, b);

    // Going back to level 0 has to remove the derived rows and also undo the merge: c represents
    // itself again and R(a, c) is back on its own node.
    auto next = backtrack_to_branch(s, 0, {});
    ASSERT_TRUE(next.ok()) << error_of(next);
    for (auto [predicate, node] : {std::pair{A, a}, std::pair{B, a}, std::pair{C, b}})
        EXPECT_FALSE(holds(s, predicate, {node})) << predicate;
    EXPECT_EQ(resolve_node_representative(s.core.nodes, c).value().handle, c);
    EXPECT_TRUE(holds(s, B, {c}));
    EXPECT_TRUE(holds(s, R, {a, c}));
    const std::vector<uint32_t> rows = collect_active_fact_rows(s.core.facts).value();
    // A row that had slipped through would still cite level 0, so empty supports on all active
    // rows cover facts not named above.
    for (uint32_t row_id : rows)
        for (const auto& support : supports_of(s, row_id)) EXPECT_TRUE(support.empty()) << row_id;
}

}  // namespace rules_engine_init_test
}  // namespace engine_test
