// The node-tag schema: which tags exist, their arities, and what each field
// must hold (shape and role). The table is constant data indexed by tag, so a
// lookup is one array access; role evaluation reads the referenced node's tag
// and, for entity roles, its kind word, through the document's view.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "encoded/columns.hpp"

namespace tarnwick::encoded {

enum class FieldShape : uint8_t { scalar = 0, entity_kind = 1, optional_text = 2, node = 3, canonical_set = 4, sequence = 5 };

enum class SchemaRole : uint8_t {
    iri = 0,
    entity,
    class_,
    datatype,
    object_property,
    data_property,
    annotation_property,
    literal,
    annotation,
    object_property_expression,
    sub_object_property_expression,
    facet_restriction,
    data_range,
    class_expression,
    individual,
    annotation_value,
    annotation_subject,
    rule_individual_argument,
    rule_data_argument,
    rule_atom,
};

struct FieldSchema {
    FieldShape shape;
    uint8_t role;  // a ComponentKind for scalar fields, a SchemaRole for node and collection fields
};

struct NodeTagSchema {
    uint16_t tag;
    uint8_t arity;
    std::span<const FieldSchema> fields;
};

inline constexpr uint16_t kMaxNodeTag = 148;

std::optional<NodeTagSchema> lookup_node_tag_schema(uint16_t tag);

// The table behind the lookup, indexed by tag; an arity of 0 marks a tag
// that does not exist (every tag has at least one field).
extern const std::array<NodeTagSchema, kMaxNodeTag + 1> kNodeTagSchemas;

// The lookup without the copy, for the validator's per-node loops.
inline const NodeTagSchema* find_node_tag_schema(uint16_t tag) {
    if (tag > kMaxNodeTag || kNodeTagSchemas[tag].arity == 0) return nullptr;
    return &kNodeTagSchemas[tag];
}
bool root_kind_accepts_tag(uint8_t root_kind, uint16_t tag);
bool is_axiom_tag(uint16_t tag);
bool is_logical_axiom_tag(uint16_t tag);

// Entity-kind words as stored in enum components, in EntityKind order.
inline constexpr std::array<std::string_view, 6> kEntityKindWords = {
    "class", "datatype", "object_property", "data_property", "annotation_property", "named_individual",
};
inline std::string_view entity_kind_word(EntityKind kind) {
    const auto k = static_cast<size_t>(kind);
    return k < kEntityKindWords.size() ? kEntityKindWords[k] : std::string_view();
}

enum class RoleVerdict : uint8_t { accepted, not_accepted };

// Cold builders of the fixed messages of the role checks (the label is unused).
EncodedError entity_kind_word_error(const FastFailure&);
EncodedError entity_kind_role_error(const FastFailure&);
EncodedError scalar_range_overflow_error(const FastFailure&);
EncodedError scalar_out_of_bounds_error(const FastFailure&);
EncodedError node_id_exceeds_u32_error(const FastFailure&);
EncodedError node_id_zero_error(const FastFailure&);
EncodedError node_id_out_of_range_error(const FastFailure&);

template <class View>
TW_HOT FastResult<EntityKind> parse_entity_kind_word(const typename View::Handle& scalars, uint64_t scalar_count,
                                                     uint64_t offset, uint64_t length) {
    if (offset > UINT64_MAX - length) [[unlikely]]
        return {scalar_range_overflow_error, {}};
    if (offset + length > scalar_count) [[unlikely]]
        return {scalar_out_of_bounds_error, {}};
    // The six words have six different lengths, so the length picks the one
    // candidate and its bytes decide.
    EntityKind kind;
    switch (length) {
        case 5: kind = EntityKind::class_; break;
        case 8: kind = EntityKind::datatype; break;
        case 13: kind = EntityKind::data_property; break;
        case 15: kind = EntityKind::object_property; break;
        case 16: kind = EntityKind::named_individual; break;
        case 19: kind = EntityKind::annotation_property; break;
        default: return {entity_kind_word_error, {}};
    }
    const std::string_view word = entity_kind_word(kind);
    if (const uint8_t* direct = contiguous_bytes<View>(scalars, offset, length)) {
        if (compare_bytes(direct, reinterpret_cast<const uint8_t*>(word.data()), length) != 0)
            return {entity_kind_word_error, {}};
        return kind;
    }
    for (uint64_t k = 0; k < length; ++k) {
        auto b = read_u8<View>(scalars, offset + k, "entity kind scalar");
        if (!b) return b.failure();
        if (*b != static_cast<uint8_t>(word[k])) return {entity_kind_word_error, {}};
    }
    return kind;
}

// `required` absent means any entity kind.
template <class View>
TW_HOT FastResult<RoleVerdict> check_referenced_entity_kind(const EncodedColumns<View>& cols, uint64_t scalar_count,
                                                            uint16_t tag, uint64_t node_index,
                                                            std::optional<EntityKind> required) {
    if (tag != 2) return RoleVerdict::not_accepted;
    TW_FAST_ASSIGN(uint64_t row, read_u64<View>(cols[Column::node_field_offsets].handle, node_index,
                                                "entity field offset"));
    TW_FAST_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::field_kinds].handle, row, "entity kind"));
    if (kind != static_cast<uint8_t>(ComponentKind::enumeration)) return {entity_kind_role_error, {}};
    TW_FAST_ASSIGN(uint64_t value, read_u64<View>(cols[Column::field_values].handle, row, "entity kind value"));
    TW_FAST_ASSIGN(uint64_t length, read_u64<View>(cols[Column::field_lengths].handle, row, "entity kind length"));
    TW_FAST_ASSIGN(EntityKind found, parse_entity_kind_word<View>(cols[Column::scalar_bytes].handle, scalar_count,
                                                                  value, length));
    if (!required || *required == found) return RoleVerdict::accepted;
    return RoleVerdict::not_accepted;
}

TW_HOT FastStatus check_reference_value(uint64_t value, uint64_t node_count) {
    if (value > UINT32_MAX) [[unlikely]]
        return {node_id_exceeds_u32_error};
    if (value == 0) [[unlikely]]
        return {node_id_zero_error};
    if (value - 1 >= node_count) [[unlikely]]
        return {node_id_out_of_range_error};
    return {};
}

template <class View>
TW_HOT FastResult<RoleVerdict> check_node_reference_role(const EncodedColumns<View>& cols, uint64_t node_count,
                                                         uint64_t scalar_count, uint8_t role, uint64_t value) {
    TW_FAST_TRY(check_reference_value(value, node_count));
    const uint64_t index = value - 1;
    TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(cols[Column::node_tags].handle, index, "referenced node tag"));
    auto tags = [&](std::initializer_list<uint16_t> list) {
        for (uint16_t t : list)
            if (t == tag) return true;
        return false;
    };
    auto in_range = [&](uint16_t lo, uint16_t hi) { return tag >= lo && tag <= hi; };
    auto verdict = [](bool b) -> FastResult<RoleVerdict> { return b ? RoleVerdict::accepted : RoleVerdict::not_accepted; };
    auto entity = [&](std::optional<EntityKind> kind) {
        return check_referenced_entity_kind<View>(cols, scalar_count, tag, index, kind);
    };
    switch (static_cast<SchemaRole>(role)) {
        case SchemaRole::iri: return verdict(tag == 1);
        case SchemaRole::entity: return entity(std::nullopt);
        case SchemaRole::class_: return entity(EntityKind::class_);
        case SchemaRole::datatype: return entity(EntityKind::datatype);
        case SchemaRole::object_property: return entity(EntityKind::object_property);
        case SchemaRole::data_property: return entity(EntityKind::data_property);
        case SchemaRole::annotation_property: return entity(EntityKind::annotation_property);
        case SchemaRole::literal: return verdict(tag == 4);
        case SchemaRole::annotation: return verdict(tag == 5);
        case SchemaRole::object_property_expression:
            if (tag == 10) return RoleVerdict::accepted;
            return entity(EntityKind::object_property);
        case SchemaRole::sub_object_property_expression:
            if (tags({10, 11})) return RoleVerdict::accepted;
            return entity(EntityKind::object_property);
        case SchemaRole::facet_restriction: return verdict(tag == 20);
        case SchemaRole::data_range:
            if (in_range(21, 25)) return RoleVerdict::accepted;
            return entity(EntityKind::datatype);
        case SchemaRole::class_expression:
            if (in_range(30, 46)) return RoleVerdict::accepted;
            return entity(EntityKind::class_);
        case SchemaRole::individual:
            if (tag == 3) return RoleVerdict::accepted;
            return entity(EntityKind::named_individual);
        case SchemaRole::annotation_value: return verdict(tags({1, 3, 4}));
        case SchemaRole::annotation_subject: return verdict(tags({1, 3}));
        case SchemaRole::rule_individual_argument:
            if (tags({3, 140})) return RoleVerdict::accepted;
            return entity(EntityKind::named_individual);
        case SchemaRole::rule_data_argument: return verdict(tags({4, 140}));
        case SchemaRole::rule_atom: return verdict(in_range(141, 147));
    }
    return RoleVerdict::not_accepted;
}

}  // namespace tarnwick::encoded
