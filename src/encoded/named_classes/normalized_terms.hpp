// The services the class-expression and data-range compilers share over
// normalised terms: the bounded term lists, the normaliser that turns the
// operands of an intersection or union into one term, the keys of class
// literals, the resolution of a generated restriction's range to a
// data-range literal, and lookups of definitions and records by root.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/generated_class_index.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes {

// Appends a term, counted against the class-expression symbol limit
// ("normalized class term count") and charged 192 owned bytes first.
EncodedStatus push_normalized_class_term(std::vector<NormalizedClassTerm>& terms, NormalizedClassTerm&& term,
                                         NamedClassBudget& budget);
// The same under the data-range symbol limit ("normalized data term
// count"), 104 owned bytes.
EncodedStatus push_normalized_data_term(std::vector<NormalizedDataTerm>& terms, NormalizedDataTerm&& term,
                                        NamedClassBudget& budget);

// One term for the intersection (or union) of the operand terms:
// owl:Thing and owl:Nothing act as neutral and absorbing elements, operands
// of a nested Boolean of the same operator are taken over, the rest is
// sorted by key with repeats dropped; no operand left is the neutral
// element, one is that operand, more a class Boolean keyed by its sorted
// operand keys. Every operand is collected and charged, also after an
// absorbing one.
EncodedResult<NormalizedClassTerm> collect_class_literals(std::span<const EntitySymbol> entities,
                                                          std::vector<NormalizedClassTerm>&& operands,
                                                          bool intersection, NamedClassBudget& budget);

// The key of a class literal over the class-expression symbols: a copy of
// the symbol's key, or the complement key of it when negated.
EncodedResult<StructuralKey> normalized_class_literal_key(std::span<const rules::SymbolValue> symbols,
                                                          uint32_t symbol_id, bool negated, NamedClassBudget& budget);

// The data-range literal of a generated restriction's range: its key found
// in the data-range domain, with the range's negation.
EncodedResult<DataRangeOperand> assign_data_range_definition(const rules::SymbolDomain& domain,
                                                             std::span<const uint8_t> range_key, bool negated,
                                                             NamedClassBudget& budget);

// The first positive definition whose root node IDs contain the root.
const GeneratedClassDefinition* find_live_record_with_member(const GeneratedClassDefinitions& definitions,
                                                             uint32_t root_node);

// The record with this root identifier among records ascending by it.
template <class Record, class IdOf>
const Record* find_record_by_id(std::span<const Record> records, uint32_t id, IdOf id_of) {
    auto it = std::lower_bound(records.begin(), records.end(), id,
                               [&](const Record& r, uint32_t value) { return id_of(r) < value; });
    if (it == records.end() || id_of(*it) != id) return nullptr;
    return &*it;
}

}  // namespace tarnwick::encoded::named_classes
