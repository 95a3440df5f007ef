// The native operation runner (being wired in: until then it refuses to answer).
#include "native_tableau/runner.hpp"

#include "native_tableau/datatype_phase.hpp"

namespace tarnwick::native_tableau {

using common::fail;

lib::NativeResult<SchedulerOutcome> run_native_operation(rules::NativeProgram&, const input_wire::QueryRequest*,
                                                         lib::OperationControl&, const lib::CancellationRef&, uint64_t,
                                                         std::atomic<bool>&) {
    return fail(feature_not_implemented_error("native_operation"));
}

lib::NativeStatus check_query_against_session(const rules::NativeProgram&, const input_wire::QueryRequest&) {
    return fail(feature_not_implemented_error("native_operation"));
}

lib::NativeResult<rules::ClauseProgram> merge_query_overlay(const rules::NativeProgram&,
                                                            const input_wire::QueryRequest&) {
    return fail(feature_not_implemented_error("native_operation"));
}

lib::NativeStatus commit_operation_state(rules::NativeProgram&, OperationCheckpoint, NativeOperationKind) {
    return fail(feature_not_implemented_error("native_operation"));
}

lib::NativeError recover_native_operation(rules::NativeProgram&, OperationCheckpoint, lib::NativeError error,
                                          std::atomic<bool>&) {
    return error;
}

lib::NativeStatus validate_rule_checkpoint(rules::NativeProgram&, OperationCheckpoint&) {
    return fail(feature_not_implemented_error("native_operation"));
}

}  // namespace tarnwick::native_tableau
