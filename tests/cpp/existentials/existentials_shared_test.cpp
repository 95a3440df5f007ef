// Shared witnesses: which programs may settle every obligation with one node
// per filler, and that those programs get the answers of the ordinary
// expansion with blocking.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "existentials/distinct.hpp"
#include "native_tableau_support.hpp"

namespace native_test {
namespace existentials_shared_test {

// The test vocabulary's role is its own inverse, which the shared path never
// accepts; here it gets an inverse of its own (role 3) that no clause reads.
ClauseProgram with_own_inverse(ClauseProgram program) {
    auto& roles = program.role_model;
    roles.object_role_count = 4;
    roles.inverse_role_ids = {3, 1, 2, 0};
    program.symbol_domains[6].values.push_back(symbol_value(1, "object_property:inverse-r"));
    return program;
}

bool shared_witnesses(const ClauseProgram& program) {
    auto built = make_native_program(program);
    EXPECT_TRUE(built.ok()) << error_of(built);
    return built.ok() && built.value().permanent->existential_index.shared_witnesses;
}

// A program whose every existential can share its witness.
ProgramSketch horn_base() {
    return {2,
            {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
             {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}},
             {{at(R, {v(0), v(1)}), at(C, {v(1)})}, {at(A, {v(0)})}}},
            {fact(A, {0}), fact(R, {0, 1})},
            {},
            {}};
}

struct EligibilityCase {
    const char* name;
    std::vector<ClauseSketch> extra_clauses;
    bool eligible;
};

TEST(ExistentialsShared, EligibilityIsReadFromTheClauses) {
    const std::vector<EligibilityCase> cases = {
        {"existentials, conjunctions and existentials on the left", {{{at(A, {v(0)}), at(B, {v(0)})}, {at(C, {v(0)})}}}, true},
        {"a disjointness", {{{at(A, {v(0)}), at(C, {v(0)})}, {}}}, true},
        {"a tree-shaped constraint", {{{at(R, {v(0), v(1)}), at(B, {v(0)}), at(B, {v(1)})}, {}}}, true},
        {"a path of two edges on the left",
         {{{at(R, {v(0), v(1)}), at(R, {v(1), v(2)}), at(C, {v(2)})}, {at(B, {v(0)})}}},
         true},
        {"a fact passed to a successor", {{{at(R, {v(0), v(1)}), at(A, {v(0)})}, {at(B, {v(1)})}}}, false},
        {"a fact passed between siblings",
         {{{at(R, {v(0), v(1)}), at(R, {v(0), v(2)}), at(B, {v(1)})}, {at(C, {v(2)})}}},
         false},
        {"two predecessors of one element",
         {{{at(R, {v(0), v(2)}), at(R, {v(1), v(2)}), at(C, {v(2)})}, {at(B, {v(0)})}}},
         false},
        {"a functional role", {{{at(R, {v(0), v(1)}), at(R, {v(0), v(2)})}, {at(Eq, {v(1), v(2)})}}}, false},
        {"a maximum of two successors", {{{at(C, {v(0)})}, {at(TwoRB, {v(0)})}}}, false},
        {"a disjunction", {{{at(C, {v(0)})}, {at(A, {v(0)}), at(B, {v(0)})}}}, false},
        {"a complement read on the left", {{{at(NotA, {v(0)})}, {at(B, {v(0)})}}}, false},
        {"the role copied backwards", {{{at(R, {v(0), v(1)})}, {at(R, {v(1), v(0)})}}}, false},
        {"an individual in a clause", {{{at(A, {v(0)})}, {at(R, {v(0), ind(1)})}}}, false},
        {"a reflexive edge on the left", {{{at(R, {v(0), v(0)})}, {at(B, {v(0)})}}}, false},
    };
    for (const EligibilityCase& known : cases) {
        SCOPED_TRACE(known.name);
        ProgramSketch sketch = horn_base();
        for (const ClauseSketch& c : known.extra_clauses) sketch.clauses.push_back(c);
        EXPECT_EQ(shared_witnesses(with_own_inverse(build_program(sketch))), known.eligible);
        // A role that is its own inverse reads its edges both ways.
        EXPECT_FALSE(shared_witnesses(build_program(sketch)));
    }
    ProgramSketch equal_individuals = horn_base();
    equal_individuals.positive_facts.push_back(fact(Eq, {0, 1}));
    EXPECT_FALSE(shared_witnesses(with_own_inverse(build_program(equal_individuals))));
    ProgramSketch ground_choice = horn_base();
    ground_choice.disjunctions.push_back({fact(B, {1}), fact(C, {1})});
    EXPECT_FALSE(shared_witnesses(with_own_inverse(build_program(ground_choice))));
}

// Random programs of the eligible shape: the shared path (role with an inverse
// of its own) and the ordinary expansion with blocking (the same program, its
// role its own inverse) answer alike under every blocking mode and strategy,
// the shared path without a choice and without a tree node.
TEST(ExistentialsShared, SharedWitnessesAnswerAsTheOrdinaryExpansion) {
    std::mt19937 rng(4711);
    const uint32_t concepts[] = {A, B, C};
    const uint32_t existentials[] = {SomeRB, SomeRC};
    auto pick = [&](auto& values) { return values[rng() % std::size(values)]; };
    int satisfiable = 0, programs = 0;
    for (int round = 0; round < 150; ++round) {
        ProgramSketch sketch{2, {}, {fact(A, {0})}, {}, {}};
        if (rng() % 2) sketch.positive_facts.push_back(fact(R, {0, 1}));
        if (rng() % 3 == 0) sketch.positive_facts.push_back(fact(pick(concepts), {1}));
        if (rng() % 3 == 0) sketch.negative_facts.push_back(fact(rng() % 2 ? NotA : NotB, {static_cast<uint32_t>(rng() % 2)}));
        for (int i = 0, n = 2 + rng() % 6; i < n; ++i) {
            switch (rng() % 6) {
                case 0: sketch.clauses.push_back({{at(pick(concepts), {v(0)})}, {at(pick(concepts), {v(0)})}}); break;
                case 1: sketch.clauses.push_back({{at(pick(concepts), {v(0)})}, {at(pick(existentials), {v(0)})}}); break;
                case 2:
                    sketch.clauses.push_back(
                        {{at(R, {v(0), v(1)}), at(pick(concepts), {v(1)})}, {at(pick(concepts), {v(0)})}});
                    break;
                case 3:
                    sketch.clauses.push_back(
                        {{at(pick(concepts), {v(0)}), at(pick(concepts), {v(0)})}, {at(pick(concepts), {v(0)})}});
                    break;
                case 4: sketch.clauses.push_back({{at(pick(concepts), {v(0)}), at(pick(concepts), {v(0)})}, {}}); break;
                case 5:
                    sketch.clauses.push_back(
                        {{at(R, {v(0), v(1)}), at(pick(concepts), {v(0)}), at(pick(concepts), {v(1)})}, {}});
                    break;
            }
        }
        std::sort(sketch.positive_facts.begin(), sketch.positive_facts.end(),
                  [](const GroundAtom& a, const GroundAtom& b) { return a.predicate_id < b.predicate_id; });
        std::sort(sketch.negative_facts.begin(), sketch.negative_facts.end(),
                  [](const GroundAtom& a, const GroundAtom& b) { return a.predicate_id < b.predicate_id; });
        sketch.negative_facts.erase(std::unique(sketch.negative_facts.begin(), sketch.negative_facts.end()),
                                    sketch.negative_facts.end());
        const ClauseProgram ordinary = build_program(sketch);
        const ClauseProgram shared = with_own_inverse(ordinary);
        ASSERT_TRUE(shared_witnesses(shared)) << "round " << round;
        for (uint8_t blocking : {0, 1, 2, 3})
            for (uint8_t strategy : {0, 1, 2}) {
                SCOPED_TRACE("round " + std::to_string(round) + " blocking " + std::to_string(blocking) +
                             " strategy " + std::to_string(strategy));
                const native_tableau::InstantiationSettings settings{
                    false, static_cast<native_tableau::ExistentialStrategy>(strategy),
                    ::tarnwick::blocking::BlockingMode(blocking)};
                auto expected = check_consistency(ordinary, settings);
                ASSERT_TRUE(expected.ok()) << error_of(expected);
                auto found = check_consistency(shared, settings);
                ASSERT_TRUE(found.ok()) << error_of(found);
                ASSERT_EQ(found.value().satisfiable, expected.value().satisfiable);
                EXPECT_EQ(found.value().backtracks, 0u);
                EXPECT_EQ(found.value().blocking_checks, 0u);
                if (blocking == 0 && strategy == 0) satisfiable += found.value().satisfiable;
            }
        ++programs;
    }
    EXPECT_GT(satisfiable, programs / 5);
    EXPECT_LT(satisfiable, programs * 4 / 5);
}

// However many elements ask for a filler, it gets one node; the ordinary
// expansion makes one per asker.
TEST(ExistentialsShared, OneNodePerFiller) {
    ProgramSketch sketch{6,
                         {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
                          {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}},
                          {{at(C, {v(0)})}, {at(SomeRB, {v(0)})}}},
                         {fact(A, {0}), fact(A, {1}), fact(A, {2}), fact(A, {3}), fact(A, {4}), fact(A, {5})},
                         {},
                         {}};
    auto built = make_native_program(with_own_inverse(build_program(sketch)));
    ASSERT_TRUE(built.ok()) << error_of(built);
    auto cancellation = fresh_cancellation();
    lib::CancellationControl control(cancellation);
    std::atomic<bool> poisoned{false};
    auto outcome = native_tableau::run_native_operation(built.value(), nullptr, control, cancellation, 1'000'000,
                                                        poisoned);
    ASSERT_TRUE(outcome.ok()) << error_of(outcome);
    EXPECT_EQ(outcome.value().satisfiable, 1);
    auto nodes = existentials::collect_active_node_views(built.value().permanent->tableau);
    ASSERT_TRUE(nodes.ok());
    size_t shared = 0, tree = 0;
    for (const existentials::NodeView& node : nodes.value()) {
        shared += node.kind == store::NodeKind::ni;
        tree += node.kind == store::NodeKind::tree;
    }
    EXPECT_EQ(shared, 2u);
    EXPECT_EQ(tree, 0u);
}

// a needs an R-successor in B and one in C; B's node only becomes a C
// through its own successor. Completing that node before a looks again lets
// it meet a's second obligation: two edges. Settling a's obligations first
// points a at C's node as well.
TEST(ExistentialsShared, ACompletedWitnessMeetsLaterObligations) {
    ProgramSketch sketch{1,
                         {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
                          {{at(A, {v(0)})}, {at(SomeRC, {v(0)})}},
                          {{at(B, {v(0)})}, {at(SomeRC, {v(0)})}},
                          {{at(R, {v(0), v(1)}), at(C, {v(1)})}, {at(C, {v(0)})}}},
                         {fact(A, {0})},
                         {},
                         {}};
    auto built = make_native_program(with_own_inverse(build_program(sketch)));
    ASSERT_TRUE(built.ok()) << error_of(built);
    ASSERT_TRUE(built.value().permanent->existential_index.shared_witnesses);
    auto cancellation = fresh_cancellation();
    lib::CancellationControl control(cancellation);
    std::atomic<bool> poisoned{false};
    auto outcome = native_tableau::run_native_operation(built.value(), nullptr, control, cancellation, 1'000'000,
                                                        poisoned);
    ASSERT_TRUE(outcome.ok()) << error_of(outcome);
    EXPECT_EQ(outcome.value().satisfiable, 1);
    const store::TableauState& tableau = built.value().permanent->tableau;
    auto edges = existentials::find_bound_fact_rows(tableau, R, {});
    ASSERT_TRUE(edges.ok());
    EXPECT_EQ(edges.value().size(), 2u);
    auto nodes = existentials::collect_active_node_views(tableau);
    ASSERT_TRUE(nodes.ok());
    EXPECT_EQ(nodes.value().size(), 3u);
    // Every node is a C: a and B's node through their successors.
    auto in_c = existentials::find_bound_fact_rows(tableau, C, {});
    ASSERT_TRUE(in_c.ok());
    EXPECT_EQ(in_c.value().size(), 3u);
}

}  // namespace existentials_shared_test
}  // namespace native_test
