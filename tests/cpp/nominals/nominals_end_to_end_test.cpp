// Whole consistency checks whose answer depends on nominal introduction:
// tree successors that all point at one named individual carrying an
// at-most restriction on its incoming edges must be merged through NI roots,
// branching over the levels when the bound is above one.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "native_tableau_support.hpp"

namespace native_test {
namespace nominals_end_to_end_test {

// Predicates added to the shared vocabulary.
enum : uint32_t {
    AtMostOne = kVocabularySize,  // annotated equality, cardinality 1
    AtMostTwo,                    // annotated equality, cardinality 2
    O,                            // concept marking the named individual o
    ThreeRB,                      // at least three R-successors in B
    kExtendedSize,
};

constexpr uint32_t kIndividualA = 0, kIndividualO = 1;

rules::Term o() { return ind(kIndividualO); }

ClauseProgram nominal_program(std::vector<ClauseSketch> clauses, std::vector<GroundAtom> facts) {
    // Facts in predicate order; O's predicate is added below.
    ProgramSketch sketch{2, std::move(clauses), std::move(facts), {}, {}};
    ClauseProgram p = build_program(sketch);
    p.symbol_domains[0].values.push_back(symbol_value(3, "class:O"));
    auto annotated = [](uint32_t id, uint32_t n) {
        rules::Predicate pr = predicate(id, PredicateKind::annotated_equality,
                                        {rules::ProgramSort::object, rules::ProgramSort::object, rules::ProgramSort::object});
        pr.role_id = 0;
        pr.filler_predicate_id = C;
        pr.cardinality = n;
        return pr;
    };
    p.predicates.push_back(annotated(AtMostOne, 1));
    p.predicates.push_back(annotated(AtMostTwo, 2));
    rules::Predicate marker = predicate(O, PredicateKind::concept_, {rules::ProgramSort::object});
    marker.symbol_id = 3;
    p.predicates.push_back(marker);
    rules::Predicate three = predicate(ThreeRB, PredicateKind::at_least_object, {rules::ProgramSort::object});
    three.role_id = 0;
    three.cardinality = 3;
    three.filler_predicate_id = B;
    p.predicates.push_back(three);
    p.expressivity.nominals = true;
    p.expressivity.number_restrictions = true;
    p.expressivity.non_horn = true;
    return p;
}

// Every C node points at o, and o takes at most n incoming edges from C nodes.
std::vector<ClauseSketch> pointing_at_o(uint32_t at_least, bool bound_two, bool with_c_successor) {
    std::vector<ClauseSketch> clauses = {
        {{at(A, {v(0)})}, {at(at_least, {v(0)})}},
        {{at(B, {v(0)})}, {at(C, {v(0)})}},
        {{at(C, {v(0)})}, {at(R, {v(0), o()})}},
    };
    if (with_c_successor) clauses.push_back({{at(A, {v(0)})}, {at(SomeRC, {v(0)})}});
    if (!bound_two) {
        clauses.push_back({{at(R, {v(0), v(2)}), at(C, {v(0)}), at(R, {v(1), v(2)}), at(C, {v(1)}), at(O, {v(2)})},
                           {at(AtMostOne, {v(0), v(1), v(2)})}});
    } else {
        clauses.push_back({{at(R, {v(0), v(3)}), at(C, {v(0)}), at(R, {v(1), v(3)}), at(C, {v(1)}),
                            at(R, {v(2), v(3)}), at(C, {v(2)}), at(O, {v(3)})},
                           {at(AtMostTwo, {v(0), v(1), v(3)}), at(AtMostTwo, {v(0), v(2), v(3)}),
                            at(AtMostTwo, {v(1), v(2), v(3)})}});
    }
    return clauses;
}

struct NominalCase {
    const char* name;
    ClauseProgram program;
    bool satisfiable;
};

std::vector<NominalCase> nominal_cases() {
    const std::vector<GroundAtom> facts = {fact(A, {kIndividualA}), fact(O, {kIndividualO})};
    return {
        {"two distinct successors into an at-most-one nominal", nominal_program(pointing_at_o(TwoRB, false, false), facts),
         false},
        {"one successor into an at-most-one nominal", nominal_program(pointing_at_o(SomeRB, false, false), facts),
         true},
        {"two distinct successors into an at-most-two nominal", nominal_program(pointing_at_o(TwoRB, true, false), facts),
         true},
        {"three distinct successors into an at-most-two nominal",
         nominal_program(pointing_at_o(ThreeRB, true, false), facts), false},
        // The C successor is not distinct from the B ones: some level merges it.
        {"three successors of which two may merge", nominal_program(pointing_at_o(TwoRB, true, true), facts), true},
    };
}

TEST(NominalsEndToEnd, SameAnswerUnderEveryBlockingModeAndStrategy) {
    for (const NominalCase& known : nominal_cases()) {
        check_under_every_mode(known.name, known.program,
                               [&](const native_tableau::SchedulerOutcome& outcome, const SearchMode&) {
                                   EXPECT_EQ(outcome.satisfiable, known.satisfiable ? 1 : 0);
                                   EXPECT_GE(outcome.existential_actions, 1u);
                               });
        if (HasFatalFailure()) return;
    }
}

TEST(NominalsEndToEnd, NominalActionsAreCountedAndBranchesBacktrack) {
    const std::vector<GroundAtom> facts = {fact(A, {kIndividualA}), fact(O, {kIndividualO})};
    auto unsat = check_consistency(nominal_program(pointing_at_o(ThreeRB, true, false), facts));
    ASSERT_TRUE(unsat.ok()) << error_of(unsat);
    EXPECT_EQ(unsat.value().satisfiable, 0);
    EXPECT_GE(unsat.value().nominal_actions, 1u);
    EXPECT_GE(unsat.value().backtracks, 1u);
}

TEST(NominalsEndToEnd, RandomNominalProgramsAgreeAcrossModesAndStrategies) {
    std::mt19937 rng(1321);
    const uint32_t at_least[] = {SomeRB, TwoRB, ThreeRB};
    const uint32_t concepts[] = {A, B, C};
    int satisfiable = 0, programs = 0;
    for (int round = 0; round < 80; ++round) {
        const uint32_t successors = 1 + rng() % 3;  // distinct B successors of a
        const uint32_t bound = 1 + rng() % 2;        // incoming C edges o admits
        std::vector<ClauseSketch> clauses = pointing_at_o(at_least[successors - 1], bound == 2, rng() % 2 == 0);
        const int extras = rng() % 3;
        for (int i = 0; i < extras; ++i) {
            const uint32_t a = concepts[rng() % 3], b = concepts[rng() % 3];
            switch (rng() % 3) {
                case 0: clauses.push_back({{at(a, {v(0)}), at(b, {v(0)})}, {}}); break;
                case 1: clauses.push_back({{at(R, {v(0), v(1)}), at(a, {v(1)})}, {at(b, {v(0)})}}); break;
                case 2: clauses.push_back({{at(O, {v(0)}), at(a, {v(0)})}, {}}); break;
            }
        }
        std::vector<GroundAtom> facts = {fact(A, {kIndividualA})};
        if (rng() % 3 == 0) facts.push_back(fact(C, {kIndividualO}));
        facts.push_back(fact(O, {kIndividualO}));
        const ClauseProgram program = nominal_program(std::move(clauses), std::move(facts));
        const std::optional<uint8_t> answer = agreed_answer("round " + std::to_string(round), program);
        if (!answer) return;
        // Without extra clauses the answer is known: a's distinct successors
        // (o itself may be one of them) must fit under the bound.
        if (extras == 0) {
            EXPECT_EQ(*answer, successors <= bound ? 1 : 0) << "round " << round;
        }
        satisfiable += *answer;
        ++programs;
    }
    EXPECT_GT(satisfiable, programs / 5);
    EXPECT_LT(satisfiable, programs * 4 / 5);
}

}  // namespace nominals_end_to_end_test
}  // namespace native_test
