/*
 * Emits the item view's slice symbol code for three checkpoint types; the empty first macro
 * argument stands where the header passes `extern`.
 */
#include "py/encoded_slice_symbols_item_view.hpp"

namespace tarnwick::encoded::symbols {

TW_SLICE_SYMBOLS_INSTANCE(, py::ItemView, NoCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(, py::ItemView, TestCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(, py::ItemView, slices::SessionCheckpoint)

}  // namespace tarnwick::encoded::symbols
