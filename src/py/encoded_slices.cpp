/*
 * Turns a Python tuple of slice records into slices the compilers can read, in two forms.
 * Extraction checks each record and leases its buffers as memoryviews, whose handles borrow from a
 * list of references kept beside the slices. Retention then tries to trace these views back to
 * `bytes` objects, and one failure makes the whole answer empty. If it succeeds, collection turns
 * the owners into raw pointers and lengths. These steps call into Python and need the interpreter
 * lock; what collection returns can be read without it.
 */
#include "py/encoded_slices.hpp"

#include <string>

#include "lib/budget.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::NativeError;
using lib::NativeStatus;
using lib::reserve_exact;

namespace {

// Four leading fields (posting mode, root postings, member tokens, scope maps) and the eleven
// columns at 4 to 14.
constexpr Py_ssize_t kRecordFields = 15;
// Inclusive: 32769 slices pass and 32770 are refused.
constexpr uint64_t kSliceLimit = 32769;
// Applied to the member tokens and to the scope maps separately, so a record may carry 32 of each.
constexpr uint64_t kContextDepthLimit = 32;

common::Failure<NativeError> invalid(const char* message) { return common::fail(encoded_view_invalid_native_error(message)); }
// For exhausted limits and failed allocations, as opposed to `invalid`, which reports malformed
// input.
common::Failure<NativeError> limit(const char* message) {
    return common::fail(native_error_from_encoded(encoded_resource_limit_error(message)));
}

NativeStatus exact_tuple(PyObject* object, const char* not_tuple, const char* changed) {
    if (!PyTuple_CheckExact(object)) return invalid(not_tuple);
    if (!PyTuple_Check(object)) return invalid(changed);
    return {};
}

// Reads one record. The slice it returns holds plain pointers, and the references that keep them
// alive are appended to `keep`, which must live as long as the slice. Fields are checked in the
// order tokens, maps, mode, postings, columns, and that order decides which error a record with
// several faults gives.
NativeResult<encoded::symbols::EncodedSlice<ItemView>> read_record(PyObject* record, std::vector<Ref>& keep) {
    using Slice = encoded::symbols::EncodedSlice<ItemView>;
    Slice slice;
    TW_TRY_STATUS(exact_tuple(record, "encoded slice record is not an exact tuple", "encoded slice record changed type"));
    if (PyTuple_Size(record) != kRecordFields) return invalid("encoded slice record has the wrong field count");

    TW_TRY_ASSIGN(Ref tokens, get_slice_item(record, 2, "member tokens"));
    TW_TRY_STATUS(exact_tuple(tokens.get(), "encoded slice member tokens are not an exact tuple",
                              "encoded slice member tokens changed type"));
    const uint64_t token_count = static_cast<uint64_t>(PyTuple_Size(tokens.get()));
    if (token_count > kContextDepthLimit) return invalid("encoded slice member-token context exceeds its depth limit");
    // The tokens are checked but not stored; just their count matters below, for the context size.
    for (uint64_t i = 0; i < token_count; ++i) {
        TW_TRY_ASSIGN(Ref token, get_slice_item(tokens.get(), static_cast<Py_ssize_t>(i), "member token"));
        if (!PyBytes_CheckExact(token.get())) return invalid("encoded slice member token is not exact bytes");
        if (!PyBytes_Check(token.get())) return invalid("encoded slice member token changed type");
        if (PyBytes_Size(token.get()) != 32) return invalid("encoded slice member token is not bytes32");
    }

    TW_TRY_ASSIGN(Ref maps, get_slice_item(record, 3, "anonymous scope maps"));
    TW_TRY_STATUS(exact_tuple(maps.get(), "encoded slice anonymous scope maps are not an exact tuple",
                              "encoded slice anonymous scope maps changed type"));
    const uint64_t map_count = static_cast<uint64_t>(PyTuple_Size(maps.get()));
    if (map_count > kContextDepthLimit) return invalid("encoded slice anonymous-scope context exceeds its depth limit");
    uint64_t context = 0;
    // The context size is 32 bytes for each token plus the length of each map: two tokens with
    // maps of 10 and 6 bytes give 64 + 16 = 80.
    if (__builtin_mul_overflow(token_count, uint64_t{32}, &context))
        return invalid("encoded slice member-token byte count overflowed");
    // Holds the references while the remaining maps and the mode are checked; they move to `keep`
    // afterwards.
    std::vector<ExactMemoryView> map_views;
    for (uint64_t i = 0; i < map_count; ++i) {
        TW_TRY_ASSIGN(ExactMemoryView view,
                      get_slice_memoryview_item(maps.get(), static_cast<Py_ssize_t>(i), "anonymous scope map"));
        if (__builtin_add_overflow(context, view.length, &context))
            return invalid("encoded slice context byte count overflowed");
        map_views.push_back(std::move(view));
    }
    slice.context_byte_count = context;

    TW_TRY_ASSIGN(Ref mode, get_slice_item(record, 0, "posting mode"));
    // `True` is refused too, since `bool` is a subclass of `int`.
    if (!PyLong_CheckExact(mode.get())) return invalid("encoded slice posting mode is not an exact integer");
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(mode.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    // An integer too large for `long long` also yields -1, with `overflow` set, so both are
    // tested. 0 to 255 pass, which makes the narrowing below lossless.
    if (overflow != 0 || value < 0 || value > 255) return invalid("encoded slice posting mode is outside u8");
    slice.posting_mode = static_cast<uint8_t>(value);

    if (!reserve_exact(slice.anonymous_scope_maps, map_count, "encoded anonymous-scope lease allocation failed").ok())
        return limit("encoded anonymous-scope lease allocation failed");
    for (ExactMemoryView& view : map_views) {
        // The raw pointer is taken before the reference is moved away on the next line. Moving a
        // reference does not move the Python object, so the pointer stays good.
        slice.anonymous_scope_maps.push_back({{view.view.get()}, view.length});
        keep.push_back(std::move(view.view));
    }
    TW_TRY_ASSIGN(ExactMemoryView postings, get_slice_memoryview_item(record, 1, "root postings"));
    slice.root_postings = {postings.view.get()};
    slice.root_postings_length = postings.length;
    keep.push_back(std::move(postings.view));
    // Column `c` sits in field 4 + c, so the order of the record has to match the order of the
    // column names.
    for (size_t c = 0; c < encoded::kColumnCount; ++c) {
        TW_TRY_ASSIGN(ExactMemoryView column, get_slice_memoryview_item(record, static_cast<Py_ssize_t>(4 + c),
                                                                         encoded::kColumnNames[c]));
        slice.columns.columns[c] = {{column.view.get()}, column.length};
        keep.push_back(std::move(column.view));
    }
    return slice;
}

}  // namespace

// An empty tuple is an error, not an empty program. The references of all slices collect in one
// list, returned together with them; if a record fails, the leases taken so far are dropped with
// `out`.
NativeResult<SlicePrograms> extract_slice_programs(PyObject* slices) {
    SlicePrograms out;
    TW_TRY_STATUS(exact_tuple(slices, "encoded slice program is not an exact tuple", "encoded slice program changed type"));
    const uint64_t n = static_cast<uint64_t>(PyTuple_Size(slices));
    if (n == 0) return invalid("encoded slice program requires at least one slice");
    if (n > kSliceLimit) return limit("encoded slice program exceeds its slice limit");
    if (!reserve_exact(out.slices, n, "encoded slice lease allocation failed").ok())
        return limit("encoded slice lease allocation failed");
    for (uint64_t i = 0; i < n; ++i) {
        // The record itself is released after each round; the slice survives because its views are
        // held in `out.references`.
        TW_TRY_ASSIGN(Ref record, get_slice_item(slices, static_cast<Py_ssize_t>(i), "record"));
        TW_TRY_ASSIGN(auto slice, read_record(record.get(), out.references));
        out.slices.push_back(std::move(slice));
    }
    return out;
}

// Retains a view only if it covers a whole `bytes` object. An empty optional means it cannot be
// retained, which is an ordinary answer and not an error.
NativeResult<std::optional<RetainedRange>> retain_column_view(PyObject* view, uint64_t length) {
    using Retained = std::optional<RetainedRange>;
    TW_TRY_ASSIGN(Ref owner, memoryview_bytes_owner(view));
    if (!owner) return Retained();
    // A view of 8 bytes cut from a 12-byte object stops here. Passing also proves that the range 0
    // to `length` lies inside the owner.
    if (static_cast<uint64_t>(PyBytes_Size(owner.get())) != length) return Retained();
    // Equal length does not prove equal content: a reversed view of the same object is just as
    // long but reads differently.
    TW_TRY_ASSIGN(bool same, retained_range_memoryview(view, owner.get(), 0, length));
    if (!same) return Retained();
    return Retained(RetainedRange{std::move(owner), 0, length});
}

// All or nothing, because the slice program is compiled for a single view type and cannot mix
// retained and leased slices. On an early return the owners gathered so far are released.
NativeResult<std::optional<std::vector<RetainedSlice>>> retain_slice_buffers(const SlicePrograms& programs) {
    using Retained = std::optional<std::vector<RetainedSlice>>;
    std::vector<RetainedSlice> out;
    if (!reserve_exact(out, programs.slices.size(), "encoded retained-slice allocation failed").ok())
        return limit("encoded retained-slice allocation failed");
    for (const auto& slice : programs.slices) {
        RetainedSlice kept;
        TW_TRY_ASSIGN(auto postings, retain_column_view(slice.root_postings.object, slice.root_postings_length));
        if (!postings) return Retained();
        kept.root_postings = std::move(*postings);
        if (!reserve_exact(kept.anonymous_scope_maps, slice.anonymous_scope_maps.size(),
                           "encoded retained anonymous-scope allocation failed")
                 .ok())
            return limit("encoded retained anonymous-scope allocation failed");
        for (const auto& map : slice.anonymous_scope_maps) {
            TW_TRY_ASSIGN(auto range, retain_column_view(map.handle.object, map.byte_length));
            if (!range) return Retained();
            kept.anonymous_scope_maps.push_back(std::move(*range));
        }
        // The columns are judged together and not through retain_column_view, so a column may be a
        // part of a larger object with its own start and end.
        TW_TRY_ASSIGN(auto columns, retain_column_buffers(slice.columns));
        if (!columns) return Retained();
        kept.columns = std::move(*columns);
        kept.context_byte_count = slice.context_byte_count;
        kept.posting_mode = slice.posting_mode;
        out.push_back(std::move(kept));
    }
    return Retained(std::move(out));
}

// The result holds raw pointers and no references, so `retained` must outlive it.
NativeResult<std::vector<encoded::symbols::EncodedSlice<encoded::ByteView>>> collect_retained_slice_inputs(
    const std::vector<RetainedSlice>& retained) {
    using encoded::ByteView;
    std::vector<encoded::symbols::EncodedSlice<ByteView>> out;
    if (!reserve_exact(out, retained.size(), "encoded retained-input allocation failed").ok())
        return limit("encoded retained-input allocation failed");
    auto borrow = [](const RetainedRange& r) -> NativeResult<ByteView::Handle> {
        const uint64_t size = static_cast<uint64_t>(PyBytes_Size(r.owner.get()));
        // Testing the order first keeps the subtraction below from wrapping. With a 10-byte owner,
        // start 4 and end 10 give a pointer to byte 4 and a length of 6.
        if (r.start > r.end || r.end > size)
            return common::fail(native_error_from_encoded(encoded_invariant_error("encoded retained range lies outside its owner")));
        const auto* base = reinterpret_cast<const uint8_t*>(PyBytes_AsString(r.owner.get()));
        return ByteView::Handle{base + r.start, r.end - r.start};
    };
    for (const RetainedSlice& kept : retained) {
        encoded::symbols::EncodedSlice<ByteView> slice;
        if (!reserve_exact(slice.anonymous_scope_maps, kept.anonymous_scope_maps.size(),
                           "encoded retained scope-input allocation failed")
                 .ok())
            return limit("encoded retained scope-input allocation failed");
        for (const RetainedRange& map : kept.anonymous_scope_maps) {
            TW_TRY_ASSIGN(ByteView::Handle handle, borrow(map));
            slice.anonymous_scope_maps.push_back({handle, map.end - map.start});
        }
        TW_TRY_ASSIGN(slice.root_postings, borrow(kept.root_postings));
        slice.root_postings_length = kept.root_postings.end - kept.root_postings.start;
        // The handles are thrown away; the calls serve as bounds checks. borrow_retained_columns
        // returns plain columns and has no way to report a range outside its owner, so this must
        // run first.
        for (const RetainedRange& column : kept.columns.ranges) TW_TRY_STATUS(borrow(column));
        slice.columns = borrow_retained_columns(kept.columns);
        slice.context_byte_count = kept.context_byte_count;
        slice.posting_mode = kept.posting_mode;
        out.push_back(std::move(slice));
    }
    return out;
}

}  // namespace tarnwick::py
