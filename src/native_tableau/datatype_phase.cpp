// The scheduler's datatype phase on the active engine state, and the runtime
// built at instantiation. The runtime is shared and immutable; what the phase
// remembers between calls (the fingerprint of the last clean pass) is the
// engine state's `datatype_memo`, which every backtrack clears.
#include "native_tableau/datatype_phase.hpp"

#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "native_tableau/native_program.hpp"

namespace tarnwick::native_tableau {

using common::fail;

lib::NativeResult<std::shared_ptr<const DatatypeRuntime>> build_datatype_runtime(
    const rules::ClauseProgram& program, const std::vector<store::NodeHandle>& data_value_nodes,
    const lib::CancellationRef& cancellation) {
    try {
        lib::CancellationState unlimited(0, 0);
        lib::CancellationState& handle = cancellation ? *cancellation : unlimited;
        TW_TRY_ASSIGN(DatatypeRuntime runtime, datatype_tableau::build_datatype_runtime(program, data_value_nodes, handle));
        return std::shared_ptr<const DatatypeRuntime>(std::make_shared<DatatypeRuntime>(std::move(runtime)));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("datatype runtime"));
    }
}

lib::NativeResult<DatatypePhaseResult> run_datatype_phase(NativeProgram& program,
                                                          lib::OperationControl& control) {
    EngineState& state = program.active();
    TW_TRY_ASSIGN(datatype_tableau::DatatypePhaseOutcome outcome,
                  datatype_tableau::run_datatype_phase(state, state.datatype_runtime.get(), control));
    return DatatypePhaseResult{outcome.components_solved, outcome.evaluated, outcome.clash};
}

}  // namespace tarnwick::native_tableau
