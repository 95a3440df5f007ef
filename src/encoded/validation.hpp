// Validation of an encoded columnar document: column shapes, limits, node
// offsets and tags, every field and item against the tag schema, the tiling of
// the scalar arena and the item rows, the roots, the reference graph and the
// canonical node order, in one fixed order with one shared work counter.
// The graph pass and the order check use explicit stacks: documents nest as
// deep as the host likes, and the native stack must not follow them.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/checked.hpp"
#include "encoded/columns.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded {

struct EncodedViewLimits {
    uint64_t max_root_count = 100000000;
    uint64_t max_node_count = 100000000;
    uint64_t max_field_count = 400000000;
    uint64_t max_item_count = 400000000;
    uint64_t max_scalar_bytes = 8589934592ull;
    uint64_t max_validation_work = 2000000000;
};

template <class View>
struct EncodedView {
    EncodedColumns<View> columns;
    uint64_t root_count = 0;
    uint64_t node_count = 0;
    uint64_t field_count = 0;
    uint64_t item_count = 0;
    uint64_t scalar_count = 0;
    uint64_t validation_work = 0;

    const typename View::Handle& column(Column c) const { return columns[c].handle; }
};

struct ValidationWork {
    uint64_t used = 0;
    uint64_t limit = 0;
};

EncodedError validation_work_error(bool overflow);

TW_HOT EncodedStatus charge_validation_work(ValidationWork& work, uint64_t n = 1) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(work.used, n, &sum)) [[unlikely]]
        return common::fail(validation_work_error(true));
    if (sum > work.limit) [[unlikely]]
        return common::fail(validation_work_error(false));
    work.used = sum;
    return {};
}
EncodedResult<uint64_t> node_index_from_id(uint64_t id, uint64_t node_count);
EncodedStatus check_view_limit(uint64_t observed, uint64_t limit, std::string_view name);
EncodedResult<uint32_t> check_component_node_id(uint64_t value, uint64_t node_count);
EncodedError wrong_schema_role_error(uint16_t tag, uint64_t field);
EncodedError wrong_item_role_error(uint16_t tag, uint64_t field);
EncodedError invalid_utf8_error();

// ---- Component checks ------------------------------------------------------

template <class View>
EncodedStatus check_scalar_field_schema(uint64_t field, uint16_t tag, FieldSchema schema, const ComponentRow& c,
                                        const EncodedColumns<View>& cols, uint64_t node_count,
                                        uint64_t scalar_count) {
    switch (schema.shape) {
        case FieldShape::scalar:
            if (c.kind != schema.role) return common::fail(wrong_schema_role_error(tag, field));
            return {};
        case FieldShape::entity_kind: {
            if (c.kind != static_cast<uint8_t>(ComponentKind::enumeration))
                return common::fail(wrong_schema_role_error(tag, field));
            TW_TRY_STATUS(parse_entity_kind_word<View>(cols[Column::scalar_bytes].handle, scalar_count, c.value,
                                                       c.length));
            return {};
        }
        case FieldShape::optional_text:
            if (c.kind != 0 && c.kind != 2) return common::fail(wrong_schema_role_error(tag, field));
            return {};
        case FieldShape::node: {
            if (c.kind != 1) return common::fail(wrong_schema_role_error(tag, field));
            TW_TRY_ASSIGN(RoleVerdict v,
                          check_node_reference_role<View>(cols, node_count, scalar_count, schema.role, c.value));
            if (v != RoleVerdict::accepted) return common::fail(wrong_schema_role_error(tag, field));
            return {};
        }
        case FieldShape::canonical_set:
        case FieldShape::sequence: break;
    }
    return common::fail(lib::encoded_invariant_error("collection role reached scalar field validation"));
}

template <class View>
EncodedStatus check_collection_item_role(uint64_t field, uint16_t tag, uint8_t role, uint64_t value, uint8_t kind,
                                         const EncodedColumns<View>& cols, uint64_t node_count,
                                         uint64_t scalar_count) {
    if (kind != 1) return common::fail(wrong_item_role_error(tag, field));
    TW_TRY_ASSIGN(RoleVerdict v, check_node_reference_role<View>(cols, node_count, scalar_count, role, value));
    if (v != RoleVerdict::accepted) return common::fail(wrong_item_role_error(tag, field));
    return {};
}

bool utf8_well_formed(const uint8_t* bytes, uint64_t length);

template <class View>
EncodedStatus check_text_utf8(const typename View::Handle& scalars, uint64_t start, uint64_t end) {
    if (const uint8_t* p = contiguous_bytes<View>(scalars, start, end - start)) {
        if (!utf8_well_formed(p, end - start)) return common::fail(invalid_utf8_error());
        return {};
    }
    uint64_t k = start;
    auto next = [&](uint8_t& b) -> EncodedStatus {
        auto r = read_u8<View>(scalars, k, "text scalar");
        if (!r) return common::fail(std::move(r).error());
        b = *r;
        ++k;
        return {};
    };
    while (k < end) {
        uint8_t b0 = 0;
        TW_TRY_STATUS(next(b0));
        if (b0 < 0x80) continue;
        uint8_t lo = 0x80, hi = 0xbf;
        int follow = 0;
        if (b0 >= 0xc2 && b0 <= 0xdf) follow = 1;
        else if (b0 == 0xe0) { follow = 2; lo = 0xa0; }
        else if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) follow = 2;
        else if (b0 == 0xed) { follow = 2; hi = 0x9f; }
        else if (b0 == 0xf0) { follow = 3; lo = 0x90; }
        else if (b0 >= 0xf1 && b0 <= 0xf3) follow = 3;
        else if (b0 == 0xf4) { follow = 3; hi = 0x8f; }
        else return common::fail(invalid_utf8_error());
        for (int f = 0; f < follow; ++f) {
            if (k >= end) return common::fail(invalid_utf8_error());
            uint8_t b = 0;
            TW_TRY_STATUS(next(b));
            if (b < lo || b > hi) return common::fail(invalid_utf8_error());
            lo = 0x80;
            hi = 0xbf;
        }
    }
    return {};
}

template <class View>
EncodedStatus validate_component(const ComponentRow& c, const EncodedColumns<View>& cols, uint64_t node_count,
                                 uint64_t scalar_count, uint64_t& scalar_cursor, ValidationWork& work) {
    using lib::encoded_view_invalid_error;
    switch (c.kind) {
        case 0:
            if (c.value != 0 || c.length != 0)
                return common::fail(encoded_view_invalid_error("encoded none component must have zero value and length"));
            return {};
        case 1:
            if (c.length != 0)
                return common::fail(encoded_view_invalid_error("encoded node component must have zero length"));
            return check_reference_value(c.value, node_count);
        case 2:
        case 3:
        case 4:
        case 5: {
            if (c.value != scalar_cursor)
                return common::fail(
                    encoded_view_invalid_error("encoded scalar components do not exactly cover the scalar arena"));
            if (c.value > UINT64_MAX - c.length)
                return common::fail(lib::encoded_resource_limit_error("encoded scalar range overflow"));
            const uint64_t end = c.value + c.length;
            if (end > scalar_count)
                return common::fail(encoded_view_invalid_error("encoded scalar component is out of bounds"));
            const auto& scalars = cols[Column::scalar_bytes].handle;
            if (c.kind == 2) {
                TW_TRY_STATUS(charge_validation_work(work, c.length));
                TW_TRY_STATUS(check_text_utf8<View>(scalars, c.value, end));
            } else if (c.kind == 4) {
                if (c.length == 0)
                    return common::fail(
                        encoded_view_invalid_error("encoded integer component is not minimal little-endian"));
                if (c.length > 1) {
                    TW_TRY_ASSIGN(uint8_t last, read_u8<View>(scalars, end - 1, "integer scalar"));
                    if (last == 0)
                        return common::fail(
                            encoded_view_invalid_error("encoded integer component is not minimal little-endian"));
                }
            } else if (c.kind == 5) {
                TW_TRY_STATUS(charge_validation_work(work, c.length));
                if (c.length == 0)
                    return common::fail(encoded_view_invalid_error("encoded enum component must be nonempty ASCII"));
                const uint8_t* direct = contiguous_bytes<View>(scalars, c.value, c.length);
                for (uint64_t k = c.value; k < end; ++k) {
                    uint8_t b = 0;
                    if (direct) {
                        b = direct[k - c.value];
                    } else {
                        TW_TRY_ASSIGN(b, read_u8<View>(scalars, k, "enum scalar"));
                    }
                    if (b >= 0x80)
                        return common::fail(encoded_view_invalid_error("encoded enum component must be nonempty ASCII"));
                }
            }
            scalar_cursor = end;
            return {};
        }
        case 6:
        case 7:
            return common::fail(encoded_view_invalid_error("encoded nested collection item is not supported by schema 2"));
        default: return common::fail(encoded_view_invalid_error("unknown encoded component kind"));
    }
}

// ---- Canonical component sizes ---------------------------------------------

EncodedError canonical_length_overflow_error();

// Size of one non-collection component's canonical bytes.
template <class View>
EncodedResult<uint64_t> canonical_component_length(uint8_t kind, uint64_t value, uint64_t length,
                                                   const typename View::Handle& scalars,
                                                   const std::vector<uint64_t>& lengths, uint64_t node_count) {
    switch (kind) {
        case 0: return uint64_t{1};
        case 1: {
            TW_TRY_STATUS(check_reference_value(value, node_count));
            uint64_t child = lengths[value - 1];
            if (child == 0)
                return common::fail(
                    lib::encoded_invariant_error("canonical child length was not computed before its parent"));
            auto sum = common::checked_add(1 + leb128_size(child), child);
            if (!sum) return common::fail(canonical_length_overflow_error());
            return *sum;
        }
        case 2:
        case 3:
        case 5: {
            auto sum = common::checked_add(1 + leb128_size(length), length);
            if (!sum) return common::fail(canonical_length_overflow_error());
            return *sum;
        }
        case 4: {
            TW_TRY_ASSIGN(uint64_t groups, integer_group_count<View>(scalars, value, length));
            if (groups == UINT64_MAX)
                return common::fail(lib::encoded_resource_limit_error("encoded canonical length exceeds u64"));
            return groups + 1;
        }
        case 6:
        case 7:
            return common::fail(lib::encoded_invariant_error("nested collection reached canonical leaf sizing"));
        default: return common::fail(lib::encoded_invariant_error("invalid component reached canonical leaf sizing"));
    }
}

// ---- Structural graph pass -------------------------------------------------

template <class View>
EncodedResult<uint64_t> finished_node_length(const EncodedColumns<View>& cols, uint64_t k,
                                             const std::vector<uint64_t>& lengths, uint64_t node_count,
                                             ValidationWork& work) {
    TW_TRY_ASSIGN(uint16_t tag, read_u16<View>(cols[Column::node_tags].handle, k, "node tag"));
    uint64_t total = leb128_size(tag);
    TW_TRY_ASSIGN(uint64_t first, read_u64<View>(cols[Column::node_field_offsets].handle, k, "node field offset"));
    TW_TRY_ASSIGN(uint64_t end, read_u64<View>(cols[Column::node_field_offsets].handle, k + 1, "node field offset"));
    const auto& scalars = cols[Column::scalar_bytes].handle;
    auto add = [&](uint64_t n) -> EncodedStatus {
        auto s = common::checked_add(total, n);
        if (!s) return common::fail(canonical_length_overflow_error());
        total = *s;
        return {};
    };
    for (uint64_t r = first; r < end; ++r) {
        TW_TRY_STATUS(charge_validation_work(work));
        TW_TRY_ASSIGN(ComponentRow c, read_component_row<View>(cols, RowTable::field, r));
        if (c.kind == 6 || c.kind == 7) {
            TW_TRY_STATUS(add(1 + leb128_size(c.length)));
            if (c.value > UINT64_MAX - c.length)
                return common::fail(lib::encoded_resource_limit_error("encoded item range overflow"));
            for (uint64_t i = c.value; i < c.value + c.length; ++i) {
                TW_TRY_STATUS(charge_validation_work(work));
                TW_TRY_ASSIGN(ComponentRow item, read_component_row<View>(cols, RowTable::item, i));
                TW_TRY_ASSIGN(uint64_t len, canonical_component_length<View>(item.kind, item.value, item.length,
                                                                             scalars, lengths, node_count));
                if (c.kind == 6) {
                    if (len == 0)
                        return common::fail(lib::encoded_invariant_error("canonical set item has no node marker"));
                    len -= 1;
                }
                TW_TRY_STATUS(add(len));
            }
        } else {
            TW_TRY_ASSIGN(uint64_t len,
                          canonical_component_length<View>(c.kind, c.value, c.length, scalars, lengths, node_count));
            TW_TRY_STATUS(add(len));
        }
    }
    return total;
}

struct GraphFrame {
    uint64_t node;
    uint64_t next_field, end_field;
    uint64_t next_item, end_item;
};

template <class Vec, class T>
bool push_growing(Vec& stack, const T& frame) {
    if (stack.size() == stack.capacity()) {
        try {
            stack.reserve(std::max<size_t>(4, stack.capacity() * 2));
        } catch (...) {  // bad_alloc or length_error: the stack cannot grow
            return false;
        }
    }
    stack.push_back(frame);
    return true;
}

template <class View>
EncodedResult<std::vector<uint64_t>> check_graph_and_canonical_lengths(const EncodedColumns<View>& cols,
                                                                       uint64_t root_count, uint64_t node_count,
                                                                       ValidationWork& work) {
    TW_TRY_STATUS(charge_validation_work(work, node_count));
    std::vector<uint8_t> state;
    std::vector<uint64_t> lengths;
    if (node_count > 0) {
        try {
            state.assign(node_count, 0);
        } catch (...) {
            return common::fail(lib::encoded_resource_limit_error("encoded reachability state allocation failed"));
        }
        try {
            lengths.assign(node_count, 0);
        } catch (...) {
            return common::fail(lib::encoded_resource_limit_error("encoded canonical length allocation failed"));
        }
    }
    std::vector<GraphFrame> stack;
    auto visit = [&](uint64_t id) -> EncodedStatus {
        TW_TRY_ASSIGN(uint64_t k, node_index_from_id(id, node_count));
        switch (state[k]) {
            case 2: return {};
            case 1: return common::fail(lib::encoded_view_invalid_error("encoded structural graph is cyclic"));
            case 0: break;
            default: return common::fail(lib::encoded_invariant_error("invalid encoded DFS state"));
        }
        state[k] = 1;
        TW_TRY_ASSIGN(uint64_t first, read_u64<View>(cols[Column::node_field_offsets].handle, k, "node field offset"));
        TW_TRY_ASSIGN(uint64_t end, read_u64<View>(cols[Column::node_field_offsets].handle, k + 1, "node field offset"));
        if (!push_growing(stack, GraphFrame{k, first, end, 0, 0}))
            return common::fail(lib::encoded_resource_limit_error("encoded graph stack allocation failed"));
        return {};
    };
    for (uint64_t j = 0; j < root_count; ++j) {
        TW_TRY_ASSIGN(uint32_t root_id, read_u32<View>(cols[Column::root_ids].handle, j, "root ID"));
        TW_TRY_STATUS(visit(root_id));
        while (!stack.empty()) {
            TW_TRY_STATUS(charge_validation_work(work));
            GraphFrame& top = stack.back();
            if (top.next_item < top.end_item) {
                uint64_t row = top.next_item++;
                TW_TRY_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::item_kinds].handle, row, "item kind"));
                if (kind != 1) continue;
                TW_TRY_ASSIGN(uint64_t id, read_u64<View>(cols[Column::item_values].handle, row, "item node ID"));
                if (id > UINT32_MAX)
                    return common::fail(lib::encoded_view_invalid_error("encoded item node ID exceeds u32"));
                TW_TRY_STATUS(visit(id));
            } else if (top.next_field < top.end_field) {
                uint64_t row = top.next_field++;
                TW_TRY_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::field_kinds].handle, row, "field kind"));
                if (kind == 6 || kind == 7) {
                    TW_TRY_ASSIGN(uint64_t value,
                                  read_u64<View>(cols[Column::field_values].handle, row, "field item offset"));
                    TW_TRY_ASSIGN(uint64_t length,
                                  read_u64<View>(cols[Column::field_lengths].handle, row, "field item length"));
                    if (value > UINT64_MAX - length)
                        return common::fail(lib::encoded_resource_limit_error("encoded item range overflow"));
                    top.next_item = value;
                    top.end_item = value + length;
                } else if (kind == 1) {
                    TW_TRY_ASSIGN(uint64_t id, read_u64<View>(cols[Column::field_values].handle, row, "field node ID"));
                    if (id > UINT32_MAX)
                        return common::fail(lib::encoded_view_invalid_error("encoded field node ID exceeds u32"));
                    TW_TRY_STATUS(visit(id));
                }
            } else {
                uint64_t k = top.node;
                state[k] = 2;
                TW_TRY_ASSIGN(lengths[k], finished_node_length<View>(cols, k, lengths, node_count, work));
                stack.pop_back();
            }
        }
    }
    for (uint8_t s : state)
        if (s != 2)
            return common::fail(lib::encoded_view_invalid_error("encoded structural graph contains unreachable nodes"));
    return lengths;
}

// ---- Canonical node order ----------------------------------------------------

enum class FrameType : uint8_t { node_pair, field_run, item_run };

struct ComparisonFrame {
    FrameType type;
    uint8_t kind;
    uint64_t left;
    uint64_t right;
    uint64_t count;
};

EncodedStatus push_comparison_frame(std::vector<ComparisonFrame>& stack, const ComparisonFrame& frame);

// Outcome of one comparison step: a decision or "undecided" (equal so far).
enum class Step : int8_t { less = -1, undecided = 0, greater = 1 };

inline Step step_of(Order o) {
    return o == Order::less ? Step::less : o == Order::greater ? Step::greater : Step::undecided;
}

template <class View>
EncodedResult<Step> compare_canonical_scalars(const typename View::Handle& scalars, uint64_t left, uint64_t right,
                                              uint64_t length, ValidationWork& work) {
    if (left == right) return Step::undecided;
    TW_TRY_STATUS(charge_validation_work(work, length));
    const uint8_t* a = contiguous_bytes<View>(scalars, left, length);
    const uint8_t* b = contiguous_bytes<View>(scalars, right, length);
    if (a != nullptr && b != nullptr) {
        const int c = length == 0 ? 0 : std::memcmp(a, b, length);
        return c < 0 ? Step::less : c > 0 ? Step::greater : Step::undecided;
    }
    for (uint64_t k = 0; k < length; ++k) {
        if (left > UINT64_MAX - k || right > UINT64_MAX - k)
            return common::fail(lib::encoded_resource_limit_error("encoded scalar offset overflow"));
        TW_TRY_ASSIGN(uint8_t left_byte, read_u8<View>(scalars, left + k, "canonical scalar"));
        TW_TRY_ASSIGN(uint8_t right_byte, read_u8<View>(scalars, right + k, "canonical scalar"));
        if (left_byte != right_byte) return left_byte < right_byte ? Step::less : Step::greater;
    }
    return Step::undecided;
}

template <class View>
EncodedResult<Step> compare_canonical_integers(const typename View::Handle& scalars, const ComponentRow& l,
                                               const ComponentRow& r, ValidationWork& work) {
    TW_TRY_ASSIGN(uint64_t gl, integer_group_count<View>(scalars, l.value, l.length));
    TW_TRY_ASSIGN(uint64_t gr, integer_group_count<View>(scalars, r.value, r.length));
    const uint64_t g = std::max(gl, gr);
    TW_TRY_STATUS(charge_validation_work(work, g));
    for (uint64_t k = 0; k < g; ++k) {
        if (k >= gl) return Step::less;
        if (k >= gr) return Step::greater;
        TW_TRY_ASSIGN(uint8_t a, read_integer_group<View>(scalars, l.value, l.length, k, gl));
        TW_TRY_ASSIGN(uint8_t b, read_integer_group<View>(scalars, r.value, r.length, k, gr));
        if (a != b) return a < b ? Step::less : Step::greater;
    }
    return Step::undecided;
}

EncodedResult<uint64_t> checked_reference_index(uint64_t value, uint64_t node_count, std::string_view label);

template <class View>
EncodedResult<Step> compare_canonical_components(RowTable table, uint64_t left_row, uint64_t right_row,
                                                 const EncodedColumns<View>& cols,
                                                 const std::vector<uint64_t>& lengths, uint64_t node_count,
                                                 std::vector<ComparisonFrame>& stack, ValidationWork& work) {
    TW_TRY_ASSIGN(ComponentRow l, read_component_row<View>(cols, table, left_row));
    TW_TRY_ASSIGN(ComponentRow r, read_component_row<View>(cols, table, right_row));
    if (l.kind != r.kind) return l.kind < r.kind ? Step::less : Step::greater;
    const auto& scalars = cols[Column::scalar_bytes].handle;
    switch (l.kind) {
        case 0: return Step::undecided;
        case 2:
        case 3:
        case 5: {
            Step s = step_of(compare_leb128(l.length, r.length));
            if (s != Step::undecided) return s;
            return compare_canonical_scalars<View>(scalars, l.value, r.value, l.length, work);
        }
        case 4: return compare_canonical_integers<View>(scalars, l, r, work);
        case 6:
        case 7: {
            Step s = step_of(compare_leb128(l.length, r.length));
            if (s != Step::undecided) return s;
            TW_TRY_STATUS(push_comparison_frame(stack, {FrameType::item_run, l.kind, l.value, r.value, l.length}));
            return Step::undecided;
        }
        case 1: {
            TW_TRY_ASSIGN(uint64_t a, checked_reference_index(l.value, node_count, "node ID"));
            TW_TRY_ASSIGN(uint64_t b, checked_reference_index(r.value, node_count, "node ID"));
            Step s = step_of(compare_leb128(lengths[a], lengths[b]));
            if (s != Step::undecided) return s;
            TW_TRY_STATUS(push_comparison_frame(stack, {FrameType::node_pair, 0, a, b, 0}));
            return Step::undecided;
        }
        default:
            return common::fail(lib::encoded_invariant_error("invalid component reached canonical comparison"));
    }
}

template <class View>
EncodedResult<Step> compare_adjacent_nodes(const EncodedColumns<View>& cols, const std::vector<uint64_t>& lengths,
                                           uint64_t node_count, uint64_t left, uint64_t right,
                                           std::vector<ComparisonFrame>& stack, ValidationWork& work) {
    stack.clear();
    TW_TRY_STATUS(push_comparison_frame(stack, {FrameType::node_pair, 0, left, right, 0}));
    const auto& tags = cols[Column::node_tags].handle;
    const auto& offsets = cols[Column::node_field_offsets].handle;
    while (!stack.empty()) {
        ComparisonFrame frame = stack.back();
        stack.pop_back();
        TW_TRY_STATUS(charge_validation_work(work));
        switch (frame.type) {
            case FrameType::node_pair: {
                if (frame.left == frame.right) break;
                TW_TRY_ASSIGN(uint16_t ta, read_u16<View>(tags, frame.left, "node tag"));
                TW_TRY_ASSIGN(uint16_t tb, read_u16<View>(tags, frame.right, "node tag"));
                Step s = step_of(compare_leb128(ta, tb));
                if (s != Step::undecided) return s;
                TW_TRY_ASSIGN(uint64_t as, read_u64<View>(offsets, frame.left, "node field offset"));
                TW_TRY_ASSIGN(uint64_t ae, read_u64<View>(offsets, frame.left + 1, "node field offset"));
                TW_TRY_ASSIGN(uint64_t bs, read_u64<View>(offsets, frame.right, "node field offset"));
                TW_TRY_ASSIGN(uint64_t be, read_u64<View>(offsets, frame.right + 1, "node field offset"));
                if (ae - as != be - bs)
                    return common::fail(
                        lib::encoded_invariant_error("equal constructor tags have different validated arities"));
                stack.push_back({FrameType::field_run, 0, as, bs, ae - as});
                break;
            }
            case FrameType::field_run: {
                if (frame.count == 0) break;
                if (frame.left == UINT64_MAX || frame.right == UINT64_MAX)
                    return common::fail(lib::encoded_resource_limit_error("encoded field index overflow"));
                stack.push_back({FrameType::field_run, 0, frame.left + 1, frame.right + 1, frame.count - 1});
                TW_TRY_ASSIGN(Step s, compare_canonical_components<View>(RowTable::field, frame.left, frame.right,
                                                                         cols, lengths, node_count, stack, work));
                if (s != Step::undecided) return s;
                break;
            }
            case FrameType::item_run: {
                if (frame.count == 0) break;
                if (frame.left == UINT64_MAX || frame.right == UINT64_MAX)
                    return common::fail(lib::encoded_resource_limit_error("encoded item index overflow"));
                stack.push_back({FrameType::item_run, frame.kind, frame.left + 1, frame.right + 1, frame.count - 1});
                if (frame.kind == 7) {
                    TW_TRY_ASSIGN(Step s, compare_canonical_components<View>(RowTable::item, frame.left, frame.right,
                                                                             cols, lengths, node_count, stack, work));
                    if (s != Step::undecided) return s;
                } else {
                    const auto& values = cols[Column::item_values].handle;
                    TW_TRY_ASSIGN(uint64_t lv, read_u64<View>(values, frame.left, "set item node ID"));
                    TW_TRY_ASSIGN(uint64_t a, checked_reference_index(lv, node_count, "set item node ID"));
                    TW_TRY_ASSIGN(uint64_t rv, read_u64<View>(values, frame.right, "set item node ID"));
                    TW_TRY_ASSIGN(uint64_t b, checked_reference_index(rv, node_count, "set item node ID"));
                    Step s = step_of(compare_leb128(lengths[a], lengths[b]));
                    if (s != Step::undecided) return s;
                    TW_TRY_STATUS(push_comparison_frame(stack, {FrameType::node_pair, 0, a, b, 0}));
                }
                break;
            }
        }
    }
    return Step::undecided;
}

template <class View>
EncodedStatus check_canonical_node_order(const EncodedColumns<View>& cols, const std::vector<uint64_t>& lengths,
                                         uint64_t node_count, ValidationWork& work) {
    if (node_count <= 1) return {};
    std::vector<ComparisonFrame> stack;
    for (uint64_t i = 1; i < node_count; ++i) {
        TW_TRY_ASSIGN(Step s, compare_adjacent_nodes<View>(cols, lengths, node_count, i - 1, i, stack, work));
        if (s != Step::less)
            return common::fail(
                lib::encoded_view_invalid_error("encoded structural node IDs are not canonical and unique"));
    }
    return {};
}

// ---- The whole validation ------------------------------------------------------

EncodedError alignment_error(std::string_view column, int width);

template <class View>
EncodedResult<EncodedView<View>> validate_encoded_columns(const EncodedColumns<View>& cols,
                                                          const EncodedViewLimits& limits) {
    using lib::encoded_view_invalid_error;
    auto len = [&](Column c) { return cols[c].byte_length; };
    EncodedView<View> view;
    view.columns = cols;
    if (len(Column::root_ids) % 4 != 0) return common::fail(alignment_error("root_ids", 4));
    const uint64_t R = len(Column::root_ids) / 4;
    if (len(Column::root_kinds) != R)
        return common::fail(encoded_view_invalid_error("encoded root kind and root ID counts differ"));
    if (len(Column::node_tags) % 2 != 0) return common::fail(alignment_error("node_tags", 2));
    const uint64_t N = len(Column::node_tags) / 2;
    if (len(Column::node_field_offsets) % 8 != 0) return common::fail(alignment_error("node_field_offsets", 8));
    if (N == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error("encoded node count overflow"));
    if (len(Column::node_field_offsets) / 8 != N + 1)
        return common::fail(encoded_view_invalid_error("encoded node field offsets must contain node_count + 1 rows"));
    const uint64_t F = len(Column::field_kinds);
    for (Column c : {Column::field_values, Column::field_lengths}) {
        if (len(c) % 8 != 0) return common::fail(alignment_error(kColumnNames[size_t(c)], 8));
        if (len(c) / 8 != F)
            return common::fail(encoded_view_invalid_error("encoded field component columns differ in length"));
    }
    const uint64_t I = len(Column::item_kinds);
    for (Column c : {Column::item_values, Column::item_lengths}) {
        if (len(c) % 8 != 0) return common::fail(alignment_error(kColumnNames[size_t(c)], 8));
        if (len(c) / 8 != I)
            return common::fail(encoded_view_invalid_error("encoded item component columns differ in length"));
    }
    const uint64_t S = len(Column::scalar_bytes);
    TW_TRY_STATUS(check_view_limit(R, limits.max_root_count, "encoded root count"));
    TW_TRY_STATUS(check_view_limit(N, limits.max_node_count, "encoded node count"));
    TW_TRY_STATUS(check_view_limit(F, limits.max_field_count, "encoded field count"));
    TW_TRY_STATUS(check_view_limit(I, limits.max_item_count, "encoded item count"));
    TW_TRY_STATUS(check_view_limit(S, limits.max_scalar_bytes, "encoded scalar byte count"));

    ValidationWork work{0, limits.max_validation_work};
    const auto& offsets = cols[Column::node_field_offsets].handle;
    const auto& tags = cols[Column::node_tags].handle;
    TW_TRY_STATUS(charge_validation_work(work));
    TW_TRY_ASSIGN(uint64_t first_offset, read_u64<View>(offsets, 0, "node field offset"));
    if (first_offset != 0)
        return common::fail(encoded_view_invalid_error("encoded node field offsets must start at zero"));
    uint64_t previous_end = 0;
    for (uint64_t i = 0; i < N; ++i) {
        TW_TRY_STATUS(charge_validation_work(work));
        TW_TRY_ASSIGN(uint64_t start, read_u64<View>(offsets, i, "node field offset"));
        TW_TRY_ASSIGN(uint64_t end, read_u64<View>(offsets, i + 1, "node field offset"));
        if (start != previous_end || end < start || end > F)
            return common::fail(encoded_view_invalid_error("encoded node field offsets are not contiguous and bounded"));
        TW_TRY_ASSIGN(uint16_t tag, read_u16<View>(tags, i, "node tag"));
        auto schema = lookup_node_tag_schema(tag);
        if (!schema)
            return common::fail(encoded_view_invalid_error("unsupported encoded node tag " + std::to_string(tag)));
        if (end - start != schema->arity)
            return common::fail(
                encoded_view_invalid_error("encoded node tag " + std::to_string(tag) + " has the wrong field arity"));
        previous_end = end;
    }
    if (previous_end != F)
        return common::fail(encoded_view_invalid_error("encoded node field offsets do not cover every field"));

    uint64_t scalar_cursor = 0;
    uint64_t item_cursor = 0;
    for (uint64_t i = 0; i < N; ++i) {
        TW_TRY_ASSIGN(uint16_t tag, read_u16<View>(tags, i, "node tag"));
        auto schema = lookup_node_tag_schema(tag);
        if (!schema)
            return common::fail(encoded_view_invalid_error("unsupported encoded node tag " + std::to_string(tag)));
        TW_TRY_ASSIGN(uint64_t start, read_u64<View>(offsets, i, "node field offset"));
        for (uint64_t j = 0; j < schema->arity; ++j) {
            const FieldSchema fs = schema->fields[j];
            TW_TRY_STATUS(charge_validation_work(work));
            if (start > UINT64_MAX - j)
                return common::fail(lib::encoded_resource_limit_error("encoded field index overflow"));
            TW_TRY_ASSIGN(ComponentRow c, read_component_row<View>(cols, RowTable::field, start + j));
            if (fs.shape != FieldShape::canonical_set && fs.shape != FieldShape::sequence) {
                TW_TRY_STATUS(check_scalar_field_schema<View>(j, tag, fs, c, cols, N, S));
                TW_TRY_STATUS(validate_component<View>(c, cols, N, S, scalar_cursor, work));
                continue;
            }
            const bool is_set = fs.shape == FieldShape::canonical_set;
            if (c.kind != (is_set ? 6 : 7)) return common::fail(wrong_schema_role_error(tag, j));
            if (c.value != item_cursor)
                return common::fail(encoded_view_invalid_error("encoded collection fields do not exactly cover item rows"));
            if (c.value > UINT64_MAX - c.length)
                return common::fail(lib::encoded_resource_limit_error("encoded item range overflow"));
            const uint64_t end = c.value + c.length;
            if (end > I) return common::fail(encoded_view_invalid_error("encoded collection field exceeds item rows"));
            uint32_t previous_id = 0;
            for (uint64_t r = c.value; r < end; ++r) {
                TW_TRY_STATUS(charge_validation_work(work));
                TW_TRY_ASSIGN(ComponentRow item, read_component_row<View>(cols, RowTable::item, r));
                TW_TRY_STATUS(check_collection_item_role<View>(j, tag, fs.role, item.value, item.kind, cols, N, S));
                if (is_set) {
                    TW_TRY_ASSIGN(uint32_t id, read_u64_as_u32<View>(cols[Column::item_values].handle, r,
                                                                     "canonical-set item node ID"));
                    if (r != c.value && previous_id >= id)
                        return common::fail(encoded_view_invalid_error(
                            "encoded canonical-set node IDs are not strictly ascending and unique"));
                    previous_id = id;
                }
                TW_TRY_STATUS(validate_component<View>(item, cols, N, S, scalar_cursor, work));
            }
            item_cursor = end;
        }
    }
    if (item_cursor != I)
        return common::fail(encoded_view_invalid_error("encoded item rows are not exactly covered by collection fields"));
    if (scalar_cursor != S)
        return common::fail(encoded_view_invalid_error("encoded scalar arena is not exactly covered by components"));

    uint8_t previous_kind = 0;
    uint32_t previous_id = 0;
    for (uint64_t i = 0; i < R; ++i) {
        TW_TRY_STATUS(charge_validation_work(work));
        TW_TRY_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::root_kinds].handle, i, "root kind"));
        TW_TRY_ASSIGN(uint32_t id, read_u32<View>(cols[Column::root_ids].handle, i, "root ID"));
        TW_TRY_ASSIGN(uint64_t index, node_index_from_id(id, N));
        TW_TRY_ASSIGN(uint16_t tag, read_u16<View>(tags, index, "root node tag"));
        if (!root_kind_accepts_tag(kind, tag))
            return common::fail(encoded_view_invalid_error("encoded root kind is inconsistent with its constructor tag"));
        if (i > 0 && !(previous_kind < kind || (previous_kind == kind && previous_id < id)))
            return common::fail(encoded_view_invalid_error("encoded roots are not strictly ordered and unique"));
        previous_kind = kind;
        previous_id = id;
    }

    TW_TRY_ASSIGN(std::vector<uint64_t> lengths, check_graph_and_canonical_lengths<View>(cols, R, N, work));
    TW_TRY_STATUS(check_canonical_node_order<View>(cols, lengths, N, work));
    view.root_count = R;
    view.node_count = N;
    view.field_count = F;
    view.item_count = I;
    view.scalar_count = S;
    view.validation_work = work.used;
    return view;
}

// The byte view's entry point under its usual name; the item view's is in
// lib/py/encoded_item_view.hpp.
inline EncodedResult<EncodedView<ByteView>> validate_encoded_columns_bytes(const EncodedColumns<ByteView>& columns,
                                                                          const EncodedViewLimits& limits) {
    return validate_encoded_columns<ByteView>(columns, limits);
}

}  // namespace tarnwick::encoded
