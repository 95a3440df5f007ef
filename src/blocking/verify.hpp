// Full blocking verification: proves that the manager pass's incremental
// shortcut never changed a decision, by deciding every node of the stored
// projection again from scratch and requiring the same assignments.
#pragma once

#include "blocking/state.hpp"
#include "rules/engine/engine.hpp"

namespace tarnwick::blocking {

// Checks the store and the rule engine of one engine state, then the blocking
// state's consistency and its equality with a full recomputation. Reads
// everything, changes nothing. Blocking failures carry the blocking codes.
lib::NativeStatus verify_blocking_invariants(const TableauState& tableau,
                                             const rules::engine::HyperresolutionEngine& engine,
                                             const BlockingState& state);

// The blocking half alone (steps after the store and engine checks).
ComponentStatus verify_blocking_assignments(const BlockingState& state);

}  // namespace tarnwick::blocking
