// The scheduler's datatype phase: collect the datatype components of the
// active engine state, skip everything when their fingerprint equals the one
// stored after the last clean pass, otherwise compile and solve them one by
// one and turn the first unsatisfiable one into a "datatype_unsatisfiable"
// clash. A clean pass stores the fingerprint in the engine state's memo.
#pragma once

#include <cstdint>

#include "datatype_tableau/components.hpp"
#include "lib/cancellation.hpp"
#include "rules/native_program.hpp"

namespace tarnwick::datatype_tableau {

struct DatatypePhaseOutcome {
    uint64_t components_solved = 0;
    bool evaluated = false;
    bool clash = false;
};

// `runtime` is the state's own runtime (absent: nothing to do).
lib::NativeResult<DatatypePhaseOutcome> run_datatype_phase(rules::EngineState& state, const DatatypeRuntime* runtime,
                                                           lib::OperationControl& control);

datatypes::DatatypeStatus check_datatype_component_shape(const datatypes::semantic_solver::DatatypeComponent& component);

// The weighted byte estimate of a component (saturating).
uint64_t component_memory_estimate(const datatypes::semantic_solver::DatatypeComponent& component);

}  // namespace tarnwick::datatype_tableau
