// The scheduler loop (being wired in: until then it refuses to answer).
#include "native_tableau/scheduler.hpp"

#include "native_tableau/datatype_phase.hpp"

namespace tarnwick::native_tableau {

NativeResult<SchedulerOutcome> run_tableau_scheduler(rules::NativeProgram&, lib::OperationControl&,
                                                     const lib::CancellationRef&, uint64_t) {
    return common::fail(feature_not_implemented_error("native_scheduler"));
}

}  // namespace tarnwick::native_tableau
