// The constant node-tag table. Fields are listed once per distinct layout and
// shared between tags with the same layout, which keeps the table small enough
// to check against the schema by eye.
#include "encoded/tag_schema.hpp"

#include <array>

namespace tarnwick::encoded {

namespace {

using S = FieldShape;
using R = SchemaRole;

constexpr FieldSchema sc(uint8_t kind) { return {S::scalar, kind}; }
constexpr FieldSchema nd(R role) { return {S::node, static_cast<uint8_t>(role)}; }
constexpr FieldSchema set(R role) { return {S::canonical_set, static_cast<uint8_t>(role)}; }
constexpr FieldSchema seq(R role) { return {S::sequence, static_cast<uint8_t>(role)}; }
constexpr FieldSchema kEntityKindField{S::entity_kind, 0};
constexpr FieldSchema kOptionalText{S::optional_text, 0};
constexpr FieldSchema kAnnotations = set(R::annotation);

constexpr uint8_t kText = 2, kBytes = 3, kInteger = 4;

// Field lists by layout.
constexpr FieldSchema f_iri[] = {sc(kText)};
constexpr FieldSchema f_entity[] = {kEntityKindField, nd(R::iri)};
constexpr FieldSchema f_anonymous[] = {sc(kBytes), sc(kBytes)};
constexpr FieldSchema f_literal[] = {sc(kText), nd(R::datatype), kOptionalText};
constexpr FieldSchema f_annotation[] = {nd(R::annotation_property), nd(R::annotation_value), kAnnotations};
constexpr FieldSchema f_inverse[] = {nd(R::object_property)};
constexpr FieldSchema f_chain[] = {seq(R::object_property_expression)};
constexpr FieldSchema f_facet[] = {nd(R::iri), nd(R::literal)};
constexpr FieldSchema f_data_ranges[] = {set(R::data_range)};
constexpr FieldSchema f_data_range[] = {nd(R::data_range)};
constexpr FieldSchema f_literals[] = {set(R::literal)};
constexpr FieldSchema f_restriction[] = {nd(R::datatype), set(R::facet_restriction)};
constexpr FieldSchema f_classes[] = {set(R::class_expression)};
constexpr FieldSchema f_class[] = {nd(R::class_expression)};
constexpr FieldSchema f_individuals[] = {set(R::individual)};
constexpr FieldSchema f_ope_class[] = {nd(R::object_property_expression), nd(R::class_expression)};
constexpr FieldSchema f_ope_individual[] = {nd(R::object_property_expression), nd(R::individual)};
constexpr FieldSchema f_ope[] = {nd(R::object_property_expression)};
constexpr FieldSchema f_object_card[] = {sc(kInteger), nd(R::object_property_expression), nd(R::class_expression)};
constexpr FieldSchema f_data_quant[] = {seq(R::data_property), nd(R::data_range)};
constexpr FieldSchema f_data_has_value[] = {nd(R::data_property), nd(R::literal)};
constexpr FieldSchema f_data_card[] = {sc(kInteger), nd(R::data_property), nd(R::data_range)};
constexpr FieldSchema a_declaration[] = {nd(R::entity), kAnnotations};
constexpr FieldSchema a_sub_class[] = {nd(R::class_expression), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_classes[] = {set(R::class_expression), kAnnotations};
constexpr FieldSchema a_disjoint_union[] = {nd(R::class_), set(R::class_expression), kAnnotations};
constexpr FieldSchema a_sub_object[] = {nd(R::sub_object_property_expression), nd(R::object_property_expression),
                                        kAnnotations};
constexpr FieldSchema a_opes[] = {set(R::object_property_expression), kAnnotations};
constexpr FieldSchema a_ope_pair[] = {nd(R::object_property_expression), nd(R::object_property_expression),
                                      kAnnotations};
constexpr FieldSchema a_ope_class[] = {nd(R::object_property_expression), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_ope[] = {nd(R::object_property_expression), kAnnotations};
constexpr FieldSchema a_dp_pair[] = {nd(R::data_property), nd(R::data_property), kAnnotations};
constexpr FieldSchema a_dps[] = {set(R::data_property), kAnnotations};
constexpr FieldSchema a_dp_class[] = {nd(R::data_property), nd(R::class_expression), kAnnotations};
constexpr FieldSchema a_dp_range[] = {nd(R::data_property), nd(R::data_range), kAnnotations};
constexpr FieldSchema a_dp[] = {nd(R::data_property), kAnnotations};
constexpr FieldSchema a_datatype_def[] = {nd(R::datatype), nd(R::data_range), kAnnotations};
constexpr FieldSchema a_has_key[] = {nd(R::class_expression), set(R::object_property_expression),
                                     set(R::data_property), kAnnotations};
constexpr FieldSchema a_individuals[] = {set(R::individual), kAnnotations};
constexpr FieldSchema a_class_assertion[] = {nd(R::class_expression), nd(R::individual), kAnnotations};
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
constexpr FieldSchema r_builtin_atom[] = {nd(R::iri), seq(R::rule_data_argument)};
constexpr FieldSchema r_individual_pair[] = {nd(R::rule_individual_argument), nd(R::rule_individual_argument)};
constexpr FieldSchema r_rule[] = {set(R::rule_atom), set(R::rule_atom), kAnnotations};

struct Entry {
    const FieldSchema* fields = nullptr;
    uint8_t arity = 0;
};

template <size_t N>
constexpr Entry e(const FieldSchema (&fields)[N]) {
    return {fields, static_cast<uint8_t>(N)};
}

constexpr std::array<Entry, kMaxNodeTag + 1> build_table() {
    std::array<Entry, kMaxNodeTag + 1> t{};
    t[1] = e(f_iri);
    t[2] = e(f_entity);
    t[3] = e(f_anonymous);
    t[4] = e(f_literal);
    t[5] = e(f_annotation);
    t[10] = e(f_inverse);
    t[11] = e(f_chain);
    t[20] = e(f_facet);
    t[21] = e(f_data_ranges);
    t[22] = e(f_data_ranges);
    t[23] = e(f_data_range);
    t[24] = e(f_literals);
    t[25] = e(f_restriction);
    t[30] = e(f_classes);
    t[31] = e(f_classes);
    t[32] = e(f_class);
    t[33] = e(f_individuals);
    t[34] = e(f_ope_class);
    t[35] = e(f_ope_class);
    t[36] = e(f_ope_individual);
    t[37] = e(f_ope);
    for (int tag = 38; tag <= 40; ++tag) t[tag] = e(f_object_card);
    t[41] = e(f_data_quant);
    t[42] = e(f_data_quant);
    t[43] = e(f_data_has_value);
    for (int tag = 44; tag <= 46; ++tag) t[tag] = e(f_data_card);
    t[60] = e(a_declaration);
    t[61] = e(a_sub_class);
    t[62] = e(a_classes);
    t[63] = e(a_classes);
    t[64] = e(a_disjoint_union);
    t[70] = e(a_sub_object);
    t[71] = e(a_opes);
    t[72] = e(a_opes);
    t[73] = e(a_ope_pair);
    t[74] = e(a_ope_class);
    t[75] = e(a_ope_class);
    for (int tag = 76; tag <= 82; ++tag) t[tag] = e(a_ope);
    t[90] = e(a_dp_pair);
    t[91] = e(a_dps);
    t[92] = e(a_dps);
    t[93] = e(a_dp_class);
    t[94] = e(a_dp_range);
    t[95] = e(a_dp);
    t[100] = e(a_datatype_def);
    t[101] = e(a_has_key);
    t[110] = e(a_individuals);
    t[111] = e(a_individuals);
    t[112] = e(a_class_assertion);
    t[113] = e(a_object_assertion);
    t[114] = e(a_object_assertion);
    t[115] = e(a_data_assertion);
    t[116] = e(a_data_assertion);
    t[120] = e(a_annotation_assertion);
    t[121] = e(a_sub_annotation);
    t[122] = e(a_annotation_iri);
    t[123] = e(a_annotation_iri);
    t[140] = e(r_variable);
    t[141] = e(r_class_atom);
    t[142] = e(r_data_range_atom);
    t[143] = e(r_object_atom);
    t[144] = e(r_data_atom);
    t[145] = e(r_builtin_atom);
    t[146] = e(r_individual_pair);
    t[147] = e(r_individual_pair);
    t[148] = e(r_rule);
    return t;
}

constexpr std::array<Entry, kMaxNodeTag + 1> kTable = build_table();

constexpr std::array<NodeTagSchema, kMaxNodeTag + 1> build_schemas() {
    std::array<NodeTagSchema, kMaxNodeTag + 1> schemas{};
    for (uint16_t tag = 0; tag <= kMaxNodeTag; ++tag)
        schemas[tag] = {tag, kTable[tag].arity, std::span<const FieldSchema>(kTable[tag].fields, kTable[tag].arity)};
    return schemas;
}

}  // namespace

constinit const std::array<NodeTagSchema, kMaxNodeTag + 1> kNodeTagSchemas = build_schemas();

std::optional<NodeTagSchema> lookup_node_tag_schema(uint16_t tag) {
    const NodeTagSchema* schema = find_node_tag_schema(tag);
    if (schema == nullptr) return std::nullopt;
    return *schema;
}

bool is_axiom_tag(uint16_t tag) {
    return (tag >= 60 && tag <= 64) || (tag >= 70 && tag <= 82) || (tag >= 90 && tag <= 95) || tag == 100 ||
           tag == 101 || (tag >= 110 && tag <= 116) || (tag >= 120 && tag <= 123);
}

bool is_logical_axiom_tag(uint16_t tag) { return is_axiom_tag(tag) && tag != 60 && tag < 120; }

bool root_kind_accepts_tag(uint8_t root_kind, uint16_t tag) {
    switch (root_kind) {
        case 1: return tag == 5;
        case 2: return is_axiom_tag(tag);
        case 3: return tag == 148;
        default: return false;
    }
}

EncodedError entity_kind_word_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded entity kind is not a model-schema-2 value");
}

EncodedError entity_kind_role_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded entity kind has the wrong schema role");
}

EncodedError scalar_range_overflow_error(const FastFailure&) {
    return lib::encoded_resource_limit_error("encoded scalar range overflow");
}

EncodedError scalar_out_of_bounds_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded scalar component is out of bounds");
}

EncodedError node_id_exceeds_u32_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node ID exceeds u32");
}

EncodedError node_id_zero_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node IDs are one-based and nonzero");
}

EncodedError node_id_out_of_range_error(const FastFailure&) {
    return lib::encoded_view_invalid_error("encoded node ID is out of range");
}

}  // namespace tarnwick::encoded
