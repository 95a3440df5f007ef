/*
 * Decides when a restriction collapses to a plain class literal because of its filler, and holds
 * the display tests that this and other reductions rest on. Entities are recognised by exact
 * display text or prefix, and an entity's ID is its position in the span, so IDs are checked
 * against its size before indexing. The restriction step takes a filler that has already been
 * classified, compares it with owl:Thing or owl:Nothing, and looks up a built-in class when the
 * result is not the filler itself. The built-in test also feeds the per-entity flag bytes, so
 * stored flags and direct tests must agree.
 */
#include "encoded/named_classes/class_expressions/restriction_normal_forms.hpp"

#include <array>

#include "encoded/named_classes/literals/numeric_literals.hpp"
#include "encoded/named_classes/semantic_evidence.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

namespace {

constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";

// The datatypes of the implemented map besides the integer family.
constexpr std::array<std::string_view, 21> kSupportedDatatypes = {
    "http://www.w3.org/2001/XMLSchema#decimal",
    "http://www.w3.org/2001/XMLSchema#boolean",
    "http://www.w3.org/2001/XMLSchema#float",
    "http://www.w3.org/2001/XMLSchema#double",
    "http://www.w3.org/2001/XMLSchema#string",
    "http://www.w3.org/2001/XMLSchema#normalizedString",
    "http://www.w3.org/2001/XMLSchema#token",
    "http://www.w3.org/2001/XMLSchema#language",
    "http://www.w3.org/2001/XMLSchema#Name",
    "http://www.w3.org/2001/XMLSchema#NCName",
    "http://www.w3.org/2001/XMLSchema#NMTOKEN",
    "http://www.w3.org/2001/XMLSchema#anyURI",
    "http://www.w3.org/2001/XMLSchema#hexBinary",
    "http://www.w3.org/2001/XMLSchema#base64Binary",
    "http://www.w3.org/2001/XMLSchema#dateTime",
    "http://www.w3.org/2001/XMLSchema#dateTimeStamp",
    "http://www.w3.org/2002/07/owl#real",
    "http://www.w3.org/2002/07/owl#rational",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#XMLLiteral",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral",
    "http://www.w3.org/2000/01/rdf-schema#Literal",
};


}  // namespace

// Tries the fixed class and property displays first, then prefixes. Any named individual counts as
// built in, whatever its IRI, while a datatype counts only if it is an integer subtype with known
// bounds or is in the list above. Any other display gives false.
bool is_builtin_display(std::string_view display) {
    for (std::string_view fixed : {kThingDisplay, kNothingDisplay, kTopObjectPropertyDisplay,
                                   kBottomObjectPropertyDisplay, kTopDataPropertyDisplay, kBottomDataPropertyDisplay})
        if (display == fixed) return true;
    if (display_has_prefix(display, kNamedIndividualPrefix)) return true;
    if (!display_has_prefix(display, kDatatypePrefix)) return false;
    const std::string_view iri = display.substr(kDatatypePrefix.size());
    // The namespace test keeps other IRIs away from the integer lookup: owl#real goes straight to
    // the list. The list leaves the integer family out, so those datatypes pass only through this
    // line.
    if (display_has_prefix(iri, kXsd) && literals::xsd_integer_subtype_bounds(iri)) return true;
    return std::find(kSupportedDatatypes.begin(), kSupportedDatatypes.end(), iri) != kSupportedDatatypes.end();
}

// Scans in order and takes the first entity whose display matches, its position becoming the
// literal's ID. The given node is stored as the literal's node, so the literal can point at the
// expression that was reduced. A missing class is an invariant error, not an empty result.
EncodedResult<ClassLiteral> find_required_builtin_class_defined(std::span<const EntitySymbol> entities, uint32_t node,
                                                                std::string_view display) {
    for (size_t i = 0; i < entities.size(); ++i) {
        if (entities[i].display != display) continue;
        ClassLiteral literal;
        literal.kind = ClassLiteralKind::atomic_class;
        literal.id = static_cast<uint32_t>(i);
        literal.node = node;
        return literal;
    }
    return common::fail(lib::encoded_invariant_error("named-class signature is missing a required built-in class"));
}

// Only a positive atomic class can match. A negated owl:Nothing gives false even when owl:Thing is
// asked for, since no complement is worked out here. The kind is tested before the ID, so a
// literal of another kind never raises the dangling error.
EncodedResult<bool> is_atomic_class_with_key(std::span<const EntitySymbol> entities, const ClassLiteral& literal,
                                             std::string_view display) {
    if (literal.kind != ClassLiteralKind::atomic_class || literal.negated) return false;
    if (literal.id >= entities.size())
        return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
    return entities[literal.id].display == display;
}

EncodedResult<bool> reducible_expression_builtin(const SliceSymbolContext& context, uint32_t entity_id) {
    const std::span<const EntitySymbol> entities = context.entities();
    if (entity_id >= entities.size())
        return common::fail(lib::encoded_invariant_error("reducible expression entity ID is dangling"));
    // The flag bit and the display predicate passed here must mean the same;
    // build_entity_display_flags sets the bit from this very predicate.
    if (entity_has_flag(context, entity_id, kEntityIsBuiltin, is_builtin_display)) return true;
    // The binary search needs semantic_entity_ids in ascending order; in an unsorted list an ID
    // could be missed.
    return std::binary_search(context.semantic_entity_ids.begin(), context.semantic_entity_ids.end(), entity_id);
}

// Makes one byte per entity in entity order, so the byte at an ID describes that entity. The bits
// are not exclusive: owl:Thing carries both the built-in bit and its own. An empty span gives an
// empty vector.
EncodedResult<std::vector<uint8_t>> build_entity_display_flags(std::span<const EntitySymbol> entities) {
    std::vector<uint8_t> flags;
    TW_TRY_STATUS(lib::reserve_exact(flags, entities.size(), "entity display flag allocation failed"));
    for (const EntitySymbol& entity : entities) {
        const std::string_view display = entity.display;
        uint8_t f = 0;
        if (display_has_prefix(display, kClassPrefix)) f |= kEntityIsClass;
        if (is_builtin_display(display)) f |= kEntityIsBuiltin;
        if (display == kThingDisplay) f |= kEntityIsThing;
        if (display == kNothingDisplay) f |= kEntityIsNothing;
        if (display == kTopObjectPropertyDisplay) f |= kEntityIsTopObjectProperty;
        if (display == kBottomObjectPropertyDisplay) f |= kEntityIsBottomObjectProperty;
        if (detail::display_sets_datatype_evidence(display)) f |= kEntityIsDataKind;
        if (detail::display_sets_bottom_property_evidence(display)) f |= kEntityIsBottomProperty;
        flags.push_back(f);
    }
    return flags;
}

// Picks only the wording; every branch is a resource limit error. All tags outside the four
// quantifiers get the cardinality text, so a new quantifier tag needs its own case.
EncodedError filler_depth_overflow_error(NodeTag tag) {
    switch (tag) {
        case NodeTag::ObjectSomeValuesFrom:
        case NodeTag::ObjectAllValuesFrom: return lib::encoded_resource_limit_error("object quantifier filler depth overflowed");
        case NodeTag::DataSomeValuesFrom:
        case NodeTag::DataAllValuesFrom: return lib::encoded_resource_limit_error("data quantifier filler depth overflowed");
        default: return lib::encoded_resource_limit_error("cardinality depth overflowed");
    }
}

// Returns a literal only when the filler alone settles the meaning of the restriction. Every tag
// except the two object quantifiers takes the cardinality path, and cardinality_is_zero is read
// only there, once the filler is known to be owl:Nothing.
EncodedResult<ClassNormalForm> finish_restriction_normal_form(const SliceSymbolContext& context,
                                                              const EncodedNode& node, bool in_boolean_operand,
                                                              bool cardinality_is_zero,
                                                              const std::optional<ClassLiteral>& filler) {
    const std::span<const EntitySymbol> entities = context.entities();
    const auto tag = static_cast<NodeTag>(node.tag);
    // Both values mean that no reduction applied; the caller's position decides which is returned.
    // A filler that is not a literal ends here too, as there is nothing to compare.
    const ClassNormalForm unreduced =
        in_boolean_operand ? ClassNormalForm::complex_form() : ClassNormalForm::not_literal();
    if (!filler) return unreduced;
    if (tag == NodeTag::ObjectSomeValuesFrom || tag == NodeTag::ObjectAllValuesFrom) {
        // The filler's own literal, with the filler's node.
        const std::string_view collapsing = tag == NodeTag::ObjectSomeValuesFrom ? kNothingDisplay : kThingDisplay;
        // Some value from owl:Nothing can never hold, and all values from owl:Thing always holds,
        // so in both cases the filler is the answer. The opposite pairs stay unreduced because
        // they still depend on whether a successor exists.
        TW_TRY_ASSIGN(bool collapses, is_atomic_class_with_key(entities, *filler, collapsing));
        return collapses ? ClassNormalForm::of(*filler) : unreduced;
    }
    TW_TRY_ASSIGN(bool empty, is_atomic_class_with_key(entities, *filler, kNothingDisplay));
    if (!empty) return unreduced;
    // No individual can be a filler here, so the count is always 0. At most n holds for any n and
    // gives owl:Thing; at least 0 and exactly 0 do too, while at least 2 or exactly 2 gives
    // owl:Nothing. The literal carries the restriction's node, unlike the quantifier case, which
    // keeps the filler's.
    const bool max = tag == NodeTag::ObjectMaxCardinality;
    TW_TRY_ASSIGN(ClassLiteral literal,
                  find_required_builtin_class_defined(entities, node.node_id,
                                                      max || cardinality_is_zero ? kThingDisplay : kNothingDisplay));
    return ClassNormalForm::of(literal);
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
