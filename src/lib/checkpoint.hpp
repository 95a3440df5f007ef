// Named compile checkpoints. Every stage of encoded session construction
// polls through one context whose counter runs on across stages (and across
// the step that releases the interpreter lock), so a test can stop the whole
// construction deterministically at its n-th checkpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/cancellation.hpp"

namespace tarnwick::lib {

struct CompileCheckpointContext {
    CancellationRef cancellation;
    uint64_t checkpoint_counter = 0;
    std::optional<uint64_t> armed_checkpoint;  // at least 1 when present
};

NativeStatus poll_compile_checkpoint(CompileCheckpointContext& context, std::string_view phase);

}  // namespace tarnwick::lib
