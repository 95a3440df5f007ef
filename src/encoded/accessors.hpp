// Guarded readers of a validated document. Everything after validation reads
// nodes, roots, fields and items through these, and re-tests cheaply what it
// relies on: a fact validation established but that no longer holds is an
// invariant error beginning with "validated", never trusted.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "encoded/validation.hpp"

namespace tarnwick::encoded {

// Turns rows of a validated columnar document into nodes, roots and components, and resolves a
// component to nothing, a node reference, a run of scalar bytes or a run of item rows. A traversal
// reads a node for its range of field rows, reads and resolves the component in a row, and follows
// node references or item rows from there. The checked readers report what went wrong; the direct
// ones answer only true or false, so a caller tries the direct reader first and falls back to the
// checked one.
struct EncodedNode {
    uint32_t node_id = 0;
    uint16_t tag = 0;
    uint64_t first_field_row = 0;
    uint64_t end_field_row = 0;
    // Field rows form a half-open range: offsets 7 and 10 give rows 7, 8 and 9, so arity 3, and
    // equal offsets mean no fields.
    uint64_t arity() const { return end_field_row - first_field_row; }
};

struct EncodedRoot {
    uint32_t node_id = 0;
    RootKind kind = RootKind::axiom;
};

using EncodedComponent = ComponentRow;

struct ResolvedNone {};
struct ResolvedNode {
    uint32_t node_id;
};
template <class View>
struct ResolvedScalar {
    ComponentKind kind;
    typename View::Handle scalar_bytes;
    // Counted from the start of the document's whole scalar arena, not from the owning field.
    uint64_t offset;
    uint64_t length;
};
struct ResolvedCollection {
    ComponentKind kind;
    // Items are consecutive rows of the item columns, beginning here.
    uint64_t first_item_row;
    uint64_t item_count;
};
// ResolvedNone comes first so that a default-constructed value holds it; callers declare one
// before a direct reader fills it.
template <class View>
using ResolvedComponent = std::variant<ResolvedNone, ResolvedNode, ResolvedScalar<View>, ResolvedCollection>;

// The caller must pass an index that belongs to node_id; the ID is only copied into the result and
// is not compared with the index.
template <class View>
EncodedResult<EncodedNode> read_node_at_index(const EncodedView<View>& view, uint32_t node_id, uint64_t index) {
    EncodedNode node;
    node.node_id = node_id;
    TW_TRY_ASSIGN(node.tag, read_u16<View>(view.column(Column::node_tags), index, "node tag"));
    TW_TRY_ASSIGN(node.first_field_row,
                  read_u64<View>(view.column(Column::node_field_offsets), index, "node field offset"));
    if (index == UINT64_MAX)
        return common::fail(lib::encoded_invariant_error("validated node offset index overflowed"));
    // A node ends where the next one begins, so the offset column needs one entry more than there
    // are nodes: the last of 5 nodes, index 4, reads entries 4 and 5.
    TW_TRY_ASSIGN(node.end_field_row,
                  read_u64<View>(view.column(Column::node_field_offsets), index + 1, "node field offset"));
    return node;
}

template <class View>
EncodedResult<EncodedNode> read_node(const EncodedView<View>& view, uint32_t node_id) {
    // IDs count from one and rows from zero; an ID outside the document fails here, before a
    // column is read.
    TW_TRY_ASSIGN(uint64_t index, node_index_from_id(node_id, view.node_count));
    return read_node_at_index(view, node_id, index);
}

template <class View>
EncodedResult<std::optional<EncodedRoot>> read_root(const EncodedView<View>& view, uint64_t index) {
    // A row past the end is an empty optional and not an error, so a caller can walk the roots
    // until nothing comes back.
    if (index >= view.root_count) return std::optional<EncodedRoot>();
    TW_TRY_ASSIGN(uint8_t kind, read_u8<View>(view.column(Column::root_kinds), index, "root kind"));
    if (kind < static_cast<uint8_t>(RootKind::ontology_annotation) || kind > static_cast<uint8_t>(RootKind::extension))
        return common::fail(lib::encoded_invariant_error("validated encoded root kind is no longer recognized"));
    TW_TRY_ASSIGN(uint32_t id, read_u32<View>(view.column(Column::root_ids), index, "root ID"));
    // Only the check matters here; the index is dropped because the root carries the ID itself.
    TW_TRY_STATUS(node_index_from_id(id, view.node_count));
    return std::optional<EncodedRoot>(EncodedRoot{id, static_cast<RootKind>(kind)});
}

template <class View>
EncodedResult<EncodedComponent> read_component(const typename View::Handle& kinds, const typename View::Handle& values,
                                               const typename View::Handle& lengths, uint64_t row,
                                               const RowLabels& labels) {
    EncodedComponent c;
    TW_TRY_ASSIGN(uint8_t kind, read_u8<View>(kinds, row, labels.kind));
    c.kind = static_cast<ComponentKind>(kind);
    // Sequence is the highest kind accepted. resolve_component sorts kinds by their order alone,
    // so an unknown higher one would otherwise pass there as a collection.
    if (c.kind > ComponentKind::sequence)
        return common::fail(lib::encoded_invariant_error("validated encoded component kind is no longer recognized"));
    TW_TRY_ASSIGN(c.value, read_u64<View>(values, row, labels.value));
    TW_TRY_ASSIGN(c.length, read_u64<View>(lengths, row, labels.length));
    return c;
}

template <class View>
EncodedResult<std::optional<EncodedComponent>> read_field_component(const EncodedView<View>& view, uint64_t row) {
    // An absent row is left to the caller, who knows whether it is an error and how to word it.
    if (row >= view.field_count) return std::optional<EncodedComponent>();
    TW_TRY_ASSIGN(EncodedComponent c,
                  read_component<View>(view.column(Column::field_kinds), view.column(Column::field_values),
                                       view.column(Column::field_lengths), row, kFieldRowLabels));
    return std::optional<EncodedComponent>(c);
}

template <class View>
EncodedResult<std::optional<EncodedComponent>> read_item_component(const EncodedView<View>& view, uint64_t row) {
    if (row >= view.item_count) return std::optional<EncodedComponent>();
    TW_TRY_ASSIGN(EncodedComponent c,
                  read_component<View>(view.column(Column::item_kinds), view.column(Column::item_values),
                                       view.column(Column::item_lengths), row, kItemRowLabels));
    return std::optional<EncodedComponent>(c);
}

template <class View>
EncodedResult<ResolvedComponent<View>> resolve_component(const EncodedView<View>& view, const EncodedComponent& c) {
    using lib::encoded_invariant_error;
    // Kinds are sorted from the top down: those above enumeration are collections, text through
    // enumeration are scalars, and below text none is singled out before the rest is read as a
    // node reference.
    if (c.kind > ComponentKind::enumeration) {
        // Tested before the addition, because a wrapped sum could look small enough to pass the
        // next test.
        if (c.value > UINT64_MAX - c.length)
            return common::fail(encoded_invariant_error("validated collection range overflowed"));
        // The end is exclusive: with 8 item rows, value 5 and length 3 reach exactly 8 and pass,
        // while length 4 fails. An empty collection may start at 8.
        if (c.value + c.length > view.item_count)
            return common::fail(encoded_invariant_error("validated collection range exceeds the item columns"));
        return ResolvedComponent<View>(ResolvedCollection{c.kind, c.value, c.length});
    }
    if (c.kind >= ComponentKind::text) {
        if (c.value > UINT64_MAX - c.length)
            return common::fail(encoded_invariant_error("validated scalar range overflowed"));
        if (c.value + c.length > view.scalar_count)
            return common::fail(encoded_invariant_error("validated scalar range exceeds the scalar arena"));
        return ResolvedComponent<View>(
            ResolvedScalar<View>{c.kind, view.column(Column::scalar_bytes), c.value, c.length});
    }
    if (c.kind == ComponentKind::none) {
        if (c.value != 0 || c.length != 0)
            return common::fail(encoded_invariant_error("validated none component has a payload"));
        return ResolvedComponent<View>(ResolvedNone{});
    }
    // For a node reference, value holds the node ID, which is checked against the node count
    // before it is narrowed to 32 bits.
    TW_TRY_ASSIGN(uint32_t id, check_component_node_id(c.value, view.node_count));
    return ResolvedComponent<View>(ResolvedNode{id});
}

// Compares a scalar's bytes with a fixed string. A byte that cannot be read
// is an error like every other accessor's, never "not equal": a column object
// that fails mid-read must not make an entity look like a different one.
template <class View>
EncodedResult<bool> scalar_equals(const ResolvedScalar<View>& scalar, std::string_view text) {
    // Strings of different length are settled without touching the column, so a read error can
    // arise only when the lengths agree.
    if (scalar.length != text.size()) return false;
    for (uint64_t k = 0; k < scalar.length; ++k) {
        if (scalar.offset > UINT64_MAX - k) return false;
        TW_TRY_ASSIGN(uint8_t b, read_u8<View>(scalar.scalar_bytes, scalar.offset + k, "scalar byte"));
        if (b != static_cast<uint8_t>(text[k])) return false;
    }
    return true;
}

// ---- Direct readers --------------------------------------------------------
//
// The node and component readers above for a view that hands out whole
// columns (the byte view), as plain bounds tests and loads. Each gives what
// the checked reader gives when that one succeeds, and false wherever the
// checked reader could fail, so that the caller asks the checked reader again
// for its error: no message has a second spelling here. A long traversal
// reads millions of rows, and each checked read built and tore down a result
// that can hold an error.

template <class View>
inline constexpr bool kDirectColumns =
    std::endian::native == std::endian::little && requires(const typename View::Handle& h) { View::bytes(h); };

namespace direct_detail {
template <class T, class View>
TW_HOT bool load(const typename View::Handle& column, uint64_t index, T& out) {
    const std::span<const uint8_t> all = View::bytes(column);
    // Dividing the size avoids the overflow that multiplying a large index could cause, and
    // ignores a partial last element: 20 bytes hold two 8-byte values, so index 2 is refused.
    if (index >= all.size() / sizeof(T)) return false;
    // Copied bytewise because the column's bytes need not be aligned for T.
    std::memcpy(&out, all.data() + index * sizeof(T), sizeof(T));
    return true;
}
}  // namespace direct_detail

// `read_node`.
template <class View>
TW_HOT bool direct_read_node(const EncodedView<View>& view, uint32_t node_id, EncodedNode& out) {
    if constexpr (kDirectColumns<View>) {
        // Zero must be tested first, since subtracting one from it would wrap to the largest
        // 32-bit value.
        if (node_id == 0 || node_id - 1 >= view.node_count) return false;
        const uint64_t index = uint64_t{node_id} - 1;
        uint16_t tag = 0;
        uint64_t first = 0, end = 0;
        // The values go into locals and reach out only after all three loads succeed, so a refusal
        // leaves out untouched. The index comes from a 32-bit ID, so adding one cannot overflow.
        if (!direct_detail::load<uint16_t, View>(view.column(Column::node_tags), index, tag) ||
            !direct_detail::load<uint64_t, View>(view.column(Column::node_field_offsets), index, first) ||
            !direct_detail::load<uint64_t, View>(view.column(Column::node_field_offsets), index + 1, end))
            return false;
        out.node_id = node_id;
        out.tag = tag;
        out.first_field_row = first;
        out.end_field_row = end;
        return true;
    } else {
        (void)view, (void)node_id, (void)out;
        return false;
    }
}

// `resolve_component` of the row `read_component` reads.
template <class View>
TW_HOT bool direct_resolve_row(const EncodedView<View>& view, const typename View::Handle& kinds,
                               const typename View::Handle& values, const typename View::Handle& lengths,
                               uint64_t row, ResolvedComponent<View>& out) {
    if constexpr (kDirectColumns<View>) {
        uint8_t kind_byte = 0;
        uint64_t value = 0, length = 0;
        if (!direct_detail::load<uint8_t, View>(kinds, row, kind_byte) ||
            !direct_detail::load<uint64_t, View>(values, row, value) ||
            !direct_detail::load<uint64_t, View>(lengths, row, length))
            return false;
        const auto kind = static_cast<ComponentKind>(kind_byte);
        // This must precede the ordering tests below, which would take an unknown high kind for a
        // collection.
        if (kind > ComponentKind::sequence) return false;
        if (kind > ComponentKind::enumeration) {
            if (value > UINT64_MAX - length || value + length > view.item_count) return false;
            out = ResolvedCollection{kind, value, length};
            return true;
        }
        if (kind >= ComponentKind::text) {
            if (value > UINT64_MAX - length || value + length > view.scalar_count) return false;
            out = ResolvedScalar<View>{kind, view.column(Column::scalar_bytes), value, length};
            return true;
        }
        if (kind == ComponentKind::none) {
            if (value != 0 || length != 0) return false;
            out = ResolvedNone{};
            return true;
        }
        // The upper bound is tested before the cast; otherwise 4294967297 would narrow to 1 and
        // name an unrelated node.
        if (value > UINT32_MAX || value == 0 || value - 1 >= view.node_count) return false;
        out = ResolvedNode{static_cast<uint32_t>(value)};
        return true;
    } else {
        (void)view, (void)kinds, (void)values, (void)lengths, (void)row, (void)out;
        // A view without direct columns is refused on every row, which sends the caller to the
        // checked readers.
        return false;
    }
}

// `resolve_component` of the field row `read_field_component` reads, when
// the row exists.
template <class View>
TW_HOT bool direct_resolve_field(const EncodedView<View>& view, uint64_t row, ResolvedComponent<View>& out) {
    // The declared row count is tested here because the loads know only the size of each column.
    if (row >= view.field_count) return false;
    return direct_resolve_row(view, view.column(Column::field_kinds), view.column(Column::field_values),
                              view.column(Column::field_lengths), row, out);
}

// The same for an item row.
template <class View>
TW_HOT bool direct_resolve_item(const EncodedView<View>& view, uint64_t row, ResolvedComponent<View>& out) {
    if (row >= view.item_count) return false;
    return direct_resolve_row(view, view.column(Column::item_kinds), view.column(Column::item_values),
                              view.column(Column::item_lengths), row, out);
}

EncodedError component_disappeared_error(std::string_view what);

// For callers that already know the row should exist: an empty optional, harmless to a reader
// walking to the end, becomes an invariant error here.
inline EncodedResult<EncodedComponent> expect_normalized_axiom_field(std::optional<EncodedComponent> c) {
    if (!c) return common::fail(component_disappeared_error("normalized axiom field"));
    return *c;
}

}  // namespace tarnwick::encoded
