#include "encoded/slices/profile_session.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "common/checked.hpp"
#include "lib/budget.hpp"
#include "workers/checkpoint_worker.hpp"

namespace tarnwick::encoded::slices {

namespace {

// Slices whose column checks are kept in places that live as long as this
// object, so that the passes of one construction share them and no check
// outlives it.
struct CheckedSlices {
    std::vector<symbols::EncodedSlice<ByteView>> slices;
    std::vector<symbols::CheckedSliceView<ByteView>> checked;

    lib::NativeStatus copy(std::span<const symbols::EncodedSlice<ByteView>> from) {
        auto copied = lib::guard_allocation("encoded slice transaction allocation failed", [&] {
            checked.resize(from.size());
            slices.assign(from.begin(), from.end());
        });
        if (!copied.ok()) return common::fail(lib::native_error_from_encoded(std::move(copied).error()));
        for (size_t i = 0; i < slices.size(); ++i) slices[i].checked = &checked[i];
        return {};
    }
};

uint64_t column_bytes(std::span<const symbols::EncodedSlice<ByteView>> slices) {
    uint64_t total = 0;
    for (const symbols::EncodedSlice<ByteView>& slice : slices)
        for (const ColumnHandle<ByteView>& column : slice.columns.columns)
            total = common::saturating_add(total, column.byte_length);
    return total;
}

}  // namespace

lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints, uint64_t ahead_min_column_bytes) {
    // The retained bytes cannot change while construction reads them, so
    // each slice's columns are checked by the first pass that reads them
    // (the profile check, or the symbol prepass without it) and the later
    // passes take that check.
    CheckedSlices driver;
    TW_TRY_STATUS(driver.copy(arguments.slices));
    SliceProgramArguments<ByteView> checked_arguments = arguments;
    checked_arguments.slices = driver.slices;

    CheckedSlices ahead_slices;
    SliceProgramArguments<ByteView> ahead_arguments = arguments;
    std::optional<lib::NativeResult<SliceProgramOutput>> ahead_result;
    // Last: joined before the storage its body fills is destroyed.
    workers::CheckpointedWorker ahead;
    if (inputs.validate_profile && !checkpoints.armed_checkpoint &&
        column_bytes(arguments.slices) >= ahead_min_column_bytes && ahead_slices.copy(arguments.slices).ok()) {
        ahead_arguments.slices = ahead_slices.slices;
        ahead.start([&](lib::CompileCheckpointContext& context) {
            SessionHook hook{&context};
            ahead_result.emplace(compile_slice_program<ByteView, SessionHook>(ahead_arguments, hook));
        });
    }

    TW_TRY_STATUS(check_profile_slices_session<ByteView>(checked_arguments.slices, inputs, checkpoints));
    if (ahead.started() && ahead.wait(*checkpoints.cancellation) && ahead_result && ahead_result->ok() &&
        ahead.count_on(checkpoints))
        return std::move(*ahead_result);
    SessionHook hook{&checkpoints};
    return compile_slice_program<ByteView, SessionHook>(checked_arguments, hook);
}

}  // namespace tarnwick::encoded::slices
