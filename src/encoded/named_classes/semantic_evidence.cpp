/*
 * Turns root handlers, node tags and entity displays into feature flags for the evidence walk. The
 * collector first asks whether a root is skipped, then applies the root's flags, and later applies
 * tag and entity flags to each node it pops. These functions only ever set flags to true, so the
 * order of visits cannot change the result.
 */
#include "encoded/named_classes/semantic_evidence.hpp"

namespace tarnwick::encoded::named_classes::detail {

namespace {
constexpr std::string_view kBottomObjectProperty = "object_property:http://www.w3.org/2002/07/owl#bottomObjectProperty";
constexpr std::string_view kBottomDataProperty = "data_property:http://www.w3.org/2002/07/owl#bottomDataProperty";
}  // namespace

bool evidence_skips_root(RootHandler handler) {
    using R = RootHandler;
    // The range test relies on the declaration order of RootHandler; a handler inserted between
    // these two bounds would be skipped as well.
    return handler == R::OntologyAnnotation || handler == R::Declaration ||
           (handler >= R::AnnotationAssertion && handler <= R::AnnotationPropertyRange) || handler == kNoRootHandler;
}

void set_root_evidence(RootHandler handler, SemanticEvidenceFlags& flags) {
    using R = RootHandler;
    if ((handler >= R::SubDataPropertyOf && handler <= R::DatatypeDefinition) || handler == R::DataPropertyAssertion ||
        handler == R::NegativeDataPropertyAssertion)
        flags.datatypes = true;
    // These axioms relate a role to its inverse although no ObjectInverseOf
    // is written: a successor can then constrain or merge its predecessors,
    // which blocking must see, or a blocked node would stand for a copy that
    // breaks them (two counted successors pointing at one individual through
    // an inverse-functional role, for one).
    if (handler == R::InverseObjectProperties || handler == R::InverseFunctionalObjectProperty ||
        handler == R::SymmetricObjectProperty || handler == R::AsymmetricObjectProperty)
        flags.inverse_roles = true;
    if (handler == R::HasKey) flags.keys = true;
    // NegativeDataPropertyAssertion closes this range and is also named in the datatype test
    // above, so such a root sets both flags.
    if (handler >= R::SameIndividual && handler <= R::NegativeDataPropertyAssertion) flags.individuals = true;
    if (handler == R::SWRLRule) flags.rules = true;
}

void set_tag_evidence(uint16_t tag, SemanticEvidenceFlags& flags) {
    using T = NodeTag;
    if (tag == T::ObjectInverseOf) flags.inverse_roles = true;
    if (tag == T::ObjectOneOf) flags.nominals = true;
    // A literal counts by itself, so a node that holds one sets the flag even if no data range is
    // written.
    if (tag == T::Literal || tag_in(tag, T::DataIntersectionOf, T::DatatypeRestriction) ||
        tag_in(tag, T::DataSomeValuesFrom, T::DataHasValue))
        flags.datatypes = true;
    if (tag_in(tag, T::ObjectMinCardinality, T::ObjectExactCardinality) ||
        tag_in(tag, T::DataMinCardinality, T::DataExactCardinality))
        flags.number_restrictions = true;
}

bool display_sets_datatype_evidence(std::string_view display) {
    // The colon belongs to the prefix, so the whole kind must match: "object_property:" followed
    // by an IRI fails both tests.
    return display.starts_with("datatype:") || display.starts_with("data_property:");
}

bool display_sets_bottom_property_evidence(std::string_view display) {
    // Compares the whole display, kind included. The bottom data property also passes the prefix
    // test above, so it sets two flags, while the bottom object property sets one.
    return display == kBottomObjectProperty || display == kBottomDataProperty;
}

void set_entity_evidence(std::string_view display, SemanticEvidenceFlags& flags) {
    if (display_sets_datatype_evidence(display)) flags.datatypes = true;
    if (display_sets_bottom_property_evidence(display)) flags.bottom_properties = true;
}

void set_entity_evidence(const SliceSymbolContext& context, uint32_t entity_id, SemanticEvidenceFlags& flags) {
    // Passes the same display predicates the string overload uses, so both overloads share one
    // definition of each kind.
    if (entity_has_flag(context, entity_id, kEntityIsDataKind, display_sets_datatype_evidence)) flags.datatypes = true;
    if (entity_has_flag(context, entity_id, kEntityIsBottomProperty, display_sets_bottom_property_evidence))
        flags.bottom_properties = true;
}

}  // namespace tarnwick::encoded::named_classes::detail
