#include "lib/session/state_trace.hpp"

namespace tarnwick::lib::session {

NativeResult<TraceValue> read_trace_value(std::string_view) {
    return common::fail(native_invariant_error("state-trace replay is not built yet"));
}

NativeResult<std::vector<std::string>> replay_state_trace(const std::vector<uint8_t>&) {
    return common::fail(native_invariant_error("state-trace replay is not built yet"));
}

}  // namespace tarnwick::lib::session
