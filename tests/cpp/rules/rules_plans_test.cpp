// Join plans: the atom order the planner chooses and its tie-breaks, bound
// positions, the unconditional list, the delta index, the inequality map,
// the rule limits and the owner sequence.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "rules_join_support.hpp"

namespace rules_test {
namespace rules_plans_test {

// A, B concepts; R role; EQ equality; NE inequality; LT guard; over objects.
enum : uint32_t { A, B, R, EQ, NE, LT, kCount };

// Each predicate stands at the index equal to its ID, in the order of the enum. The tests rely on
// this when they append predicates and then write ps[C] or ps[R].
std::vector<CheckedPredicate> predicates() {
    return {pred(A, PredicateKind::concept_, 1),    pred(B, PredicateKind::concept_, 1),
            pred(R, PredicateKind::object_role, 2), pred(EQ, PredicateKind::equality, 2),
            pred(NE, PredicateKind::inequality, 2), pred(LT, PredicateKind::ordering_guard, 2)};
}

// The steps leave out the delta atom, which is matched first, so a body of three atoms gives two
// entries here.
std::vector<uint32_t> order_of(const JoinPlan& plan) {
    std::vector<uint32_t> out;
    for (const JoinStep& s : plan.steps) out.push_back(s.body_index);
    return out;
}

struct PlanCase {
    const char* name;
    CheckedClause clause;
    // This is the body position whose atom starts the join. Its variables count as bound before
    // the first step is chosen.
    uint32_t delta;
    std::vector<uint32_t> order;
};

TEST(RulesPlans, PlannerPrefersSharedVariablesAndPostponesUnreadyAtoms) {
    // In the first case A binds V0, so R, which shares it, goes before B. In the rank case A and B
    // both share V0 and the clause's join order {0, 2, 1} puts position 2 first. A guard is ready
    // once both its variables are bound: after R(V0, V1) it goes ahead of A(V2), but after A(V0)
    // alone it waits for R. The inequality goes first on the strength of V0, although V1 is still
    // unbound.
    const PlanCase cases[] = {
        {"shared variable first", clause(0, {atom(A, {V(0)}), atom(R, {V(0), V(1)}), atom(B, {V(1)})}, {}), 0, {1, 2}},
        {"from the other end", clause(0, {atom(A, {V(0)}), atom(R, {V(0), V(1)}), atom(B, {V(1)})}, {}), 2, {1, 0}},
        {"rank breaks ties", clause(0, {atom(R, {V(0), V(1)}), atom(A, {V(0)}), atom(B, {V(0)})}, {}, {0, 2, 1}), 0, {2, 1}},
        {"ready guard placed early", clause(0, {atom(R, {V(0), V(1)}), atom(A, {V(2)}), atom(LT, {V(0), V(1)})}, {}), 0, {2, 1}},
        {"unready guard goes last",
         clause(0, {atom(A, {V(0)}), atom(LT, {V(0), V(1)}), atom(R, {V(2), V(1)})}, {}), 0, {2, 1}},
        {"unready equality postponed", clause(0, {atom(A, {V(0)}), atom(EQ, {V(1), V(2)}), atom(B, {V(3)})}, {}), 0, {2, 1}},
        {"inequality never postponed", clause(0, {atom(A, {V(0)}), atom(NE, {V(0), V(1)}), atom(B, {V(3)})}, {}), 0, {1, 2}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_clause_join(predicates(), c.clause, c.delta);
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(order_of(plan.value()), c.order);
        EXPECT_EQ(plan.value().delta_index, c.delta);
    }
}

TEST(RulesPlans, BoundPositionsCountConstantsAndBoundVariables) {
    // The delta atom binds V0. In R(V0, I(4)) both positions are then known, one through the
    // variable and one through the constant. In R(V1, V0) only position 1 is, because nothing has
    // bound V1.
    CheckedClause c = clause(0, {atom(A, {V(0)}), atom(R, {V(0), I(4)}), atom(R, {V(1), V(0)})}, {});
    auto plan = plan_clause_join(predicates(), c, 0);
    ASSERT_TRUE(plan.ok());
    ASSERT_EQ(plan.value().steps.size(), 2u);
    EXPECT_EQ(plan.value().steps[0].body_index, 1u);
    EXPECT_EQ(plan.value().steps[0].bound_positions, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(plan.value().steps[1].bound_positions, (std::vector<uint32_t>{1}));
}

TEST(RulesPlans, CompilationIndexesPlansAndListsUnconditionalClauses) {
    std::vector<CheckedClause> clauses{
        clause(0, {atom(A, {V(0)}), atom(R, {V(0), V(1)}), atom(LT, {V(0), V(1)})}, {atom(B, {V(1)})}),
        clause(1, {}, {atom(A, {I(0)})}),
        clause(2, {atom(LT, {V(0), V(1)})}, {atom(NE, {V(0), V(1)})}),
        clause(3, {atom(R, {V(0), V(1)})}, {atom(B, {V(0)})}),
    };
    CompiledRules rules = compile(predicates(), clauses);
    // Clause 1 has no body and clause 2 has only a guard in its body. Neither has an atom that can
    // serve as delta, so they get no plans and are listed here instead.
    EXPECT_EQ(rules.unconditional_clause_ids, (std::vector<uint32_t>{1, 2}));
    // Clause 0 gives one plan for A and one for R but none for its guard, and clause 3 gives one
    // for R.
    ASSERT_EQ(rules.plans.size(), 3u);
    EXPECT_EQ(std::pair(rules.plans[1].clause_id, rules.plans[1].delta_index), std::pair(0u, 1u));
    // The lists hold positions in plans, not clause IDs: R names plan 1, which is clause 0 at body
    // index 1, and plan 2, which is clause 3.
    EXPECT_EQ(rules.plans_by_delta_predicate, (std::map<uint32_t, std::vector<uint32_t>>{{A, {0}}, {R, {1, 2}}}));
    EXPECT_EQ(rules.inequality_predicates, (std::map<SortFlag, uint32_t>{{SortFlag::object, NE}}));
    EXPECT_EQ(rules.clauses.size(), 4u);
}

TEST(RulesPlans, ConstructionFailuresNameTheirCause) {
    auto ps = predicates();
    struct Case {
        const char* name;
        std::vector<CheckedPredicate> predicates;
        std::vector<CheckedClause> clauses;
        RuleLimits limits;
        const char* message;
    };
    // The extra predicate gets the next free index as its ID, overriding the 0 passed in, so that
    // IDs and positions still agree and the failure comes from the second inequality alone.
    auto with = [&](CheckedPredicate extra) {
        auto out = ps;
        extra.predicate_id = static_cast<uint32_t>(out.size());
        out.push_back(extra);
        return out;
    };
    // The dangling ID 40 lies far beyond the six predicates. The join order {0, 0} has the right
    // length but never names position 1. The two clauses with ID 0 each give a plan for delta 0,
    // so two plans have the same (clause, delta) pair and cannot be strictly sorted.
    const Case cases[] = {
        {"zero match limit", ps, {}, RuleLimits{.max_matches_per_generation = 0},
         "rule limits must be strictly positive"},
        {"zero stride", ps, {}, RuleLimits{.max_join_steps = 1, .max_matches_per_generation = 1, .join_poll_stride = 0},
         "rule limits must be strictly positive"},
        {"dangling predicate", ps, {clause(0, {atom(40, {V(0)})}, {})}, {}, "predicate ID is dangling"},
        {"join order lost a position", ps, {clause(0, {atom(A, {V(0)}), atom(B, {V(0)})}, {}, {0, 0})}, {},
         "validated join order lost one body index"},
        {"two object inequalities", with(pred(0, PredicateKind::inequality, 2)), {}, {},
         "a rule program cannot contain two inequalities for one term sort"},
        {"duplicate clause IDs", ps, {clause(0, {atom(A, {V(0)})}, {}), clause(0, {atom(B, {V(0)})}, {})}, {},
         "join plans must be uniquely sorted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = compile_hyperresolution_rules(CheckedRuleProgram{c.predicates, c.clauses}, {}, {}, c.limits, false);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().message, c.message);
    }
    // Two data inequalities fail; one object and one data inequality are both kept.
    auto two = ps;
    two.push_back(pred(kCount, PredicateKind::inequality, 2, SortFlag::data));
    two.push_back(pred(kCount + 1, PredicateKind::inequality, 2, SortFlag::data));
    EXPECT_FALSE(compile_hyperresolution_rules(CheckedRuleProgram{two, {}}, {}, {}, {}, false).ok());
    // Dropping the last data inequality leaves NE for objects and one for data, one for each sort,
    // which is allowed.
    two.pop_back();
    auto kept = compile_hyperresolution_rules(CheckedRuleProgram{two, {}}, {}, {}, {}, false);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().inequality_predicates.size(), 2u);
}

// A split T(x) -> C(x) v not-C(x) is left unplanned exactly when one of its
// sides is read by nothing: no clause body apart from the pair's own clash,
// no counted filler. An at-most clause reads its filler in its body, so a
// complement counted there keeps the split.
TEST(RulesPlans, ASplitIsLeftUnplannedOnlyWhenNothingReadsOneSide) {
    // The numbering goes on from kCount, so the predicates must be appended in this same order for
    // ps[C] and the others to reach the right entries.
    enum : uint32_t { T = kCount, C, NC, D, Q, QN };
    auto ps = predicates();
    ps.push_back(pred(T, PredicateKind::concept_, 1));
    ps.push_back(pred(C, PredicateKind::concept_, 1));
    ps.push_back(pred(NC, PredicateKind::negated_concept, 1));
    ps.push_back(pred(D, PredicateKind::concept_, 1));
    ps.push_back(pred(Q, PredicateKind::at_least_object, 1));
    ps.push_back(pred(QN, PredicateKind::at_least_object, 1));
    // The link is set in both directions and marks C and NC as a class and its complement.
    ps[C].opposite_predicate_id = NC;
    ps[NC].opposite_predicate_id = C;
    ps[Q].role_id = ps[QN].role_id = 0;
    ps[Q].cardinality = ps[QN].cardinality = 2;
    ps[Q].filler_predicate_id = ps[QN].filler_predicate_id = D;
    // The copy is taken after the links and counts are filled in, so it differs from ps only in
    // that QN counts fillers of the complement.
    auto counting_nc = ps;
    counting_nc[QN].filler_predicate_id = NC;
    const CheckedClause split = clause(0, {atom(T, {V(0)})}, {atom(C, {V(0)}), atom(NC, {V(0)})});
    const CheckedClause clash = clause(1, {atom(C, {V(0)}), atom(NC, {V(0)})}, {});
    const CheckedClause reads_c = clause(2, {atom(C, {V(0)})}, {atom(A, {V(0)})});
    const CheckedClause reads_nc = clause(2, {atom(NC, {V(0)}), atom(R, {V(0), V(1)})}, {atom(B, {V(1)})});
    // This is an at-most-one clause: of two R-neighbours V1 and V2 that both satisfy NC, the head
    // makes them equal. The guard orders the pair, and NC is read in the body once for each
    // neighbour.
    const CheckedClause counts_nc =
        clause(3, {atom(A, {V(0)}), atom(R, {V(0), V(1)}), atom(NC, {V(1)}), atom(R, {V(0), V(2)}), atom(NC, {V(2)}),
                   atom(LT, {V(1), V(2)})},
               {atom(EQ, {V(1), V(2)})});
    const CheckedClause uses_qn = clause(3, {atom(B, {V(0)})}, {atom(QN, {V(0)})});
    const CheckedClause uses_q = clause(3, {atom(B, {V(0)})}, {atom(Q, {V(0)})});
    const CheckedClause uses_qn2 = clause(4, {atom(B, {V(0)})}, {atom(QN, {V(0)})});
    // The head atoms are on V0 and V1, so they do not divide the cases for one element, and
    // dropping the clause would lose a real choice between two.
    const CheckedClause two_terms = clause(0, {atom(R, {V(0), V(1)})}, {atom(C, {V(0)}), atom(NC, {V(1)})});
    struct Case {
        const char* name;
        // The cases refer to ps and counting_nc without copying them, so both must be complete
        // before this table is built and stay alive through the loop.
        const std::vector<CheckedPredicate>& predicates;
        std::vector<CheckedClause> clauses;
        bool idle;
    };
    // It takes one unread side to make the split idle, whichever side that is. With reads_c alone
    // the complement is unread, with reads_nc alone the class is. A reader for each side keeps the
    // split. So does an at-least over NC, even though it stands in a head and no body besides the
    // clash mentions NC; an at-least over D changes nothing.
    const Case cases[] = {
        {"only the clash reads either side", ps, {split, clash}, true},
        {"only the class is read", ps, {split, clash, reads_c}, true},
        {"only the complement is read", ps, {split, clash, reads_nc}, true},
        {"a body reads each side", ps, {split, clash, reads_c, clause(3, {atom(NC, {V(0)})}, {atom(B, {V(0)})})}, false},
        {"the complement is a counted filler", counting_nc, {split, clash, reads_c, uses_qn}, false},
        {"another filler is counted", ps, {split, clash, reads_c, uses_q, uses_qn2}, true},
        {"an at-most clause counts the complement", ps, {split, clash, reads_c, counts_nc}, false},
        {"the sides are on two terms", ps, {two_terms, clash}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledRules rules = compile(c.predicates, c.clauses);
        ASSERT_EQ(rules.idle_splits.size(), c.clauses.size());
        EXPECT_EQ(rules.idle_splits[0], c.idle ? 1 : 0);
        // There is one flag per clause. The clash and the readers must stay planned, since only
        // the split may be left out.
        for (size_t at = 1; at < c.clauses.size(); ++at) EXPECT_EQ(rules.idle_splits[at], 0) << at;
        // The flag must agree with the plans: an idle split has no plan at all, and any other
        // first clause here has at least one, since its body atom can serve as delta.
        bool planned = false;
        for (const JoinPlan& plan : rules.plans) planned = planned || plan.clause_id == 0;
        EXPECT_EQ(planned, !c.idle);
    }
}

// A split tries the complement first only where the complement does nothing
// but bound a count: every clause that reads it (the clash apart) merges
// fillers. A complement read anywhere else, counted as a filler, or read
// by an at-most of zero (a clash, not a merge) keeps the class first.
TEST(RulesPlans, ASplitTriesTheComplementFirstOnlyWhereItOnlyBoundsACount) {
    enum : uint32_t { T = kCount, C, NC, D, QN, QS };
    auto ps = predicates();
    // R gets role 0, the role that QN counts, while QS counts role 1. The told counts can then be
    // checked for following the role: QN belongs there and QS does not, though the two are
    // otherwise alike.
    ps[R].role_id = 0;
    ps.push_back(pred(T, PredicateKind::concept_, 1));
    ps.push_back(pred(C, PredicateKind::concept_, 1));
    ps.push_back(pred(NC, PredicateKind::negated_concept, 1));
    ps.push_back(pred(D, PredicateKind::concept_, 1));
    ps.push_back(pred(QN, PredicateKind::at_least_object, 1));
    ps.push_back(pred(QS, PredicateKind::at_least_object, 1));
    ps[C].opposite_predicate_id = NC;
    ps[NC].opposite_predicate_id = C;
    ps[QN].role_id = 0;
    ps[QN].cardinality = 2;
    ps[QN].filler_predicate_id = D;
    ps[QS].role_id = 1;
    ps[QS].cardinality = 2;
    ps[QS].filler_predicate_id = D;
    auto counting_nc = ps;
    counting_nc[QN].filler_predicate_id = NC;
    const CheckedClause split = clause(0, {atom(T, {V(0)})}, {atom(C, {V(0)}), atom(NC, {V(0)})});
    const CheckedClause clash = clause(1, {atom(C, {V(0)}), atom(NC, {V(0)})}, {});
    const CheckedClause reads_c = clause(2, {atom(C, {V(0)})}, {atom(A, {V(0)})});
    // An element with NC may have at most one R-neighbour: any two, put in order by the guard, are
    // made equal. All this clause does with NC is merge neighbours.
    const CheckedClause bounds_nc =
        clause(3, {atom(NC, {V(0)}), atom(R, {V(0), V(1)}), atom(R, {V(0), V(2)}), atom(LT, {V(1), V(2)})},
               {atom(EQ, {V(1), V(2)})});
    // Here a single R-neighbour already contradicts NC. The head is empty, so the clause clashes
    // and merges nothing.
    const CheckedClause forbids_nc = clause(3, {atom(NC, {V(0)}), atom(R, {V(0), V(1)})}, {});
    const CheckedClause reads_nc = clause(4, {atom(NC, {V(0)})}, {atom(B, {V(0)})});
    const CheckedClause uses_qn = clause(4, {atom(B, {V(0)})}, {atom(QN, {V(0)})});
    struct Case {
        const char* name;
        const std::vector<CheckedPredicate>& predicates;
        std::vector<CheckedClause> clauses;
        bool complement_first;
    };
    // Only the first case qualifies, because bounds_nc is then the one reader of NC besides the
    // clash. Each of the next three adds or substitutes a use of NC that is not a merge. In the
    // last, no clause but the clash reads C, so the split is never planned and has no order to
    // choose.
    const Case cases[] = {
        {"an at-most bounds the complement", ps, {split, clash, reads_c, bounds_nc}, true},
        {"another clause reads the complement too", ps, {split, clash, reads_c, bounds_nc, reads_nc}, false},
        {"the complement is a counted filler too", counting_nc, {split, clash, reads_c, bounds_nc, uses_qn}, false},
        {"an at-most of zero reads the complement", ps, {split, clash, reads_c, forbids_nc}, false},
        {"the split is idle", ps, {split, clash, clause(2, {atom(NC, {V(0)}), atom(R, {V(0), V(1)}), atom(R, {V(0), V(2)}),
                                                           atom(LT, {V(1), V(2)})},
                                                    {atom(EQ, {V(1), V(2)})})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledRules rules = compile(c.predicates, c.clauses);
        ASSERT_EQ(rules.complement_first.size(), c.predicates.size());
        // The flags go by predicate, not by clause, and the mark is set on the class C; the entry
        // of the complement stays 0.
        for (uint32_t id = 0; id < c.predicates.size(); ++id)
            EXPECT_EQ(rules.complement_first[id], id == C && c.complement_first ? 1 : 0) << id;
        // An element told a count of the bounded role (not of another role)
        // is split class first.
        if (c.complement_first) {
            // The key is the class of the split, and the value lists the at-least predicates on
            // the bounded role. No clause of this case mentions QN, so the list is drawn from the
            // predicate table.
            ASSERT_EQ(rules.told_counts.size(), 1u);
            EXPECT_EQ(rules.told_counts.at(C), std::vector<uint32_t>{QN});
        } else {
            EXPECT_TRUE(rules.told_counts.empty());
        }
    }
}

// Whether an element is a named individual is tried "no" first, whatever
// reads the nominal; a nominal without its negated form has nothing to
// swap with, and a concept pair no count bounds is left to the phase.
TEST(RulesPlans, ANominalSplitKeepsTheElementApartFirst) {
    enum : uint32_t { O = kCount, NO, P, C, NC };
    auto ps = predicates();
    ps.push_back(pred(O, PredicateKind::nominal, 1));
    ps.push_back(pred(NO, PredicateKind::negated_nominal, 1));
    ps.push_back(pred(P, PredicateKind::nominal, 1));
    ps.push_back(pred(C, PredicateKind::concept_, 1));
    ps.push_back(pred(NC, PredicateKind::negated_concept, 1));
    // O and NO are linked both ways, while P is deliberately left without an opposite to show that
    // being a nominal is not enough.
    ps[O].opposite_predicate_id = NO;
    ps[NO].opposite_predicate_id = O;
    ps[C].opposite_predicate_id = NC;
    ps[NC].opposite_predicate_id = C;
    // Clauses 3 and 4 read both sides of the concept split, so it is not idle, and clause 4 reads
    // NC without merging anything, so the split does not qualify for complement first either. No
    // head holds O or NO, so the mark on O comes from the linked pair itself.
    const std::vector<CheckedClause> clauses{clause(0, {atom(O, {V(0)})}, {atom(A, {V(0)})}),
                                             clause(1, {atom(P, {V(0)})}, {atom(B, {V(0)})}),
                                             clause(2, {atom(A, {V(0)})}, {atom(C, {V(0)}), atom(NC, {V(0)})}),
                                             clause(3, {atom(C, {V(0)})}, {atom(B, {V(0)})}),
                                             clause(4, {atom(NC, {V(0)})}, {atom(A, {V(0)})})};
    CompiledRules rules = compile(ps, clauses);
    ASSERT_EQ(rules.complement_first.size(), ps.size());
    for (uint32_t id = 0; id < ps.size(); ++id) EXPECT_EQ(rules.complement_first[id], id == O ? 1 : 0) << id;
    EXPECT_TRUE(rules.told_counts.empty());
}

// The delta index lists, under each predicate, exactly the plans whose delta
// atom reads it, ascending, and the plans stand in (clause, delta) order,
// whether planned afresh or taken from the plans of an earlier program
// (as a query takes its session's). Seeded random bodies over every kind
// the planner treats apart, guards included.
TEST(RulesPlans, DeltaIndexNamesEveryPlanOnceUnderItsDeltaPredicate) {
    // These totals guard against an empty success: if the random bodies gave few plans, the
    // comparisons below would pass without testing much.
    int plans_seen = 0, known_taken = 0;
    for (uint32_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // The result lies between 0 and n - 1, so n must be at least 1. The values drawn from a
        // seed may differ between standard libraries, as the distribution's method is not fixed by
        // the standard.
        const auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
        const uint32_t kinds[] = {A, B, R, EQ, NE, LT};
        std::vector<CheckedClause> clauses;
        // Each program has 1 to 12 clauses with 0 to 4 body atoms, so empty bodies and bodies made
        // only of guards turn up as well. IDs run from 0 without gaps.
        for (uint32_t id = 0, n = 1 + pick(12); id < n; ++id) {
            std::vector<Atom> body;
            for (uint32_t i = 0, m = pick(5); i < m; ++i) {
                const uint32_t p = kinds[pick(6)];
                // The concepts take one argument and the other four kinds two, to match the
                // arities in predicates().
                if (p == A || p == B)
                    body.push_back(atom(p, {V(pick(3))}));
                else
                    body.push_back(atom(p, {V(pick(3)), V(pick(3))}));
            }
            clauses.push_back(clause(id, std::move(body), {atom(B, {V(0)})}));
        }
        const CompiledRules fresh = compile(predicates(), clauses);
        auto known = collect_known_plans(CheckedRuleProgram{predicates(), clauses});
        ASSERT_TRUE(known.ok()) << known.error().message;
        // A program that extends the earlier one by a clause, as a query does.
        std::vector<CheckedClause> extended = clauses;
        // The new clause takes the next ID, so the earlier clauses keep theirs and the known plans
        // still refer to the right ones. No known plan covers this clause, so its own have to be
        // made during the call.
        extended.push_back(clause(uint32_t(clauses.size()), {atom(A, {V(0)}), atom(R, {V(0), V(1)})}, {}));
        PlanCompileWork work;
        auto reused = compile_hyperresolution_rules(CheckedRuleProgram{predicates(), extended}, {}, {}, RuleLimits{},
                                                    false, work, &known.value());
        ASSERT_TRUE(reused.ok()) << reused.error().message;
        // The same extended program is planned without the known plans, as the reference that the
        // reused result must equal.
        const CompiledRules planned = compile(predicates(), extended);
        EXPECT_TRUE(reused.value().plans == planned.plans);
        EXPECT_EQ(reused.value().plans_by_delta_predicate, planned.plans_by_delta_predicate);
        for (const CompiledRules* rules : {&fresh, &planned}) {
            // The index is rebuilt from the plans alone. Since i only rises, each list comes out
            // ascending, and comparing whole maps also catches a missing plan, a plan listed twice
            // or a predicate left with an empty list.
            std::map<uint32_t, std::vector<uint32_t>> naive;
            for (uint32_t i = 0; i < rules->plans.size(); ++i) {
                const JoinPlan& plan = rules->plans[i];
                if (i > 0) {
                    const JoinPlan& before = rules->plans[i - 1];
                    // The comparison is strict, so it rules out two plans for the same clause and
                    // delta as well as a wrong order.
                    EXPECT_LT(std::pair(before.clause_id, before.delta_index),
                              std::pair(plan.clause_id, plan.delta_index));
                }
                // Looking up the clause by its ID works only because clause IDs equal positions in
                // these programs.
                naive[rules->clauses[plan.clause_id].body[plan.delta_index].predicate_id].push_back(i);
            }
            EXPECT_EQ(rules->plans_by_delta_predicate, naive);
            plans_seen += static_cast<int>(rules->plans.size());
        }
        // This counts the clauses for which the earlier program really had plans to offer, so that
        // the reuse path is known to have been exercised.
        for (const auto& plans : known.value().plans) known_taken += plans.empty() ? 0 : 1;
    }
    EXPECT_GT(plans_seen, 500);
    EXPECT_GT(known_taken, 100);
}

TEST(RulesPlans, OwnerIdsAreDrawnInSequence) {
    // Other tests in the same process may have compiled rules before, so the first ID is only
    // known to be at least 1. What is fixed is the step: each compile takes one ID, even for a
    // program without clauses, and asking for the next directly continues the same sequence.
    uint64_t first = compile(predicates(), {}).owner_id;
    uint64_t second = compile(predicates(), {}).owner_id;
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(next_rule_engine_owner_id().value(), second + 1);
}

}  // namespace rules_plans_test
}  // namespace rules_test
