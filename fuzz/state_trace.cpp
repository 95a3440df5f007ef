// Fuzzes the state-trace reader and replay: any bytes must end in snapshots
// or an error, never in a crash, a hang or unbounded memory.
#include "lib/session/state_trace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tarnwick::lib::session::replay_state_trace(std::vector<uint8_t>(data, data + size));
    return 0;
}
