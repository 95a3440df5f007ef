// The `slices` argument of the encoded entry points: an exact tuple of 1 to
// 32,769 slice records, each an exact tuple of fifteen items (posting mode,
// root postings, member tokens, anonymous-scope maps, then the eleven
// columns). Read into slice records whose handles borrow the caller's
// memory views; the records hold their own references, so they stay valid
// for the call.
#pragma once

#include <optional>
#include <vector>

#include "encoded/symbols/transaction.hpp"
#include "lib/errors.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_retained.hpp"

namespace tarnwick::py {

struct SlicePrograms {
    std::vector<encoded::symbols::EncodedSlice<ItemView>> slices;
    std::vector<Ref> references;  // every view the slices borrow
};

NativeResult<SlicePrograms> extract_slice_programs(PyObject* slices);

// A slice whose postings, maps and columns are all known byte ranges of
// `bytes` objects, each held by a strong reference.
struct RetainedSlice {
    RetainedRange root_postings;
    std::vector<RetainedRange> anonymous_scope_maps;
    RetainedColumns columns;
    uint64_t context_byte_count = 0;
    uint8_t posting_mode = 0;
};

// A view over the whole of one `bytes` object, or absent.
NativeResult<std::optional<RetainedRange>> retain_column_view(PyObject* view, uint64_t length);
// Every slice retained, or absent when any part of any slice is not (the
// caller then reads through the item view). Needs the interpreter lock.
NativeResult<std::optional<std::vector<RetainedSlice>>> retain_slice_buffers(const SlicePrograms& programs);
// The byte-view slices over retained buffers: readable without the
// interpreter lock while `retained` lives.
NativeResult<std::vector<encoded::symbols::EncodedSlice<encoded::ByteView>>> collect_retained_slice_inputs(
    const std::vector<RetainedSlice>& retained);

}  // namespace tarnwick::py
