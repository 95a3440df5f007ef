// The nineteen record lists of a named-class program as the emission
// stages read them (the provenance table, the predicate registry), in their
// fixed order. The lists are borrowed from the program under construction.
#pragma once

#include <span>

#include "encoded/named_classes/collectors.hpp"

namespace tarnwick::encoded::named_classes::emission {

struct NamedClassItemLists {
    std::span<const NamedClassEdgeRecord> edges;
    std::span<const GeneratedBooleanClauseRecord> generated_boolean_clauses;
    std::span<const DisjointClassesRecord> disjoint_classes;
    std::span<const ObjectPropertyConstraintRecord> object_property_constraints;
    std::span<const DataQuantifierConstraintRecord> data_quantifier_constraints;
    std::span<const ObjectPropertyCharacteristicRecord> object_property_characteristics;
    std::span<const DataPropertyDomainRecord> data_property_domains;
    std::span<const DataPropertyRangeRecord> data_property_ranges;
    std::span<const DataBooleanClauseRecord> data_boolean_clauses;
    std::span<const DatatypeDefinitionRecord> datatype_definitions;
    std::span<const HasKeyRecord> has_keys;
    std::span<const FunctionalDataPropertyRecord> functional_data_properties;
    std::span<const ClassAssertionRecord> class_assertions;
    std::span<const ObjectPropertyAssertionRecord> object_property_assertions;
    std::span<const ObjectPropertyAssertionRecord> negative_object_property_assertions;
    std::span<const DataPropertyAssertionRecord> data_property_assertions;
    std::span<const DataPropertyAssertionRecord> negative_data_property_assertions;
    std::span<const SameIndividualRecord> same_individuals;
    std::span<const DifferentIndividualsRecord> different_individuals;
};

}  // namespace tarnwick::encoded::named_classes::emission
