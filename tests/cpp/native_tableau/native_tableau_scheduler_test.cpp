// The scheduler decides small programs: known answers for each construct,
// the step limit, and a seeded comparison with a brute-force model search
// under both backtracking strategies.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "native_tableau/phases.hpp"
#include "native_tableau_support.hpp"

namespace native_test {
namespace native_tableau_scheduler_test {

struct KnownAnswer {
    const char* name;
    ProgramSketch sketch;
    bool satisfiable;
};

std::vector<KnownAnswer> known_answers() {
    std::vector<KnownAnswer> out;
    // A(x) -> B(x); A(0); NotB(0): a Horn refutation.
    out.push_back({"horn chain refuted",
                   {2, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0})}, {fact(NotB, {0})}, {}},
                   false});
    out.push_back({"horn chain satisfiable",
                   {2, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0})}, {fact(NotB, {1})}, {}},
                   true});
    // R(x, y) & B(y) -> bottom; R(0, 1); B(1).
    out.push_back({"empty head through a role",
                   {2, {{{at(R, {v(0), v(1)}), at(B, {v(1)})}, {}}}, {fact(R, {0, 1}), fact(B, {1})}, {}, {}},
                   false});
    // A(0) or B(0); NotA(0); NotB(0).
    out.push_back({"disjunction with both disjuncts refuted",
                   {1, {}, {}, {fact(NotA, {0}), fact(NotB, {0})}, {{fact(A, {0}), fact(B, {0})}}},
                   false});
    out.push_back({"disjunction with one disjunct left",
                   {1, {}, {}, {fact(NotA, {0})}, {{fact(A, {0}), fact(B, {0})}}},
                   true});
    // A(x) -> B(x) or C(x); B(x) -> bottom; C(x) -> bottom; A(0): both branches fail.
    out.push_back({"both branches clash",
                   {1,
                    {{{at(A, {v(0)})}, {at(B, {v(0)}), at(C, {v(0)})}}, {{at(B, {v(0)})}, {}}, {{at(C, {v(0)})}, {}}},
                    {fact(A, {0})},
                    {},
                    {}},
                   false});
    out.push_back({"second branch survives",
                   {1, {{{at(A, {v(0)})}, {at(B, {v(0)}), at(C, {v(0)})}}, {{at(B, {v(0)})}, {}}}, {fact(A, {0})}, {}, {}},
                   true});
    // Equality merges 0 and 1; A(0), NotA(1) then clash.
    out.push_back({"equality merges complementary nodes",
                   {2, {}, {fact(A, {0}), fact(Eq, {0, 1})}, {fact(NotA, {1})}, {}},
                   false});
    out.push_back({"equality against inequality",
                   {2, {}, {fact(Eq, {0, 1}), fact(Neq, {0, 1})}, {}, {}},
                   false});
    // R(x, y) -> x = y; R(0, 1); 0 != 1.
    out.push_back({"derived equality against inequality",
                   {2, {{{at(R, {v(0), v(1)})}, {at(Eq, {v(0), v(1)})}}}, {fact(R, {0, 1}), fact(Neq, {0, 1})}, {}, {}},
                   false});
    out.push_back({"disjunction of equalities against inequalities",
                   {3,
                    {},
                    {fact(Neq, {0, 1}), fact(Neq, {0, 2}), fact(Neq, {1, 2})},
                    {},
                    {{fact(Eq, {0, 1}), fact(Eq, {1, 2})}}},
                   false});
    // B(x) & R(x, y) -> NotA(y) deep in a branch: backjumping must still find the open branch.
    out.push_back({"clash after several branches",
                   {3,
                    {{{at(B, {v(0)}), at(R, {v(0), v(1)})}, {at(NotA, {v(1)})}}},
                    {fact(R, {0, 2}), fact(A, {2})},
                    {},
                    {{fact(A, {1}), fact(C, {1})}, {fact(B, {0}), fact(C, {0})}, {fact(A, {0}), fact(C, {2})}}},
                   true});
    return out;
}

TEST(NativeTableauScheduler, KnownAnswersUnderBothStrategies) {
    for (const KnownAnswer& known : known_answers()) {
        for (bool learning : {false, true}) {
            SCOPED_TRACE(std::string(known.name) + (learning ? " with backjumping" : " chronological"));
            BruteForce brute(known.sketch);
            ASSERT_EQ(brute.satisfiable(), known.satisfiable) << "the table itself is wrong";
            native_tableau::InstantiationSettings settings;
            settings.disjunction_learning = learning;
            auto outcome = check_consistency(build_program(known.sketch), settings);
            ASSERT_TRUE(outcome.ok()) << error_of(outcome);
            EXPECT_EQ(outcome.value().satisfiable, known.satisfiable ? 1 : 0);
            EXPECT_EQ(outcome.value().reserved, 0u);
            EXPECT_GE(outcome.value().steps, 1u);
        }
    }
}

TEST(NativeTableauScheduler, CountsBranchesAndBacktracks) {
    // Both branches of the first choice fail, so one backtrack resumes it and
    // its exhaustion refutes.
    ProgramSketch sketch{1,
                     {{{at(A, {v(0)})}, {at(B, {v(0)}), at(C, {v(0)})}}, {{at(B, {v(0)})}, {}}, {{at(C, {v(0)})}, {}}},
                     {fact(A, {0})},
                     {},
                     {}};
    auto outcome = check_consistency(build_program(sketch));
    ASSERT_TRUE(outcome.ok()) << error_of(outcome);
    EXPECT_EQ(outcome.value().satisfiable, 0);
    EXPECT_EQ(outcome.value().backtracks, 1u);
    EXPECT_GE(outcome.value().disjunction_actions, 1u);
    EXPECT_GE(outcome.value().delta_generations, 1u);
    EXPECT_GE(outcome.value().rule_matches, 2u);
}

TEST(NativeTableauScheduler, StepLimitAndZeroLimit) {
    ProgramSketch sketch{2, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0})}, {}, {}};
    auto built = make_native_program(build_program(sketch));
    ASSERT_TRUE(built.ok()) << error_of(built);
    auto cancellation = fresh_cancellation();
    lib::CancellationControl control(cancellation);

    auto zero = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().message, "max_scheduler_steps must be strictly positive");
    EXPECT_EQ(zero.error().code, "NATIVE_WIRE_INVALID");
    EXPECT_EQ(cancellation->poll_count(), 0u) << "the zero limit fails before the first poll";

    auto one = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 1);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().message, "native tableau scheduler step limit exceeded");
    EXPECT_EQ(one.error().details.at("limit"), "max_scheduler_steps");
    EXPECT_EQ(one.error().details.at("observed"), "2");
    EXPECT_EQ(one.error().details.at("allowed"), "1");
}

TEST(NativeTableauScheduler, InstalledClashIsResolvedBeforeAnyOtherWork) {
    ProgramSketch sketch{1, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0})}, {}, {}};
    auto built = make_native_program(build_program(sketch));
    ASSERT_TRUE(built.ok()) << error_of(built);
    native_tableau::EngineState& state = *built.value().permanent;
    ASSERT_TRUE(store::install_clash(state.tableau, store::ClashKind::bottom, {}, {}, std::nullopt).ok());
    auto cancellation = fresh_cancellation();
    lib::CancellationControl control(cancellation);
    auto outcome = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 100);
    ASSERT_TRUE(outcome.ok()) << error_of(outcome);
    EXPECT_EQ(outcome.value().satisfiable, 0);
    EXPECT_EQ(outcome.value().steps, 1u);
    EXPECT_EQ(outcome.value().delta_rows, 0u) << "no delta work before the clash was resolved";
}

TEST(NativeTableauScheduler, SatTestRefusesPendingDisjunction) {
    ProgramSketch sketch{1, {}, {}, {}, {{fact(A, {0}), fact(B, {0})}}};
    auto built = make_native_program(build_program(sketch));
    ASSERT_TRUE(built.ok()) << error_of(built);
    auto sat = native_tableau::run_sat_test(*built.value().permanent);
    ASSERT_FALSE(sat.ok());
    EXPECT_EQ(sat.error().message, "native scheduler reached SAT with pending or unvalidated work");
    EXPECT_EQ(sat.error().code, "NATIVE_INVARIANT");
}

TEST(NativeTableauScheduler, InterruptStopsTheRun) {
    ProgramSketch sketch{2, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0})}, {}, {}};
    auto built = make_native_program(build_program(sketch));
    ASSERT_TRUE(built.ok()) << error_of(built);
    auto cancellation = fresh_cancellation();
    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    lib::CancellationControl control(cancellation);
    auto outcome = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 100);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
}

// Every disagreement with the brute-force search is a bug until explained.
TEST(NativeTableauScheduler, AgreesWithBruteForceOnRandomPrograms) {
    std::mt19937 rng(20261214);
    int satisfiable = 0, unsatisfiable = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t individuals = 1 + rng() % 3;
        ProgramSketch sketch = random_program(rng, individuals);
        BruteForce brute(sketch);
        const bool expected = brute.satisfiable();
        (expected ? satisfiable : unsatisfiable)++;
        const ClauseProgram program = build_program(sketch);
        for (bool learning : {false, true}) {
            native_tableau::InstantiationSettings settings;
            settings.disjunction_learning = learning;
            auto outcome = check_consistency(program, settings);
            ASSERT_TRUE(outcome.ok()) << "round " << round << ": " << error_of(outcome);
            ASSERT_EQ(outcome.value().satisfiable, expected ? 1 : 0)
                << "round " << round << (learning ? " with backjumping" : " chronological");
        }
    }
    // The generator must exercise both answers.
    EXPECT_GT(satisfiable, 40);
    EXPECT_GT(unsatisfiable, 40);
}

// A symmetric, transitive R closed over a path of individuals: the closure
// is the full square, found again through every intermediate individual.
// Derivations whose head is already a fact change nothing, so they are
// neither matched nor counted, and a generation's match limit far below the
// number of derivations (though above the facts any generation adds) still
// lets the closure finish, with every pair in it.
TEST(NativeTableauScheduler, ClosureThroughSettledHeadsStaysWithinTheMatchLimit) {
    constexpr uint32_t n = 14;
    ProgramSketch sketch;
    sketch.individuals = n;
    sketch.clauses = {{{at(R, {v(0), v(1)}), at(R, {v(1), v(2)})}, {at(R, {v(0), v(2)})}},
                      {{at(R, {v(0), v(1)})}, {at(R, {v(1), v(0)})}}};
    for (uint32_t i = 0; i + 1 < n; ++i) sketch.positive_facts.push_back(fact(R, {i, i + 1}));
    for (bool learning : {false, true}) {
        native_tableau::InstantiationSettings settings;
        settings.disjunction_learning = learning;
        auto built = make_native_program(build_program(sketch), settings);
        ASSERT_TRUE(built.ok()) << error_of(built);
        native_tableau::EngineState& state = *built.value().permanent;
        // Some generation derives far more than this (each of n * n pairs
        // through n intermediates); none adds more than n * n facts.
        state.engine.rules.limits.max_matches_per_generation = n * n;
        auto cancellation = fresh_cancellation();
        lib::CancellationControl control(cancellation);
        auto outcome = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 1000);
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        EXPECT_EQ(outcome.value().satisfiable, 1);
        const rules::RuleNodeMap& nodes = *state.engine.rules.source_individual_nodes;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                const store::NodeHandle pair[] = {nodes.at(i), nodes.at(j)};
                auto row = store::find_active_fact(state.tableau, R, pair);
                ASSERT_TRUE(row.ok()) << error_of(row);
                EXPECT_TRUE(row.value().has_value()) << "R(" << i << ", " << j << ") is missing";
            }
    }
}

// Joins of two R atoms into an R head, in every orientation, over random
// graphs dense enough that the same nodes are asked about again and again
// (what lets a phase answer from its lists instead of the store): the facts
// at the end must be exactly the least model, found by a plain fixpoint.
TEST(NativeTableauScheduler, RoleJoinsAgreeWithTheirFixpoint) {
    struct Shape {
        std::array<std::array<uint32_t, 2>, 3> atoms;  // body, body, head over variables 0..2
    };
    const std::vector<Shape> shapes = {
        {{{{0, 1}, {1, 2}, {0, 2}}}}, {{{{1, 0}, {1, 2}, {0, 2}}}}, {{{{0, 1}, {2, 1}, {2, 0}}}},
        {{{{0, 1}, {1, 2}, {2, 0}}}}, {{{{0, 1}, {0, 2}, {1, 2}}}}, {{{{1, 0}, {2, 1}, {0, 2}}}},
    };
    std::mt19937 rng(20261228);
    for (int round = 0; round < 60; ++round) {
        const uint32_t n = 6 + rng() % 9;
        ProgramSketch sketch;
        sketch.individuals = n;
        std::vector<Shape> chosen;
        for (uint32_t k = 1 + rng() % 2; k > 0; --k) chosen.push_back(shapes[rng() % shapes.size()]);
        for (const Shape& shape : chosen) {
            auto atom = [&](size_t i) { return at(R, {v(shape.atoms[i][0]), v(shape.atoms[i][1])}); };
            sketch.clauses.push_back({{atom(0), atom(1)}, {atom(2)}});
        }
        std::vector<std::vector<bool>> model(n, std::vector<bool>(n, false));
        for (uint32_t e = n + rng() % n; e > 0; --e) {
            const uint32_t a = rng() % n, b = rng() % n;
            if (model[a][b]) continue;
            model[a][b] = true;
            sketch.positive_facts.push_back(fact(R, {a, b}));
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (const Shape& shape : chosen)
                for (uint32_t x0 = 0; x0 < n; ++x0)
                    for (uint32_t x1 = 0; x1 < n; ++x1)
                        for (uint32_t x2 = 0; x2 < n; ++x2) {
                            const uint32_t x[3] = {x0, x1, x2};
                            const auto& a = shape.atoms;
                            if (!model[x[a[0][0]]][x[a[0][1]]] || !model[x[a[1][0]]][x[a[1][1]]]) continue;
                            if (model[x[a[2][0]]][x[a[2][1]]]) continue;
                            model[x[a[2][0]]][x[a[2][1]]] = true;
                            changed = true;
                        }
        }
        auto built = make_native_program(build_program(sketch));
        ASSERT_TRUE(built.ok()) << error_of(built);
        native_tableau::EngineState& state = *built.value().permanent;
        auto cancellation = fresh_cancellation();
        lib::CancellationControl control(cancellation);
        auto outcome = native_tableau::run_tableau_scheduler(built.value(), control, cancellation, 10000);
        ASSERT_TRUE(outcome.ok()) << "round " << round << ": " << error_of(outcome);
        const rules::RuleNodeMap& nodes = *state.engine.rules.source_individual_nodes;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                const store::NodeHandle pair[] = {nodes.at(i), nodes.at(j)};
                auto row = store::find_active_fact(state.tableau, R, pair);
                ASSERT_TRUE(row.ok()) << error_of(row);
                ASSERT_EQ(row.value().has_value(), bool(model[i][j])) << "round " << round << ": R(" << i << ", " << j << ")";
            }
    }
}

// A run whose caller undoes its failures skips the existential phase's own
// rollback copy: on the same program it must take exactly the same steps,
// count the same work and end in the same tableau as a run that keeps it.
TEST(NativeTableauScheduler, CallerRollbackRunsExactlyAsPhaseRollback) {
    std::mt19937 rng(20261215);
    const uint32_t existential_heads[] = {SomeRB, TwoRB, SomeRC};
    int expanded = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramSketch sketch = random_program(rng, 1 + rng() % 3);
        // Existential heads on unary bodies, so that witnesses, blocking and
        // reuse branches appear.
        const uint32_t extra = 1 + rng() % 3;
        for (uint32_t k = 0; k < extra; ++k) {
            const uint32_t body = rng() % 2 ? A : B;
            sketch.clauses.push_back({{at(body, {v(0)})}, {at(existential_heads[rng() % 3], {v(0)})}});
        }
        if (rng() % 2) sketch.clauses.push_back({{at(B, {v(0)})}, {at(A, {v(0)}), at(C, {v(0)})}});
        sketch.positive_facts.push_back(fact(rng() % 2 ? A : B, {0}));
        const ClauseProgram program = build_program(sketch);
        native_tableau::InstantiationSettings settings;
        settings.disjunction_learning = rng() % 2;
        settings.existentials = static_cast<native_tableau::ExistentialStrategy>(rng() % 3);
        settings.blocking = static_cast<::tarnwick::blocking::BlockingMode>(rng() % 4);
        std::optional<native_tableau::SchedulerOutcome> outcomes[2];
        std::optional<store::TableauState> finals[2];
        for (int mode = 0; mode < 2; ++mode) {
            auto built = make_native_program(program, settings);
            ASSERT_TRUE(built.ok()) << error_of(built);
            auto cancellation = fresh_cancellation();
            lib::CancellationControl control(cancellation);
            auto outcome = native_tableau::run_tableau_scheduler(
                built.value(), control, cancellation, 5'000,
                mode == 0 ? native_tableau::StepRollback::in_phase : native_tableau::StepRollback::by_caller);
            ASSERT_TRUE(outcome.ok()) << error_of(outcome);
            outcomes[mode] = outcome.value();
            finals[mode] = built.value().permanent->tableau;
        }
        EXPECT_TRUE(*outcomes[0] == *outcomes[1]);
        EXPECT_TRUE(finals[0]->core == finals[1]->core);
        EXPECT_EQ(finals[0]->trail_length, finals[1]->trail_length);
        if (outcomes[0]->existential_actions > 0) ++expanded;
    }
    EXPECT_GT(expanded, 40) << "too few runs expanded an existential";
}

}  // namespace native_tableau_scheduler_test
}  // namespace native_test
