// The datatype runtime of an engine state and the scheduler's datatype phase,
// as far as the engine reasons about data today: the predicates whose facts
// constrain data values are known, and a state that holds none of them has
// nothing for the phase to do.
//
// Deciding data ranges is not built yet. Rather than skip such constraints
// and answer as if they held, the phase refuses a state that holds any of them
// with FEATURE_NOT_IMPLEMENTED: an error is recoverable, a wrong answer is not.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "store/state.hpp"

namespace tarnwick::rules {
struct NativeProgram;
}

namespace tarnwick::native_tableau {

struct DatatypeRuntime {
    // Predicates whose facts the datatype phase must decide: data ranges and
    // their negations, and data at-least obligations.
    std::set<uint32_t> datatype_predicates;
    std::vector<store::NodeHandle> data_value_nodes;  // standing node of each data identity
};

struct DatatypePhaseResult {
    uint64_t components = 0;
    bool progress = false;
    bool clash = false;
};

lib::NativeResult<std::shared_ptr<const DatatypeRuntime>> build_datatype_runtime(
    const rules::ClauseProgram& program, const std::vector<store::NodeHandle>& data_value_nodes);

// Whether the tableau holds an active fact of a datatype predicate.
lib::NativeResult<bool> state_holds_datatype_rows(const DatatypeRuntime& runtime, const store::TableauState& state);

lib::NativeResult<DatatypePhaseResult> run_datatype_phase(rules::NativeProgram& program,
                                                          lib::OperationControl& control);

// "native feature '{feature}' is not implemented by KLV0", FEATURE_NOT_IMPLEMENTED
// (kind 12) with the detail "feature_id".
lib::NativeError feature_not_implemented_error(std::string_view feature);

}  // namespace tarnwick::native_tableau
