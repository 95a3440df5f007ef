// The scheduler loop. Apart from its counters it keeps nothing: every phase
// reads and writes the active engine state, which the loop re-selects each
// time it reads it (a query's own state while one is installed).
#include "native_tableau/scheduler.hpp"

#include <limits>

#include "blocking/state.hpp"
#include "native_tableau/datatype_phase.hpp"
#include "native_tableau/phases.hpp"
#include "nominals/introduction.hpp"
#include "rules/engine/counts.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

NativeStatus add_counter(uint64_t& counter, uint64_t amount, const char* overflow_message) {
    if (counter > kMaxU64 - amount) return fail(scheduler_invariant(overflow_message));
    counter += amount;
    return {};
}

struct Loop {
    NativeProgram& program;
    lib::OperationControl& control;
    const lib::CancellationRef& cancellation;
    SchedulerOutcome outcome;

    EngineState& active() { return program.active(); }

    NativeResult<uint64_t> nominal_introduction() {
        if (!cancellation) return fail(scheduler_invariant("native operation has no cancellation state"));
        EngineState& state = active();
        // With nothing queued the phase can do nothing but copy the core for
        // its rollback; skipping it keeps a step's cost independent of the
        // tableau's size.
        if (state.tableau.core.annotated_equalities.entries.empty()) {
            TW_TRY_STATUS(control.poll_operation_control());
            return uint64_t{0};
        }
        return nominals::run_nominal_introduction(state.nominal_manager, state.tableau, state.engine, control,
                                                  *cancellation);
    }

    NativeStatus datatype_phase() {
        TW_TRY_ASSIGN(DatatypePhaseResult result, run_datatype_phase(program, control));
        TW_TRY_STATUS(add_counter(outcome.datatype_components, result.components, "datatype-component counter overflow"));
        if (result.clash && !active().tableau.core.clash)
            return fail(scheduler_invariant("datatype phase reported a clash without installing it in tableau state"));
        last_datatype_progress = result.progress || result.clash;
        return {};
    }

    // Ends the run (true) or starts the next step (false).
    NativeResult<bool> clash_resolution() {
        EngineState& state = active();
        TW_TRY_ASSIGN(PhaseTransition transition, resolve_clash(state, control, cancellation));
        if (transition == PhaseTransition::undecided) {
            outcome.undecided = 1;
            return true;
        }
        if (transition == PhaseTransition::refuted) {
            TW_TRY_STATUS(verify_engine_blocking(active()));
            outcome.satisfiable = 0;
            return true;
        }
        if (transition != PhaseTransition::backtracked)
            return fail(scheduler_invariant("clash phase did not return a terminal resolution"));
        EngineState& after = active();
        blocking::record_blocking_invalidation(after.blocking_state, 0, std::nullopt);
        after.datatype_memo.present = false;
        TW_TRY_STATUS(add_counter(outcome.backtracks, 1, "backtrack counter overflow"));
        return false;
    }

    bool ancestor_walk() { return active().blocking_state.plan_flags.search_strategy == blocking::kSearchAncestorWalk; }

    // True when the phase decided a disjunction (the step is over).
    NativeResult<bool> disjunction_phase(std::optional<uint32_t> first = std::nullopt) {
        TW_TRY_STATUS(control.poll_operation_control());
        TW_TRY_ASSIGN(PhaseTransition disjunction, run_disjunction_phase(active(), cancellation, first));
        TW_TRY_STATUS(control.poll_operation_control());
        switch (disjunction) {
            case PhaseTransition::discharged:
            case PhaseTransition::applied:
            case PhaseTransition::branched:
                TW_TRY_STATUS(add_counter(outcome.disjunction_actions, 1, "disjunction-action counter overflow"));
                return true;
            case PhaseTransition::idle: return false;
            default: return fail(scheduler_invariant("disjunction phase returned a clash-resolution transition"));
        }
    }

    // One step; true when the run is over.
    NativeResult<bool> step() {
        if (outcome.steps == kMaxU64) return fail(scheduler_invariant("scheduler-step counter overflow"));
        if (outcome.steps == max_steps)
            return fail(lib::resource_limit_error("native tableau scheduler step limit exceeded",
                                                  "max_scheduler_steps", max_steps + 1, max_steps));
        ++outcome.steps;
        if (active().tableau.core.clash) return clash_resolution();

        TW_TRY_ASSIGN(uint64_t nominal, nominal_introduction());
        TW_TRY_STATUS(add_counter(outcome.nominal_actions, nominal, "nominal-action counter overflow"));
        if (nominal != 0) return false;

        TW_TRY_STATUS(control.poll_operation_control());
        TW_TRY_ASSIGN(DeltaPhaseResult delta, run_delta_phase(active(), cancellation, delta_scratch));
        TW_TRY_STATUS(control.poll_operation_control());
        if (delta.rows == 0 && delta.matches != 0)
            return fail(scheduler_invariant("delta phase reported consequences without a promoted row"));
        TW_TRY_STATUS(add_counter(outcome.delta_rows, delta.rows, "delta-row counter overflow"));
        TW_TRY_STATUS(add_counter(outcome.rule_matches, delta.matches, "rule-match counter overflow"));
        if (delta.rows != 0) {
            if (outcome.delta_generations == kMaxU64)
                return fail(scheduler_invariant("delta-generation counter overflow"));
            TW_TRY_STATUS(datatype_phase());
            ++outcome.delta_generations;
            if (active().tableau.core.clash) return false;
            TW_TRY_ASSIGN(uint64_t again, nominal_introduction());
            TW_TRY_STATUS(add_counter(outcome.nominal_actions, again, "nominal-action counter overflow"));
            return false;
        }
        TW_TRY_STATUS(datatype_phase());
        if (active().tableau.core.clash || last_datatype_progress) return false;

        // The ancestor walk blocks a node only by an ancestor whose labels
        // match; a node expanded before its disjunctions are decided carries
        // labels its ancestors never had at that stage, so a fanning tree
        // would grow many levels before two labels along a path agree.
        // Deciding the disjunctions first completes the labels that blocking
        // compares. Any order of the rules is sound; only the size of the
        // tree depends on it.
        //
        // Likewise a bound at a told individual or a nominal node that has
        // more neighbours than the bound admits is decided, that disjunction
        // alone, before new successors are made: the successors that reach
        // such a node through an inverse are not blocked away (blocking
        // compares predecessors), so each one made before the merges grows
        // the node's neighbours, and with them the choices the bound must
        // try. Deciding the other disjunctions early as well would open
        // branches that a later contradiction, found without them, must
        // undo one by one.
        std::optional<uint32_t> crowded = rules::engine::crowded_count_at_nominal(active().engine, active().tableau);
        if (ancestor_walk() || crowded) {
            TW_TRY_ASSIGN(bool decided, disjunction_phase(crowded));
            if (decided) return false;
        }

        if (!active().tableau.core.existential_candidates.entries.empty()) {
            if (outcome.blocking_refreshes == kMaxU64)
                return fail(scheduler_invariant("blocking-refresh counter overflow"));
            TW_TRY_ASSIGN(uint64_t checks, refresh_blocking(active(), control, rollback));
            TW_TRY_STATUS(add_counter(outcome.blocking_checks, checks, "blocking-check counter overflow"));
            ++outcome.blocking_refreshes;
        }

        TW_TRY_STATUS(control.poll_operation_control());
        TW_TRY_ASSIGN(existentials::ExistentialTransition existential, run_existential_phase(active(), control, rollback));
        if (existentials::settled_an_obligation(existential)) {
            TW_TRY_STATUS(add_counter(outcome.existential_actions, 1, "existential-action counter overflow"));
            return false;
        }

        TW_TRY_ASSIGN(bool decided, disjunction_phase());
        if (decided) return false;
        if (active().tableau.core.clash) return clash_resolution();

        TW_TRY_STATUS(control.poll_operation_control());
        TW_TRY_ASSIGN(CompletionResult completion, complete_saturated_state(active(), control, rollback));
        TW_TRY_STATUS(add_counter(outcome.blocking_checks, completion.blocking_checks, "blocking-check counter overflow"));
        if (completion.validation_ran)
            TW_TRY_STATUS(add_counter(outcome.validation_passes, 1, "validation-pass counter overflow"));
        if (completion.outcome == CompletionOutcome::changed) return false;
        TW_TRY_STATUS(verify_engine_blocking(active()));
        outcome.satisfiable = 1;
        return true;
    }

    uint64_t max_steps = 0;
    StepRollback rollback = StepRollback::in_phase;
    bool last_datatype_progress = false;
    DeltaPhaseScratch delta_scratch{};
};

}  // namespace

NativeResult<SchedulerOutcome> run_tableau_scheduler(NativeProgram& program, lib::OperationControl& control,
                                                     const lib::CancellationRef& cancellation,
                                                     uint64_t max_scheduler_steps, StepRollback rollback) {
    if (max_scheduler_steps == 0)
        return fail(wire_invalid_error("max_scheduler_steps must be strictly positive"));
    if (!program.permanent) return fail(scheduler_invariant("native program has no engine state"));
    TW_TRY_STATUS(control.poll_operation_control());
    Loop loop{program, control, cancellation, SchedulerOutcome{}};
    loop.max_steps = max_scheduler_steps;
    loop.rollback = rollback;
    for (;;) {
        TW_TRY_ASSIGN(bool done, loop.step());
        if (done) return loop.outcome;
        TW_TRY_STATUS(control.poll_operation_control());
    }
}

}  // namespace tarnwick::native_tableau
