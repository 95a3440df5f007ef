// The byte view's instances of the slice programs' symbol transaction.
#include "encoded/slices/slice_symbols.hpp"

namespace tarnwick::encoded::symbols {

TW_SLICE_SYMBOLS_INSTANCE(, ByteView, NoCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(, ByteView, TestCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(, ByteView, slices::SessionCheckpoint)

}  // namespace tarnwick::encoded::symbols
