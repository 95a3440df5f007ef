// Whole consistency checks whose answer depends on how existential
// obligations are met: shared reuse nodes that must fall back to fresh
// witnesses, and distinct successors forced together by an at-most bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "native_tableau_support.hpp"

namespace native_test {
namespace existentials_end_to_end_test {

struct ReuseCase {
    const char* name;
    ProgramSketch sketch;
    bool satisfiable;
    bool reuse_backtracks;  // individual reuse must take back a guess
};

std::vector<ReuseCase> reuse_cases() {
    std::vector<ReuseCase> out;
    // B nodes need B successors: one shared B node serves them all.
    out.push_back({"cycle served by one shared node",
                   {1, {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}}, {{at(B, {v(0)})}, {at(SomeRB, {v(0)})}}}, {fact(A, {0})}, {}, {}},
                   true,
                   false});
    // No R edge may join two B nodes: reusing the shared node for its own
    // obligation clashes, and so does the fresh witness after it.
    out.push_back({"reuse and fallback both refuted",
                   {1,
                    {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
                     {{at(B, {v(0)})}, {at(SomeRB, {v(0)})}},
                     {{at(R, {v(0), v(1)}), at(B, {v(0)}), at(B, {v(1)})}, {}}},
                    {fact(A, {0})},
                    {},
                    {}},
                   false,
                   true});
    // An A node and a B node may not share a successor: the second reuse of
    // the shared C node is taken back and a fresh witness serves instead.
    out.push_back({"second reuse taken back",
                   {2,
                    {{{at(A, {v(0)})}, {at(SomeRC, {v(0)})}},
                     {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}},
                     {{at(A, {v(0)}), at(R, {v(0), v(2)}), at(B, {v(1)}), at(R, {v(1), v(2)})}, {}}},
                    {fact(A, {0}), fact(B, {1})},
                    {},
                    {}},
                   true,
                   true});
    // The parent already in the filler serves its child.
    out.push_back({"parent reused",
                   {1,
                    {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}}, {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}},
                     {{at(C, {v(0)})}, {at(SomeRB, {v(0)})}}},
                    {fact(A, {0})},
                    {},
                    {}},
                   true,
                   false});
    // Two distinct B successors, but R is functional.
    out.push_back({"two distinct successors merged by an at-most-one",
                   {1,
                    {{{at(A, {v(0)})}, {at(TwoRB, {v(0)})}}, {{at(R, {v(0), v(1)}), at(R, {v(0), v(2)})}, {at(Eq, {v(1), v(2)})}}},
                    {fact(A, {0})},
                    {},
                    {}},
                   false,
                   false});
    // Two B successors over an at-most-one that only applies to C successors.
    out.push_back({"at-most bound on another filler",
                   {1,
                    {{{at(A, {v(0)})}, {at(TwoRB, {v(0)})}},
                     {{at(R, {v(0), v(1)}), at(C, {v(1)}), at(R, {v(0), v(2)}), at(C, {v(2)})}, {at(Eq, {v(1), v(2)})}}},
                    {fact(A, {0})},
                    {},
                    {}},
                   true,
                   false});
    return out;
}

TEST(ExistentialsEndToEnd, SameAnswerUnderEveryBlockingModeAndStrategy) {
    for (const ReuseCase& known : reuse_cases()) {
        check_under_every_mode(known.name, build_program(known.sketch),
                               [&](const native_tableau::SchedulerOutcome& outcome, const SearchMode& mode) {
                                   EXPECT_EQ(outcome.satisfiable, known.satisfiable ? 1 : 0);
                                   EXPECT_GE(outcome.existential_actions, 1u);
                                   if (mode.strategy == 2 && known.reuse_backtracks) {
                                       EXPECT_GE(outcome.backtracks, 1u);
                                   }
                                   if (mode.strategy != 2 && known.satisfiable) {
                                       EXPECT_EQ(outcome.backtracks, 0u);
                                   }
                               });
        if (HasFatalFailure()) return;
    }
}

}  // namespace existentials_end_to_end_test
}  // namespace native_test

namespace native_test {
namespace existentials_end_to_end_test {

// Random small programs with existentials: every blocking mode, existential
// strategy and backtracking style must give the same answer.
TEST(ExistentialsEndToEnd, RandomProgramsAgreeAcrossModesAndStrategies) {
    std::mt19937 rng(1313);
    const uint32_t concepts[] = {A, B, C};
    const uint32_t existentials[] = {SomeRB, SomeRC, TwoRB};
    auto pick = [&](auto& values) { return values[rng() % std::size(values)]; };
    int satisfiable = 0, programs = 0;
    for (int round = 0; round < 200; ++round) {
        ProgramSketch sketch{2, {}, {fact(A, {0})}, {}, {}};
        if (rng() % 2) sketch.positive_facts.push_back(fact(R, {0, 1}));
        for (int i = 0, n = 2 + rng() % 5; i < n; ++i) {
            switch (rng() % 8) {
                case 0: sketch.clauses.push_back({{at(pick(concepts), {v(0)})}, {at(pick(concepts), {v(0)})}}); break;
                case 1: sketch.clauses.push_back({{at(pick(concepts), {v(0)})}, {at(pick(existentials), {v(0)})}}); break;
                case 2:
                    sketch.clauses.push_back(
                        {{at(R, {v(0), v(1)}), at(pick(concepts), {v(1)})}, {at(pick(concepts), {v(0)})}});
                    break;
                case 3:
                    sketch.clauses.push_back(
                        {{at(R, {v(0), v(1)}), at(pick(concepts), {v(0)})}, {at(pick(concepts), {v(1)})}});
                    break;
                case 4: sketch.clauses.push_back({{at(pick(concepts), {v(0)}), at(pick(concepts), {v(0)})}, {}}); break;
                case 5:
                    sketch.clauses.push_back({{at(R, {v(0), v(1)}), at(R, {v(0), v(2)})}, {at(Eq, {v(1), v(2)})}});
                    break;
                case 6: sketch.clauses.push_back({{at(R, {v(0), v(1)}), at(pick(concepts), {v(1)})}, {}}); break;
                case 7:
                    sketch.clauses.push_back(
                        {{at(R, {v(0), v(1)}), at(pick(concepts), {v(0)}), at(pick(concepts), {v(1)})}, {}});
                    break;
            }
        }
        // Sort the facts by predicate, as programs require.
        std::sort(sketch.positive_facts.begin(), sketch.positive_facts.end(),
                  [](const GroundAtom& a, const GroundAtom& b) { return a.predicate_id < b.predicate_id; });
        const std::optional<uint8_t> answer = agreed_answer("round " + std::to_string(round), build_program(sketch));
        if (!answer) return;
        satisfiable += *answer;
        ++programs;
    }
    EXPECT_GT(satisfiable, programs / 5);
    EXPECT_LT(satisfiable, programs * 4 / 5);
}

}  // namespace existentials_end_to_end_test
}  // namespace native_test
