/*
 * Compiles the same slice program under four stopping policies. Each entry point builds its hook
 * on the stack and passes it to run(), which fills in the common arguments and hands the hook on
 * by reference. The hook, and whatever context or counter it points at, therefore has to outlive
 * only that one call.
 */
#include "py/encoded_probe_programs.hpp"

#include "py/encoded_slice_program_item_view.hpp"

namespace tarnwick::encoded::symbols {
// ParitySliceHook is a type of this layer, so its instance of the symbol stages is made here,
// where the type is visible.
TW_SLICE_SYMBOLS_INSTANCE(, py::ItemView, py::ParitySliceHook)
}  // namespace tarnwick::encoded::symbols

namespace tarnwick::py {

using lib::CompileCheckpointContext;

namespace {

using encoded::slices::SliceProgramArguments;

// The hook type is a template parameter, so each policy gets its own instantiation of the program.
template <class Hook>
NativeResult<SliceProgramOutput> run(ItemSlices slices, const std::optional<encoded::named_classes::Digest>& ns,
                                     Hook& hook) {
    SliceProgramArguments<ItemView> arguments;
    arguments.slices = slices;
    arguments.explicit_namespace = ns;
    arguments.max_owned_bytes = encoded::slices::kSliceProgramOwnedBytes;
    return encoded::slices::compile_slice_program<ItemView, Hook>(arguments, hook);
}

}  // namespace

NativeResult<SliceProgramOutput> compile_slice_program_validate(ItemSlices slices, const CancellationRef& handle) {
    // An empty handle leaves nothing to poll, so the run uses the hook without checkpoints.
    if (!handle) {
        encoded::symbols::NoCheckpoint hook;
        return run(slices, std::nullopt, hook);
    }
    // The context's counter is never armed: only the poll matters here.
    CompileCheckpointContext context{handle, 0, std::nullopt};
    encoded::slices::SessionCheckpoint hook{&context};
    return run(slices, std::nullopt, hook);
}

NativeResult<SliceProgramOutput> compile_slice_program_parity(
    ItemSlices slices, const std::optional<encoded::named_classes::Digest>& ns,
    encoded::permanent_program::ParityCheckpoints& checkpoints) {
    // The hook only points at the caller's checkpoints, so the numbering carries on in the
    // caller's object after the run.
    ParitySliceHook hook{&checkpoints};
    return run(slices, ns, hook);
}

NativeResult<SliceProgramOutput> compile_slice_program_debug_cancel(ItemSlices slices, uint64_t& counter,
                                                                     uint64_t target) {
    // The counter belongs to the caller and is updated through the pointer.
    encoded::symbols::TestCheckpoint hook{&counter, target};
    return run(slices, std::nullopt, hook);
}

NativeResult<SliceProgramOutput> compile_slice_program_manifest(
    ItemSlices slices, const std::optional<encoded::named_classes::Digest>& ns) {
    encoded::symbols::NoCheckpoint hook;
    return run(slices, ns, hook);
}

}  // namespace tarnwick::py
