// The encoded columnar document: eleven flat columns, the element readers
// every encoded stage reads through, and the byte view over borrowed bytes.
// Every routine that reads a document is a template over a view policy (how
// one byte of a column is obtained), so the item view over the host's column
// objects and the byte view over borrowed bytes share one body and cannot
// drift apart in order, work or messages.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::encoded {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;

// Column order is fixed; every list of columns follows it.
enum class Column : uint8_t {
    root_kinds = 0,
    root_ids,
    node_tags,
    node_field_offsets,
    field_kinds,
    field_values,
    field_lengths,
    item_kinds,
    item_values,
    item_lengths,
    scalar_bytes,
};
inline constexpr size_t kColumnCount = 11;
inline constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "root_kinds",   "root_ids",    "node_tags",   "node_field_offsets", "field_kinds",  "field_values",
    "field_lengths", "item_kinds", "item_values", "item_lengths",       "scalar_bytes",
};

enum class ComponentKind : uint8_t {
    none = 0,
    node = 1,
    text = 2,
    bytes = 3,
    integer = 4,
    enumeration = 5,
    canonical_set = 6,
    sequence = 7,
};

enum class RootKind : uint8_t { ontology_annotation = 1, axiom = 2, extension = 3 };

enum class EntityKind : uint8_t {
    class_ = 0,
    datatype = 1,
    object_property = 2,
    data_property = 3,
    annotation_property = 4,
    named_individual = 5,
};

// The byte view: a borrowed range of immutable bytes kept alive by the
// retained column buffers of the caller.
struct ByteView {
    struct Handle {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
    };
    static bool read_byte(const Handle& column, uint64_t index, uint8_t& out) {
        if (index >= column.size) return false;
        out = column.data[index];
        return true;
    }
    // The bytes [start, start + n) in place, or null when they are not all
    // there; lets long scans and comparisons skip the per-byte readers.
    static const uint8_t* contiguous(const Handle& column, uint64_t start, uint64_t n) {
        if (start > column.size || column.size - start < n) return nullptr;
        return column.data + start;
    }
    // All n bytes or nothing; a failure of any byte is a failure of the read,
    // and every byte fails with the same message, so one test suffices.
    static bool read_span(const Handle& column, uint64_t start, uint8_t* out, size_t n) {
        if (start > column.size || column.size - start < n) return false;
        std::memcpy(out, column.data + start, n);
        return true;
    }
};

template <class View>
struct ColumnHandle {
    typename View::Handle handle;
    uint64_t byte_length = 0;
};

template <class View>
struct EncodedColumns {
    std::array<ColumnHandle<View>, kColumnCount> columns;
    const ColumnHandle<View>& operator[](Column c) const { return columns[static_cast<size_t>(c)]; }
    ColumnHandle<View>& operator[](Column c) { return columns[static_cast<size_t>(c)]; }
};

// Direct access to a byte range when the view has it (the byte view), else
// null: callers then fall back to the per-byte readers, which give the same
// results and the same messages.
template <class View>
const uint8_t* contiguous_bytes(const typename View::Handle& column, uint64_t start, uint64_t n) {
    if constexpr (requires { View::contiguous(column, start, n); }) {
        return View::contiguous(column, start, n);
    } else {
        return nullptr;
    }
}

// ---- Error texts ---------------------------------------------------------

EncodedError truncated_error(std::string_view label);
EncodedError offset_overflow_error(std::string_view label);
EncodedError exceeds_u32_error(std::string_view label);

// ---- Element readers -----------------------------------------------------

// Hot readers are forced inline: a validation makes tens of millions of
// element reads, and the success path must cost no more than the load.
#define TW_HOT [[gnu::always_inline]] inline

template <class View>
TW_HOT EncodedResult<uint8_t> read_u8(const typename View::Handle& column, uint64_t index, std::string_view label) {
    uint8_t out = 0;
    if (!View::read_byte(column, index, out)) return common::fail(truncated_error(label));
    return out;
}

namespace detail {
template <class View, size_t W>
TW_HOT EncodedResult<uint64_t> read_le(const typename View::Handle& column, uint64_t index, std::string_view label) {
    // W * index must fit in 64 bits; then the last byte's offset does too.
    if (index > UINT64_MAX / W) return common::fail(offset_overflow_error(label));
    uint64_t start = index * W;
    std::array<uint8_t, W> bytes{};
    if constexpr (requires { View::read_span(column, start, bytes.data(), W); }) {
        if (View::read_span(column, start, bytes.data(), W)) {
            uint64_t v = 0;
            for (size_t k = W; k-- > 0;) v = (v << 8) | bytes[k];
            return v;
        }
        return common::fail(truncated_error(label));
    } else {
        uint64_t v = 0;
        for (size_t k = 0; k < W; ++k) {
            uint8_t b = 0;
            if (!View::read_byte(column, start + k, b)) return common::fail(truncated_error(label));
            v |= uint64_t(b) << (8 * k);
        }
        return v;
    }
}
}  // namespace detail

template <class View>
TW_HOT EncodedResult<uint16_t> read_u16(const typename View::Handle& column, uint64_t index, std::string_view label) {
    auto r = detail::read_le<View, 2>(column, index, label);
    if (!r) return common::fail(std::move(r).error());
    return static_cast<uint16_t>(*r);
}

template <class View>
TW_HOT EncodedResult<uint32_t> read_u32(const typename View::Handle& column, uint64_t index, std::string_view label) {
    auto r = detail::read_le<View, 4>(column, index, label);
    if (!r) return common::fail(std::move(r).error());
    return static_cast<uint32_t>(*r);
}

template <class View>
TW_HOT EncodedResult<uint64_t> read_u64(const typename View::Handle& column, uint64_t index, std::string_view label) {
    return detail::read_le<View, 8>(column, index, label);
}

template <class View>
EncodedResult<uint32_t> read_u64_as_u32(const typename View::Handle& column, uint64_t index,
                                        std::string_view label) {
    TW_TRY_ASSIGN(uint64_t v, read_u64<View>(column, index, label));
    if (v > UINT32_MAX) return common::fail(exceeds_u32_error(label));
    return static_cast<uint32_t>(v);
}

struct ComponentRow {
    uint8_t kind = 0;
    uint64_t value = 0;
    uint64_t length = 0;
    bool operator==(const ComponentRow&) const = default;
};

// Which component table a row belongs to; selects columns and labels.
enum class RowTable : uint8_t { field, item };

struct RowLabels {
    std::string_view kind, value, length;
};
inline constexpr RowLabels kFieldRowLabels{"field kind", "field value", "field length"};
inline constexpr RowLabels kItemRowLabels{"item kind", "item value", "item length"};

template <class View>
TW_HOT EncodedResult<ComponentRow> read_component_row(const EncodedColumns<View>& cols, RowTable table, uint64_t row) {
    const bool field = table == RowTable::field;
    const RowLabels& labels = field ? kFieldRowLabels : kItemRowLabels;
    ComponentRow out;
    TW_TRY_ASSIGN(out.kind, read_u8<View>(cols[field ? Column::field_kinds : Column::item_kinds].handle, row,
                                          labels.kind));
    TW_TRY_ASSIGN(out.value, read_u64<View>(cols[field ? Column::field_values : Column::item_values].handle, row,
                                            labels.value));
    TW_TRY_ASSIGN(out.length, read_u64<View>(cols[field ? Column::field_lengths : Column::item_lengths].handle,
                                             row, labels.length));
    return out;
}

// Byte-lexicographic order of unsigned bytes, a proper prefix first: the
// order of canonical encodings, contribution lists and set members.
inline bool bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

struct BytesLess {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const { return bytes_less(a, b); }
};

// ---- LEB128 sizes and integer groups --------------------------------------

inline uint64_t leb128_size(uint64_t v) {
    uint64_t bits = 64 - static_cast<uint64_t>(std::countl_zero(v));
    return bits == 0 ? 1 : (bits + 6) / 7;
}

// Three-way result shared by the order comparisons.
enum class Order : int8_t { less = -1, equal = 0, greater = 1 };

Order compare_leb128(uint64_t x, uint64_t y);

EncodedError integer_offset_overflow_error();

template <class View>
EncodedResult<uint64_t> integer_group_count(const typename View::Handle& scalars, uint64_t offset,
                                            uint64_t length) {
    if (length == 0) return common::fail(lib::encoded_invariant_error("validated integer has an empty payload"));
    if (offset > UINT64_MAX - (length - 1)) return common::fail(integer_offset_overflow_error());
    TW_TRY_ASSIGN(uint8_t last, read_u8<View>(scalars, offset + length - 1, "integer scalar"));
    if (length - 1 >= (uint64_t(1) << 61))
        return common::fail(lib::encoded_resource_limit_error("encoded integer bit length overflow"));
    uint64_t bits = 8 * (length - 1) + (8 - static_cast<uint64_t>(std::countl_zero(last)));
    uint64_t groups = (bits + 6) / 7;
    return groups == 0 ? uint64_t{1} : groups;
}

template <class View>
EncodedResult<uint8_t> read_integer_group(const typename View::Handle& scalars, uint64_t offset, uint64_t length,
                                          uint64_t group, uint64_t group_count) {
    if (group > UINT64_MAX / 7)
        return common::fail(lib::encoded_resource_limit_error("encoded integer bit offset overflow"));
    uint64_t p = 7 * group;
    uint64_t byte_index = p / 8;
    uint64_t shift = p % 8;
    if (offset > UINT64_MAX - byte_index) return common::fail(integer_offset_overflow_error());
    TW_TRY_ASSIGN(uint8_t lo, read_u8<View>(scalars, offset + byte_index, "integer scalar"));
    uint64_t bits = lo >> shift;
    if (shift > 0 && byte_index + 1 < length) {
        if (offset + byte_index > UINT64_MAX - 1) return common::fail(integer_offset_overflow_error());
        TW_TRY_ASSIGN(uint8_t hi, read_u8<View>(scalars, offset + byte_index + 1, "integer scalar"));
        bits |= uint64_t(hi) << (8 - shift);
    }
    uint8_t out = static_cast<uint8_t>(bits & 0x7f);
    if (group + 1 < group_count) out |= 0x80;
    return out;
}

}  // namespace tarnwick::encoded
