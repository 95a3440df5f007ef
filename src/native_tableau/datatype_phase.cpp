// Datatype runtime placeholder and the datatype phase's refusal of states it
// cannot decide yet. Looking rows up by predicate keeps the common case (a
// program without datatype predicates) free: the set is empty and the phase
// returns at once.
#include "native_tableau/datatype_phase.hpp"

#include "rules/native_program.hpp"

namespace tarnwick::native_tableau {

using common::fail;

lib::NativeError feature_not_implemented_error(std::string_view feature) {
    lib::NativeError error =
        lib::make_native_error(lib::ExceptionKind::FeatureNotImplementedError, "FEATURE_NOT_IMPLEMENTED",
                               "native feature '" + std::string(feature) + "' is not implemented by KLV0");
    return lib::add_error_detail_copied(std::move(error), "feature_id", feature);
}

lib::NativeResult<std::shared_ptr<const DatatypeRuntime>> build_datatype_runtime(
    const rules::ClauseProgram& program, const std::vector<store::NodeHandle>& data_value_nodes) {
    try {
        auto runtime = std::make_shared<DatatypeRuntime>();
        for (const rules::Predicate& predicate : program.predicates) {
            switch (predicate.kind) {
                case rules::PredicateKind::data_range:
                case rules::PredicateKind::negated_data_range:
                case rules::PredicateKind::at_least_data:
                    runtime->datatype_predicates.insert(predicate.predicate_id);
                    break;
                default: break;
            }
        }
        runtime->data_value_nodes = data_value_nodes;
        return std::shared_ptr<const DatatypeRuntime>(std::move(runtime));
    } catch (const std::bad_alloc&) {
        return fail(lib::native_invariant_error("datatype runtime allocation failed"));
    }
}

lib::NativeResult<bool> state_holds_datatype_rows(const DatatypeRuntime& runtime, const store::TableauState& state) {
    // The predicate index holds active rows only.
    for (uint32_t predicate : runtime.datatype_predicates) {
        TW_TRY_ASSIGN(std::optional<store::RowSet> rows,
                      store::find_row_set(state.core.facts, store::IndexKind::predicate, store::predicate_key(predicate)));
        if (rows && rows->count > 0) return true;
    }
    return false;
}

lib::NativeResult<DatatypePhaseResult> run_datatype_phase(rules::NativeProgram& program,
                                                          lib::OperationControl& control) {
    TW_TRY_STATUS(control.poll_operation_control());
    rules::EngineState& state = program.active();
    if (!state.datatype_runtime) return DatatypePhaseResult{};
    TW_TRY_ASSIGN(bool holds, state_holds_datatype_rows(*state.datatype_runtime, state.tableau));
    if (holds) return fail(feature_not_implemented_error("datatype_tableau"));
    return DatatypePhaseResult{};
}

}  // namespace tarnwick::native_tableau
