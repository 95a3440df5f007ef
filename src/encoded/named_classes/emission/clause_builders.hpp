// The clause builders of the named-class emitter whose clauses are not plain
// one-variable clauses: has-keys, object nominals, data-property domains and
// ranges, object and data at-most restrictions, object-property constraints,
// data quantifiers, object-property characteristics, functional data
// properties and datatype definitions.
//
// Every builder appends at most its own clauses and leaves the list as it was
// on error. Builders whose clauses have several variables build them with a
// fixed numbering and hand them to the canonical form of variable_clauses;
// the characteristic, functional and datatype-definition clauses are
// canonical as built and are rendered directly. An at-most clause grows with
// the square of its cardinality, so its whole size is charged before one atom
// is built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "encoded/named_classes/emission/clause_texts.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"

namespace tarnwick::encoded::named_classes::emission {

// The constraint and characteristic kinds are the collectors' record kinds
// (collectors.hpp).

// ---- Has-keys ----------------------------------------------------------------

// The program predicates a has-key clause may need; absent ones are checked
// by the builder.
struct HasKeyPredicates {
    std::optional<uint32_t> object_equality;
    std::optional<uint32_t> data_inequality;
    std::optional<uint32_t> ordering_guard;
    std::optional<uint32_t> named_individual;
};

// One clause: two named individuals of the class that share a named value
// for every object key property and agree on every data key property are
// equal.
EncodedStatus emit_has_key_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                   std::span<const uint32_t> object_role_predicates,
                                   std::span<const uint32_t> data_role_predicates, const HasKeyPredicates& predicates,
                                   uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                   NamedClassBudget& budget);

// ---- Object nominals -------------------------------------------------------------

// Orders, renders (under scalar positions), charges and appends one clause
// whose atoms may mix variables, individuals and data constants.
EncodedStatus render_mixed_nominal_clause(NamedClassClauseList& clauses, rules::AtomList body, rules::AtomList head,
                                          uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                          NamedClassBudget& budget);

struct MixedKeyedAtom {
    std::string key;
    rules::Atom atom;
};
// One side with its keys, sorted by key bytes.
EncodedResult<std::vector<MixedKeyedAtom>> order_mixed_nominal_atoms(const rules::AtomList& atoms,
                                                                     ScalarPredicateOrderView scalar_order);

// P(x) -> Eq(x, a1) v ... v Eq(x, an); Eq(x, ai) -> P(x) for each member;
// and with N given, N(x) -> Ineq(x, ai) for each member.
EncodedStatus emit_object_nominal_clauses(NamedClassClauseList& clauses, uint32_t positive_predicate,
                                          std::optional<uint32_t> negated_predicate, uint32_t object_equality,
                                          std::optional<uint32_t> object_inequality,
                                          std::span<const uint32_t> members, uint32_t provenance_id,
                                          ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

// ---- Data-property domains and ranges ------------------------------------------------

// R(x, y) -> A(x).
EncodedStatus emit_data_property_domain_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                                uint32_t class_predicate, uint32_t provenance_id,
                                                NamedClassBudget& budget);
// R(x, y) -> D(y).
EncodedStatus emit_data_property_range_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                               uint32_t data_range_predicate, uint32_t provenance_id,
                                               NamedClassBudget& budget);

// ---- At-most restrictions ---------------------------------------------------------

// C(x0), R(x0, yi), D(yi) for n + 1 successors, ordering guards G(yi, yi+1)
// when n >= 2 -> AE(yi, yj, x0) for every pair.
EncodedStatus emit_object_at_most_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                          uint32_t object_role_predicate, uint32_t filler_predicate,
                                          uint32_t annotated_equality_predicate,
                                          std::optional<uint32_t> ordering_guard_predicate, uint32_t cardinality,
                                          uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                          NamedClassBudget& budget);

// C(x0), T(x0, yi), DR(yi) for n + 1 data successors -> EQ(yi, yj) for every
// pair.
EncodedStatus emit_data_at_most_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                        uint32_t data_role_predicate, uint32_t data_range_predicate,
                                        uint32_t data_equality_predicate, uint32_t cardinality, uint32_t provenance_id,
                                        ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

// The size of an at-most clause as built: atoms and terms.
struct AtMostClauseSize {
    uint64_t body_atoms = 0;
    uint64_t head_atoms = 0;
    uint64_t terms = 0;
};
// Nothing when a count overflows 64 bits.
std::optional<AtMostClauseSize> object_at_most_clause_size(uint32_t cardinality);
std::optional<AtMostClauseSize> data_at_most_clause_size(uint32_t cardinality);

// ---- Constraints, quantifiers, characteristics, functional properties, definitions ----

struct ObjectPropertyConstraintClause {
    uint32_t object_role_predicate = 0;
    uint32_t class_predicate = 0;
    std::optional<uint32_t> filler_predicate;
    handlers::ObjectConstraintKind kind = handlers::ObjectConstraintKind::domain;
    uint32_t provenance_id = 0;
    // Set when the role is owl:topObjectProperty or one it is included in:
    // its edges join every pair of elements, yet the tableau never draws
    // them, so each edge the body reads is read as owl:Thing (which every
    // element carries) on those of its ends nothing else in the body binds.
    std::optional<uint32_t> universal_thing;
};

EncodedStatus emit_object_property_constraint_clauses(NamedClassClauseList& clauses,
                                                      const ObjectPropertyConstraintClause& constraint,
                                                      ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

EncodedStatus emit_data_quantifier_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                           uint32_t class_predicate, uint32_t data_range_predicate,
                                           handlers::DataConstraintKind kind, uint32_t provenance_id,
                                           ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

EncodedStatus emit_object_characteristic_clauses(NamedClassClauseList& clauses, uint32_t object_role_predicate,
                                                 std::optional<uint32_t> object_equality,
                                                 std::optional<uint32_t> top_concept,
                                                 handlers::ObjectCharacteristicKind kind, uint32_t provenance_id,
                                                 NamedClassBudget& budget);

// T(x0, y1), T(x0, y2) -> EQ(y1, y2).
EncodedStatus emit_functional_data_property_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                                    uint32_t data_equality_predicate, uint32_t provenance_id,
                                                    NamedClassBudget& budget);

// A(y0) -> B(y0), or nothing when A and B are one predicate.
EncodedStatus emit_datatype_definition_clauses(NamedClassClauseList& clauses, uint32_t first_predicate,
                                               uint32_t second_predicate, uint32_t provenance_id,
                                               NamedClassBudget& budget);

// The atom texts of the direct renders: P(x0, yi) and P(xi, xj).
std::string render_object_data_atom(uint32_t predicate_id, uint32_t data_index);
std::string render_object_pair_atom(uint32_t predicate_id, uint32_t first, uint32_t second);

}  // namespace tarnwick::encoded::named_classes::emission
