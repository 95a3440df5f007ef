// The stages after the root loop, shared by the slice driver and the merge
// of slices: the collectors turn the pending items into the nineteen
// normalised record lists, and the emission stages make the provenance
// table, the predicates, the clauses and the facts of them. Running the
// same code with the same arguments over merged items is what makes a
// merged program equal to the program of one compile over the whole
// ontology.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/named_classes/data_ranges/data_boolean_clauses.hpp"
#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes::emission {

// The raw items of the root loop and of the generated-definition emitters,
// one list per record kind, in the order the collectors run.
struct PendingNamedClassItems {
    std::vector<handlers::CompiledNamedClassEdge> edges;
    std::vector<handlers::CompiledGeneratedBooleanClause> generated_boolean_clauses;
    std::vector<handlers::CompiledDisjointClasses> disjoint_classes;
    std::vector<handlers::CompiledObjectPropertyConstraint> object_property_constraints;
    std::vector<handlers::CompiledDataQuantifierConstraint> data_quantifier_constraints;
    std::vector<handlers::CompiledObjectPropertyCharacteristic> object_property_characteristics;
    std::vector<handlers::CompiledDataPropertyDomain> data_property_domains;
    std::vector<handlers::CompiledDataPropertyRange> data_property_ranges;
    std::vector<data_ranges::DataBooleanClause> data_boolean_clauses;
    std::vector<handlers::CompiledDatatypeDefinition> datatype_definitions;
    std::vector<handlers::CompiledHasKey> has_keys;
    std::vector<handlers::CompiledFunctionalDataProperty> functional_data_properties;
    std::vector<handlers::CompiledClassAssertion> class_assertions;
    std::vector<handlers::CompiledObjectPropertyAssertion> object_property_assertions;
    std::vector<handlers::CompiledObjectPropertyAssertion> negative_object_property_assertions;
    std::vector<handlers::CompiledDataPropertyAssertion> data_property_assertions;
    std::vector<handlers::CompiledDataPropertyAssertion> negative_data_property_assertions;
    std::vector<handlers::CompiledSameIndividual> same_individuals;
    std::vector<handlers::CompiledDifferentIndividuals> different_individuals;
};

// Runs the nineteen collectors in their fixed order; the pending lists are
// consumed.
EncodedResult<NamedClassItems> collect_named_class_items(PendingNamedClassItems&& pending, NamedClassBudget& budget);

// Provenance table, predicates, scalar role predicates, clauses, nominal
// usage, positive and negative facts, into `program`, from its domains,
// bindings, named individuals and items; `program.emission` records the
// run.
EncodedStatus emit_named_class_program(NamedClassProgram& program, const EmissionSymbols& symbols,
                                       NamedClassBudget& budget);

// Whether `program` (a merge of the single slice `source`, its lists and
// domains built) would emit exactly what `source` emitted: the same
// emission inputs, and limits that admit what the source's run passed. When
// it would, the source's output is copied into `program` and the recorded
// amounts are charged, which is what the emission would have charged;
// otherwise nothing changes and the caller emits. With `spent` (the same
// program as `source`, which the caller no longer needs) the lists are
// moved out of it instead of copied.
EncodedResult<bool> reuse_single_slice_emission(NamedClassProgram& program, const NamedClassProgram& source,
                                                NamedClassProgram* spent, const EmissionSymbols& symbols,
                                                NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
