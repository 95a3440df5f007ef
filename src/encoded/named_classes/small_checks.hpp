// The small operations many named-class stages repeat: neighbour checks
// over sorted lists (canonical order, repeats, conflicts), clause counts
// computed before emission, the data-value symbol search, the search of the
// generated class definition that stands for an operand, and whole-value
// comparisons of generated definitions. Each is written once here; what a
// stage does with a true answer (an error, or a form it does not build) is
// the stage's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/named_classes/generated_class_index.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// ---- Neighbour checks: true at the first pair (i, i + 1) that violates ----

// True when some neighbour pair is not strictly ascending under `less`.
template <class T, class Less>
bool neighbours_not_ascending(std::span<const T> list, Less less) {
    for (size_t i = 1; i < list.size(); ++i)
        if (!less(list[i - 1], list[i])) return true;
    return false;
}

// True when two neighbours have equal keys (`key_of` projects the key).
template <class T, class KeyOf>
bool neighbours_share_key(std::span<const T> sorted, KeyOf key_of) {
    for (size_t i = 1; i < sorted.size(); ++i)
        if (key_of(sorted[i - 1]) == key_of(sorted[i])) return true;
    return false;
}

bool ids_not_ascending_same_individual(std::span<const uint32_t> ids);
bool ids_not_ascending_different_individuals(std::span<const uint32_t> ids);
bool ids_not_ascending_class_operands(std::span<const uint32_t> ids);
// Texts compared bytewise, a proper prefix first.
bool keys_not_ascending_scalar_predicates(std::span<const std::string> texts);
bool keys_not_ascending_negative_facts(std::span<const std::string> texts);
// Operand keys after their sort.
bool has_adjacent_equal_range_keys(std::span<const StructuralKey> sorted_keys);
bool has_adjacent_equal_keys_data_boolean(std::span<const StructuralKey> sorted_keys);
bool has_adjacent_equal_keys_datatype_boolean(std::span<const StructuralKey> sorted_keys);
bool has_adjacent_equal_keys_data_definition(std::span<const StructuralKey> sorted_keys);
bool has_adjacent_equal_keys_class_definition(std::span<const StructuralKey> sorted_keys);
// (datatype, defining range) pairs after their sort: neighbours with the
// same datatype and different ranges.
bool has_conflicting_adjacent_pairs(std::span<const std::pair<uint32_t, uint32_t>> sorted_pairs);
// Bindings after their sort: neighbours with the same class.
bool has_adjacent_equal_nominal_classes(std::span<const ObjectNominalBinding> sorted_bindings);

// ---- Counts computed before emission -------------------------------------------

// Per binding of n members: n + 1, and n more when its class is in the
// sorted set; "object nominal clause count overflowed".
EncodedResult<uint64_t> object_nominal_clause_count(std::span<const ObjectNominalBinding> bindings,
                                                    std::span<const uint32_t> sorted_classes);

// The two literals of a datatype definition (defined datatype, defining
// range).
struct DatatypeDefinitionLiterals {
    DataRangeOperand defined;
    DataRangeOperand defining;
};
// 2 per definition whose two literals differ; "datatype-definition clause
// count overflowed".
EncodedResult<uint64_t> datatype_definition_clause_count(std::span<const DatatypeDefinitionLiterals> definitions);

// The number of groups of equal (u32, u32) keys in a sorted run.
template <class Record, class KeyOf>
uint64_t count_distinct_adjacent_keys(std::span<const Record> sorted, KeyOf key_of) {
    uint64_t groups = 0;
    for (size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || !(key_of(sorted[i]) == key_of(sorted[i - 1]))) ++groups;
    return groups;
}

// ---- Lookups -----------------------------------------------------------------------

// The data-value symbol of a data identity key, charged 1 + ceil(log2 n)
// first: "source literal data identity disappeared", "data-value symbol ID
// exceeds u32".
EncodedResult<uint32_t> find_data_value_symbol_id(NamedClassBudget& budget,
                                                  std::span<const rules::SymbolValue> data_value_symbols,
                                                  std::string_view data_identity_key);

// The first definition in list order of that polarity whose ascending
// source nodes contain the node, or null (through the index when the list
// has one).
const GeneratedClassDefinition* find_record_of_kind_with_member(const GeneratedClassDefinitions& definitions,
                                                                uint32_t node_id, DefinitionPolarity polarity);

// ---- Other operations -----------------------------------------------------------------

// The eight one-byte evidence flags of a merged program take in one slice's.
void unpack_expressivity_flags(std::array<uint8_t, 8>& merged, const std::array<uint8_t, 8>& slice);

// Appends the first field of every record, growing the list once.
template <class Record, class FirstOf>
EncodedStatus extend_ids_from_records(std::vector<uint32_t>& ids, std::span<const Record> records, FirstOf first_of,
                                      std::string_view allocation) {
    TW_TRY_STATUS(lib::reserve_exact(ids, uint64_t{ids.size()} + records.size(), allocation));
    for (const Record& r : records) ids.push_back(first_of(r));
    return {};
}

// Appends the second member of every pair it consumes.
template <class First, class Second>
EncodedStatus extend_moved_pairs(std::vector<Second>& list, std::vector<std::pair<First, Second>>&& pairs,
                                 std::string_view allocation) {
    TW_TRY_STATUS(lib::reserve_exact(list, uint64_t{list.size()} + pairs.size(), allocation));
    for (auto& pair : pairs) list.push_back(std::move(pair.second));
    pairs.clear();
    return {};
}

bool equal_key_pair_lists(std::span<const std::pair<StructuralKey, StructuralKey>> a,
                          std::span<const std::pair<StructuralKey, StructuralKey>> b);
// Whole-value equality, field by field.
bool generated_definition_equal(const GeneratedClassDefinition& a, const GeneratedClassDefinition& b);
bool generated_definitions_equal(std::span<const GeneratedClassDefinition> a,
                                 std::span<const GeneratedClassDefinition> b);

// A deep copy of a compiled term with every nested operand list
// ("class-expression tree copy allocation failed").
EncodedResult<NormalizedClassTerm> clone_class_expression_tree(const NormalizedClassTerm& term);

}  // namespace tarnwick::encoded::named_classes
