// Retention tries the two layouts the host produces: every column over the
// whole of its own `bytes`, or all eleven back to back over one `bytes`.
// Each range is then compared by content with the column's view, so a view
// that merely has the right owner and size but other bytes is refused.
#include "lib/py/encoded_retained.hpp"

#include "common/checked.hpp"
#include "lib/py/readers.hpp"

namespace tarnwick::lib::py {

namespace {

NativeError view_error(std::string_view message) { return encoded_view_invalid_native_error(message); }

}  // namespace

// Compares the half-open range [start, end) of the owner with the column's view. False means that
// the bytes differ; an error means that they could not be compared. Each failing Python call has
// its exception cleared, because the failure travels as a native error and nothing may stay
// pending.
NativeResult<bool> retained_range_memoryview(PyObject* column_view, PyObject* owner, uint64_t start, uint64_t end) {
    constexpr uint64_t kIsizeMax = uint64_t(INT64_MAX);
    // Python slicing clips an oversized bound instead of refusing it, so the limit has to be
    // checked here.
    if (start > kIsizeMax) return common::fail(view_error("encoded retained range start exceeds isize"));
    if (end > kIsizeMax) return common::fail(view_error("encoded retained range end exceeds isize"));
    Ref whole = Ref::steal(PyMemoryView_FromObject(owner));
    if (!whole) {
        PyErr_Clear();
        return common::fail(view_error("encoded bytes owner cannot provide a memoryview"));
    }
    // The two temporary integers live until the end of the full expression, and the slice takes
    // its own references to them. The null step stands for None, which means a step of one.
    Ref slice_object = Ref::steal(PySlice_New(Ref::steal(PyLong_FromUnsignedLongLong(start)).get(),
                                              Ref::steal(PyLong_FromUnsignedLongLong(end)).get(), nullptr));
    // Slicing a memoryview copies no bytes. An end beyond the owner is clipped, which gives a
    // shorter part that then compares unequal.
    Ref part = slice_object ? Ref::steal(PyObject_GetItem(whole.get(), slice_object.get())) : Ref();
    if (!part) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range is unreadable"));
    }
    Ref equal = Ref::steal(PyObject_RichCompare(column_view, part.get(), Py_EQ));
    if (!equal) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range comparison failed"));
    }
    int truth = PyObject_IsTrue(equal.get());
    if (truth < 0) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range comparison failed"));
    }
    return truth == 1;
}

// An empty optional means that the columns do not fit a retainable layout, which is not a failure;
// errors are kept for allocation, overflow and unreadable views.
NativeResult<std::optional<RetainedColumns>> retain_column_buffers(const encoded::EncodedColumns<ItemView>& columns) {
    using Absent = std::optional<RetainedColumns>;
    std::vector<Ref> owners;
    try {
        owners.reserve(encoded::kColumnCount);
    } catch (...) {
        return common::fail(native_error_from_encoded(encoded_resource_limit_error("encoded retained-owner allocation failed")));
    }
    for (const auto& column : columns.columns) {
        TW_TRY_ASSIGN(Ref owner, memoryview_bytes_owner(column.handle.object));
        if (!owner) return Absent();
        owners.push_back(std::move(owner));
    }
    RetainedColumns retained;
    auto reserve_ranges = [&]() -> NativeStatus {
        try {
            retained.ranges.reserve(encoded::kColumnCount);
        } catch (...) {
            return common::fail(
                native_error_from_encoded(encoded_resource_limit_error("encoded retained-range allocation failed")));
        }
        return {};
    };
    // Stays true when each column is as long as its owner. One column that covers just part of its
    // owner is enough to select the back-to-back layout for all of them.
    bool whole = true;
    for (size_t i = 0; i < encoded::kColumnCount; ++i)
        if (columns.columns[i].byte_length != static_cast<uint64_t>(PyBytes_Size(owners[i].get()))) whole = false;
    if (whole) {
        TW_TRY_STATUS(reserve_ranges());
        for (size_t i = 0; i < encoded::kColumnCount; ++i) {
            const uint64_t length = columns.columns[i].byte_length;
            TW_TRY_ASSIGN(bool same, retained_range_memoryview(columns.columns[i].handle.object, owners[i].get(), 0, length));
            if (!same) return Absent();
            // The owner is moved out only after the comparison has used it, and the range then
            // carries that reference.
            retained.ranges.push_back(RetainedRange{std::move(owners[i]), 0, length});
        }
    } else {
        // The owners must be the same object; equal contents in separate objects do not count.
        for (size_t i = 1; i < encoded::kColumnCount; ++i)
            if (owners[i].get() != owners[0].get()) return Absent();
        uint64_t total = 0;
        for (const auto& column : columns.columns) {
            auto sum = common::checked_add(total, column.byte_length);
            if (!sum) return common::fail(view_error("encoded retained column bytes overflowed"));
            total = *sum;
        }
        // The lengths must fill the shared owner exactly, so 14 column bytes over a 20-byte owner
        // are refused before any content is compared.
        if (total != static_cast<uint64_t>(PyBytes_Size(owners[0].get()))) return Absent();
        TW_TRY_STATUS(reserve_ranges());
        // Ranges follow column order without gaps: lengths 4, 8 and 2 would give [0, 4), [4, 12)
        // and [12, 14). Each range keeps its own reference to the shared owner.
        uint64_t start = 0;
        for (size_t i = 0; i < encoded::kColumnCount; ++i) {
            auto end = common::checked_add(start, columns.columns[i].byte_length);
            if (!end) return common::fail(view_error("encoded retained range overflowed"));
            TW_TRY_ASSIGN(bool same, retained_range_memoryview(columns.columns[i].handle.object, owners[i].get(), start, *end));
            if (!same) return Absent();
            retained.ranges.push_back(RetainedRange{std::move(owners[i]), start, *end});
            start = *end;
        }
    }
    if (retained.ranges.size() != encoded::kColumnCount)
        return common::fail(native_invariant_error("encoded retained column count changed"));
    return Absent(std::move(retained));
}

// The views point straight into the owners' bytes and take no reference, so `retained` must
// outlive them. A range of [4, 12) becomes base + 4 with length 8. If there are fewer ranges than
// columns, the remaining columns keep their default value.
encoded::EncodedColumns<encoded::ByteView> borrow_retained_columns(const RetainedColumns& retained) {
    encoded::EncodedColumns<encoded::ByteView> out;
    for (size_t i = 0; i < encoded::kColumnCount && i < retained.ranges.size(); ++i) {
        const RetainedRange& r = retained.ranges[i];
        const auto* base = reinterpret_cast<const uint8_t*>(PyBytes_AsString(r.owner.get()));
        out.columns[i] = {{base + r.start, r.end - r.start}, r.end - r.start};
    }
    return out;
}

}  // namespace tarnwick::lib::py
