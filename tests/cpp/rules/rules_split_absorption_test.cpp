// Narrowed splits: which disjunctions over every element get trigger atoms,
// which triggers, and which are left as they are.
#include <gtest/gtest.h>

#include <set>

#include "rules/split_absorption.hpp"
#include "rules_join_support.hpp"

namespace rules_test {
namespace rules_split_absorption_test {

// T the body class; G, G2 generated classes, NG G's complement; W, X, N, M
// other classes; H an at-least; R a role; LT an ordering guard.
enum : uint32_t { T, G, NG, G2, W, X, N, M, H, R, LT, kCount };

std::vector<CheckedPredicate> predicates() {
    std::vector<CheckedPredicate> ps;
    for (uint32_t id : {T, G, NG, G2, W, X, N, M}) ps.push_back(pred(id, PredicateKind::concept_, 1));
    ps[NG].kind = PredicateKind::negated_concept;
    ps[G].opposite_predicate_id = NG;
    ps[NG].opposite_predicate_id = G;
    ps.push_back(pred(H, PredicateKind::at_least_object, 1));
    ps[H].role_id = 0;
    ps[H].cardinality = 1;
    ps[H].filler_predicate_id = M;
    ps.push_back(pred(R, PredicateKind::object_role, 2));
    ps.push_back(pred(LT, PredicateKind::ordering_guard, 2));
    return ps;
}

// Every class but T, W, X, N and M is generated.
const std::set<uint32_t> kNamed{T, W, X, N, M};

const std::vector<Atom> kSplitHead{atom(H, {V(0)}), atom(G, {V(0)})};
const CheckedClause kSplit = clause(0, {atom(T, {V(0)})}, kSplitHead);
const CheckedClause kClash = clause(1, {atom(G, {V(0)}), atom(NG, {V(0)})}, {});

struct Outcome {
    bool rewritten = false;
    std::vector<CheckedClause> clauses;
};

Outcome absorb(std::vector<CheckedPredicate> ps, std::vector<CheckedClause> clauses,
               const std::set<uint32_t>& named = kNamed) {
    CheckedRuleProgram program{std::move(ps), std::move(clauses)};
    auto done = absorb_universal_splits(program, named);
    EXPECT_TRUE(done.ok());
    return Outcome{done.ok() && done.value(), std::move(program.clauses)};
}

// The trigger predicates each copy of clause 0 got, in clause order.
std::vector<uint32_t> triggers_of(const Outcome& out, size_t original) {
    std::vector<uint32_t> found;
    for (size_t at = 0; at < out.clauses.size(); ++at) {
        const CheckedClause& c = out.clauses[at];
        if (at != 0 && at < original) continue;
        found.push_back(c.body.back().predicate_id);
    }
    return found;
}

TEST(RulesSplitAbsorption, ASplitGetsOneCopyPerTriggerOfItsReaders) {
    const std::vector<CheckedClause> program{
        kSplit, kClash,
        clause(2, {atom(G, {V(0)}), atom(W, {V(0)})}, {atom(N, {V(0)})}),
        // A binary atom is no trigger; the unary one over G's variable is.
        clause(3, {atom(R, {V(0), V(1)}), atom(X, {V(1)}), atom(G, {V(1)})}, {}),
        clause(4, {atom(W, {V(0)}), atom(G, {V(0)})}, {atom(M, {V(0)})}),
    };
    const Outcome out = absorb(predicates(), program);
    ASSERT_TRUE(out.rewritten);
    ASSERT_EQ(out.clauses.size(), program.size() + 2);
    // The clause keeps its ID with the first trigger; the copies follow.
    EXPECT_EQ(triggers_of(out, program.size()), (std::vector<uint32_t>{NG, W, X}));
    for (size_t at = 0; at < out.clauses.size(); ++at) {
        const CheckedClause& c = out.clauses[at];
        EXPECT_EQ(c.clause_id, at);
        if (at != 0 && at < program.size()) {
            EXPECT_EQ(c.body.size(), program[at].body.size()) << at;
            continue;
        }
        ASSERT_EQ(c.body.size(), 2u);
        EXPECT_EQ(c.body[0], kSplit.body[0]);
        EXPECT_EQ(c.body[1].arguments, kSplit.head[1].arguments);
        EXPECT_EQ(c.head, kSplit.head);
        EXPECT_EQ(c.join_order, (IdList{0, 1}));
        EXPECT_EQ(c.provenance_ids, kSplit.provenance_ids);
    }
}

TEST(RulesSplitAbsorption, SplitsWhoseClassMayBeReadAnywhereStay) {
    auto counted = predicates();
    counted[H].filler_predicate_id = G;
    const CheckedClause reads_g = clause(2, {atom(G, {V(0)}), atom(W, {V(0)})}, {atom(N, {V(0)})});
    struct Case {
        const char* name;
        std::vector<CheckedPredicate> predicates;
        std::vector<CheckedClause> clauses;
        std::set<uint32_t> named;
    };
    const Case cases[] = {
        {"the class is named", predicates(), {kSplit, reads_g}, {T, G, W, X, N, M}},
        {"the class is a counted filler", counted, {kSplit, reads_g}, kNamed},
        {"a reader has nothing beside the class", predicates(), {kSplit, reads_g,
                                                                  clause(3, {atom(G, {V(0)})}, {atom(N, {V(0)})})},
         kNamed},
        {"a reader has only a guard beside it", predicates(), {kSplit,
                                                               clause(2, {atom(G, {V(0)}), atom(LT, {V(0), V(0)})}, {})},
         kNamed},
        {"a reader holds the class twice", predicates(), {kSplit,
                                                          clause(2, {atom(G, {V(0)}), atom(W, {V(0)}), atom(G, {V(1)})},
                                                                 {})},
         kNamed},
        {"a reader holds it of a constant", predicates(), {kSplit, clause(2, {atom(G, {I(0)}), atom(W, {I(0)})}, {})},
         kNamed},
        {"the body already holds a trigger", predicates(), {clause(0, {atom(W, {V(0)})}, kSplitHead), reads_g},
         kNamed},
        {"the body holds the class", predicates(), {clause(0, {atom(G, {V(0)})}, {atom(H, {V(0)}), atom(G, {V(0)})}),
                                                    reads_g},
         kNamed},
        {"one head only", predicates(), {clause(0, {atom(T, {V(0)})}, {atom(G, {V(0)})}), reads_g}, kNamed},
        {"only guards in the body", predicates(), {clause(0, {atom(LT, {V(0), V(0)})}, kSplitHead), reads_g},
         kNamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = absorb(c.predicates, c.clauses, c.named);
        EXPECT_FALSE(out.rewritten);
        ASSERT_EQ(out.clauses.size(), c.clauses.size());
        for (size_t at = 0; at < c.clauses.size(); ++at) EXPECT_EQ(out.clauses[at].body, c.clauses[at].body) << at;
    }
}

// A trigger must not be a class whose own split is narrowed: adding that
// class where its split stayed open would start the reader.
TEST(RulesSplitAbsorption, TriggersAreNeverNarrowedClasses) {
    const CheckedClause split2 = clause(1, {atom(T, {V(0)})}, {atom(H, {V(0)}), atom(G2, {V(0)})});
    // G is read beside G2 and W; G2 beside W, and beside X.
    const std::vector<CheckedClause> chained{
        kSplit, split2, clause(2, {atom(G, {V(0)}), atom(G2, {V(0)}), atom(W, {V(0)})}, {atom(N, {V(0)})}),
        clause(3, {atom(G2, {V(0)}), atom(X, {V(0)})}, {atom(N, {V(0)})})};
    Outcome out = absorb(predicates(), chained);
    ASSERT_TRUE(out.rewritten);
    // Each is triggered past the other: G by its complement and W, G2 by W
    // and X.
    ASSERT_EQ(out.clauses.size(), chained.size() + 2);
    EXPECT_EQ(out.clauses[0].body.back().predicate_id, NG);
    EXPECT_EQ(out.clauses[1].body.back().predicate_id, W);
    EXPECT_EQ(out.clauses[4].body.back().predicate_id, W);
    EXPECT_EQ(out.clauses[4].head, kSplit.head);
    EXPECT_EQ(out.clauses[5].body.back().predicate_id, X);
    EXPECT_EQ(out.clauses[5].head, split2.head);

    // A reader with nothing but the other narrowed class beside G keeps
    // both splits, once the other is narrowed away.
    const std::vector<CheckedClause> only_each_other{
        kSplit, split2, clause(2, {atom(G, {V(0)}), atom(G2, {V(0)})}, {atom(N, {V(0)})})};
    out = absorb(predicates(), only_each_other);
    EXPECT_FALSE(out.rewritten);
}

TEST(RulesSplitAbsorption, AClassReadByTooManyClausesKeepsItsSplit) {
    std::vector<CheckedPredicate> ps = predicates();
    std::vector<CheckedClause> clauses{kSplit};
    for (uint32_t k = 0; k < kMaxSplitTriggers; ++k) {
        const auto id = static_cast<uint32_t>(ps.size());
        ps.push_back(pred(id, PredicateKind::concept_, 1));
        clauses.push_back(clause(static_cast<uint32_t>(clauses.size()), {atom(G, {V(0)}), atom(id, {V(0)})}, {}));
    }
    std::set<uint32_t> named = kNamed;
    for (uint32_t id = kCount; id < ps.size(); ++id) named.insert(id);
    // With the complement, one trigger more than allowed.
    EXPECT_FALSE(absorb(ps, clauses, named).rewritten);
    clauses.pop_back();
    const Outcome out = absorb(ps, clauses, named);
    EXPECT_TRUE(out.rewritten);
    EXPECT_EQ(out.clauses.size(), clauses.size() + kMaxSplitTriggers - 1);
}

}  // namespace rules_split_absorption_test
}  // namespace rules_test
