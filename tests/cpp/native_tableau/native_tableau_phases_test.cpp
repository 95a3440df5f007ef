// The delta and disjunction phases on instantiated states, one call at a time.
#include <gtest/gtest.h>

#include "native_tableau/phases.hpp"
#include "rules/engine/heads.hpp"
#include "native_tableau_support.hpp"

namespace native_test {
namespace native_tableau_phases_test {

// Drives the delta, disjunction and completion phases one call at a time, so that each test sees
// what a single call reports and leaves behind. Phases instantiates a sketch into an engine state
// and passes that one state, with one cancellation reference, to every phase call, so results
// build up from call to call. The disjunction and completion tests first run delta calls until no
// new rows come, because those phases are meant to see the consequences already derived. Facts are
// then looked up by the source individuals' numbers.
struct Phases {
    std::unique_ptr<native_tableau::EngineState> state;
    lib::CancellationRef cancellation = fresh_cancellation();

    // Uses EXPECT because the fatal gtest assertions return from the function and cannot be used
    // in a constructor. After a failed build `state` stays null, which the tests'
    // ASSERT_TRUE(p.state) catches before any phase dereferences it.
    explicit Phases(const ProgramSketch& sketch) {
        auto built = native_tableau::instantiate_native_program(build_program(sketch), {}, cancellation, {});
        EXPECT_TRUE(built.ok()) << error_of(built);
        if (built.ok()) state = std::move(built).value();
    }
    // An error is recorded as a test failure and a default result handed back, since a fatal
    // assertion needs a function returning void.
    native_tableau::DeltaPhaseResult delta() {
        auto result = native_tableau::run_delta_phase(*state, cancellation);
        EXPECT_TRUE(result.ok()) << error_of(result);
        return result.ok() ? result.value() : native_tableau::DeltaPhaseResult{};
    }
    // Stops after the first call that reports no rows, or after 20 calls, so a program that keeps
    // deriving cannot hang the test.
    void saturate() {
        for (int i = 0; i < 20 && delta().rows != 0;) ++i;
    }
    // The idle returned on an error cannot pass for a real one: the EXPECT has already failed the
    // test.
    native_tableau::PhaseTransition disjunction() {
        auto result = native_tableau::run_disjunction_phase(*state, cancellation);
        EXPECT_TRUE(result.ok()) << error_of(result);
        return result.ok() ? result.value() : native_tableau::PhaseTransition::idle;
    }
    // Looks the fact up with every argument position bound: holds(B, {0}) asks for rows whose
    // position 0 is the node of individual 0. A failed lookup counts as not held.
    bool holds(uint32_t predicate, std::vector<uint32_t> individuals) {
        std::vector<store::FactBinding> key;
        for (uint32_t i = 0; i < individuals.size(); ++i)
            key.push_back({i, state->source_individual_nodes.at(individuals[i])});
        auto rows = store::find_fact_candidates(state->tableau, predicate, key);
        return rows.ok() && !rows.value().empty();
    }
};

TEST(NativeTableauPhases, DeltaGenerationsJoinEachRowOnce) {
    // A(x) -> B(x), B(x) -> C(x): two generations of consequences, then none.
    Phases p({1, {{{at(A, {v(0)})}, {at(B, {v(0)})}}, {{at(B, {v(0)})}, {at(C, {v(0)})}}}, {fact(A, {0})}, {}, {}});
    ASSERT_TRUE(p.state);
    auto first = p.delta();
    EXPECT_EQ(first.matches, 1u);
    EXPECT_TRUE(p.holds(B, {0}));
    EXPECT_FALSE(p.holds(C, {0}));
    auto second = p.delta();
    // The one row is B(0), written by the first call; A(0) is not joined again.
    EXPECT_EQ(second.rows, 1u);
    EXPECT_EQ(second.matches, 1u);
    EXPECT_TRUE(p.holds(C, {0}));
    // This call takes up C(0), which no clause body matches, so only the call after it finds
    // nothing new.
    p.delta();
    auto idle = p.delta();
    EXPECT_EQ(idle.rows, 0u);
    EXPECT_EQ(idle.matches, 0u);
    const uint32_t w = p.state->tableau.core.write_generation;
    p.delta();
    EXPECT_EQ(p.state->tableau.core.write_generation, w + 1) << "an empty generation still advances";
}

// A(x) has an empty head, so either fact alone is a clash; two matches would mean the join went on
// after the first.
TEST(NativeTableauPhases, DeltaStopsAtAClash) {
    Phases p({2, {{{at(A, {v(0)})}, {}}}, {fact(A, {0}), fact(A, {1})}, {}, {}});
    ASSERT_TRUE(p.state);
    auto result = p.delta();
    EXPECT_TRUE(p.state->tableau.core.clash);
    EXPECT_EQ(result.matches, 1u) << "the second row is not joined once the first clashed";
}

TEST(NativeTableauPhases, DisjunctionPhaseTransitions) {
    // R(x, y) -> NotB(x) refutes B(0) only after the disjunction was registered.
    const ClauseSketch refute_b{{at(R, {v(0), v(1)})}, {at(NotB, {v(0)})}};
    const ClauseSketch derive_a{{at(C, {v(0)})}, {at(A, {v(0)})}};
    {
        SCOPED_TRACE("empty queue");
        Phases p({1, {}, {fact(A, {0})}, {}, {}});
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::idle);
    }
    {
        SCOPED_TRACE("a disjunct derived later holds");
        Phases p({1, {derive_a}, {fact(C, {0})}, {}, {{fact(A, {0}), fact(B, {0})}}});
        // Derives A(0) from C(0), so the disjunction already holds when the phase reaches it and
        // no branch is needed.
        p.saturate();
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::discharged);
        EXPECT_TRUE(p.state->tableau.branches.empty());
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::idle) << "the disjunction was retired";
    }
    {
        SCOPED_TRACE("one disjunct left");
        Phases p({2, {refute_b}, {fact(R, {0, 1})}, {}, {{fact(A, {0}), fact(B, {0})}}});
        // R(0, 1) yields NotB(0), leaving A(0) as the only open disjunct; it is added without a
        // branch because there is nothing to choose.
        p.saturate();
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::applied);
        EXPECT_TRUE(p.state->tableau.branches.empty());
        EXPECT_TRUE(p.holds(A, {0}));
    }
    {
        SCOPED_TRACE("three of four left");
        Phases p({2, {refute_b}, {fact(R, {0, 1})}, {}, {{fact(A, {0}), fact(B, {0}), fact(C, {0}), fact(R, {1, 0})}}});
        p.saturate();
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::branched);
        ASSERT_EQ(p.state->tableau.branches.size(), 1u);
        // B(0) is refuted, so of the four disjuncts A(0), C(0) and R(1, 0) remain as alternatives.
        EXPECT_EQ(p.state->tableau.branches[0].alternatives.size(), 3u);
        EXPECT_EQ(p.state->tableau.branches[0].choice_kind, store::BranchChoiceKind::ground_disjunction);
        // An alternative is an index into the engine's rule atoms, not the atom itself.
        const uint32_t first = p.state->tableau.branches[0].alternatives[0];
        EXPECT_TRUE(rules::engine::head_atom_holds(p.state->engine.predicates(), p.state->tableau,
                                                   p.state->engine.rule_atoms[first])
                        .value())
            << "the first alternative is applied";
    }
    {
        SCOPED_TRACE("every disjunct refuted");
        Phases p({2, {refute_b, {{at(R, {v(0), v(1)})}, {at(NotA, {v(0)})}}}, {fact(R, {0, 1})}, {}, {{fact(A, {0}), fact(B, {0})}}});
        p.saturate();
        // Applied here means that the clash was recorded: with NotA(0) and NotB(0) derived, no
        // disjunct is left to add.
        EXPECT_EQ(p.disjunction(), native_tableau::PhaseTransition::applied);
        ASSERT_TRUE(p.state->tableau.core.clash);
        EXPECT_EQ(p.state->tableau.core.clash->kind, store::ClashKind::empty_head);
        EXPECT_EQ(p.state->tableau.core.clash->participants, std::vector<uint32_t>{0});
    }
}

// Only tree nodes are ever blocked and only a node with a blocker mark can
// need a repair, so without either the completion leaves the blocking state
// alone; a mark on any node makes it run the pass, which removes a mark that
// no decision stands behind.
TEST(NativeTableauPhases, CompletionRunsTheBlockingPassOnlyWhenItCanChangeSomething) {
    Phases p({2, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0}), fact(R, {0, 1})}, {}, {}});
    p.saturate();
    lib::CancellationControl control(p.cancellation);
    // Copied before the completion so the comparison below can show that the call left it
    // untouched.
    const blocking::BlockingState before = p.state->blocking_state;
    auto quiet = native_tableau::complete_saturated_state(*p.state, control);
    ASSERT_TRUE(quiet.ok()) << error_of(quiet);
    EXPECT_EQ(quiet.value().outcome, native_tableau::CompletionOutcome::satisfiable);
    EXPECT_EQ(quiet.value().blocking_checks, 0u);
    EXPECT_TRUE(p.state->blocking_state == before);
    EXPECT_TRUE(native_tableau::verify_engine_blocking(*p.state).ok());

    const store::NodeHandle first = p.state->source_individual_nodes.at(0);
    const store::NodeHandle second = p.state->source_individual_nodes.at(1);
    // Writes the mark straight into the tableau, bypassing the blocking pass, so the blocking
    // state holds no decision for it.
    ASSERT_TRUE(store::set_node_blocked(p.state->tableau, second, first, true).ok());
    auto repaired = native_tableau::complete_saturated_state(*p.state, control);
    ASSERT_TRUE(repaired.ok()) << error_of(repaired);
    // Removing the mark counts as a change, so this call does not yet answer satisfiable; the next
    // one, with nothing left to repair, does.
    EXPECT_EQ(repaired.value().outcome, native_tableau::CompletionOutcome::changed);
    EXPECT_FALSE(store::get_active_node(p.state->tableau.core.nodes, second).value()->blocker);
    EXPECT_TRUE(p.state->blocking_state.stored_projection);
    auto settled = native_tableau::complete_saturated_state(*p.state, control);
    ASSERT_TRUE(settled.ok()) << error_of(settled);
    EXPECT_EQ(settled.value().outcome, native_tableau::CompletionOutcome::satisfiable);
    EXPECT_TRUE(native_tableau::verify_engine_blocking(*p.state).ok());
}

}  // namespace native_tableau_phases_test
}  // namespace native_test
