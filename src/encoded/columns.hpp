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
#include <type_traits>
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

// Component kinds as stored, so a kind read from a column may hold any byte;
// kinds in [text, enumeration] are scalars held in the scalar arena.
inline constexpr bool is_scalar_kind(ComponentKind kind) {
    return kind >= ComponentKind::text && kind <= ComponentKind::enumeration;
}
inline constexpr bool is_collection_kind(ComponentKind kind) {
    return kind == ComponentKind::canonical_set || kind == ComponentKind::sequence;
}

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
    // The whole column in place: element reads test one index against the
    // column's element count and load, with no per-byte reader at all.
    static std::span<const uint8_t> bytes(const Handle& column) {
        return {column.data, static_cast<size_t>(column.size)};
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

// ---- Hot-path results -----------------------------------------------------

// Hot readers and the light results they return are forced inline: a
// validation makes tens of millions of element reads, and the success path
// must cost no more than the load. The validator's passes are large enough
// that the compiler's growth limits would otherwise leave even a result's
// constructor out of line, and a result whose address escapes to a call
// cannot live in registers.
#define TW_HOT [[gnu::always_inline]] inline
#define TW_HOT_LAMBDA __attribute__((always_inline))
#define TW_INLINE [[gnu::always_inline]]

// A result for the element reads and checks that run once per column element.
// A failure is only the address of a cold function that builds the error
// from a label and, for messages that name a node tag and a field, those two
// numbers; so the record is trivially destructible and a success costs one
// pointer test: the general result's destructor and its error record stay off
// the hot path. It converts to the general result at the first caller that
// needs one, with the same message and code.
// The label of a read or a fixed message: a literal is taken with its
// length known at compile time, so building one never measures a string.
struct Label {
    const char* data = "";
    size_t size = 0;
    TW_INLINE constexpr Label() {}
    template <size_t N>
    TW_INLINE constexpr Label(const char (&text)[N]) : data(text), size(N - 1) {}
    TW_INLINE constexpr Label(std::string_view text) : data(text.data()), size(text.size()) {}
    constexpr std::string_view view() const { return {data, size}; }
};

struct FastFailure;
using ErrorMaker = EncodedError (*)(const FastFailure& failure);

struct FastFailure {
    ErrorMaker make = nullptr;
    Label label;
    uint64_t tag = 0;
    uint64_t field = 0;

    TW_INLINE FastFailure() {}
    TW_INLINE FastFailure(ErrorMaker make_, Label label_, uint64_t tag_, uint64_t field_)
        : make(make_), label(label_), tag(tag_), field(field_) {}
};

// Makers of the reader messages for a failure's label.
EncodedError truncated_maker(const FastFailure& failure);
EncodedError offset_overflow_maker(const FastFailure& failure);
EncodedError exceeds_u32_maker(const FastFailure& failure);

class [[nodiscard]] FastStatus {
public:
    TW_INLINE FastStatus() {}
    TW_INLINE FastStatus(ErrorMaker make, Label label = {}, uint64_t tag = 0, uint64_t field = 0)
        : failure_{make, label, tag, field} {}
    TW_INLINE FastStatus(const FastFailure& failure) : failure_(failure) {}

    TW_INLINE bool ok() const noexcept { return failure_.make == nullptr; }
    TW_INLINE explicit operator bool() const noexcept { return ok(); }
    EncodedError error() const { return failure_.make(failure_); }
    TW_INLINE const FastFailure& failure() const { return failure_; }

    operator EncodedStatus() const {
        if (!ok()) return common::fail(error());
        return {};
    }

private:
    FastFailure failure_;
};

template <class T>
class [[nodiscard]] FastResult {
public:
    TW_INLINE FastResult(T value) : value_(value) {}
    TW_INLINE FastResult(ErrorMaker make, Label label, uint64_t tag = 0, uint64_t field = 0)
        : failure_{make, label, tag, field} {}
    TW_INLINE FastResult(const FastFailure& failure) : failure_(failure) {}
    // Only from a failed status: passes its failure on.
    TW_INLINE FastResult(const FastStatus& failed) : failure_(failed.failure()) {}

    TW_INLINE bool ok() const noexcept { return failure_.make == nullptr; }
    TW_INLINE explicit operator bool() const noexcept { return ok(); }
    TW_INLINE const T& value() const { return value_; }
    TW_INLINE const T& operator*() const { return value_; }
    TW_INLINE const T* operator->() const { return &value_; }
    EncodedError error() const { return failure_.make(failure_); }
    TW_INLINE const FastFailure& failure() const { return failure_; }
    TW_INLINE operator FastStatus() const { return ok() ? FastStatus() : FastStatus(failure_); }

    template <class U>
    operator EncodedResult<U>() const {
        if (!ok()) return common::fail(error());
        return U(value_);
    }
    operator EncodedStatus() const {
        if (!ok()) return common::fail(error());
        return {};
    }

private:
    T value_{};
    FastFailure failure_;
};

// Propagation of a fast failure as a fast failure: no error record is built
// until a caller converts it.
#define TW_FAST_TRY(expr)                              \
    do {                                               \
        auto tw_fast_result_ = (expr);                 \
        if (!tw_fast_result_.ok()) [[unlikely]]        \
            return ::tarnwick::encoded::FastStatus(tw_fast_result_.failure()); \
    } while (false)

#define TW_FAST_ASSIGN_IMPL(tmp, lhs, expr)                                       \
    auto tmp = (expr);                                                            \
    if (!tmp.ok()) [[unlikely]] return ::tarnwick::encoded::FastStatus(tmp.failure()); \
    lhs = tmp.value()

#define TW_FAST_ASSIGN(lhs, expr) TW_FAST_ASSIGN_IMPL(TW_CONCAT(tw_fast_, __LINE__), lhs, expr)

// ---- Element readers -----------------------------------------------------

template <class View>
TW_HOT FastResult<uint8_t> read_u8(const typename View::Handle& column, uint64_t index, Label label) {
    if constexpr (requires { View::bytes(column); }) {
        const std::span<const uint8_t> all = View::bytes(column);
        if (index < all.size()) [[likely]]
            return all[index];
        return {truncated_maker, label};
    } else {
        uint8_t out = 0;
        if (!View::read_byte(column, index, out)) [[unlikely]]
            return {truncated_maker, label};
        return out;
    }
}

namespace detail {
template <class View, size_t W>
TW_HOT FastResult<uint64_t> read_le(const typename View::Handle& column, uint64_t index, Label label) {
    if constexpr (requires { View::bytes(column); }) {
        // An index below the element count is in bounds and its byte offset
        // cannot overflow; the two failures are told apart only off the hot
        // path, in the order of the per-byte readers below.
        const std::span<const uint8_t> all = View::bytes(column);
        if (index < all.size() / W) [[likely]] {
            const uint8_t* p = all.data() + index * W;
            if constexpr (std::endian::native == std::endian::little) {
                std::conditional_t<W == 2, uint16_t, std::conditional_t<W == 4, uint32_t, uint64_t>> v;
                std::memcpy(&v, p, W);
                return uint64_t(v);
            } else {
                uint64_t v = 0;
                for (size_t k = W; k-- > 0;) v = (v << 8) | p[k];
                return v;
            }
        }
        if (index > UINT64_MAX / W) return {offset_overflow_maker, label};
        return {truncated_maker, label};
    } else {
        // W * index must fit in 64 bits; then the last byte's offset does too.
        if (index > UINT64_MAX / W) return {offset_overflow_maker, label};
        const uint64_t start = index * W;
        uint64_t v = 0;
        for (size_t k = 0; k < W; ++k) {
            uint8_t b = 0;
            if (!View::read_byte(column, start + k, b)) return {truncated_maker, label};
            v |= uint64_t(b) << (8 * k);
        }
        return v;
    }
}
}  // namespace detail

template <class View>
TW_HOT FastResult<uint16_t> read_u16(const typename View::Handle& column, uint64_t index, Label label) {
    auto r = detail::read_le<View, 2>(column, index, label);
    if (!r) [[unlikely]]
        return r.failure();
    return static_cast<uint16_t>(*r);
}

template <class View>
TW_HOT FastResult<uint32_t> read_u32(const typename View::Handle& column, uint64_t index, Label label) {
    auto r = detail::read_le<View, 4>(column, index, label);
    if (!r) [[unlikely]]
        return r.failure();
    return static_cast<uint32_t>(*r);
}

template <class View>
TW_HOT FastResult<uint64_t> read_u64(const typename View::Handle& column, uint64_t index, Label label) {
    return detail::read_le<View, 8>(column, index, label);
}

template <class View>
TW_HOT FastResult<uint32_t> read_u64_as_u32(const typename View::Handle& column, uint64_t index,
                                            Label label) {
    auto r = read_u64<View>(column, index, label);
    if (!r) [[unlikely]]
        return r.failure();
    if (*r > UINT32_MAX) [[unlikely]]
        return {exceeds_u32_maker, label};
    return static_cast<uint32_t>(*r);
}

struct ComponentRow {
    ComponentKind kind = ComponentKind::none;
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
TW_HOT FastResult<ComponentRow> read_component_row(const EncodedColumns<View>& cols, RowTable table, uint64_t row) {
    const bool field = table == RowTable::field;
    const RowLabels& labels = field ? kFieldRowLabels : kItemRowLabels;
    ComponentRow out;
    auto kind = read_u8<View>(cols[field ? Column::field_kinds : Column::item_kinds].handle, row, labels.kind);
    if (!kind) [[unlikely]]
        return kind.failure();
    auto value = read_u64<View>(cols[field ? Column::field_values : Column::item_values].handle, row, labels.value);
    if (!value) [[unlikely]]
        return value.failure();
    auto length = read_u64<View>(cols[field ? Column::field_lengths : Column::item_lengths].handle, row,
                                 labels.length);
    if (!length) [[unlikely]]
        return length.failure();
    out.kind = static_cast<ComponentKind>(*kind);
    out.value = *value;
    out.length = *length;
    return out;
}

// Byte-lexicographic order of unsigned bytes, a proper prefix first: the
// order of canonical encodings, contribution lists and set members.
inline bool bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

// The sign of the unsigned byte order of two ranges of equal length, eight
// bytes at a time: the scalars compared on hot paths are short (IRIs, kind
// words, lexical forms), and a library call costs more than the comparison.
TW_HOT int compare_bytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
    auto word_order = [](const uint8_t* x, const uint8_t* y) TW_HOT_LAMBDA -> int {
        uint64_t u = 0, v = 0;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        if (u == v) return 0;
        if constexpr (std::endian::native == std::endian::little) {
            u = __builtin_bswap64(u);
            v = __builtin_bswap64(v);
        }
        return u < v ? -1 : 1;
    };
    if (n >= 8) {
        for (uint64_t k = 0; k + 8 <= n; k += 8)
            if (int c = word_order(a + k, b + k)) return c;
        // The last, partial word again as a whole word ending at the end: its
        // leading bytes are already known equal.
        return n % 8 == 0 ? 0 : word_order(a + n - 8, b + n - 8);
    }
    for (uint64_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
}

struct BytesLess {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const { return bytes_less(a, b); }
};

// ---- LEB128 sizes and integer groups --------------------------------------

// By the count of leading zero bits: one load in place of a division by 7.
inline constexpr std::array<uint8_t, 65> kLeb128SizeByLeadingZeros = [] {
    std::array<uint8_t, 65> table{};
    for (int zeros = 0; zeros <= 64; ++zeros) {
        const int bits = 64 - zeros;
        table[static_cast<size_t>(zeros)] = static_cast<uint8_t>(bits == 0 ? 1 : (bits + 6) / 7);
    }
    return table;
}();

TW_HOT uint64_t leb128_size(uint64_t v) {
    return kLeb128SizeByLeadingZeros[static_cast<size_t>(std::countl_zero(v))];
}

// Three-way result shared by the order comparisons.
enum class Order : int8_t { less = -1, equal = 0, greater = 1 };

// Equal values are by far the common case in the order check (lengths and
// tags of similar nodes), so they are decided before any byte is formed.
inline Order compare_leb128(uint64_t x, uint64_t y) {
    if (x == y) return Order::equal;
    const uint64_t nx = leb128_size(x), ny = leb128_size(y);
    const uint64_t n = std::max(nx, ny);
    for (uint64_t k = 0; k < n; ++k) {
        if (k >= nx) return Order::less;
        if (k >= ny) return Order::greater;
        unsigned bx = static_cast<unsigned>((x >> (7 * k)) & 0x7f) | (k + 1 < nx ? 0x80u : 0u);
        unsigned by = static_cast<unsigned>((y >> (7 * k)) & 0x7f) | (k + 1 < ny ? 0x80u : 0u);
        if (bx != by) return bx < by ? Order::less : Order::greater;
    }
    return Order::equal;
}

EncodedError fixed_invariant_maker(const FastFailure& failure);
EncodedError fixed_view_invalid_maker(const FastFailure& failure);
EncodedError fixed_resource_limit_maker(const FastFailure& failure);

template <class View>
FastResult<uint64_t> integer_group_count(const typename View::Handle& scalars, uint64_t offset, uint64_t length) {
    if (length == 0) return {fixed_invariant_maker, "validated integer has an empty payload"};
    if (offset > UINT64_MAX - (length - 1)) return {fixed_resource_limit_maker, "encoded integer offset overflow"};
    auto last = read_u8<View>(scalars, offset + length - 1, "integer scalar");
    if (!last) return last.failure();
    if (length - 1 >= (uint64_t(1) << 61))
        return {fixed_resource_limit_maker, "encoded integer bit length overflow"};
    uint64_t bits = 8 * (length - 1) + (8 - static_cast<uint64_t>(std::countl_zero(*last)));
    uint64_t groups = (bits + 6) / 7;
    return groups == 0 ? uint64_t{1} : groups;
}

template <class View>
FastResult<uint8_t> read_integer_group(const typename View::Handle& scalars, uint64_t offset, uint64_t length,
                                       uint64_t group, uint64_t group_count) {
    if (group > UINT64_MAX / 7) return {fixed_resource_limit_maker, "encoded integer bit offset overflow"};
    uint64_t p = 7 * group;
    uint64_t byte_index = p / 8;
    uint64_t shift = p % 8;
    if (offset > UINT64_MAX - byte_index) return {fixed_resource_limit_maker, "encoded integer offset overflow"};
    auto lo = read_u8<View>(scalars, offset + byte_index, "integer scalar");
    if (!lo) return lo.failure();
    uint64_t bits = *lo >> shift;
    if (shift > 0 && byte_index + 1 < length) {
        if (offset + byte_index > UINT64_MAX - 1)
            return {fixed_resource_limit_maker, "encoded integer offset overflow"};
        auto hi = read_u8<View>(scalars, offset + byte_index + 1, "integer scalar");
        if (!hi) return hi.failure();
        bits |= uint64_t(*hi) << (8 - shift);
    }
    uint8_t out = static_cast<uint8_t>(bits & 0x7f);
    if (group + 1 < group_count) out |= 0x80;
    return out;
}

}  // namespace tarnwick::encoded
