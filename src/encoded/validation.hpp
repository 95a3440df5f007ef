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
#include "common/limit_defaults.hpp"
#include "encoded/columns.hpp"
#include "encoded/tag_schema.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded {

struct EncodedViewLimits {
    uint64_t max_root_count = 100000000;
    uint64_t max_node_count = 100000000;
    uint64_t max_field_count = 400000000;
    uint64_t max_item_count = 400000000;
    uint64_t max_scalar_bytes = 8589934592ull;
    uint64_t max_validation_work = common::kStageWork;

    bool operator==(const EncodedViewLimits&) const = default;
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
EncodedError work_overflow_maker(const FastFailure&);
EncodedError work_limit_maker(const FastFailure&);

// The failure of a charge that does not fit, told apart off the hot path.
[[gnu::cold, gnu::noinline]] inline FastStatus refused_validation_work(const ValidationWork& work, uint64_t n) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(work.used, n, &sum)) return {work_overflow_maker};
    return {work_limit_maker};
}

// The counter never passes its limit, so a charge fits exactly when it is at
// most the room left; for one unit that is a single compare of the counter
// with the limit. A counter found past its limit refuses every charge.
TW_HOT FastStatus charge_validation_work(ValidationWork& work, uint64_t n = 1) {
    if (work.used > work.limit || n > work.limit - work.used) [[unlikely]]
        return refused_validation_work(work, n);
    work.used += n;
    return {};
}

// Runs `body` on a copy of the shared work counter and writes the copy back
// when the body returns, whatever it returns. A counter reached through a
// reference lives in memory and is reloaded after every byte store, which
// may alias it; a copy whose address never leaves the inlined body stays in
// a register for the whole pass.
template <class Body>
TW_HOT FastStatus with_local_work(ValidationWork& shared, Body&& body) {
    ValidationWork local = shared;
    const FastStatus status = body(local);
    shared = local;
    return status;
}

TW_HOT FastResult<uint64_t> node_index_from_id(uint64_t id, uint64_t node_count) {
    if (id == 0) [[unlikely]]
        return {node_id_zero_error, {}};
    if (id - 1 >= node_count) [[unlikely]]
        return {node_id_out_of_range_error, {}};
    return id - 1;
}

EncodedStatus check_view_limit(uint64_t observed, uint64_t limit, std::string_view name);
EncodedResult<uint32_t> check_component_node_id(uint64_t value, uint64_t node_count);
EncodedError wrong_schema_role_error(uint16_t tag, uint64_t field);
EncodedError wrong_item_role_error(uint16_t tag, uint64_t field);
EncodedError wrong_schema_role_maker(const FastFailure& failure);
EncodedError wrong_item_role_maker(const FastFailure& failure);
EncodedError invalid_utf8_error();
EncodedError invalid_utf8_maker(const FastFailure&);

// ---- Component checks ------------------------------------------------------

template <class View>
TW_HOT FastStatus check_scalar_field_schema(uint64_t field, uint16_t tag, FieldSchema schema, const ComponentRow& c,
                                            const EncodedColumns<View>& cols, uint64_t node_count,
                                            uint64_t scalar_count, uint8_t* known_entity_kinds) {
    auto wrong_role = [&]() -> FastStatus { return {wrong_schema_role_maker, {}, tag, field}; };
    switch (schema.shape) {
        case FieldShape::scalar:
            if (c.kind != static_cast<ComponentKind>(schema.role)) return wrong_role();
            return {};
        case FieldShape::entity_kind: {
            if (c.kind != ComponentKind::enumeration) return wrong_role();
            TW_FAST_TRY(parse_entity_kind_word<View>(cols[Column::scalar_bytes].handle, scalar_count, c.value,
                                                     c.length));
            return {};
        }
        case FieldShape::optional_text:
            if (c.kind != ComponentKind::none && c.kind != ComponentKind::text) return wrong_role();
            return {};
        case FieldShape::node: {
            if (c.kind != ComponentKind::node) return wrong_role();
            TW_FAST_ASSIGN(RoleVerdict v,
                           check_node_reference_role<View>(cols, node_count, scalar_count, schema.role, c.value,
                                                           known_entity_kinds));
            if (v != RoleVerdict::accepted) return wrong_role();
            return {};
        }
        case FieldShape::canonical_set:
        case FieldShape::sequence: break;
    }
    return {fixed_invariant_maker, "collection role reached scalar field validation"};
}

template <class View>
TW_HOT FastStatus check_collection_item_role(uint64_t field, uint16_t tag, uint8_t role, uint64_t value,
                                             ComponentKind kind,
                                             const EncodedColumns<View>& cols, uint64_t node_count,
                                             uint64_t scalar_count, uint8_t* known_entity_kinds) {
    if (kind != ComponentKind::node) return {wrong_item_role_maker, {}, tag, field};
    TW_FAST_ASSIGN(RoleVerdict v,
                   check_node_reference_role<View>(cols, node_count, scalar_count, role, value, known_entity_kinds));
    if (v != RoleVerdict::accepted) return {wrong_item_role_maker, {}, tag, field};
    return {};
}

bool utf8_well_formed(const uint8_t* bytes, uint64_t length);

template <class View>
FastStatus check_text_utf8(const typename View::Handle& scalars, uint64_t start, uint64_t end) {
    if (const uint8_t* p = contiguous_bytes<View>(scalars, start, end - start)) {
        if (!utf8_well_formed(p, end - start)) return {invalid_utf8_maker};
        return {};
    }
    uint64_t k = start;
    auto next = [&](uint8_t& b) -> FastStatus {
        auto r = read_u8<View>(scalars, k, "text scalar");
        if (!r) return r.failure();
        b = *r;
        ++k;
        return {};
    };
    while (k < end) {
        uint8_t b0 = 0;
        TW_FAST_TRY(next(b0));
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
        else return {invalid_utf8_maker};
        for (int f = 0; f < follow; ++f) {
            if (k >= end) return {invalid_utf8_maker};
            uint8_t b = 0;
            TW_FAST_TRY(next(b));
            if (b < lo || b > hi) return {invalid_utf8_maker};
            lo = 0x80;
            hi = 0xbf;
        }
    }
    return {};
}

template <class View>
TW_HOT FastStatus validate_component(const ComponentRow& c, const EncodedColumns<View>& cols, uint64_t node_count,
                                     uint64_t scalar_count, uint64_t& scalar_cursor, ValidationWork& work) {
    switch (c.kind) {
        case ComponentKind::none:
            if (c.value != 0 || c.length != 0)
                return {fixed_view_invalid_maker, "encoded none component must have zero value and length"};
            return {};
        case ComponentKind::node:
            if (c.length != 0) return {fixed_view_invalid_maker, "encoded node component must have zero length"};
            return check_reference_value(c.value, node_count);
        case ComponentKind::text:
        case ComponentKind::bytes:
        case ComponentKind::integer:
        case ComponentKind::enumeration: {
            if (c.value != scalar_cursor)
                return {fixed_view_invalid_maker, "encoded scalar components do not exactly cover the scalar arena"};
            if (c.value > UINT64_MAX - c.length) return {fixed_resource_limit_maker, "encoded scalar range overflow"};
            const uint64_t end = c.value + c.length;
            if (end > scalar_count) return {fixed_view_invalid_maker, "encoded scalar component is out of bounds"};
            const auto& scalars = cols[Column::scalar_bytes].handle;
            if (c.kind == ComponentKind::text) {
                TW_FAST_TRY(charge_validation_work(work, c.length));
                TW_FAST_TRY(check_text_utf8<View>(scalars, c.value, end));
            } else if (c.kind == ComponentKind::integer) {
                if (c.length == 0)
                    return {fixed_view_invalid_maker, "encoded integer component is not minimal little-endian"};
                if (c.length > 1) {
                    TW_FAST_ASSIGN(uint8_t last, read_u8<View>(scalars, end - 1, "integer scalar"));
                    if (last == 0)
                        return {fixed_view_invalid_maker, "encoded integer component is not minimal little-endian"};
                }
            } else if (c.kind == ComponentKind::enumeration) {
                TW_FAST_TRY(charge_validation_work(work, c.length));
                if (c.length == 0) return {fixed_view_invalid_maker, "encoded enum component must be nonempty ASCII"};
                const uint8_t* direct = contiguous_bytes<View>(scalars, c.value, c.length);
                for (uint64_t k = c.value; k < end; ++k) {
                    uint8_t b = 0;
                    if (direct) {
                        b = direct[k - c.value];
                    } else {
                        TW_FAST_ASSIGN(b, read_u8<View>(scalars, k, "enum scalar"));
                    }
                    if (b >= 0x80) return {fixed_view_invalid_maker, "encoded enum component must be nonempty ASCII"};
                }
            }
            scalar_cursor = end;
            return {};
        }
        case ComponentKind::canonical_set:
        case ComponentKind::sequence:
            return {fixed_view_invalid_maker, "encoded nested collection item is not supported by schema 2"};
        default: return {fixed_view_invalid_maker, "unknown encoded component kind"};
    }
}

// ---- Canonical component sizes ---------------------------------------------

EncodedError canonical_length_overflow_error();
EncodedError canonical_length_overflow_maker(const FastFailure&);

// Size of one non-collection component's canonical bytes.
template <class View>
TW_HOT FastResult<uint64_t> canonical_component_length(ComponentKind kind, uint64_t value, uint64_t length,
                                                       const typename View::Handle& scalars,
                                                       const uint64_t* lengths, uint64_t node_count) {
    switch (kind) {
        case ComponentKind::none: return uint64_t{1};
        case ComponentKind::node: {
            TW_FAST_TRY(check_reference_value(value, node_count));
            uint64_t child = lengths[value - 1];
            if (child == 0) [[unlikely]]
                return {fixed_invariant_maker, "canonical child length was not computed before its parent"};
            uint64_t sum = 0;
            if (__builtin_add_overflow(1 + leb128_size(child), child, &sum)) [[unlikely]]
                return {canonical_length_overflow_maker, {}};
            return sum;
        }
        case ComponentKind::text:
        case ComponentKind::bytes:
        case ComponentKind::enumeration: {
            uint64_t sum = 0;
            if (__builtin_add_overflow(1 + leb128_size(length), length, &sum)) [[unlikely]]
                return {canonical_length_overflow_maker, {}};
            return sum;
        }
        case ComponentKind::integer: {
            TW_FAST_ASSIGN(uint64_t groups, integer_group_count<View>(scalars, value, length));
            if (groups == UINT64_MAX) return {fixed_resource_limit_maker, "encoded canonical length exceeds u64"};
            return groups + 1;
        }
        case ComponentKind::canonical_set:
        case ComponentKind::sequence: return {fixed_invariant_maker, "nested collection reached canonical leaf sizing"};
        default: return {fixed_invariant_maker, "invalid component reached canonical leaf sizing"};
    }
}

// ---- Structural graph pass -------------------------------------------------

template <class View>
TW_HOT FastResult<uint64_t> finished_node_length(const EncodedColumns<View>& cols, uint64_t k, const uint64_t* lengths,
                                                 uint64_t node_count, ValidationWork& work) {
    TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(cols[Column::node_tags].handle, k, "node tag"));
    uint64_t total = leb128_size(tag);
    TW_FAST_ASSIGN(uint64_t first, read_u64<View>(cols[Column::node_field_offsets].handle, k, "node field offset"));
    TW_FAST_ASSIGN(uint64_t end, read_u64<View>(cols[Column::node_field_offsets].handle, k + 1, "node field offset"));
    const auto& scalars = cols[Column::scalar_bytes].handle;
    auto add = [&](uint64_t n) -> FastStatus {
        if (__builtin_add_overflow(total, n, &total)) [[unlikely]]
            return {canonical_length_overflow_maker};
        return {};
    };
    for (uint64_t r = first; r < end; ++r) {
        TW_FAST_TRY(charge_validation_work(work));
        TW_FAST_ASSIGN(ComponentRow c, read_component_row<View>(cols, RowTable::field, r));
        if (is_collection_kind(c.kind)) {
            TW_FAST_TRY(add(1 + leb128_size(c.length)));
            if (c.value > UINT64_MAX - c.length) return {fixed_resource_limit_maker, "encoded item range overflow"};
            for (uint64_t i = c.value; i < c.value + c.length; ++i) {
                TW_FAST_TRY(charge_validation_work(work));
                TW_FAST_ASSIGN(ComponentRow item, read_component_row<View>(cols, RowTable::item, i));
                TW_FAST_ASSIGN(uint64_t len, canonical_component_length<View>(item.kind, item.value, item.length,
                                                                              scalars, lengths, node_count));
                if (c.kind == ComponentKind::canonical_set) {
                    if (len == 0) return {fixed_invariant_maker, "canonical set item has no node marker"};
                    len -= 1;
                }
                TW_FAST_TRY(add(len));
            }
        } else {
            TW_FAST_ASSIGN(uint64_t len, canonical_component_length<View>(c.kind, c.value, c.length, scalars, lengths,
                                                                          node_count));
            TW_FAST_TRY(add(len));
        }
    }
    return total;
}

struct GraphFrame {
    uint64_t node;
    uint64_t next_field, end_field;
    uint64_t next_item, end_item;
    // The node's canonical length summed up as its steps go, and the work
    // units its finishing charges (one per field row and per item row).
    uint64_t length;
    uint64_t units;
    // Whether the sum holds every component so far with no failure; and
    // what the child pushed by the last step adds when it finishes: 0
    // nothing, 1 a node component, 2 a set item (its marker is the set's).
    bool summed;
    uint8_t pending;
};

// Doubles the capacity, to at least 4, when the stack is full; false when it
// cannot grow. The growth is out of line so the common push stays a store.
template <class Vec>
[[gnu::noinline, gnu::cold]] bool grow_stack(Vec& stack) {
    return lib::try_allocation([&] { stack.reserve(std::max<size_t>(4, stack.capacity() * 2)); });
}

template <class Vec, class T>
TW_HOT bool push_growing(Vec& stack, const T& frame) {
    if (stack.size() == stack.capacity()) [[unlikely]] {
        if (!grow_stack(stack)) return false;
    }
    stack.push_back(frame);
    return true;
}

template <class View>
EncodedResult<std::vector<uint64_t>> check_graph_and_canonical_lengths(const EncodedColumns<View>& cols,
                                                                       uint64_t root_count, uint64_t node_count,
                                                                       ValidationWork& counter) {
    TW_TRY_STATUS(EncodedStatus(charge_validation_work(counter, node_count)));
    std::vector<uint8_t> state;
    std::vector<uint64_t> lengths;
    if (node_count > 0) {
        TW_TRY_STATUS(lib::guard_allocation("encoded reachability state allocation failed",
                                            [&] { state.assign(node_count, 0); }));
        TW_TRY_STATUS(lib::guard_allocation("encoded canonical length allocation failed",
                                            [&] { lengths.assign(node_count, 0); }));
    }
    std::vector<GraphFrame> stack;
    const auto& offsets = cols[Column::node_field_offsets].handle;
    const auto& tags = cols[Column::node_tags].handle;
    uint8_t* const states = state.data();
    uint64_t* const length_of = lengths.data();
    // In the byte view each node's canonical length is summed during the
    // steps that read its fields anyway; when the node finishes, the units
    // the sizing would take are charged at once and the sizing is skipped.
    // A sum that met a failure, or units that do not all fit, send the node
    // through the sizing itself, unit by unit, so every error and the work
    // limit come out as they would. A view whose reads go through host
    // objects always runs the sizing, which reads in its own order.
    constexpr bool kSums = requires(const typename View::Handle& h) { View::bytes(h); };
    // Adds a finished child of `length` to the frame that pushed or met it.
    auto add_child = [&](GraphFrame& frame, uint64_t child, uint8_t how) TW_HOT_LAMBDA {
        if (how == 0) return;
        uint64_t size = 0;
        if (child == 0 || __builtin_add_overflow(leb128_size(child), child, &size) ||
            (how == 1 && __builtin_add_overflow(size, 1, &size)) ||
            __builtin_add_overflow(frame.length, size, &frame.length)) [[unlikely]]
            frame.summed = false;
    };
    auto visit = [&](uint64_t id, uint8_t how) TW_HOT_LAMBDA -> FastStatus {
        TW_FAST_ASSIGN(uint64_t k, node_index_from_id(id, node_count));
        switch (states[k]) {
            case 2:
                if constexpr (kSums) {
                    if (how != 0) add_child(stack.back(), length_of[k], how);
                }
                return {};
            case 1: return {fixed_view_invalid_maker, "encoded structural graph is cyclic"};
            case 0: break;
            default: return {fixed_invariant_maker, "invalid encoded DFS state"};
        }
        states[k] = 1;
        TW_FAST_ASSIGN(uint64_t first, read_u64<View>(offsets, k, "node field offset"));
        TW_FAST_ASSIGN(uint64_t end, read_u64<View>(offsets, k + 1, "node field offset"));
        uint64_t length = 0;
        if constexpr (kSums) {
            if (!stack.empty()) stack.back().pending = how;
            TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(tags, k, "node tag"));
            length = leb128_size(tag);
        }
        if (stack.size() == stack.capacity() && !grow_stack(stack)) [[unlikely]]
            return {fixed_resource_limit_maker, "encoded graph stack allocation failed"};
        // Filled in place: a frame built aside and copied in whole would be
        // read back before its separate stores have landed.
        GraphFrame& frame = stack.emplace_back();
        frame.node = k;
        frame.next_field = first;
        frame.end_field = end;
        frame.next_item = 0;
        frame.end_item = 0;
        frame.length = length;
        frame.units = end - first;
        frame.summed = kSums;
        frame.pending = 0;
        return {};
    };
    auto walk = [&](ValidationWork& work) TW_HOT_LAMBDA -> FastStatus {
        for (uint64_t j = 0; j < root_count; ++j) {
            TW_FAST_ASSIGN(uint32_t root_id, read_u32<View>(cols[Column::root_ids].handle, j, "root ID"));
            TW_FAST_TRY(visit(root_id, 0));
            while (!stack.empty()) {
                TW_FAST_TRY(charge_validation_work(work));
                GraphFrame& top = stack.back();
                if (top.next_item < top.end_item) {
                    uint64_t row = top.next_item++;
                    TW_FAST_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::item_kinds].handle, row, "item kind"));
                    if (static_cast<ComponentKind>(kind) != ComponentKind::node) {
                        top.summed = false;
                        continue;
                    }
                    TW_FAST_ASSIGN(uint64_t id, read_u64<View>(cols[Column::item_values].handle, row, "item node ID"));
                    if (id > UINT32_MAX) return {fixed_view_invalid_maker, "encoded item node ID exceeds u32"};
                    TW_FAST_TRY(visit(id, top.pending));
                } else if (top.next_field < top.end_field) {
                    uint64_t row = top.next_field++;
                    TW_FAST_ASSIGN(uint8_t byte, read_u8<View>(cols[Column::field_kinds].handle, row, "field kind"));
                    const auto kind = static_cast<ComponentKind>(byte);
                    if (is_collection_kind(kind)) {
                        TW_FAST_ASSIGN(uint64_t value,
                                       read_u64<View>(cols[Column::field_values].handle, row, "field item offset"));
                        TW_FAST_ASSIGN(uint64_t length,
                                       read_u64<View>(cols[Column::field_lengths].handle, row, "field item length"));
                        if (value > UINT64_MAX - length)
                            return {fixed_resource_limit_maker, "encoded item range overflow"};
                        top.next_item = value;
                        top.end_item = value + length;
                        if constexpr (kSums) {
                            // The set or sequence marker and its count; its
                            // items are the following steps'.
                            top.pending = kind == ComponentKind::canonical_set ? 2 : 1;
                            if (__builtin_add_overflow(top.units, length, &top.units) ||
                                __builtin_add_overflow(top.length, 1 + leb128_size(length), &top.length))
                                top.summed = false;
                        }
                    } else if (kind == ComponentKind::node) {
                        TW_FAST_ASSIGN(uint64_t id,
                                       read_u64<View>(cols[Column::field_values].handle, row, "field node ID"));
                        if (id > UINT32_MAX) return {fixed_view_invalid_maker, "encoded field node ID exceeds u32"};
                        TW_FAST_TRY(visit(id, 1));
                    } else if constexpr (kSums) {
                        // A failure here only stops the sum: the sizing
                        // then meets it at its own unit when the node ends.
                        auto value = read_u64<View>(cols[Column::field_values].handle, row, "field value");
                        auto length = read_u64<View>(cols[Column::field_lengths].handle, row, "field length");
                        if (!value || !length) {
                            top.summed = false;
                        } else {
                            auto size = canonical_component_length<View>(kind, *value, *length,
                                                                         cols[Column::scalar_bytes].handle, length_of,
                                                                         node_count);
                            if (!size || __builtin_add_overflow(top.length, *size, &top.length)) top.summed = false;
                        }
                    }
                } else {
                    uint64_t k = top.node;
                    states[k] = 2;
                    uint64_t sum = 0;
                    if (kSums && top.summed && !__builtin_add_overflow(work.used, top.units, &sum) &&
                        sum <= work.limit) {
                        work.used = sum;
                        length_of[k] = top.length;
                    } else {
                        TW_FAST_ASSIGN(length_of[k], finished_node_length<View>(cols, k, length_of, node_count, work));
                    }
                    stack.pop_back();
                    if constexpr (kSums) {
                        if (!stack.empty()) add_child(stack.back(), length_of[k], stack.back().pending);
                    }
                }
            }
        }
        return {};
    };
    TW_TRY_STATUS(EncodedStatus(with_local_work(counter, walk)));
    for (uint8_t s : state)
        if (s != 2)
            return common::fail(lib::encoded_view_invalid_error("encoded structural graph contains unreachable nodes"));
    return lengths;
}

// ---- Canonical node order ----------------------------------------------------

enum class FrameType : uint8_t { node_pair, field_run, item_run };

struct ComparisonFrame {
    FrameType type;
    ComponentKind kind;  // of an item run: a canonical set or a sequence
    uint64_t left;
    uint64_t right;
    uint64_t count;
};

EncodedError comparison_stack_maker(const FastFailure&);

TW_HOT FastStatus push_comparison_frame(std::vector<ComparisonFrame>& stack, const ComparisonFrame& frame) {
    if (!push_growing(stack, frame)) [[unlikely]]
        return {comparison_stack_maker};
    return {};
}

// Outcome of one comparison step: a decision or "undecided" (equal so far).
enum class Step : int8_t { less = -1, undecided = 0, greater = 1 };

inline Step step_of(Order o) {
    return o == Order::less ? Step::less : o == Order::greater ? Step::greater : Step::undecided;
}

template <class View>
TW_HOT FastResult<Step> compare_canonical_scalars(const typename View::Handle& scalars, uint64_t left,
                                                  uint64_t right, uint64_t length, ValidationWork& work) {
    if (left == right) return Step::undecided;
    TW_FAST_TRY(charge_validation_work(work, length));
    const uint8_t* a = contiguous_bytes<View>(scalars, left, length);
    const uint8_t* b = contiguous_bytes<View>(scalars, right, length);
    if (a != nullptr && b != nullptr) [[likely]] {
        const int c = compare_bytes(a, b, length);
        return c < 0 ? Step::less : c > 0 ? Step::greater : Step::undecided;
    }
    for (uint64_t k = 0; k < length; ++k) {
        if (left > UINT64_MAX - k || right > UINT64_MAX - k)
            return {fixed_resource_limit_maker, "encoded scalar offset overflow"};
        TW_FAST_ASSIGN(uint8_t left_byte, read_u8<View>(scalars, left + k, "canonical scalar"));
        TW_FAST_ASSIGN(uint8_t right_byte, read_u8<View>(scalars, right + k, "canonical scalar"));
        if (left_byte != right_byte) return left_byte < right_byte ? Step::less : Step::greater;
    }
    return Step::undecided;
}

// Out of line and by value: integers are rare in comparisons, and rows
// passed by reference would keep the hot comparison loop's rows in memory.
template <class View>
[[gnu::noinline]] FastResult<Step> compare_canonical_integers(const typename View::Handle& scalars, ComponentRow l,
                                                              ComponentRow r, ValidationWork& work) {
    TW_FAST_ASSIGN(uint64_t gl, integer_group_count<View>(scalars, l.value, l.length));
    TW_FAST_ASSIGN(uint64_t gr, integer_group_count<View>(scalars, r.value, r.length));
    const uint64_t g = std::max(gl, gr);
    TW_FAST_TRY(charge_validation_work(work, g));
    for (uint64_t k = 0; k < g; ++k) {
        if (k >= gl) return Step::less;
        if (k >= gr) return Step::greater;
        TW_FAST_ASSIGN(uint8_t a, read_integer_group<View>(scalars, l.value, l.length, k, gl));
        TW_FAST_ASSIGN(uint8_t b, read_integer_group<View>(scalars, r.value, r.length, k, gr));
        if (a != b) return a < b ? Step::less : Step::greater;
    }
    return Step::undecided;
}

TW_HOT FastResult<uint64_t> checked_reference_index(uint64_t value, uint64_t node_count, Label label) {
    if (value > UINT32_MAX) [[unlikely]]
        return {exceeds_u32_maker, label};
    return node_index_from_id(value, node_count);
}

// Descends into the nodes a and b, whose length prefixes are equal, by
// pushing their node pair; the next step takes it from the top of the stack.
// Two adjacent nodes were already compared as a pair of the order check: the
// comparison would run again frame for frame and end in the same decision,
// so, when `pair_work` holds the work that pair took, it is charged at once
// and the decision returned without the push. When the whole of it does not
// fit, the pair is pushed and runs unit by unit, so the limit fires at the
// same unit as it would have.
TW_HOT FastResult<Step> descend_node_pair(std::vector<ComparisonFrame>& stack, uint64_t a, uint64_t b,
                                          ValidationWork& work, const uint64_t* pair_work) {
    if (pair_work != nullptr && (a + 1 == b || b + 1 == a)) {
        const uint64_t recorded = pair_work[std::min(a, b)];
        uint64_t sum = 0;
        if (recorded != 0 && !__builtin_add_overflow(work.used, recorded, &sum) && sum <= work.limit) {
            work.used = sum;
            return a < b ? Step::less : Step::greater;
        }
    }
    TW_FAST_TRY(push_comparison_frame(stack, {FrameType::node_pair, ComponentKind::none, a, b, 0}));
    return Step::undecided;
}

template <class View>
TW_HOT FastResult<Step> compare_canonical_components(RowTable table, uint64_t left_row, uint64_t right_row,
                                                     const EncodedColumns<View>& cols, const uint64_t* lengths,
                                                     uint64_t node_count, std::vector<ComparisonFrame>& stack,
                                                     ValidationWork& work, const uint64_t* pair_work) {
    TW_FAST_ASSIGN(ComponentRow l, read_component_row<View>(cols, table, left_row));
    TW_FAST_ASSIGN(ComponentRow r, read_component_row<View>(cols, table, right_row));
    if (l.kind != r.kind) return l.kind < r.kind ? Step::less : Step::greater;
    const auto& scalars = cols[Column::scalar_bytes].handle;
    switch (l.kind) {
        case ComponentKind::none: return Step::undecided;
        case ComponentKind::text:
        case ComponentKind::bytes:
        case ComponentKind::enumeration: {
            Step s = step_of(compare_leb128(l.length, r.length));
            if (s != Step::undecided) return s;
            return compare_canonical_scalars<View>(scalars, l.value, r.value, l.length, work);
        }
        case ComponentKind::integer: return compare_canonical_integers<View>(scalars, l, r, work);
        case ComponentKind::canonical_set:
        case ComponentKind::sequence: {
            Step s = step_of(compare_leb128(l.length, r.length));
            if (s != Step::undecided) return s;
            TW_FAST_TRY(push_comparison_frame(stack, {FrameType::item_run, l.kind, l.value, r.value, l.length}));
            return Step::undecided;
        }
        case ComponentKind::node: {
            TW_FAST_ASSIGN(uint64_t a, checked_reference_index(l.value, node_count, "node ID"));
            TW_FAST_ASSIGN(uint64_t b, checked_reference_index(r.value, node_count, "node ID"));
            Step s = step_of(compare_leb128(lengths[a], lengths[b]));
            if (s != Step::undecided) return s;
            return descend_node_pair(stack, a, b, work, pair_work);
        }
        default: return {fixed_invariant_maker, "invalid component reached canonical comparison"};
    }
}

template <class View>
TW_HOT FastResult<Step> compare_adjacent_nodes(const EncodedColumns<View>& cols, const uint64_t* lengths,
                                        uint64_t node_count, uint64_t left, uint64_t right,
                                        std::vector<ComparisonFrame>& stack, ValidationWork& work,
                                        const uint64_t* pair_work = nullptr) {
    stack.clear();
    TW_FAST_TRY(push_comparison_frame(stack, {FrameType::node_pair, ComponentKind::none, left, right, 0}));
    const auto& tags = cols[Column::node_tags].handle;
    const auto& offsets = cols[Column::node_field_offsets].handle;
    // Frames are read and advanced in place, field by field: a frame popped
    // and pushed back whole would be reloaded right after its store.
    while (!stack.empty()) {
        ComparisonFrame& top = stack.back();
        TW_FAST_TRY(charge_validation_work(work));
        const uint64_t left_pos = top.left, right_pos = top.right;
        switch (top.type) {
            case FrameType::node_pair: {
                if (left_pos == right_pos) {
                    stack.pop_back();
                    break;
                }
                TW_FAST_ASSIGN(uint16_t ta, read_u16<View>(tags, left_pos, "node tag"));
                TW_FAST_ASSIGN(uint16_t tb, read_u16<View>(tags, right_pos, "node tag"));
                Step s = step_of(compare_leb128(ta, tb));
                if (s != Step::undecided) return s;
                TW_FAST_ASSIGN(uint64_t as, read_u64<View>(offsets, left_pos, "node field offset"));
                TW_FAST_ASSIGN(uint64_t ae, read_u64<View>(offsets, left_pos + 1, "node field offset"));
                TW_FAST_ASSIGN(uint64_t bs, read_u64<View>(offsets, right_pos, "node field offset"));
                TW_FAST_ASSIGN(uint64_t be, read_u64<View>(offsets, right_pos + 1, "node field offset"));
                if (ae - as != be - bs)
                    return {fixed_invariant_maker, "equal constructor tags have different validated arities"};
                top.type = FrameType::field_run;
                top.kind = ComponentKind::none;
                top.left = as;
                top.right = bs;
                top.count = ae - as;
                break;
            }
            case FrameType::field_run: {
                if (top.count == 0) {
                    stack.pop_back();
                    break;
                }
                if (left_pos == UINT64_MAX || right_pos == UINT64_MAX)
                    return {fixed_resource_limit_maker, "encoded field index overflow"};
                top.left = left_pos + 1;
                top.right = right_pos + 1;
                --top.count;
                TW_FAST_ASSIGN(Step s, compare_canonical_components<View>(RowTable::field, left_pos, right_pos, cols,
                                                                          lengths, node_count, stack, work,
                                                                          pair_work));
                if (s != Step::undecided) return s;
                break;
            }
            case FrameType::item_run: {
                if (top.count == 0) {
                    stack.pop_back();
                    break;
                }
                if (left_pos == UINT64_MAX || right_pos == UINT64_MAX)
                    return {fixed_resource_limit_maker, "encoded item index overflow"};
                top.left = left_pos + 1;
                top.right = right_pos + 1;
                --top.count;
                if (top.kind == ComponentKind::sequence) {
                    TW_FAST_ASSIGN(Step s, compare_canonical_components<View>(RowTable::item, left_pos, right_pos,
                                                                              cols, lengths, node_count, stack, work,
                                                                              pair_work));
                    if (s != Step::undecided) return s;
                } else {
                    const auto& values = cols[Column::item_values].handle;
                    TW_FAST_ASSIGN(uint64_t lv, read_u64<View>(values, left_pos, "set item node ID"));
                    TW_FAST_ASSIGN(uint64_t a, checked_reference_index(lv, node_count, "set item node ID"));
                    TW_FAST_ASSIGN(uint64_t rv, read_u64<View>(values, right_pos, "set item node ID"));
                    TW_FAST_ASSIGN(uint64_t b, checked_reference_index(rv, node_count, "set item node ID"));
                    Step s = step_of(compare_leb128(lengths[a], lengths[b]));
                    if (s != Step::undecided) return s;
                    TW_FAST_ASSIGN(s, descend_node_pair(stack, a, b, work, pair_work));
                    if (s != Step::undecided) return s;
                }
                break;
            }
        }
    }
    return Step::undecided;
}

template <class View>
EncodedStatus check_canonical_node_order(const EncodedColumns<View>& cols, const std::vector<uint64_t>& lengths,
                                         uint64_t node_count, ValidationWork& counter) {
    if (node_count <= 1) return {};
    std::vector<ComparisonFrame> stack;
    // Comparisons of parents descend into their children, and the children of
    // adjacent parents are often adjacent nodes themselves, compared earlier
    // as a pair of this check. The byte view reads the same immutable bytes
    // each time, so the work each pair took is kept and such a descent is
    // charged without being run again; a view whose reads go through host
    // objects runs every comparison. Without memory for the record, every
    // comparison runs too: the outcome is the same either way.
    std::vector<uint64_t> pair_work;
    if constexpr (requires(const typename View::Handle& h) { View::bytes(h); }) {
        if (!lib::try_allocation([&] { pair_work.assign(node_count, 0); })) pair_work.clear();
    }
    uint64_t* const recorded = pair_work.empty() ? nullptr : pair_work.data();
    auto pairs = [&](ValidationWork& work) TW_HOT_LAMBDA -> FastStatus {
        for (uint64_t i = 1; i < node_count; ++i) {
            const uint64_t before = work.used;
            TW_FAST_ASSIGN(Step s, compare_adjacent_nodes<View>(cols, lengths.data(), node_count, i - 1, i, stack,
                                                                work, recorded));
            if (s != Step::less)
                return {fixed_view_invalid_maker, "encoded structural node IDs are not canonical and unique"};
            if (recorded != nullptr) recorded[i - 1] = work.used - before;
        }
        return {};
    };
    return with_local_work(counter, pairs);
}

// ---- The whole validation ------------------------------------------------------

EncodedError alignment_error(std::string_view column, int width);
EncodedError unsupported_tag_maker(const FastFailure& failure);
EncodedError wrong_arity_maker(const FastFailure& failure);
EncodedError too_few_items_maker(const FastFailure& failure);
EncodedError no_key_property_maker(const FastFailure& failure);

// The element counts the column lengths give, once their shapes agree.
struct ColumnCounts {
    uint64_t roots = 0;
    uint64_t nodes = 0;
    uint64_t fields = 0;
    uint64_t items = 0;
    uint64_t scalar_bytes = 0;
};

// Column widths and the lengths that must agree, then the view limits; no
// element is read.
template <class View>
EncodedResult<ColumnCounts> check_column_shapes(const EncodedColumns<View>& cols, const EncodedViewLimits& limits) {
    using lib::encoded_view_invalid_error;
    auto len = [&](Column c) { return cols[c].byte_length; };
    ColumnCounts n;
    if (len(Column::root_ids) % 4 != 0) return common::fail(alignment_error("root_ids", 4));
    n.roots = len(Column::root_ids) / 4;
    if (len(Column::root_kinds) != n.roots)
        return common::fail(encoded_view_invalid_error("encoded root kind and root ID counts differ"));
    if (len(Column::node_tags) % 2 != 0) return common::fail(alignment_error("node_tags", 2));
    n.nodes = len(Column::node_tags) / 2;
    if (len(Column::node_field_offsets) % 8 != 0) return common::fail(alignment_error("node_field_offsets", 8));
    if (n.nodes == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error("encoded node count overflow"));
    if (len(Column::node_field_offsets) / 8 != n.nodes + 1)
        return common::fail(encoded_view_invalid_error("encoded node field offsets must contain node_count + 1 rows"));
    n.fields = len(Column::field_kinds);
    for (Column c : {Column::field_values, Column::field_lengths}) {
        if (len(c) % 8 != 0) return common::fail(alignment_error(kColumnNames[size_t(c)], 8));
        if (len(c) / 8 != n.fields)
            return common::fail(encoded_view_invalid_error("encoded field component columns differ in length"));
    }
    n.items = len(Column::item_kinds);
    for (Column c : {Column::item_values, Column::item_lengths}) {
        if (len(c) % 8 != 0) return common::fail(alignment_error(kColumnNames[size_t(c)], 8));
        if (len(c) / 8 != n.items)
            return common::fail(encoded_view_invalid_error("encoded item component columns differ in length"));
    }
    n.scalar_bytes = len(Column::scalar_bytes);
    TW_TRY_STATUS(check_view_limit(n.roots, limits.max_root_count, "encoded root count"));
    TW_TRY_STATUS(check_view_limit(n.nodes, limits.max_node_count, "encoded node count"));
    TW_TRY_STATUS(check_view_limit(n.fields, limits.max_field_count, "encoded field count"));
    TW_TRY_STATUS(check_view_limit(n.items, limits.max_item_count, "encoded item count"));
    TW_TRY_STATUS(check_view_limit(n.scalar_bytes, limits.max_scalar_bytes, "encoded scalar byte count"));
    return n;
}

// Whether the view's reads are of immutable bytes in place (the byte view),
// so a value read once may be kept instead of read again.
template <class View>
inline constexpr bool kImmutableBytes = requires(const typename View::Handle& h) { View::bytes(h); };

// The node offsets start at zero, run contiguously and end at the field
// count; every tag is supported and every node has its tag's arity.
template <class View>
TW_HOT FastStatus check_node_offsets_and_tags(const EncodedColumns<View>& cols, const ColumnCounts& n,
                                              ValidationWork& work) {
    const auto& offsets = cols[Column::node_field_offsets].handle;
    const auto& tags = cols[Column::node_tags].handle;
    TW_FAST_TRY(charge_validation_work(work));
    TW_FAST_ASSIGN(uint64_t first_offset, read_u64<View>(offsets, 0, "node field offset"));
    if (first_offset != 0) return {fixed_view_invalid_maker, "encoded node field offsets must start at zero"};
    // In the byte view a node's first offset is the bytes its previous
    // node's end was read from, so it is that end and is not read again
    // (the first is the zero just read). A view whose reads go through
    // host objects reads every offset where it is used.
    uint64_t previous_end = 0;
    for (uint64_t i = 0; i < n.nodes; ++i) {
        TW_FAST_TRY(charge_validation_work(work));
        uint64_t start = previous_end;
        if constexpr (!kImmutableBytes<View>) {
            TW_FAST_ASSIGN(start, read_u64<View>(offsets, i, "node field offset"));
        }
        TW_FAST_ASSIGN(uint64_t end, read_u64<View>(offsets, i + 1, "node field offset"));
        if (start != previous_end || end < start || end > n.fields)
            return {fixed_view_invalid_maker, "encoded node field offsets are not contiguous and bounded"};
        TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(tags, i, "node tag"));
        const NodeTagSchema* schema = find_node_tag_schema(tag);
        if (schema == nullptr) return {unsupported_tag_maker, {}, tag};
        if (end - start != schema->arity) return {wrong_arity_maker, {}, tag};
        previous_end = end;
    }
    if (previous_end != n.fields)
        return {fixed_view_invalid_maker, "encoded node field offsets do not cover every field"};
    return {};
}

// Where the field pass stands in the two arenas that components must tile in
// order, and the optional record of Entity kinds already read.
struct ComponentCursors {
    uint64_t scalar = 0;
    uint64_t item = 0;
    uint8_t* known_entity_kinds = nullptr;
};

// A canonical-set or sequence field: its kind, its run of item rows (next in
// the item arena), and every item's role, component and, in a set, its
// strictly ascending node ID.
template <class View>
TW_HOT FastStatus check_collection_field(const EncodedColumns<View>& cols, const ColumnCounts& n, uint16_t tag,
                                         uint64_t field, FieldSchema fs, const ComponentRow& c,
                                         ComponentCursors& cursors, ValidationWork& work) {
    const bool is_set = fs.shape == FieldShape::canonical_set;
    if (c.kind != (is_set ? ComponentKind::canonical_set : ComponentKind::sequence))
        return {wrong_schema_role_maker, {}, tag, field};
    if (c.value != cursors.item)
        return {fixed_view_invalid_maker, "encoded collection fields do not exactly cover item rows"};
    if (c.value > UINT64_MAX - c.length) return {fixed_resource_limit_maker, "encoded item range overflow"};
    const uint64_t end = c.value + c.length;
    if (end > n.items) return {fixed_view_invalid_maker, "encoded collection field exceeds item rows"};
    if (c.length < fs.minimum_items) return {too_few_items_maker, {}, tag, field};
    uint32_t previous_id = 0;
    for (uint64_t r = c.value; r < end; ++r) {
        TW_FAST_TRY(charge_validation_work(work));
        TW_FAST_ASSIGN(ComponentRow item, read_component_row<View>(cols, RowTable::item, r));
        TW_FAST_TRY(check_collection_item_role<View>(field, tag, fs.role, item.value, item.kind, cols, n.nodes,
                                                        n.scalar_bytes, cursors.known_entity_kinds));
        if (is_set) {
            TW_FAST_ASSIGN(uint32_t id, read_u64_as_u32<View>(cols[Column::item_values].handle, r,
                                                              "canonical-set item node ID"));
            if (r != c.value && previous_id >= id)
                return {fixed_view_invalid_maker,
                        "encoded canonical-set node IDs are not strictly ascending and unique"};
            previous_id = id;
        }
        TW_FAST_TRY(validate_component<View>(item, cols, n.nodes, n.scalar_bytes, cursors.scalar, work));
    }
    cursors.item = end;
    return {};
}

// A key names at least one property, object or data: the two sets may not
// both be empty. Their rows passed the field checks just before.
template <class View>
FastStatus check_has_key_properties(const EncodedColumns<View>& cols, uint64_t first_row) {
    TW_FAST_ASSIGN(ComponentRow objects, read_component_row<View>(cols, RowTable::field, first_row + 1));
    TW_FAST_ASSIGN(ComponentRow data, read_component_row<View>(cols, RowTable::field, first_row + 2));
    if (objects.length == 0 && data.length == 0) return {no_key_property_maker, {}, tag_value(NodeTag::HasKey)};
    return {};
}

// Every field of every node against its tag's schema, in node and field
// order, and the components' exact tiling of the item rows and the scalar
// arena. The offsets and tags were checked by the pass before.
template <class View>
TW_HOT FastStatus check_node_fields(const EncodedColumns<View>& cols, const ColumnCounts& n, ValidationWork& work) {
    const auto& offsets = cols[Column::node_field_offsets].handle;
    const auto& tags = cols[Column::node_tags].handle;
    // Entity nodes are referenced again and again; in the byte view the
    // kind of each is read once and then looked up. A view whose reads
    // go through host objects reads it every time, and without memory
    // for the record every view does: the verdicts are the same.
    std::vector<uint8_t> entity_kinds;
    if constexpr (kImmutableBytes<View>) {
        if (!lib::try_allocation([&] { entity_kinds.assign(n.nodes, 0); })) entity_kinds.clear();
    }
    ComponentCursors cursors;
    cursors.known_entity_kinds = entity_kinds.empty() ? nullptr : entity_kinds.data();
    // Offsets start at zero and each node's run is its arity long, as the
    // pass before checked; in the byte view each start is that running sum.
    uint64_t next_start = 0;
    for (uint64_t i = 0; i < n.nodes; ++i) {
        TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(tags, i, "node tag"));
        const NodeTagSchema* schema = find_node_tag_schema(tag);
        if (schema == nullptr) return {unsupported_tag_maker, {}, tag};
        uint64_t start = next_start;
        if constexpr (kImmutableBytes<View>) {
            next_start += schema->arity;
        } else {
            TW_FAST_ASSIGN(start, read_u64<View>(offsets, i, "node field offset"));
        }
        // The schema is constant data: its arity and fields are read
        // once per node, not again after every store of the loop.
        const uint64_t arity = schema->arity;
        const FieldSchema* const fields = schema->fields.data();
        for (uint64_t j = 0; j < arity; ++j) {
            const FieldSchema fs = fields[j];
            TW_FAST_TRY(charge_validation_work(work));
            if (start > UINT64_MAX - j) return {fixed_resource_limit_maker, "encoded field index overflow"};
            TW_FAST_ASSIGN(ComponentRow c, read_component_row<View>(cols, RowTable::field, start + j));
            if (fs.shape != FieldShape::canonical_set && fs.shape != FieldShape::sequence) {
                TW_FAST_TRY(check_scalar_field_schema<View>(j, tag, fs, c, cols, n.nodes, n.scalar_bytes,
                                                            cursors.known_entity_kinds));
                TW_FAST_TRY(validate_component<View>(c, cols, n.nodes, n.scalar_bytes, cursors.scalar, work));
                continue;
            }
            TW_FAST_TRY(check_collection_field<View>(cols, n, tag, j, fs, c, cursors, work));
        }
        if (tag == NodeTag::HasKey) [[unlikely]]
            TW_FAST_TRY(check_has_key_properties<View>(cols, start));
    }
    if (cursors.item != n.items)
        return {fixed_view_invalid_maker, "encoded item rows are not exactly covered by collection fields"};
    if (cursors.scalar != n.scalar_bytes)
        return {fixed_view_invalid_maker, "encoded scalar arena is not exactly covered by components"};
    return {};
}

// Every root's kind fits its node's tag, and the roots are strictly ordered
// by kind, then node ID.
template <class View>
TW_HOT FastStatus check_roots(const EncodedColumns<View>& cols, const ColumnCounts& n, ValidationWork& work) {
    const auto& tags = cols[Column::node_tags].handle;
    uint8_t previous_kind = 0;
    uint32_t previous_id = 0;
    for (uint64_t i = 0; i < n.roots; ++i) {
        TW_FAST_TRY(charge_validation_work(work));
        TW_FAST_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::root_kinds].handle, i, "root kind"));
        TW_FAST_ASSIGN(uint32_t id, read_u32<View>(cols[Column::root_ids].handle, i, "root ID"));
        TW_FAST_ASSIGN(uint64_t index, node_index_from_id(id, n.nodes));
        TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(tags, index, "root node tag"));
        if (!root_kind_accepts_tag(kind, tag))
            return {fixed_view_invalid_maker, "encoded root kind is inconsistent with its constructor tag"};
        if (i > 0 && !(previous_kind < kind || (previous_kind == kind && previous_id < id)))
            return {fixed_view_invalid_maker, "encoded roots are not strictly ordered and unique"};
        previous_kind = kind;
        previous_id = id;
    }
    return {};
}

// The column shapes and limits; then the passes over the elements (node
// offsets and tags, fields against the schema, roots), which report fast
// failures and share one work counter; then the reference graph with the
// canonical lengths, and the canonical node order.
template <class View>
EncodedResult<EncodedView<View>> validate_encoded_columns(const EncodedColumns<View>& cols,
                                                          const EncodedViewLimits& limits) {
    TW_TRY_ASSIGN(ColumnCounts n, check_column_shapes<View>(cols, limits));
    ValidationWork counter{0, limits.max_validation_work};
    // The one conversion of a fast failure to the general error record
    // happens here, after the passes have stopped.
    auto element_passes = [&](ValidationWork& work) TW_HOT_LAMBDA -> FastStatus {
        TW_FAST_TRY(check_node_offsets_and_tags<View>(cols, n, work));
        TW_FAST_TRY(check_node_fields<View>(cols, n, work));
        return check_roots<View>(cols, n, work);
    };
    TW_TRY_STATUS(EncodedStatus(with_local_work(counter, element_passes)));

    TW_TRY_ASSIGN(std::vector<uint64_t> lengths, check_graph_and_canonical_lengths<View>(cols, n.roots, n.nodes,
                                                                                           counter));
    TW_TRY_STATUS(check_canonical_node_order<View>(cols, lengths, n.nodes, counter));
    EncodedView<View> view;
    view.columns = cols;
    view.root_count = n.roots;
    view.node_count = n.nodes;
    view.field_count = n.fields;
    view.item_count = n.items;
    view.scalar_count = n.scalar_bytes;
    view.validation_work = counter.used;
    return view;
}

// Compiled once, in validation.cpp; the item view's instantiation is
// py/encoded_item_view.cpp's.
extern template EncodedResult<EncodedView<ByteView>> validate_encoded_columns<ByteView>(const EncodedColumns<ByteView>&,
                                                                                        const EncodedViewLimits&);

// The byte view's entry point under its usual name; the item view's is in
// py/encoded_item_view.hpp.
inline EncodedResult<EncodedView<ByteView>> validate_encoded_columns_bytes(const EncodedColumns<ByteView>& columns,
                                                                          const EncodedViewLimits& limits) {
    return validate_encoded_columns<ByteView>(columns, limits);
}

}  // namespace tarnwick::encoded
