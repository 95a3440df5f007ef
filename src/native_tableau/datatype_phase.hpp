// The scheduler's entry to the datatype phase and the construction of an
// engine state's datatype runtime; the runtime, the rows and components and
// the phase itself live in `datatype_tableau/`.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "datatype_tableau/phase.hpp"
#include "datatype_tableau/runtime.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "store/state.hpp"

namespace tarnwick::native_tableau {

struct NativeProgram;
using datatype_tableau::DatatypeRuntime;

struct DatatypePhaseResult {
    uint64_t components = 0;
    bool progress = false;  // the components were collected anew and decided
    bool clash = false;
};

// `cancellation` may be null: construction then runs without limits.
lib::NativeResult<std::shared_ptr<const DatatypeRuntime>> build_datatype_runtime(
    const rules::ClauseProgram& program, const std::vector<store::NodeHandle>& data_value_nodes,
    const lib::CancellationRef& cancellation);

lib::NativeResult<DatatypePhaseResult> run_datatype_phase(NativeProgram& program,
                                                          lib::OperationControl& control);

}  // namespace tarnwick::native_tableau
