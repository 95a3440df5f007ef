// The constant node-tag table. Fields are listed once per distinct layout and
// shared between tags with the same layout, which keeps the table small enough
// to check against the schema by eye.
#include "encoded/tag_schema.hpp"

#include <array>

namespace tarnwick::encoded {

namespace {

using S = FieldShape;
using R = SchemaRole;
using K = ComponentKind;

// Builds, at compile time, a table from node tag to field layout, and holds the error constructors
// for malformed kinds, scalars and node IDs. Small helpers make field descriptions, which form
// shared arrays; build_table assigns an array to each tag, and build_schemas turns the entries
// into the exported spans. A static assertion then checks the root constructors against the same
// table. The second member of a field description depends on its shape: scalars store a
// ComponentKind there, while nodes, sets and sequences store a SchemaRole, so it must be read
// together with the shape.
constexpr FieldSchema sc(ComponentKind kind) { return {S::scalar, static_cast<uint8_t>(kind)}; }
constexpr FieldSchema nd(R role) { return {S::node, static_cast<uint8_t>(role)}; }
// The minimum is a member count and defaults to 0, which leaves an empty set or sequence within
// the layout.
constexpr FieldSchema set(R role, uint8_t minimum = 0) { return {S::canonical_set, static_cast<uint8_t>(role), minimum}; }
constexpr FieldSchema seq(R role, uint8_t minimum = 0) { return {S::sequence, static_cast<uint8_t>(role), minimum}; }
// The kind has a shape of its own instead of a plain scalar, and its role byte is an unused 0.
constexpr FieldSchema kEntityKindField{S::entity_kind, 0};
constexpr FieldSchema kOptionalText{S::optional_text, 0};
constexpr FieldSchema kAnnotations = set(R::annotation);

// Field lists by layout.
constexpr FieldSchema f_iri[] = {sc(K::text)};
constexpr FieldSchema f_entity[] = {kEntityKindField, nd(R::iri)};
constexpr FieldSchema f_anonymous[] = {sc(K::bytes), sc(K::bytes)};
// The third field is present in the layout even for a literal without that text, so the arity
// stays 3.
constexpr FieldSchema f_literal[] = {sc(K::text), nd(R::datatype), kOptionalText};
constexpr FieldSchema f_annotation[] = {nd(R::annotation_property), nd(R::annotation_value), kAnnotations};
constexpr FieldSchema f_inverse[] = {nd(R::object_property)};
// A sequence, not a set, because the order of properties in a chain is part of its meaning.
constexpr FieldSchema f_chain[] = {seq(R::object_property_expression, 2)};
constexpr FieldSchema f_facet[] = {nd(R::iri), nd(R::literal)};
// A set takes one field however many members it has: a union of five ranges still has arity 1, and
// the 2 here bounds the members.
constexpr FieldSchema f_data_ranges[] = {set(R::data_range, 2)};
constexpr FieldSchema f_data_range[] = {nd(R::data_range)};
constexpr FieldSchema f_literals[] = {set(R::literal, 1)};
constexpr FieldSchema f_restriction[] = {nd(R::datatype), set(R::facet_restriction, 1)};
constexpr FieldSchema f_classes[] = {set(R::class_expression, 2)};
constexpr FieldSchema f_class[] = {nd(R::class_expression)};
constexpr FieldSchema f_individuals[] = {set(R::individual)};
constexpr FieldSchema f_ope_class[] = {nd(R::object_property_expression), nd(R::class_expression)};
constexpr FieldSchema f_ope_individual[] = {nd(R::object_property_expression), nd(R::individual)};
constexpr FieldSchema f_ope[] = {nd(R::object_property_expression)};
// The integer comes first and the filter is a required node, so a cardinality without an explicit
// filter has no shorter layout here.
constexpr FieldSchema f_object_card[] = {sc(K::integer), nd(R::object_property_expression), nd(R::class_expression)};
// The properties are a sequence, while the data cardinalities below take a single property node.
constexpr FieldSchema f_data_quant[] = {seq(R::data_property), nd(R::data_range)};
constexpr FieldSchema f_data_has_value[] = {nd(R::data_property), nd(R::literal)};
constexpr FieldSchema f_data_card[] = {sc(K::integer), nd(R::data_property), nd(R::data_range)};
// The a_ layouts all end in kAnnotations. The compile-time check near the end of the file depends
// on that position for axiom roots, so new fields go before it.
constexpr FieldSchema a_declaration[] = {nd(R::entity), kAnnotations};
constexpr FieldSchema a_sub_class[] = {nd(R::class_expression), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_classes[] = {set(R::class_expression, 2), kAnnotations};
// The defined class has its own field and is not counted among the two or more members of the set.
constexpr FieldSchema a_disjoint_union[] = {nd(R::class_), set(R::class_expression, 2), kAnnotations};
// The first role differs from the second because the sub side may also be a property chain, which
// the super side may not.
constexpr FieldSchema a_sub_object[] = {nd(R::sub_object_property_expression), nd(R::object_property_expression),
                                        kAnnotations};
constexpr FieldSchema a_opes[] = {set(R::object_property_expression, 2), kAnnotations};
// Two separate node fields, unlike the set in a_opes, so each property keeps its position.
constexpr FieldSchema a_ope_pair[] = {nd(R::object_property_expression), nd(R::object_property_expression),
                                      kAnnotations};
constexpr FieldSchema a_ope_class[] = {nd(R::object_property_expression), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_ope[] = {nd(R::object_property_expression), kAnnotations};
constexpr FieldSchema a_dp_pair[] = {nd(R::data_property), nd(R::data_property), kAnnotations};
constexpr FieldSchema a_dps[] = {set(R::data_property, 2), kAnnotations};
constexpr FieldSchema a_dp_class[] = {nd(R::data_property), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_dp_range[] = {nd(R::data_property), nd(R::data_range), kAnnotations};
constexpr FieldSchema a_dp[] = {nd(R::data_property), kAnnotations};
constexpr FieldSchema a_datatype_def[] = {nd(R::datatype), nd(R::data_range), kAnnotations};
// Object and data properties sit in separate sets, each with minimum 0, so a key may use just one
// sort of property.
constexpr FieldSchema a_has_key[] = {nd(R::class_expression), set(R::object_property_expression),
                                     set(R::data_property), kAnnotations};
constexpr FieldSchema a_individuals[] = {set(R::individual, 2), kAnnotations};
constexpr FieldSchema a_class_assertion[] = {nd(R::class_expression), nd(R::individual), kAnnotations};
// The two individual fields share a role, so only their position tells source from target.
constexpr FieldSchema a_object_assertion[] = {nd(R::object_property_expression), nd(R::individual),
                                              nd(R::individual), kAnnotations};
constexpr FieldSchema a_data_assertion[] = {nd(R::data_property), nd(R::individual), nd(R::literal), kAnnotations};
constexpr FieldSchema a_annotation_assertion[] = {nd(R::annotation_property), nd(R::annotation_subject),
                                                  nd(R::annotation_value), kAnnotations};
constexpr FieldSchema a_sub_annotation[] = {nd(R::annotation_property), nd(R::annotation_property), kAnnotations};
constexpr FieldSchema a_annotation_iri[] = {nd(R::annotation_property), nd(R::iri), kAnnotations};
constexpr FieldSchema r_variable[] = {nd(R::iri)};
constexpr FieldSchema r_class_atom[] = {nd(R::class_expression), nd(R::rule_individual_argument)};
constexpr FieldSchema r_data_range_atom[] = {nd(R::data_range), nd(R::rule_data_argument)};
constexpr FieldSchema r_object_atom[] = {nd(R::object_property_expression), nd(R::rule_individual_argument),
                                         nd(R::rule_individual_argument)};
constexpr FieldSchema r_data_atom[] = {nd(R::data_property), nd(R::rule_individual_argument),
                                       nd(R::rule_data_argument)};
// The arguments are a sequence since a built-in depends on their order, and the minimum stays 0.
constexpr FieldSchema r_builtin_atom[] = {nd(R::iri), seq(R::rule_data_argument)};
constexpr FieldSchema r_individual_pair[] = {nd(R::rule_individual_argument), nd(R::rule_individual_argument)};
// The two atom sets have identical descriptions, so only position separates them. The rule also
// ends in annotations, unlike the atom layouts above.
constexpr FieldSchema r_rule[] = {set(R::rule_atom), set(R::rule_atom), kAnnotations};

// A default entry has null fields and arity 0, which is how a tag without a layout is recognised.
struct Entry {
    const FieldSchema* fields = nullptr;
    uint8_t arity = 0;
};

// Takes the array by reference so that N is deduced from it: a_has_key yields arity 4 with no
// count to keep in step by hand. The entry only points at the array, which therefore needs static
// storage.
template <size_t N>
constexpr Entry e(const FieldSchema (&fields)[N]) {
    return {fields, static_cast<uint8_t>(N)};
}

// Tags with the same layout receive the same pointer. A new tag needs a line here, or its slot
// stays empty.
constexpr std::array<Entry, kMaxNodeTag + 1> build_table() {
    using T = NodeTag;
    // One slot more than kMaxNodeTag lets the tag value be the index itself, and value
    // initialisation leaves unassigned slots at arity 0.
    std::array<Entry, kMaxNodeTag + 1> t{};
    auto set_entry = [&t](T tag, Entry entry) { t[tag_value(tag)] = entry; };
    set_entry(T::IRI, e(f_iri));
    set_entry(T::Entity, e(f_entity));
    set_entry(T::AnonymousIndividual, e(f_anonymous));
    set_entry(T::Literal, e(f_literal));
    set_entry(T::Annotation, e(f_annotation));
    set_entry(T::ObjectInverseOf, e(f_inverse));
    set_entry(T::ObjectPropertyChain, e(f_chain));
    set_entry(T::FacetRestriction, e(f_facet));
    set_entry(T::DataIntersectionOf, e(f_data_ranges));
    set_entry(T::DataUnionOf, e(f_data_ranges));
    set_entry(T::DataComplementOf, e(f_data_range));
    set_entry(T::DataOneOf, e(f_literals));
    set_entry(T::DatatypeRestriction, e(f_restriction));
    set_entry(T::ObjectIntersectionOf, e(f_classes));
    set_entry(T::ObjectUnionOf, e(f_classes));
    set_entry(T::ObjectComplementOf, e(f_class));
    set_entry(T::ObjectOneOf, e(f_individuals));
    set_entry(T::ObjectSomeValuesFrom, e(f_ope_class));
    set_entry(T::ObjectAllValuesFrom, e(f_ope_class));
    set_entry(T::ObjectHasValue, e(f_ope_individual));
    set_entry(T::ObjectHasSelf, e(f_ope));
    set_entry(T::ObjectMinCardinality, e(f_object_card));
    set_entry(T::ObjectMaxCardinality, e(f_object_card));
    set_entry(T::ObjectExactCardinality, e(f_object_card));
    set_entry(T::DataSomeValuesFrom, e(f_data_quant));
    set_entry(T::DataAllValuesFrom, e(f_data_quant));
    set_entry(T::DataHasValue, e(f_data_has_value));
    set_entry(T::DataMinCardinality, e(f_data_card));
    set_entry(T::DataMaxCardinality, e(f_data_card));
    set_entry(T::DataExactCardinality, e(f_data_card));
    set_entry(T::Declaration, e(a_declaration));
    set_entry(T::SubClassOf, e(a_sub_class));
    set_entry(T::EquivalentClasses, e(a_classes));
    set_entry(T::DisjointClasses, e(a_classes));
    set_entry(T::DisjointUnion, e(a_disjoint_union));
    set_entry(T::SubObjectPropertyOf, e(a_sub_object));
    set_entry(T::EquivalentObjectProperties, e(a_opes));
    set_entry(T::DisjointObjectProperties, e(a_opes));
    set_entry(T::InverseObjectProperties, e(a_ope_pair));
    set_entry(T::ObjectPropertyDomain, e(a_ope_class));
    set_entry(T::ObjectPropertyRange, e(a_ope_class));
    // These seven axioms each take one object property expression and annotations, so one loop
    // covers them.
    for (T tag : {T::FunctionalObjectProperty, T::InverseFunctionalObjectProperty, T::ReflexiveObjectProperty,
                  T::IrreflexiveObjectProperty, T::SymmetricObjectProperty, T::AsymmetricObjectProperty,
                  T::TransitiveObjectProperty})
        set_entry(tag, e(a_ope));
    set_entry(T::SubDataPropertyOf, e(a_dp_pair));
    set_entry(T::EquivalentDataProperties, e(a_dps));
    set_entry(T::DisjointDataProperties, e(a_dps));
    set_entry(T::DataPropertyDomain, e(a_dp_class));
    set_entry(T::DataPropertyRange, e(a_dp_range));
    set_entry(T::FunctionalDataProperty, e(a_dp));
    set_entry(T::DatatypeDefinition, e(a_datatype_def));
    set_entry(T::HasKey, e(a_has_key));
    set_entry(T::SameIndividual, e(a_individuals));
    set_entry(T::DifferentIndividuals, e(a_individuals));
    set_entry(T::ClassAssertion, e(a_class_assertion));
    // The negative form shares the layout of the positive one, so the tag alone tells them apart;
    // the same holds for the data assertions below.
    set_entry(T::ObjectPropertyAssertion, e(a_object_assertion));
    set_entry(T::NegativeObjectPropertyAssertion, e(a_object_assertion));
    set_entry(T::DataPropertyAssertion, e(a_data_assertion));
    set_entry(T::NegativeDataPropertyAssertion, e(a_data_assertion));
    set_entry(T::AnnotationAssertion, e(a_annotation_assertion));
    set_entry(T::SubAnnotationPropertyOf, e(a_sub_annotation));
    set_entry(T::AnnotationPropertyDomain, e(a_annotation_iri));
    set_entry(T::AnnotationPropertyRange, e(a_annotation_iri));
    set_entry(T::Variable, e(r_variable));
    set_entry(T::ClassAtom, e(r_class_atom));
    set_entry(T::DataRangeAtom, e(r_data_range_atom));
    set_entry(T::ObjectPropertyAtom, e(r_object_atom));
    set_entry(T::DataPropertyAtom, e(r_data_atom));
    set_entry(T::BuiltInAtom, e(r_builtin_atom));
    set_entry(T::SameIndividualAtom, e(r_individual_pair));
    set_entry(T::DifferentIndividualsAtom, e(r_individual_pair));
    set_entry(T::SWRLRule, e(r_rule));
    return t;
}

constexpr std::array<Entry, kMaxNodeTag + 1> kTable = build_table();

// Converts each pointer and arity into a span. An unassigned tag gets a null pointer with length
// 0, which is a valid empty span.
constexpr std::array<NodeTagSchema, kMaxNodeTag + 1> build_schemas() {
    std::array<NodeTagSchema, kMaxNodeTag + 1> schemas{};
    for (uint16_t tag = 0; tag <= kMaxNodeTag; ++tag)
        schemas[tag] = {tag, kTable[tag].arity, std::span<const FieldSchema>(kTable[tag].fields, kTable[tag].arity)};
    return schemas;
}

}  // namespace

// constinit forces initialisation at compile time, so code running during static initialisation
// elsewhere already sees the full table.
constinit const std::array<NodeTagSchema, kMaxNodeTag + 1> kNodeTagSchemas = build_schemas();

// Returns a copy of the schema, or nullopt where find_node_tag_schema gives null. The copied span
// still points into the static field arrays, so it stays valid.
std::optional<NodeTagSchema> lookup_node_tag_schema(uint16_t tag) {
    const NodeTagSchema* schema = find_node_tag_schema(tag);
    if (schema == nullptr) return std::nullopt;
    return *schema;
}

namespace {

// Every root constructor has a schema, and every axiom's last field is its
// annotation set, which the annotation-free digest of a root relies on.
constexpr bool root_constructors_fit_schema() {
    // Works on a local table so the whole check is evaluated as a constant expression.
    const auto table = build_table();
    for (const RootConstructor& c : kRootConstructors) {
        const Entry& entry = table[tag_value(c.tag)];
        // Must come before the next line: with arity 0 the index arity - 1 would fall outside the
        // array.
        if (entry.arity == 0) return false;
        const FieldSchema last = entry.fields[entry.arity - 1];
        // The shape is compared as well as the role, because for a scalar the role byte holds a
        // ComponentKind whose number could equal that of the annotation role.
        const bool annotated = last.shape == FieldShape::canonical_set &&
                               last.role == static_cast<uint8_t>(SchemaRole::annotation);
        // Only axioms need the trailing annotation set; roots of other kinds pass once they have
        // at least one field.
        if (c.kind == RootKind::axiom && !annotated) return false;
    }
    return true;
}
// A root constructor added without a matching layout stops the build here instead of failing on a
// document.
static_assert(root_constructors_fit_schema());

}  // namespace

// Like the functions after it, this ignores its argument: the message is fixed and carries no
// detail of the failure.
EncodedError entity_kind_word_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded entity kind is not a model-schema-2 value");
}

// Kept apart from the previous error: there the value names no kind, here the complaint is about
// its role.
EncodedError entity_kind_role_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded entity kind has the wrong schema role");
}

// The only resource-limit error in this group; the others report an invalid view, so callers can
// tell the two classes apart.
EncodedError scalar_range_overflow_error(const FastFailure&) {
    return lib::encoded_resource_limit_error("encoded scalar range overflow");
}

EncodedError scalar_out_of_bounds_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded scalar component is out of bounds");
}

EncodedError node_id_exceeds_u32_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node ID exceeds u32");
}

// Node numbering starts at 1, so ID 0 gets its own message instead of the out-of-range one.
EncodedError node_id_zero_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node IDs are one-based and nonzero");
}

EncodedError node_id_out_of_range_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node ID is out of range");
}

}  // namespace tarnwick::encoded
