// The named-class program of one slice, or of all slices merged: the
// symbol domains and signatures the compile built, the nineteen normalised
// record lists, and what the emission stages made of them (provenance
// table, predicates, clauses, facts), with the counts and flags that
// assembly reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/individual_symbols.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/named_classes/emission/ground_facts.hpp"
#include "encoded/named_classes/emission/item_lists.hpp"
#include "encoded/named_classes/emission/predicate_registry.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"
#include "encoded/named_classes/emission/scalar_role_predicates.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/semantic_evidence.hpp"
#include "encoded/symbols/seed.hpp"
#include "rules/records.hpp"

namespace tarnwick::encoded::named_classes::emission {

// The nineteen normalised record lists a program owns.
struct NamedClassItems {
    std::vector<handlers::NamedClassEdgeRecord> edges;
    std::vector<handlers::GeneratedBooleanClauseRecord> generated_boolean_clauses;
    std::vector<handlers::DisjointClassesRecord> disjoint_classes;
    std::vector<handlers::ObjectPropertyConstraintRecord> object_property_constraints;
    std::vector<handlers::DataQuantifierConstraintRecord> data_quantifier_constraints;
    std::vector<handlers::ObjectPropertyCharacteristicRecord> object_property_characteristics;
    std::vector<handlers::DataPropertyDomainRecord> data_property_domains;
    std::vector<handlers::DataPropertyRangeRecord> data_property_ranges;
    std::vector<handlers::DataBooleanClauseRecord> data_boolean_clauses;
    std::vector<handlers::DatatypeDefinitionRecord> datatype_definitions;
    std::vector<handlers::HasKeyRecord> has_keys;
    std::vector<handlers::FunctionalDataPropertyRecord> functional_data_properties;
    std::vector<handlers::ClassAssertionRecord> class_assertions;
    std::vector<handlers::ObjectPropertyAssertionRecord> object_property_assertions;
    std::vector<handlers::ObjectPropertyAssertionRecord> negative_object_property_assertions;
    std::vector<handlers::DataPropertyAssertionRecord> data_property_assertions;
    std::vector<handlers::DataPropertyAssertionRecord> negative_data_property_assertions;
    std::vector<handlers::SameIndividualRecord> same_individuals;
    std::vector<handlers::DifferentIndividualsRecord> different_individuals;

    NamedClassItemLists lists() const {
        return {edges,
                generated_boolean_clauses,
                disjoint_classes,
                object_property_constraints,
                data_quantifier_constraints,
                object_property_characteristics,
                data_property_domains,
                data_property_ranges,
                data_boolean_clauses,
                datatype_definitions,
                has_keys,
                functional_data_properties,
                class_assertions,
                object_property_assertions,
                negative_object_property_assertions,
                data_property_assertions,
                negative_data_property_assertions,
                same_individuals,
                different_individuals};
    }
    friend bool operator==(const NamedClassItems&, const NamedClassItems&) = default;
};

// What the emission stages need besides the program's own lists.
struct EmissionSymbols {
    uint32_t thing = 0;
    uint32_t nothing = 0;
    uint32_t universal_data_range = 0;
    uint64_t object_role_count = 0;
    uint64_t data_property_count = 0;
    uint32_t bottom_data_property = 0;
    // owl:topObjectProperty, the roles it is included in and their inverses,
    // ascending: the roles whose edges join every pair of elements.
    std::vector<uint32_t> universal_roles;
    friend bool operator==(const EmissionSymbols&, const EmissionSymbols&) = default;
};

// What one run of the emission stages charged, and what it was run with
// besides the program's lists: a merge of a single slice emits from the
// same inputs again, so it may keep this program's output and charge the
// same amounts instead (the merge checks that the inputs are equal and that
// its own limits admit everything this run passed).
struct EmissionRecord {
    bool recorded = false;
    EmissionSymbols symbols;
    uint64_t work_units = 0;
    uint64_t owned_bytes = 0;
    uint64_t predicate_count_limit = 0;
    uint64_t clause_count_limit = 0;
    uint64_t fact_count_limit = 0;
    uint64_t provenance_count_limit = 0;
};

// A declared entity as the program publishes it: its kind word, its IRI and
// its identifier in the program's entity domain.
using PublishedDeclaredEntity = symbols::DeclaredEntityRecord;

struct NamedClassProgram {
    GeneratedEntityDomain entities;
    std::vector<PublishedDeclaredEntity> declared_entities;
    domains::ClassExpressionSymbols classes;  // domain and class signature
    rules::SymbolDomain data_ranges{rules::SymbolDomainKind::data_range, {}};
    domains::IndividualSymbols individuals;   // domain and individual signature
    domains::SourceLiteralSymbols literals;   // source-literal and data-value domains, literal mapping
    std::vector<ObjectNominalBinding> object_nominals;
    std::vector<uint32_t> named_individuals;
    std::vector<data_ranges::DefinedDatatypePair> defined_datatypes;
    std::vector<GeneratedDataDefinition> data_definitions;
    NamedClassItems items;
    std::vector<Digest> compiled_root_identities;  // ascending, unique
    NamedClassProvenanceTable provenance;
    NamedClassPredicateRegistry predicates;
    ScalarPredicateOrder scalar_order;
    std::vector<rules::DLClause> clauses;  // canonical text order; clause_id = position
    std::vector<GroundFact> positive_facts;
    std::vector<GroundFact> negative_facts;
    SemanticEvidenceFlags evidence;
    uint64_t compiled_roots = 0;
    uint64_t deferred_roots = 0;
    std::optional<std::vector<uint8_t>> retained_overflow_magnitude;
    uint64_t work_units = 0;
    uint64_t owned_bytes = 0;
    uint64_t manifest_bytes = 0;
    EmissionRecord emission;
};

}  // namespace tarnwick::encoded::named_classes::emission
