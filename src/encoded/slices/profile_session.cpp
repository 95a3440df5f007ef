#include "encoded/slices/profile_session.hpp"

#include <vector>

#include "lib/budget.hpp"

namespace tarnwick::encoded::slices {

lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints) {
    // The retained bytes cannot change while construction reads them, so
    // each slice's columns are checked by the first pass that reads them
    // (the profile check, or the symbol prepass without it) and the later
    // passes take that check. The places live as long as this call: a
    // caller's slices never carry a check into another construction.
    std::vector<symbols::EncodedSlice<ByteView>> slices;
    std::vector<symbols::CheckedSliceView<ByteView>> checked;
    auto copied = lib::guard_allocation("encoded slice transaction allocation failed", [&] {
        checked.resize(arguments.slices.size());
        slices.assign(arguments.slices.begin(), arguments.slices.end());
    });
    if (!copied.ok()) return common::fail(lib::native_error_from_encoded(std::move(copied).error()));
    for (size_t i = 0; i < slices.size(); ++i) slices[i].checked = &checked[i];
    SliceProgramArguments<ByteView> checked_arguments = arguments;
    checked_arguments.slices = slices;
    return compile_profile_slices_session<ByteView>(checked_arguments, inputs, checkpoints);
}

}  // namespace tarnwick::encoded::slices
