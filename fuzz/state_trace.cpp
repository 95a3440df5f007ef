// Fuzzes the state-trace reader and replay: any bytes must end in snapshots
// or an error, never in a crash, a hang or unbounded memory. What a replay
// returns is held to its promises: an error is never an internal invariant
// error or a contained panic (a trace can only reach the state through the
// store's own checked operations), every snapshot is a JSON document, and a
// second replay of the same trace gives the same snapshots.
#include <cstdio>
#include <cstdlib>

#include "json/canonical.hpp"
#include "session/state_trace.hpp"

using namespace tarnwick;

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "state_trace: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    auto replay = session::replay_state_trace(bytes);
    if (!replay.ok()) {
        const lib::NativeError& error = replay.error();
        if (error.kind == lib::ExceptionKind::InternalInvariantError || error.code == "NATIVE_PANIC")
            finding("replay failed inside the state", error.text());
        return 0;
    }
    for (const std::string& snapshot : replay.value())
        if (!json::parse(snapshot).ok()) finding("snapshot is not JSON", snapshot);
    auto again = session::replay_state_trace(bytes);
    if (!again.ok() || again.value() != replay.value()) finding("a second replay differs", "");
    return 0;
}
