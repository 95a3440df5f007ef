// The checkpoint hooks of the profile check. Every profile check is written
// once over a hook policy and a view policy; a walk is the pair of them. A
// hook takes a phase name and either lets the step go on or returns the
// native error that ends it. Three hooks exist:
// - the session hook polls the construction's cancellation handle and counts
//   into its one checkpoint counter, so profile and slice-program checkpoints
//   draw their numbers from one sequence;
// - the cancellable hook polls an optional handle and counts nothing;
// - the debug hook counts into the probe's own counter and stops at the
//   armed checkpoint, polling nothing.
// The five walks are these hooks over the two views; the item view lives at
// the Python boundary, so its walks are named there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatypes/limits.hpp"
#include "encoded/columns.hpp"
#include "encoded/profile/limits.hpp"
#include "lib/cancellation.hpp"
#include "lib/checkpoint.hpp"

namespace tarnwick::encoded::profile {

// "encoded profile checkpoint count overflowed" (NATIVE_INVARIANT), or
// "native encoded profile compilation was interrupted at a test checkpoint"
// (REASONER_INTERRUPTED, details "checkpoint" and "phase") when the advanced
// counter equals `armed`. Never polls a handle.
NativeStatus check_profile_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase);
NativeError profile_checkpoint_count_overflowed_error();

// The session's compile checkpoint for a profile phase.
NativeStatus check_session_test_checkpoint_for_profile(lib::CompileCheckpointContext& context,
                                                       std::string_view phase);
// The same, as a profile step's result.
ProfileStatus profile_checkpoint(lib::CompileCheckpointContext& context, std::string_view phase);
// The same forwarding for the decoders of the caller's contexts, which fail
// with native errors only.
NativeStatus forward_context_checkpoint(lib::CompileCheckpointContext& context, std::string_view phase);

// The walk passes a checkpoint per node, so the common case (nothing to
// report, the counter neither full nor about to reach the armed number) is
// decided inline; anything else takes the construction's own path, which
// decides exactly as `poll_compile_checkpoint` does.
struct SessionProfileHook {
    lib::CompileCheckpointContext* context = nullptr;
    NativeStatus operator()(std::string_view phase) const {
        lib::CompileCheckpointContext& c = *context;
        TW_TRY_STATUS(lib::poll_cancellation(*c.cancellation));
        const uint64_t armed = c.armed_checkpoint.value_or(0);
        if (c.checkpoint_counter != UINT64_MAX && c.checkpoint_counter + 1 != armed) {
            ++c.checkpoint_counter;
            return {};
        }
        return lib::pass_test_checkpoint(c.checkpoint_counter, armed, phase, lib::kSessionConstructionCheckpoints);
    }
};

struct CancellableProfileHook {
    lib::CancellationState* handle = nullptr;  // none: nothing is polled
    NativeStatus operator()(std::string_view) const {
        if (handle == nullptr) return {};
        return lib::poll_cancellation(*handle);
    }
};

struct DebugCancelProfileHook {
    uint64_t* counter = nullptr;
    uint64_t armed = 0;
    NativeStatus operator()(std::string_view phase) const {
        return check_profile_test_checkpoint(*counter, armed, phase);
    }
};

// Passes one named checkpoint of a step.
template <class Hook>
ProfileStatus pass_profile_checkpoint(Hook& hook, std::string_view phase) {
    auto status = hook(phase);
    if (!status.ok()) return common::fail(ProfileError(std::move(status).error()));
    return {};
}

// A walk: one view policy and one hook policy.
template <class ViewPolicy, class HookPolicy>
struct ProfileWalk {
    using View = ViewPolicy;
    using Hook = HookPolicy;
};
using SessionBytesWalk = ProfileWalk<ByteView, SessionProfileHook>;

// The hook the pattern parser polls while a pattern facet is checked. The
// first failed checkpoint is kept and every later poll fails at once without
// counting again, so a failed pattern check consumes one checkpoint number;
// the pattern check reports the kept error in place of the parser's.
template <class Hook>
struct ProfilePatternWorkHook {
    Hook* hook = nullptr;
    std::optional<NativeError> first_error;

    datatypes::DatatypeStatus poll() {
        if (!first_error) {
            auto status = (*hook)("profile-datatype-pattern-work");
            if (status.ok()) return {};
            first_error = std::move(status).error();
        }
        return common::fail(datatypes::datatype_cancelled_error("profile datatype pattern validation was interrupted"));
    }
    // The parser reports the memory a counted repetition would take; the
    // profile bounds it by the pattern limits alone, so this is a poll.
    datatypes::DatatypeStatus observe(uint64_t) { return poll(); }
};

using SessionPatternWorkHook = ProfilePatternWorkHook<SessionProfileHook>;
using CancellablePatternWorkHook = ProfilePatternWorkHook<CancellableProfileHook>;
using DebugCancelPatternWorkHook = ProfilePatternWorkHook<DebugCancelProfileHook>;

template <class Hook>
datatypes::DatatypeStatus poll_profile_pattern_work(ProfilePatternWorkHook<Hook>& hook) {
    return hook.poll();
}

}  // namespace tarnwick::encoded::profile
