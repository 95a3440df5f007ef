// The per-axiom collectors: the root handlers and the generated-definition
// emitter push one compiled item per fact, edge or axiom occurrence, each
// with the one provenance digest of the root it came from, in root order;
// a collector sorts one kind's items, merges the items that state the same
// thing into one record and gives the record the strictly ascending,
// duplicate-free digests of everything merged into it. Later stages read
// only the records, and the merge of slices runs the same collectors again
// over the remapped items of every slice.
//
// All seventeen collectors are one algorithm (`collect_items`): charge the
// sort, sort, then walk the sorted items merging each into the last record
// when their merge keys agree. They differ only in their content fields,
// order, merge key and charges, which each kind states once in a traits
// record below. An item is a content plus one digest and a record the same
// content plus its digest list, so no content field is written twice.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/named_classes/data_ranges/data_boolean_clauses.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::handlers {

// One pending item: what it states and the root it came from.
template <class Content>
struct CompiledItem {
    Content content;
    Digest provenance{};
    friend bool operator==(const CompiledItem&, const CompiledItem&) = default;
};

// One normalised record: what it states and every root that stated it,
// strictly ascending.
template <class Content>
struct CollectedRecord {
    Content content;
    std::vector<Digest> provenance;
    friend bool operator==(const CollectedRecord&, const CollectedRecord&) = default;
};

// ---- Contents ---------------------------------------------------------------------

// sub is a subclass of super; `generated` when a generated definition made
// it (OR-ed on merge, not part of the key).
struct NamedClassEdge {
    ClassOperand sub;
    ClassOperand super;
    bool generated = false;
    friend bool operator==(const NamedClassEdge&, const NamedClassEdge&) = default;
};

// A negated class assertion becomes a negative fact.
struct ClassAssertion {
    uint32_t class_symbol = 0;
    uint32_t individual = 0;
    bool negated = false;
    friend bool operator==(const ClassAssertion&, const ClassAssertion&) = default;
};

// The live members of one disjointness group in key order, and the group's
// linear key, which names its disjoint guards: equal member lists must come
// with equal identities.
struct DisjointClasses {
    std::vector<ClassOperand> members;
    Digest guard_identity{};
    friend bool operator==(const DisjointClasses&, const DisjointClasses&) = default;
};

struct HasKey {
    ClassOperand class_literal;
    std::vector<uint32_t> object_properties;  // strictly ascending
    std::vector<uint32_t> data_properties;    // strictly ascending
    friend bool operator==(const HasKey&, const HasKey&) = default;
};

// One same-individual or different-individuals fact, first < second. The
// axiom digest (the root without its top-level annotations) is part of the
// key: facts of different axioms stay apart here and are united by the
// fact builder.
struct IndividualPair {
    uint32_t first = 0;
    uint32_t second = 0;
    Digest axiom_digest{};
    friend bool operator==(const IndividualPair&, const IndividualPair&) = default;
};

struct ObjectPropertyAssertion {
    uint32_t property = 0;
    uint32_t subject = 0;
    uint32_t object = 0;
    friend bool operator==(const ObjectPropertyAssertion&, const ObjectPropertyAssertion&) = default;
};

struct DataPropertyAssertion {
    uint32_t property = 0;
    uint32_t individual = 0;
    uint32_t source_literal = 0;
    uint32_t data_identity = 0;
    friend bool operator==(const DataPropertyAssertion&, const DataPropertyAssertion&) = default;
};

struct DataPropertyDomain {
    uint32_t property = 0;
    ClassOperand class_literal;
    friend bool operator==(const DataPropertyDomain&, const DataPropertyDomain&) = default;
};

struct DataPropertyRange {
    uint32_t property = 0;
    DataRangeOperand range;
    friend bool operator==(const DataPropertyRange&, const DataPropertyRange&) = default;
};

// A clause body → head over class (or data-range) literals. The collector
// sorts each side and drops repeats before it sorts the clauses. Pending
// data Boolean clauses arrive as the `DataBooleanClause`s their producers
// push (data_boolean_clauses.hpp).
template <class Literal>
struct BooleanClause {
    std::vector<Literal> body;
    std::vector<Literal> head;
    bool generated = false;
    friend bool operator==(const BooleanClause&, const BooleanClause&) = default;
};

// The kind codes of object-property constraints: domain and range from
// their axioms; the others come in pairs from generated definitions, the
// odd code of each pair at positive polarity.
enum class ObjectConstraintKind : uint8_t {
    domain = 0,
    range = 1,
    self_negative = 2,
    self_positive = 3,
    some_negative = 4,
    some_positive = 5,
    all_negative = 6,
    all_positive = 7,
    at_least_negative = 8,
    at_least_positive = 9,
    at_most_negative = 10,
    at_most_positive = 11,
};

enum class DataConstraintKind : uint8_t {
    some_negative = 0,
    some_positive = 1,
    all_negative = 2,
    all_positive = 3,
    at_least_negative = 4,
    at_least_positive = 5,
    at_most_negative = 6,
    at_most_positive = 7,
};

// A constraint on a role whose subject is a class; domain and range have
// no filler and no cardinality. Every field is part of the key.
struct ObjectPropertyConstraint {
    ObjectConstraintKind kind = ObjectConstraintKind::domain;
    uint32_t role = 0;
    ClassOperand subject;
    std::optional<ClassOperand> filler;
    std::optional<uint32_t> cardinality;
    bool generated = false;
    friend bool operator==(const ObjectPropertyConstraint&, const ObjectPropertyConstraint&) = default;
};

// Whether the constraint's clause reads, in its body, an edge of a role
// whose edges join every pair of elements (`universal_roles`, ascending).
// Only domain, range, self on the left, existential on the left and
// universal on the right read their role's edges; the others give them, or
// test them through a minimum's split.
inline bool reads_universal_edges(const ObjectPropertyConstraint& c, std::span<const uint32_t> universal_roles) {
    using K = ObjectConstraintKind;
    const bool reads = c.kind == K::domain || c.kind == K::range || c.kind == K::self_negative ||
                       c.kind == K::some_negative || c.kind == K::all_positive;
    return reads && std::binary_search(universal_roles.begin(), universal_roles.end(), c.role);
}

struct DataQuantifierConstraint {
    DataConstraintKind kind = DataConstraintKind::some_negative;
    uint32_t property = 0;
    ClassOperand subject;
    DataRangeOperand filler;
    std::optional<uint32_t> cardinality;
    bool generated = false;
    friend bool operator==(const DataQuantifierConstraint&, const DataQuantifierConstraint&) = default;
};

// Whether the constraint's clauses test its filler on values in a body (a
// data existential on the left, a data maximum).
inline bool reads_filler_in_body(const DataQuantifierConstraint& c) {
    return c.kind == DataConstraintKind::at_most_positive || c.kind == DataConstraintKind::some_negative;
}

struct FunctionalDataProperty {
    uint32_t property = 0;
    friend bool operator==(const FunctionalDataProperty&, const FunctionalDataProperty&) = default;
};

// A datatype definition as the pair of its two data-range literals, the
// smaller symbol first (the defined datatype first when both symbols are
// equal); its clauses go both ways, so the pair's order carries no meaning
// beyond making equal definitions equal.
struct DatatypeDefinition {
    DataRangeOperand first;
    DataRangeOperand second;
    friend bool operator==(const DatatypeDefinition&, const DatatypeDefinition&) = default;
};

enum class ObjectCharacteristicKind : uint8_t { functional = 0, inverse_functional = 1, reflexive = 2 };

struct ObjectPropertyCharacteristic {
    ObjectCharacteristicKind kind = ObjectCharacteristicKind::functional;
    uint32_t role = 0;
    friend bool operator==(const ObjectPropertyCharacteristic&, const ObjectPropertyCharacteristic&) = default;
};

// ---- Items and records by their names -------------------------------------------------

using CompiledNamedClassEdge = CompiledItem<NamedClassEdge>;
using CompiledClassAssertion = CompiledItem<ClassAssertion>;
using CompiledDisjointClasses = CompiledItem<DisjointClasses>;
using CompiledHasKey = CompiledItem<HasKey>;
using CompiledSameIndividual = CompiledItem<IndividualPair>;
using CompiledDifferentIndividuals = CompiledItem<IndividualPair>;
using CompiledObjectPropertyAssertion = CompiledItem<ObjectPropertyAssertion>;
using CompiledDataPropertyAssertion = CompiledItem<DataPropertyAssertion>;
using CompiledDataPropertyDomain = CompiledItem<DataPropertyDomain>;
using CompiledDataPropertyRange = CompiledItem<DataPropertyRange>;
using CompiledGeneratedBooleanClause = CompiledItem<BooleanClause<ClassOperand>>;
using CompiledObjectPropertyConstraint = CompiledItem<ObjectPropertyConstraint>;
using CompiledDataQuantifierConstraint = CompiledItem<DataQuantifierConstraint>;
using CompiledFunctionalDataProperty = CompiledItem<FunctionalDataProperty>;
using CompiledDatatypeDefinition = CompiledItem<DatatypeDefinition>;
using CompiledObjectPropertyCharacteristic = CompiledItem<ObjectPropertyCharacteristic>;

using NamedClassEdgeRecord = CollectedRecord<NamedClassEdge>;
using ClassAssertionRecord = CollectedRecord<ClassAssertion>;
using DisjointClassesRecord = CollectedRecord<DisjointClasses>;
using HasKeyRecord = CollectedRecord<HasKey>;
using SameIndividualRecord = CollectedRecord<IndividualPair>;
using DifferentIndividualsRecord = CollectedRecord<IndividualPair>;
using ObjectPropertyAssertionRecord = CollectedRecord<ObjectPropertyAssertion>;
using DataPropertyAssertionRecord = CollectedRecord<DataPropertyAssertion>;
using DataPropertyDomainRecord = CollectedRecord<DataPropertyDomain>;
using DataPropertyRangeRecord = CollectedRecord<DataPropertyRange>;
using GeneratedBooleanClauseRecord = CollectedRecord<BooleanClause<ClassOperand>>;
using DataBooleanClauseRecord = CollectedRecord<BooleanClause<DataRangeOperand>>;
using ObjectPropertyConstraintRecord = CollectedRecord<ObjectPropertyConstraint>;
using DataQuantifierConstraintRecord = CollectedRecord<DataQuantifierConstraint>;
using FunctionalDataPropertyRecord = CollectedRecord<FunctionalDataProperty>;
using DatatypeDefinitionRecord = CollectedRecord<DatatypeDefinition>;
using ObjectPropertyCharacteristicRecord = CollectedRecord<ObjectPropertyCharacteristic>;

// ---- The collectors -------------------------------------------------------------------

// Each consumes its pending list (released on success and on failure) and
// returns the records ascending by merge key, or the first error; charges
// made before a failure stay charged.
EncodedResult<std::vector<NamedClassEdgeRecord>> normalize_named_class_edges(
    std::vector<CompiledNamedClassEdge> items, NamedClassBudget& budget);
EncodedResult<std::vector<ClassAssertionRecord>> normalize_class_assertions(
    std::vector<CompiledClassAssertion> items, NamedClassBudget& budget);
// Equal member lists with different guard identities: "equivalent disjoint
// classes disagree on their guard identity".
EncodedResult<std::vector<DisjointClassesRecord>> normalize_disjoint_classes(
    std::vector<CompiledDisjointClasses> items, NamedClassBudget& budget);
EncodedResult<std::vector<HasKeyRecord>> normalize_has_keys(std::vector<CompiledHasKey> items,
                                                            NamedClassBudget& budget);
EncodedResult<std::vector<SameIndividualRecord>> normalize_same_individuals(
    std::vector<CompiledSameIndividual> items, NamedClassBudget& budget);
EncodedResult<std::vector<DifferentIndividualsRecord>> normalize_different_individuals(
    std::vector<CompiledDifferentIndividuals> items, NamedClassBudget& budget);
// Run once over the positive assertions and once over the negative ones.
EncodedResult<std::vector<ObjectPropertyAssertionRecord>> normalize_object_property_assertions(
    std::vector<CompiledObjectPropertyAssertion> items, NamedClassBudget& budget);
EncodedResult<std::vector<DataPropertyAssertionRecord>> normalize_data_property_assertions(
    std::vector<CompiledDataPropertyAssertion> items, NamedClassBudget& budget);
EncodedResult<std::vector<DataPropertyDomainRecord>> normalize_data_property_domains(
    std::vector<CompiledDataPropertyDomain> items, NamedClassBudget& budget);
EncodedResult<std::vector<DataPropertyRangeRecord>> normalize_data_property_ranges(
    std::vector<CompiledDataPropertyRange> items, NamedClassBudget& budget);
// Each clause's sides are first sorted with repeats dropped; a side left
// empty is "generated Boolean clause lost one of its sides" ("data Boolean
// clause lost one of its sides").
EncodedResult<std::vector<GeneratedBooleanClauseRecord>> normalize_generated_boolean_clauses(
    std::vector<CompiledGeneratedBooleanClause> items, NamedClassBudget& budget);
EncodedResult<std::vector<DataBooleanClauseRecord>> normalize_data_boolean_clauses(
    std::vector<data_ranges::DataBooleanClause> clauses, NamedClassBudget& budget);
EncodedResult<std::vector<ObjectPropertyConstraintRecord>> normalize_object_property_constraints(
    std::vector<CompiledObjectPropertyConstraint> items, NamedClassBudget& budget);
EncodedResult<std::vector<DataQuantifierConstraintRecord>> normalize_data_quantifier_constraints(
    std::vector<CompiledDataQuantifierConstraint> items, NamedClassBudget& budget);
EncodedResult<std::vector<FunctionalDataPropertyRecord>> normalize_functional_data_properties(
    std::vector<CompiledFunctionalDataProperty> items, NamedClassBudget& budget);
EncodedResult<std::vector<DatatypeDefinitionRecord>> normalize_datatype_definitions(
    std::vector<CompiledDatatypeDefinition> items, NamedClassBudget& budget);
EncodedResult<std::vector<ObjectPropertyCharacteristicRecord>> normalize_object_property_characteristics(
    std::vector<CompiledObjectPropertyCharacteristic> items, NamedClassBudget& budget);

// ---- Pushing pending items ----------------------------------------------------------------

// Appends the edge unless it holds in every interpretation: a positive
// owl:Nothing below, a positive owl:Thing above, or the same literal on
// both sides. 44 owned bytes, then "named-class edge allocation failed".
EncodedStatus push_named_class_edge(std::vector<CompiledNamedClassEdge>& edges, CompiledNamedClassEdge edge,
                                    uint32_t thing_id, uint32_t nothing_id, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::handlers
