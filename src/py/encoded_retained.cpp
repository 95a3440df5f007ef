// Retention tries the two layouts the host produces: every column over the
// whole of its own `bytes`, or all eleven back to back over one `bytes`.
// Each range is then compared by content with the column's view, so a view
// that merely has the right owner and size but other bytes is refused.
#include "py/encoded_retained.hpp"

#include <algorithm>
#include <cstring>

#include "common/checked.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::encoded_resource_limit_error;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::native_invariant_error;
using lib::NativeError;
using lib::NativeStatus;

namespace {

// Shortens the many refusals below; each of them becomes the same kind of native error with its
// own message.
NativeError view_error(std::string_view message) { return encoded_view_invalid_native_error(message); }

}  // namespace

// Three outcomes: true when the bytes match, false when they differ or the range does not fit, and
// an error when an object cannot be read. Python exceptions are cleared before an error is
// returned, since the result carries the failure.
NativeResult<bool> retained_range_memoryview(PyObject* column_view, PyObject* owner, uint64_t start, uint64_t end) {
    constexpr uint64_t kIsizeMax = uint64_t(INT64_MAX);
    if (start > kIsizeMax) return common::fail(view_error("encoded retained range start exceeds isize"));
    if (end > kIsizeMax) return common::fail(view_error("encoded retained range end exceeds isize"));
    const Py_ssize_t owner_size = PyBytes_Size(owner);
    if (owner_size < 0) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range is unreadable"));
    }
    // The length of a memoryview counts items in its first dimension, so it equals the byte range
    // only when the items are single bytes.
    const Py_ssize_t view_size = PyObject_Size(column_view);
    if (view_size < 0) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range comparison failed"));
    }
    // A range past the owner's end or of another length than the view holds
    // other bytes, as a slice of the owner would.
    if (start > end || end > static_cast<uint64_t>(owner_size) || static_cast<uint64_t>(view_size) != end - start)
        return false;
    // Compared a chunk at a time: memoryview equality unpacks every byte as
    // an item (about 4 ns a byte, with the interpreter lock held), while a
    // chunk's copy and memcmp take a fraction of that and bound the memory
    // the comparison adds.
    constexpr uint64_t kChunk = uint64_t{1} << 20;
    const char* bytes = PyBytes_AsString(owner);
    if (bytes == nullptr) {
        PyErr_Clear();
        return common::fail(view_error("encoded retained range is unreadable"));
    }
    // A range of 2,621,440 bytes takes three rounds: 1,048,576, 1,048,576 and 524,288. An empty
    // range runs none and counts as equal.
    for (uint64_t at = 0; at < end - start; at += kChunk) {
        const uint64_t length = std::min(kChunk, end - start - at);
        Ref from = Ref::steal(PyLong_FromUnsignedLongLong(at));
        Ref to = Ref::steal(PyLong_FromUnsignedLongLong(at + length));
        // Each step runs only if the one before it gave an object, so a failure anywhere ends as
        // an empty `copy` and the single check below handles them all.
        Ref slice_object = from && to ? Ref::steal(PySlice_New(from.get(), to.get(), nullptr)) : Ref();
        Ref part = slice_object ? Ref::steal(PyObject_GetItem(column_view, slice_object.get())) : Ref();
        Ref copy = part ? Ref::steal(PyObject_CallMethod(part.get(), "tobytes", nullptr)) : Ref();
        if (!copy || !PyBytes_CheckExact(copy.get())) {
            PyErr_Clear();
            return common::fail(view_error("encoded retained range comparison failed"));
        }
        // The slice was cut by item index; if it does not yield exactly `length` bytes, the memcmp
        // below would read past the copy.
        if (static_cast<uint64_t>(PyBytes_Size(copy.get())) != length) return false;
        const char* chunk = PyBytes_AsString(copy.get());
        if (chunk == nullptr) {
            PyErr_Clear();
            return common::fail(view_error("encoded retained range comparison failed"));
        }
        if (std::memcmp(chunk, bytes + start + at, static_cast<size_t>(length)) != 0) return false;
    }
    return true;
}

// An empty optional means the columns cannot be retained as they are, which is an answer and not a
// failure; errors are kept for unreadable objects, overflow and failed allocation.
NativeResult<std::optional<RetainedColumns>> retain_column_buffers(const encoded::EncodedColumns<ItemView>& columns) {
    using Absent = std::optional<RetainedColumns>;
    std::vector<Ref> owners;
    try {
        // Reserved up front inside the try, so the push_back calls below never need to allocate
        // and cannot throw outside it.
        owners.reserve(encoded::kColumnCount);
    } catch (...) {
        return common::fail(native_error_from_encoded(encoded_resource_limit_error("encoded retained-owner allocation failed")));
    }
    for (const auto& column : columns.columns) {
        // Checked in three ways: a failure is returned, an empty owner ends retention for all
        // columns, and a real one is kept as a counted reference.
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
    // One column whose length differs from its owner's size rules out the whole-owner layout for
    // all of them. Eleven empty columns over one empty `bytes` fit both layouts and are taken
    // here, each as the range 0 to 0.
    bool whole = true;
    for (size_t i = 0; i < encoded::kColumnCount; ++i)
        if (columns.columns[i].byte_length != static_cast<uint64_t>(PyBytes_Size(owners[i].get()))) whole = false;
    if (whole) {
        TW_TRY_STATUS(reserve_ranges());
        for (size_t i = 0; i < encoded::kColumnCount; ++i) {
            const uint64_t length = columns.columns[i].byte_length;
            // Compared before the move below, because moving the owner into its range leaves
            // owners[i] empty.
            TW_TRY_ASSIGN(bool same, retained_range_memoryview(columns.columns[i].handle.object, owners[i].get(), 0, length));
            if (!same) return Absent();
            retained.ranges.push_back(RetainedRange{std::move(owners[i]), 0, length});
        }
    } else {
        // Identity of the object is what counts; separate `bytes` objects with equal contents do
        // not make a shared buffer.
        for (size_t i = 1; i < encoded::kColumnCount; ++i)
            if (owners[i].get() != owners[0].get()) return Absent();
        uint64_t total = 0;
        for (const auto& column : columns.columns) {
            auto sum = common::checked_add(total, column.byte_length);
            if (!sum) return common::fail(view_error("encoded retained column bytes overflowed"));
            total = *sum;
        }
        // The lengths must cover the owner exactly, with no spare bytes at the end. This has to
        // precede the loop, whose first round moves owners[0] away.
        if (total != static_cast<uint64_t>(PyBytes_Size(owners[0].get()))) return Absent();
        TW_TRY_STATUS(reserve_ranges());
        uint64_t start = 0;
        for (size_t i = 0; i < encoded::kColumnCount; ++i) {
            auto end = common::checked_add(start, columns.columns[i].byte_length);
            if (!end) return common::fail(view_error("encoded retained range overflowed"));
            TW_TRY_ASSIGN(bool same, retained_range_memoryview(columns.columns[i].handle.object, owners[i].get(), start, *end));
            if (!same) return Absent();
            retained.ranges.push_back(RetainedRange{std::move(owners[i]), start, *end});
            // Each range starts where the last one ended, so lengths of 2, 16 and 64 give 0 to 2,
            // 2 to 18 and 18 to 82, with no gap or overlap.
            start = *end;
        }
    }
    if (retained.ranges.size() != encoded::kColumnCount)
        return common::fail(native_invariant_error("encoded retained column count changed"));
    return Absent(std::move(retained));
}

// Copies no bytes: the views point into the owners' storage and stay valid only while those
// references are held. Python `bytes` are immutable, so what was compared at retention is what is
// read here.
encoded::EncodedColumns<encoded::ByteView> borrow_retained_columns(const RetainedColumns& retained) {
    encoded::EncodedColumns<encoded::ByteView> out;
    for (size_t i = 0; i < encoded::kColumnCount && i < retained.ranges.size(); ++i) {
        const RetainedRange& r = retained.ranges[i];
        const auto* base = reinterpret_cast<const uint8_t*>(PyBytes_AsString(r.owner.get()));
        // The length is given twice, once for the byte view and once as the column's recorded byte
        // length, and the two must agree.
        out.columns[i] = {{base + r.start, r.end - r.start}, r.end - r.start};
    }
    return out;
}

}  // namespace tarnwick::py
