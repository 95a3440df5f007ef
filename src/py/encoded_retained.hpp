// Retained column buffers: proof that each column of a slice is a known byte
// range of an immutable `bytes` object, with a strong reference to that
// object, so the columns can be read as borrowed bytes with the interpreter
// lock released. When the proof fails the answer is "not retainable", not an
// error: the caller then reads the columns through the item view.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/columns.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::py {

struct RetainedRange {
    Ref owner;  // exactly `bytes`
    uint64_t start = 0;
    uint64_t end = 0;
};

struct RetainedColumns {
    std::vector<RetainedRange> ranges;  // eleven, in column order
};

// The view's column equals bytes [start, end) of `owner`, by content.
NativeResult<bool> retained_range_memoryview(PyObject* column_view, PyObject* owner, uint64_t start, uint64_t end);

// Absent: not retainable. Needs the interpreter lock.
NativeResult<std::optional<RetainedColumns>> retain_column_buffers(const encoded::EncodedColumns<ItemView>& columns);

// The borrowed byte view of retained columns; valid while `retained` lives.
encoded::EncodedColumns<encoded::ByteView> borrow_retained_columns(const RetainedColumns& retained);

}  // namespace tarnwick::py
