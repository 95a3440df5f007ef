// The tableau scheduler loop: one native operation's search for a model of
// the active engine state, step by step, until it is saturated without a
// clash (satisfiable) or refuted by a clash that rests on no open branch.
//
// Every step walks the phases in one fixed order and restarts as soon as one
// of them makes progress, so cheap deterministic work (nominal actions,
// hyperresolution, datatypes) is exhausted before blocking, existential
// expansion and branching are tried, and an installed clash is resolved
// before anything else happens. The loop keeps nothing but its counters.
#pragma once

#include <cstdint>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/native_program.hpp"

namespace tarnwick::native_tableau {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;

struct SchedulerOutcome {
    uint64_t steps = 0;
    uint64_t delta_generations = 0;
    uint64_t delta_rows = 0;
    uint64_t rule_matches = 0;
    uint64_t reserved = 0;
    uint64_t nominal_actions = 0;
    uint64_t existential_actions = 0;
    uint64_t disjunction_actions = 0;
    uint64_t datatype_components = 0;
    uint64_t blocking_refreshes = 0;
    uint64_t blocking_checks = 0;
    uint64_t validation_passes = 0;
    uint64_t backtracks = 0;
    uint8_t satisfiable = 0;
    // The run stopped on a clash that rests on a branch of the model the
    // increment extends (see `EngineState::model_levels`): no answer.
    uint8_t undecided = 0;
    bool operator==(const SchedulerOutcome&) const = default;
};

// Result of the disjunction phase and of clash resolution.
enum class PhaseTransition : uint8_t {
    idle = 0,
    discharged = 1,
    applied = 2,
    branched = 3,
    backtracked = 4,
    retry = 5,
    refuted = 6,
    undecided = 7,
};

// Who puts the tableau back when a step fails. A caller that throws away or
// restores the whole engine state after any failed run (the operation runner
// puts the permanent state back from its checkpoint, a private model run drops
// its scratch program) names itself, and the tentative phases then spare the
// copies they would otherwise take at every step only to restore them on
// failure: the existential phase its copy of the whole core, a blocking pass
// its copy of every decision.
enum class StepRollback : uint8_t {
    in_phase = 0,   // each tentative phase undoes its own failure
    by_caller = 1,  // the caller discards or restores the state after a failure
};

// `cancellation` is the operation's own handle, polled by the phases and
// joins at their strides; `control` is polled between phases.
NativeResult<SchedulerOutcome> run_tableau_scheduler(NativeProgram& program, lib::OperationControl& control,
                                                     const lib::CancellationRef& cancellation,
                                                     uint64_t max_scheduler_steps,
                                                     StepRollback rollback = StepRollback::in_phase);

}  // namespace tarnwick::native_tableau
