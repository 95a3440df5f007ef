// The scheduler's datatype phase: collect the datatype components of the
// active engine state, skip everything when their fingerprint equals the one
// stored after the last clean pass, otherwise compile and solve them one by
// one and turn the first unsatisfiable one into a "datatype_unsatisfiable"
// clash. A clean pass stores the fingerprint in the engine state's memo.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "datatype_tableau/components.hpp"
#include "lib/cancellation.hpp"
#include "native_tableau/native_program.hpp"

namespace tarnwick::datatype_tableau {

struct DatatypePhaseOutcome {
    uint64_t components_solved = 0;
    bool evaluated = false;
    bool clash = false;
};

// `runtime` is the state's own runtime (absent: nothing to do).
lib::NativeResult<DatatypePhaseOutcome> run_datatype_phase(native_tableau::EngineState& state, const DatatypeRuntime* runtime,
                                                           lib::OperationControl& control);

// Compiles each distinct range ID of a component once, in constraint order.
// Every constraint costs one step of `compile_budget`, compiled before or
// not; more than `max_compiled_ranges` distinct IDs fail before the next one
// is compiled. The phase passes its fixed budget and allowance; both are
// parameters so that their boundaries can be exercised at a small size.
datatypes::DatatypeResult<std::map<uint32_t, datatypes::RangeDnf>> compile_component_ranges(
    const DatatypeRuntime& runtime, const std::vector<datatypes::semantic_solver::RangeConstraint>& range_constraints,
    datatypes::semantic_solver::SolverStepCounter& compile_budget, datatypes::DatatypeControl& control,
    uint64_t max_compiled_ranges);

datatypes::DatatypeStatus check_datatype_component_shape(const datatypes::semantic_solver::DatatypeComponent& component);

// The weighted byte estimate of a component (saturating).
uint64_t component_memory_estimate(const datatypes::semantic_solver::DatatypeComponent& component);

}  // namespace tarnwick::datatype_tableau
