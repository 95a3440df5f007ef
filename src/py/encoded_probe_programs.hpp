// The slice programs of the probes: the one slice program over the item view,
// without fingerprints and with the owned-byte limit fixed at 536,870,912,
// differing only in what happens at each named site. The interpreter lock is
// held throughout, so only the validation probe's handle can stop a run, and
// only through what it already carries (a deadline, a memory limit or an
// interrupt made before the call).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/permanent_program/assembly.hpp"
#include "encoded/slices/slice_program.hpp"
#include "lib/cancellation.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::py {

using lib::CancellationRef;
using lib::NativeStatus;

using ItemSlices = std::span<const encoded::symbols::EncodedSlice<ItemView>>;
using encoded::slices::SliceProgramOutput;

// The parity probe's sites share the numbering and the words of the
// permanent-program assembly that follows the program.
struct ParitySliceHook {
    encoded::permanent_program::ParityCheckpoints* checkpoints = nullptr;
    NativeStatus operator()(std::string_view phase) { return checkpoints->pass(phase); }
};

// Polls the handle at every site when one is given.
NativeResult<SliceProgramOutput> compile_slice_program_validate(ItemSlices slices, const CancellationRef& handle);
// Numbers every site from `counter` and stops at `armed` (armed 0 arms
// nothing) with the permanent-program words.
NativeResult<SliceProgramOutput> compile_slice_program_parity(
    ItemSlices slices, const std::optional<encoded::named_classes::Digest>& ns,
    encoded::permanent_program::ParityCheckpoints& checkpoints);
// Numbers every site and stops at `target` with the encoded-compilation words.
NativeResult<SliceProgramOutput> compile_slice_program_debug_cancel(ItemSlices slices, uint64_t& counter,
                                                                     uint64_t target);
// Runs to the end or to the first error.
NativeResult<SliceProgramOutput> compile_slice_program_manifest(
    ItemSlices slices, const std::optional<encoded::named_classes::Digest>& ns);

}  // namespace tarnwick::py
