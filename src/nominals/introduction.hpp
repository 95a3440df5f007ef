// The nominal-introduction phase: each queued annotated equality is skipped,
// merged directly, or turned into a nominal branch over the levels 1..n whose
// first level is applied at once; and clash resolution's backtracking into such
// a branch, which applies the next level or exhausts it with a clash.
//
// Every action works under its own copy of the core and the manager, so a
// failing action leaves the actions before it in place and nothing of itself.
#pragma once

#include <cstdint>

#include "nominals/manager.hpp"

namespace tarnwick::nominals {

// The scheduler's control callback is polled at the start and end of a run;
// the cancellation handle inside every action. Returns the actions performed.
NativeResult<uint64_t> run_nominal_introduction(NominalManager& manager, TableauState& state,
                                                rules::engine::HyperresolutionEngine& engine,
                                                lib::OperationControl& control,
                                                lib::CancellationState& cancellation);

// What backtracking into a nominal branch did.
enum class NominalClashOutcome : uint8_t {
    not_nominal = 0,  // no clash, or its highest level is not a nominal branch: take the plain path
    resumed = 1,      // the next level was applied (backtracked)
    exhausted = 2,    // the levels are used up; an "impossible_cardinality" clash replaced the old one (retry)
};

// Clash resolution's nominal path: backtracks into the nominal branch at the
// clash's highest level. Restores core, trail and manager on failure.
NativeResult<NominalClashOutcome> resolve_nominal_clash(NominalManager& manager, TableauState& state,
                                                        rules::engine::HyperresolutionEngine& engine,
                                                        lib::CancellationState& cancellation);

// Whether x and y can simply be merged (the annotation forgotten).
NativeResult<bool> can_forget_annotation(const store::NodeArena& nodes, NodeHandle x, NodeHandle y, NodeHandle z);
NativeStatus require_annotated_equality_predicate(const rules::CheckedPredicate& predicate);

}  // namespace tarnwick::nominals
