// The item view's instances of the slice programs' symbol transaction,
// compiled once, through the same template as the byte view's.
#pragma once

#include "encoded/slices/slice_symbols.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::encoded::symbols {

TW_SLICE_SYMBOLS_INSTANCE(extern, py::ItemView, NoCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(extern, py::ItemView, TestCheckpoint)
TW_SLICE_SYMBOLS_INSTANCE(extern, py::ItemView, slices::SessionCheckpoint)

}  // namespace tarnwick::encoded::symbols
