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
#include <string_view>

#include "encoded/columns.hpp"

namespace tarnwick::encoded {

// Node tags, named after the constructors they encode. The gaps between the
// families are tags that no supported constructor uses.
enum class NodeTag : uint16_t {
    IRI = 1,
    Entity = 2,
    AnonymousIndividual = 3,
    Literal = 4,
    Annotation = 5,
    ObjectInverseOf = 10,
    ObjectPropertyChain = 11,
    FacetRestriction = 20,
    DataIntersectionOf = 21,
    DataUnionOf = 22,
    DataComplementOf = 23,
    DataOneOf = 24,
    DatatypeRestriction = 25,
    ObjectIntersectionOf = 30,
    ObjectUnionOf = 31,
    ObjectComplementOf = 32,
    ObjectOneOf = 33,
    ObjectSomeValuesFrom = 34,
    ObjectAllValuesFrom = 35,
    ObjectHasValue = 36,
    ObjectHasSelf = 37,
    ObjectMinCardinality = 38,
    ObjectMaxCardinality = 39,
    ObjectExactCardinality = 40,
    DataSomeValuesFrom = 41,
    DataAllValuesFrom = 42,
    DataHasValue = 43,
    DataMinCardinality = 44,
    DataMaxCardinality = 45,
    DataExactCardinality = 46,
    Declaration = 60,
    SubClassOf = 61,
    EquivalentClasses = 62,
    DisjointClasses = 63,
    DisjointUnion = 64,
    SubObjectPropertyOf = 70,
    EquivalentObjectProperties = 71,
    DisjointObjectProperties = 72,
    InverseObjectProperties = 73,
    ObjectPropertyDomain = 74,
    ObjectPropertyRange = 75,
    FunctionalObjectProperty = 76,
    InverseFunctionalObjectProperty = 77,
    ReflexiveObjectProperty = 78,
    IrreflexiveObjectProperty = 79,
    SymmetricObjectProperty = 80,
    AsymmetricObjectProperty = 81,
    TransitiveObjectProperty = 82,
    SubDataPropertyOf = 90,
    EquivalentDataProperties = 91,
    DisjointDataProperties = 92,
    DataPropertyDomain = 93,
    DataPropertyRange = 94,
    FunctionalDataProperty = 95,
    DatatypeDefinition = 100,
    HasKey = 101,
    SameIndividual = 110,
    DifferentIndividuals = 111,
    ClassAssertion = 112,
    ObjectPropertyAssertion = 113,
    NegativeObjectPropertyAssertion = 114,
    DataPropertyAssertion = 115,
    NegativeDataPropertyAssertion = 116,
    AnnotationAssertion = 120,
    SubAnnotationPropertyOf = 121,
    AnnotationPropertyDomain = 122,
    AnnotationPropertyRange = 123,
    Variable = 140,
    ClassAtom = 141,
    DataRangeAtom = 142,
    ObjectPropertyAtom = 143,
    DataPropertyAtom = 144,
    BuiltInAtom = 145,
    SameIndividualAtom = 146,
    DifferentIndividualsAtom = 147,
    SWRLRule = 148,
};

// Tags are read from the document as numbers, so most code compares a read
// tag with a named one.
inline constexpr uint16_t tag_value(NodeTag tag) { return static_cast<uint16_t>(tag); }
inline constexpr bool operator==(uint16_t tag, NodeTag named) { return tag == tag_value(named); }
inline constexpr bool tag_in(uint16_t tag, NodeTag first, NodeTag last) {
    return tag >= tag_value(first) && tag <= tag_value(last);
}

// The handler of a root in the encoded compiler: one per root constructor, in
// the order of the root-constructor table below.
enum class RootHandler : uint8_t {
    OntologyAnnotation = 0,
    Declaration,
    SubClassOf,
    EquivalentClasses,
    DisjointClasses,
    DisjointUnion,
    SubObjectPropertyOf,
    EquivalentObjectProperties,
    DisjointObjectProperties,
    InverseObjectProperties,
    ObjectPropertyDomain,
    ObjectPropertyRange,
    FunctionalObjectProperty,
    InverseFunctionalObjectProperty,
    ReflexiveObjectProperty,
    IrreflexiveObjectProperty,
    SymmetricObjectProperty,
    AsymmetricObjectProperty,
    TransitiveObjectProperty,
    SubDataPropertyOf,
    EquivalentDataProperties,
    DisjointDataProperties,
    DataPropertyDomain,
    DataPropertyRange,
    FunctionalDataProperty,
    DatatypeDefinition,
    HasKey,
    SameIndividual,
    DifferentIndividuals,
    ClassAssertion,
    ObjectPropertyAssertion,
    NegativeObjectPropertyAssertion,
    DataPropertyAssertion,
    NegativeDataPropertyAssertion,
    AnnotationAssertion,
    SubAnnotationPropertyOf,
    AnnotationPropertyDomain,
    AnnotationPropertyRange,
    SWRLRule,
};

// A handler code is the handler's word h, or h + kRootHandlerCount: the
// second form is an alternative spelling of the same handler that a dispatch
// word may carry, and every stage reads both alike through
// `root_handler_of_code`, so a root compiles, sets its evidence and takes
// part in the pre-passes the same way whichever spelling it has. Symbol
// extraction writes the plain form. A code past both ranges names no
// handler and comes back as `kNoRootHandler`, which no stage handles.
inline constexpr uint8_t kRootHandlerCount = 39;
inline constexpr RootHandler kNoRootHandler = static_cast<RootHandler>(0xFF);
inline constexpr RootHandler root_handler_of_code(uint8_t code) {
    if (code < kRootHandlerCount) return static_cast<RootHandler>(code);
    if (code < 2 * kRootHandlerCount) return static_cast<RootHandler>(code - kRootHandlerCount);
    return kNoRootHandler;
}

// The root constructors: which tag a root of each kind may carry, the handler
// such a root goes to and the handler's word. This table is the one place the
// axiom tags are listed; the validator's root check, `is_axiom_tag` and the
// root dispatch all read it.
struct RootConstructor {
    RootHandler handler;
    RootKind kind;
    NodeTag tag;
    std::string_view word;
};

inline constexpr std::array<RootConstructor, 39> kRootConstructors = {{
    {RootHandler::OntologyAnnotation, RootKind::ontology_annotation, NodeTag::Annotation, "OntologyAnnotation"},
    {RootHandler::Declaration, RootKind::axiom, NodeTag::Declaration, "Declaration"},
    {RootHandler::SubClassOf, RootKind::axiom, NodeTag::SubClassOf, "SubClassOf"},
    {RootHandler::EquivalentClasses, RootKind::axiom, NodeTag::EquivalentClasses, "EquivalentClasses"},
    {RootHandler::DisjointClasses, RootKind::axiom, NodeTag::DisjointClasses, "DisjointClasses"},
    {RootHandler::DisjointUnion, RootKind::axiom, NodeTag::DisjointUnion, "DisjointUnion"},
    {RootHandler::SubObjectPropertyOf, RootKind::axiom, NodeTag::SubObjectPropertyOf, "SubObjectPropertyOf"},
    {RootHandler::EquivalentObjectProperties, RootKind::axiom, NodeTag::EquivalentObjectProperties,
     "EquivalentObjectProperties"},
    {RootHandler::DisjointObjectProperties, RootKind::axiom, NodeTag::DisjointObjectProperties,
     "DisjointObjectProperties"},
    {RootHandler::InverseObjectProperties, RootKind::axiom, NodeTag::InverseObjectProperties,
     "InverseObjectProperties"},
    {RootHandler::ObjectPropertyDomain, RootKind::axiom, NodeTag::ObjectPropertyDomain, "ObjectPropertyDomain"},
    {RootHandler::ObjectPropertyRange, RootKind::axiom, NodeTag::ObjectPropertyRange, "ObjectPropertyRange"},
    {RootHandler::FunctionalObjectProperty, RootKind::axiom, NodeTag::FunctionalObjectProperty,
     "FunctionalObjectProperty"},
    {RootHandler::InverseFunctionalObjectProperty, RootKind::axiom, NodeTag::InverseFunctionalObjectProperty,
     "InverseFunctionalObjectProperty"},
    {RootHandler::ReflexiveObjectProperty, RootKind::axiom, NodeTag::ReflexiveObjectProperty,
     "ReflexiveObjectProperty"},
    {RootHandler::IrreflexiveObjectProperty, RootKind::axiom, NodeTag::IrreflexiveObjectProperty,
     "IrreflexiveObjectProperty"},
    {RootHandler::SymmetricObjectProperty, RootKind::axiom, NodeTag::SymmetricObjectProperty,
     "SymmetricObjectProperty"},
    {RootHandler::AsymmetricObjectProperty, RootKind::axiom, NodeTag::AsymmetricObjectProperty,
     "AsymmetricObjectProperty"},
    {RootHandler::TransitiveObjectProperty, RootKind::axiom, NodeTag::TransitiveObjectProperty,
     "TransitiveObjectProperty"},
    {RootHandler::SubDataPropertyOf, RootKind::axiom, NodeTag::SubDataPropertyOf, "SubDataPropertyOf"},
    {RootHandler::EquivalentDataProperties, RootKind::axiom, NodeTag::EquivalentDataProperties,
     "EquivalentDataProperties"},
    {RootHandler::DisjointDataProperties, RootKind::axiom, NodeTag::DisjointDataProperties,
     "DisjointDataProperties"},
    {RootHandler::DataPropertyDomain, RootKind::axiom, NodeTag::DataPropertyDomain, "DataPropertyDomain"},
    {RootHandler::DataPropertyRange, RootKind::axiom, NodeTag::DataPropertyRange, "DataPropertyRange"},
    {RootHandler::FunctionalDataProperty, RootKind::axiom, NodeTag::FunctionalDataProperty,
     "FunctionalDataProperty"},
    {RootHandler::DatatypeDefinition, RootKind::axiom, NodeTag::DatatypeDefinition, "DatatypeDefinition"},
    {RootHandler::HasKey, RootKind::axiom, NodeTag::HasKey, "HasKey"},
    {RootHandler::SameIndividual, RootKind::axiom, NodeTag::SameIndividual, "SameIndividual"},
    {RootHandler::DifferentIndividuals, RootKind::axiom, NodeTag::DifferentIndividuals, "DifferentIndividuals"},
    {RootHandler::ClassAssertion, RootKind::axiom, NodeTag::ClassAssertion, "ClassAssertion"},
    {RootHandler::ObjectPropertyAssertion, RootKind::axiom, NodeTag::ObjectPropertyAssertion,
     "ObjectPropertyAssertion"},
    {RootHandler::NegativeObjectPropertyAssertion, RootKind::axiom, NodeTag::NegativeObjectPropertyAssertion,
     "NegativeObjectPropertyAssertion"},
    {RootHandler::DataPropertyAssertion, RootKind::axiom, NodeTag::DataPropertyAssertion, "DataPropertyAssertion"},
    {RootHandler::NegativeDataPropertyAssertion, RootKind::axiom, NodeTag::NegativeDataPropertyAssertion,
     "NegativeDataPropertyAssertion"},
    {RootHandler::AnnotationAssertion, RootKind::axiom, NodeTag::AnnotationAssertion, "AnnotationAssertion"},
    {RootHandler::SubAnnotationPropertyOf, RootKind::axiom, NodeTag::SubAnnotationPropertyOf,
     "SubAnnotationPropertyOf"},
    {RootHandler::AnnotationPropertyDomain, RootKind::axiom, NodeTag::AnnotationPropertyDomain,
     "AnnotationPropertyDomain"},
    {RootHandler::AnnotationPropertyRange, RootKind::axiom, NodeTag::AnnotationPropertyRange,
     "AnnotationPropertyRange"},
    {RootHandler::SWRLRule, RootKind::extension, NodeTag::SWRLRule, "SWRLRule"},
}};

// The axiom tags all lie in [Declaration, AnnotationPropertyRange], 64 tags
// wide, so their set is one 64-bit mask over tag − Declaration.
inline constexpr uint16_t kFirstAxiomTag = tag_value(NodeTag::Declaration);
inline constexpr uint64_t kAxiomTagMask = [] {
    uint64_t mask = 0;
    for (const RootConstructor& c : kRootConstructors)
        if (c.kind == RootKind::axiom) mask |= uint64_t{1} << (tag_value(c.tag) - kFirstAxiomTag);
    return mask;
}();

inline constexpr bool is_axiom_tag(uint16_t tag) {
    return tag >= kFirstAxiomTag && tag - kFirstAxiomTag < 64 && ((kAxiomTagMask >> (tag - kFirstAxiomTag)) & 1) != 0;
}

// The axioms that say something about the model: not declarations and not
// annotation axioms.
inline constexpr bool is_logical_axiom_tag(uint16_t tag) {
    return is_axiom_tag(tag) && tag != NodeTag::Declaration && tag < tag_value(NodeTag::AnnotationAssertion);
}

// The one tag a root of a kind other than axiom carries, from the table.
inline constexpr uint16_t only_root_tag(RootKind kind) {
    for (const RootConstructor& c : kRootConstructors)
        if (c.kind == kind) return tag_value(c.tag);
    return 0;
}
inline constexpr uint16_t kOntologyAnnotationRootTag = only_root_tag(RootKind::ontology_annotation);
inline constexpr uint16_t kExtensionRootTag = only_root_tag(RootKind::extension);

// Inline, because the validator asks it once per root.
inline constexpr bool root_kind_accepts_tag(uint8_t root_kind, uint16_t tag) {
    switch (static_cast<RootKind>(root_kind)) {
        case RootKind::ontology_annotation: return tag == kOntologyAnnotationRootTag;
        case RootKind::axiom: return is_axiom_tag(tag);
        case RootKind::extension: return tag == kExtensionRootTag;
    }
    return false;
}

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
    // The fewest items a collection field may hold: the constructs whose
    // readers need two operands or one member say so here, so that a
    // validated document never reaches them short. 0 for every other field.
    uint8_t minimum_items = 0;
};

struct NodeTagSchema {
    uint16_t tag;
    uint8_t arity;
    std::span<const FieldSchema> fields;
};

inline constexpr uint16_t kMaxNodeTag = tag_value(NodeTag::SWRLRule);

std::optional<NodeTagSchema> lookup_node_tag_schema(uint16_t tag);

// The table behind the lookup, indexed by tag; an arity of 0 marks a tag
// that does not exist (every tag has at least one field).
extern const std::array<NodeTagSchema, kMaxNodeTag + 1> kNodeTagSchemas;

// The lookup without the copy, for the validator's per-node loops.
inline const NodeTagSchema* find_node_tag_schema(uint16_t tag) {
    if (tag > kMaxNodeTag || kNodeTagSchemas[tag].arity == 0) return nullptr;
    return &kNodeTagSchemas[tag];
}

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
    using T = NodeTag;
    auto tags = [&](std::initializer_list<NodeTag> list) TW_HOT_LAMBDA {
        for (NodeTag t : list)
            if (tag == t) return true;
        return false;
    };
    bool by_tag = false;
    switch (static_cast<SchemaRole>(role)) {
        case SchemaRole::iri: by_tag = tag == T::IRI; break;
        case SchemaRole::literal: by_tag = tag == T::Literal; break;
        case SchemaRole::annotation: by_tag = tag == T::Annotation; break;
        case SchemaRole::object_property_expression: by_tag = tag == T::ObjectInverseOf; break;
        case SchemaRole::sub_object_property_expression:
            by_tag = tags({T::ObjectInverseOf, T::ObjectPropertyChain});
            break;
        case SchemaRole::facet_restriction: by_tag = tag == T::FacetRestriction; break;
        case SchemaRole::data_range: by_tag = tag_in(tag, T::DataIntersectionOf, T::DatatypeRestriction); break;
        case SchemaRole::class_expression:
            by_tag = tag_in(tag, T::ObjectIntersectionOf, T::DataExactCardinality);
            break;
        case SchemaRole::individual: by_tag = tag == T::AnonymousIndividual; break;
        case SchemaRole::annotation_value: by_tag = tags({T::IRI, T::AnonymousIndividual, T::Literal}); break;
        case SchemaRole::annotation_subject: by_tag = tags({T::IRI, T::AnonymousIndividual}); break;
        case SchemaRole::rule_individual_argument: by_tag = tags({T::AnonymousIndividual, T::Variable}); break;
        case SchemaRole::rule_data_argument: by_tag = tags({T::Literal, T::Variable}); break;
        case SchemaRole::rule_atom: by_tag = tag_in(tag, T::ClassAtom, T::DifferentIndividualsAtom); break;
        default: break;
    }
    if (by_tag) return RoleVerdict::accepted;
    // No role accepts an Entity node by its tag, so only one reaches here.
    if (tag != T::Entity || role >= kSchemaRoleCount) return RoleVerdict::not_accepted;
    const uint8_t required = kRoleEntityRequirements[role];
    if (required == kNoEntityRole) return RoleVerdict::not_accepted;
    TW_FAST_ASSIGN(EntityKind found, referenced_entity_kind<View>(cols, scalar_count, index, known_entity_kinds));
    if (required == kAnyEntityRole || required == static_cast<uint8_t>(found)) return RoleVerdict::accepted;
    return RoleVerdict::not_accepted;
}

}  // namespace tarnwick::encoded
