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

// What a role asks of a referenced Entity node when the tag alone has not
// accepted it: no entity at all, an entity of any kind, or one kind.
inline constexpr uint8_t kNoEntityRole = 0xff;
inline constexpr uint8_t kAnyEntityRole = 0xfe;
inline constexpr uint8_t role_entity_requirement(SchemaRole role) {
    auto kind = [](EntityKind k) { return static_cast<uint8_t>(k); };
    switch (role) {
        case SchemaRole::entity: return kAnyEntityRole;
        case SchemaRole::class_:
        case SchemaRole::class_expression: return kind(EntityKind::class_);
        case SchemaRole::datatype:
        case SchemaRole::data_range: return kind(EntityKind::datatype);
        case SchemaRole::object_property:
        case SchemaRole::object_property_expression:
        case SchemaRole::sub_object_property_expression: return kind(EntityKind::object_property);
        case SchemaRole::data_property: return kind(EntityKind::data_property);
        case SchemaRole::annotation_property: return kind(EntityKind::annotation_property);
        case SchemaRole::individual:
        case SchemaRole::rule_individual_argument: return kind(EntityKind::named_individual);
        default: return kNoEntityRole;
    }
}
inline constexpr size_t kSchemaRoleCount = static_cast<size_t>(SchemaRole::rule_atom) + 1;
inline constexpr std::array<uint8_t, kSchemaRoleCount> kRoleEntityRequirements = [] {
    std::array<uint8_t, kSchemaRoleCount> table{};
    for (size_t r = 0; r < kSchemaRoleCount; ++r) table[r] = role_entity_requirement(static_cast<SchemaRole>(r));
    return table;
}();

// The kind of the Entity node at `node_index`. Entities are referenced many
// times over, so a caller may pass `known`, one byte per node (0 unknown,
// else the kind plus one): a kind read once is then a single load. Only
// successes are recorded; a failure ends the validation that asked.
template <class View>
TW_HOT FastResult<EntityKind> referenced_entity_kind(const EncodedColumns<View>& cols, uint64_t scalar_count,
                                                     uint64_t node_index, uint8_t* known) {
    if (known != nullptr && known[node_index] != 0) [[likely]]
        return static_cast<EntityKind>(known[node_index] - 1);
    TW_FAST_ASSIGN(uint64_t row, read_u64<View>(cols[Column::node_field_offsets].handle, node_index,
                                                "entity field offset"));
    TW_FAST_ASSIGN(uint8_t kind, read_u8<View>(cols[Column::field_kinds].handle, row, "entity kind"));
    if (kind != static_cast<uint8_t>(ComponentKind::enumeration)) return {entity_kind_role_error, {}};
    TW_FAST_ASSIGN(uint64_t value, read_u64<View>(cols[Column::field_values].handle, row, "entity kind value"));
    TW_FAST_ASSIGN(uint64_t length, read_u64<View>(cols[Column::field_lengths].handle, row, "entity kind length"));
    TW_FAST_ASSIGN(EntityKind found, parse_entity_kind_word<View>(cols[Column::scalar_bytes].handle, scalar_count,
                                                                  value, length));
    if (known != nullptr) known[node_index] = static_cast<uint8_t>(static_cast<uint8_t>(found) + 1);
    return found;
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

// Whether the node `value` may fill a field or item of `role`: first by its
// tag alone, then, for roles that also take entities, by the Entity node's
// kind. `known_entity_kinds` is the optional record of kinds already read.
template <class View>
TW_HOT FastResult<RoleVerdict> check_node_reference_role(const EncodedColumns<View>& cols, uint64_t node_count,
                                                         uint64_t scalar_count, uint8_t role, uint64_t value,
                                                         uint8_t* known_entity_kinds = nullptr) {
    TW_FAST_TRY(check_reference_value(value, node_count));
    const uint64_t index = value - 1;
    TW_FAST_ASSIGN(uint16_t tag, read_u16<View>(cols[Column::node_tags].handle, index, "referenced node tag"));
    auto tags = [&](std::initializer_list<uint16_t> list) TW_HOT_LAMBDA {
        for (uint16_t t : list)
            if (t == tag) return true;
        return false;
    };
    auto in_range = [&](uint16_t lo, uint16_t hi) TW_HOT_LAMBDA { return tag >= lo && tag <= hi; };
    bool by_tag = false;
    switch (static_cast<SchemaRole>(role)) {
        case SchemaRole::iri: by_tag = tag == 1; break;
        case SchemaRole::literal: by_tag = tag == 4; break;
        case SchemaRole::annotation: by_tag = tag == 5; break;
        case SchemaRole::object_property_expression: by_tag = tag == 10; break;
        case SchemaRole::sub_object_property_expression: by_tag = tags({10, 11}); break;
        case SchemaRole::facet_restriction: by_tag = tag == 20; break;
        case SchemaRole::data_range: by_tag = in_range(21, 25); break;
        case SchemaRole::class_expression: by_tag = in_range(30, 46); break;
        case SchemaRole::individual: by_tag = tag == 3; break;
        case SchemaRole::annotation_value: by_tag = tags({1, 3, 4}); break;
        case SchemaRole::annotation_subject: by_tag = tags({1, 3}); break;
        case SchemaRole::rule_individual_argument: by_tag = tags({3, 140}); break;
        case SchemaRole::rule_data_argument: by_tag = tags({4, 140}); break;
        case SchemaRole::rule_atom: by_tag = in_range(141, 147); break;
        default: break;
    }
    if (by_tag) return RoleVerdict::accepted;
    // No role accepts tag 2 by its tag, so only an Entity node reaches here.
    if (tag != 2 || role >= kSchemaRoleCount) return RoleVerdict::not_accepted;
    const uint8_t required = kRoleEntityRequirements[role];
    if (required == kNoEntityRole) return RoleVerdict::not_accepted;
    TW_FAST_ASSIGN(EntityKind found, referenced_entity_kind<View>(cols, scalar_count, index, known_entity_kinds));
    if (required == kAnyEntityRole || required == static_cast<uint8_t>(found)) return RoleVerdict::accepted;
    return RoleVerdict::not_accepted;
}

}  // namespace tarnwick::encoded
