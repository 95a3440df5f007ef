// The nineteen record lists of a named-class program as the emission
// stages read them (the provenance table, the predicate registry), in their
// fixed order. The lists are borrowed from the program under construction.
#pragma once

#include <span>

#include "encoded/named_classes/handlers/collectors.hpp"

namespace tarnwick::encoded::named_classes::emission {

// Gives a read-only view of one program's record lists, so that a stage can walk them without
// copying or owning them. Each span points into a vector held elsewhere and is valid only while
// that vector neither reallocates nor goes away. NamedClassItems::lists() fills the struct by
// position, so a field moved, added or removed here needs the same change there.
struct NamedClassItemLists {
    std::span<const handlers::NamedClassEdgeRecord> edges;
    std::span<const handlers::GeneratedBooleanClauseRecord> generated_boolean_clauses;
    std::span<const handlers::DisjointClassesRecord> disjoint_classes;
    std::span<const handlers::ObjectPropertyConstraintRecord> object_property_constraints;
    std::span<const handlers::DataQuantifierConstraintRecord> data_quantifier_constraints;
    std::span<const handlers::ObjectPropertyCharacteristicRecord> object_property_characteristics;
    std::span<const handlers::DataPropertyDomainRecord> data_property_domains;
    std::span<const handlers::DataPropertyRangeRecord> data_property_ranges;
    std::span<const handlers::DataBooleanClauseRecord> data_boolean_clauses;
    std::span<const handlers::DatatypeDefinitionRecord> datatype_definitions;
    std::span<const handlers::HasKeyRecord> has_keys;
    std::span<const handlers::FunctionalDataPropertyRecord> functional_data_properties;
    std::span<const handlers::ClassAssertionRecord> class_assertions;
    std::span<const handlers::ObjectPropertyAssertionRecord> object_property_assertions;
    // Has the element type of the list above, so exchanging the two initialisers would still
    // compile and would turn negative assertions into positive ones.
    std::span<const handlers::ObjectPropertyAssertionRecord> negative_object_property_assertions;
    std::span<const handlers::DataPropertyAssertionRecord> data_property_assertions;
    // Pairs with the list above in the same way: only the position tells the signs apart.
    std::span<const handlers::DataPropertyAssertionRecord> negative_data_property_assertions;
    std::span<const handlers::SameIndividualRecord> same_individuals;
    std::span<const handlers::DifferentIndividualsRecord> different_individuals;
};

}  // namespace tarnwick::encoded::named_classes::emission
