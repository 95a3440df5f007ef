#include "encoded/slices/profile_session.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "common/checked.hpp"
#include "lib/budget.hpp"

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

}  // namespace

lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints) {
    // The retained bytes cannot change while construction reads them, so
    // each slice's columns are checked by the first pass that reads them
    // (the profile check, or the symbol prepass without it) and the later
    // passes take that check.
    CheckedSlices driver;
    TW_TRY_STATUS(driver.copy(arguments.slices));
    SliceProgramArguments<ByteView> checked_arguments = arguments;
    checked_arguments.slices = driver.slices;
    TW_TRY_STATUS(check_profile_slices_session<ByteView>(checked_arguments.slices, inputs, checkpoints));
    SessionHook hook{&checkpoints};
    return compile_slice_program<ByteView, SessionHook>(checked_arguments, hook);
}

}  // namespace tarnwick::encoded::slices
