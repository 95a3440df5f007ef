// The DL-clauses of a named-class program, from its normalised records and
// its predicate registry. The slice driver and the merge of slices call it
// at the same point with the same kind of inputs, so a merged program's
// clauses are those a single compile of the whole ontology would give.
//
// The planned clause count is known from the records alone and is checked
// against the limit before the first clause is built. Families are emitted
// in a fixed order, owl:Nothing first; the list is then sorted by canonical
// text (stably, so equal texts keep their emission order) and numbered.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/emission/clause_texts.hpp"
#include "encoded/named_classes/emission/item_lists.hpp"
#include "encoded/named_classes/emission/predicate_registry.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/records.hpp"

namespace tarnwick::encoded::named_classes::emission {

struct ClauseEmissionInputs {
    std::span<const ObjectNominalBinding> bindings;
    NamedClassItemLists items;
    uint32_t thing_symbol = 0;
    uint32_t nothing_symbol = 0;
    uint32_t universal_data_range = 0;
    const NamedClassPredicateRegistry& registry;
    ScalarPredicateOrderView scalar_order;
    ProvenanceLookup provenance;
    std::span<const uint32_t> value_split_ranges;
    std::span<const uint32_t> value_split_properties;
    std::span<const uint32_t> universal_roles = {};  // ascending
};

// The number of clauses the records plan for, before tautologies are
// dropped; the sorted complement classes and data ranges come with it.
struct PlannedClauses {
    std::vector<uint32_t> complement_classes;
    std::vector<uint32_t> complement_data_ranges;
    uint64_t count = 0;
};
EncodedResult<PlannedClauses> plan_named_class_clauses(const ClauseEmissionInputs& in, NamedClassBudget& budget);

// Sorted by canonical text; `clause_id` is the position.
EncodedResult<std::vector<rules::DLClause>> emit_named_class_clauses(const ClauseEmissionInputs& in,
                                                                     NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
