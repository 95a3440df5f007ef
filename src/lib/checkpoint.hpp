// Named compile checkpoints. Every stage of encoded session construction
// polls through one context whose counter runs on across stages (and across
// the step that releases the interpreter lock), so a test can stop the whole
// construction deterministically at its n-th checkpoint.
//
// The numbering rule is shared by every family of checkpoints (the session
// construction's and the encoded compilation's of the debug programs): the
// counter counts the checkpoints passed, numbering from 1, and the armed one
// fails with REASONER_INTERRUPTED naming its number and phase. The families
// differ only in the words of their two messages.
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

// The words of one family of test checkpoints.
struct TestCheckpointWords {
    const char* count_overflowed;  // NATIVE_INVARIANT once the counter is full
    const char* interrupted;       // REASONER_INTERRUPTED at the armed checkpoint
};

// "encoded session checkpoint count overflowed", "native encoded session
// construction was interrupted at a test checkpoint".
extern const TestCheckpointWords kSessionConstructionCheckpoints;
// "encoded checkpoint count overflowed", "native encoded compilation was
// interrupted at a test checkpoint".
extern const TestCheckpointWords kEncodedCompilationCheckpoints;

// Passes one checkpoint: advances the counter and fails when it reaches
// `armed` (0 arms nothing, since the first checkpoint is number 1), with the
// details "checkpoint" (the number) and "phase". A full counter fails
// without advancing.
NativeStatus pass_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase,
                                  const TestCheckpointWords& words);

}  // namespace tarnwick::lib
