// The symbol transaction of the slice programs, compiled once for each view
// and each of the three checkpoint hooks a slice program runs it under: none
// (the manifest probes), the numbered test checkpoints of the debug probes,
// and the construction's own checkpoints. The item view's instances are
// compiled beside the item view (src/py); the byte view's here.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "encoded/symbols/budget.hpp"
#include "encoded/symbols/transaction.hpp"
#include "lib/checkpoint.hpp"

namespace tarnwick::encoded::slices {

// The construction's checkpoints: every phase the transaction reports is one
// numbered compile checkpoint of the shared context.
struct SessionCheckpoint {
    lib::CompileCheckpointContext* context = nullptr;
    lib::NativeStatus operator()(std::string_view phase) { return lib::poll_compile_checkpoint(*context, phase); }
};

}  // namespace tarnwick::encoded::slices

namespace tarnwick::encoded::symbols {

#define TW_SLICE_SYMBOLS_INSTANCE(PREFIX, VIEW, HOOK)                                        \
    PREFIX template NativeResult<std::vector<EntitySeed>> symbol_slice_transaction<VIEW, HOOK>( \
        std::span<const EncodedSlice<VIEW>>, uint64_t, HOOK&);

TW_SLICE_SYMBOLS_INSTANCE(extern, ByteView, NoCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(extern, ByteView, TestCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(extern, ByteView, slices::SessionCheckpoint)

}  // namespace tarnwick::encoded::symbols
