// The `slices` argument of the encoded entry points: an exact tuple of 1 to
// 32,769 slice records, each an exact tuple of fifteen items (posting mode,
// root postings, member tokens, anonymous-scope maps, then the eleven
// columns). Read into slice records whose handles borrow the caller's
// memory views; the records hold their own references, so they stay valid
// for the call.
#pragma once

#include <vector>

#include "encoded/symbols/transaction.hpp"
#include "lib/errors.hpp"
#include "lib/py/encoded_item_view.hpp"

namespace tarnwick::lib::py {

struct SlicePrograms {
    std::vector<encoded::symbols::EncodedSlice<ItemView>> slices;
    std::vector<Ref> references;  // every view the slices borrow
};

NativeResult<SlicePrograms> extract_slice_programs(PyObject* slices);

}  // namespace tarnwick::lib::py
