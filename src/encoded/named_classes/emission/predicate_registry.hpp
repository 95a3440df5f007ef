// The predicate registry of a named-class program: which predicates the
// program needs, numbered by the byte order of their descriptors, as
// finished records, with the sorted indexes through which the clause
// emitter and the fact builders find a predicate by what it stands for.
//
// Every lookup is a binary search over a sorted index. A miss means an
// earlier stage forgot a predicate, so it is an invariant error naming the
// index, never a default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/named_classes/emission/item_lists.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes::emission {

// (key, identifier), strictly ascending by key.
struct PredicateIndexEntry {
    uint32_t key = 0;
    uint32_t predicate = 0;
    friend bool operator==(const PredicateIndexEntry&, const PredicateIndexEntry&) = default;
};
using PredicateIndex = std::vector<PredicateIndexEntry>;

// (cardinality, role, filler symbol, filler negation) -> identifier, in the
// order of those four fields.
struct CardinalityIndexEntry {
    uint32_t cardinality = 0;
    uint32_t role = 0;
    uint32_t filler_symbol = 0;
    bool filler_negated = false;
    uint32_t predicate = 0;
    friend bool operator==(const CardinalityIndexEntry&, const CardinalityIndexEntry&) = default;
};
using CardinalityIndex = std::vector<CardinalityIndexEntry>;

// (guard identity, position) -> identifier, by identity bytes then position.
struct DisjointGuardIndexEntry {
    Digest guard_identity{};
    uint32_t position = 0;
    uint32_t predicate = 0;
    friend bool operator==(const DisjointGuardIndexEntry&, const DisjointGuardIndexEntry&) = default;
};
using DisjointGuardIndex = std::vector<DisjointGuardIndexEntry>;

struct NamedClassPredicateRegistry {
    std::vector<rules::Predicate> predicates;  // identifier = position
    PredicateIndex class_predicates;           // concept or nominal
    PredicateIndex negated_class_predicates;   // negated_concept or negated_nominal
    PredicateIndex object_role_predicates;
    PredicateIndex negated_object_role_predicates;
    CardinalityIndex object_at_least_predicates;
    CardinalityIndex data_at_least_predicates;
    CardinalityIndex annotated_equality_predicates;
    PredicateIndex data_role_predicates;
    PredicateIndex negated_data_role_predicates;
    PredicateIndex data_range_predicates;
    PredicateIndex negated_data_range_predicates;
    DisjointGuardIndex disjoint_guard_predicates;
    std::optional<uint32_t> named_individual_predicate;
    std::optional<uint32_t> object_equality_predicate;
    std::optional<uint32_t> data_equality_predicate;
    std::optional<uint32_t> object_inequality_predicate;
    std::optional<uint32_t> data_inequality_predicate;
    std::optional<uint32_t> ordering_guard_predicate;
    friend bool operator==(const NamedClassPredicateRegistry&, const NamedClassPredicateRegistry&) = default;
};

// What the registry is built from: the object nominal bindings (strictly
// ascending by class, members non-empty and strictly ascending), the item
// lists (of the same-individual and different-individuals lists only the
// lengths matter), the built-in symbols, and whether the program has
// individuals (every one gets an owl:Thing fact) and named individuals.
struct NamedClassPredicateInputs {
    std::span<const ObjectNominalBinding> bindings;
    NamedClassItemLists items;
    uint32_t thing_symbol = 0;
    uint32_t nothing_symbol = 0;
    uint32_t universal_data_range = 0;
    bool has_individuals = false;
    bool has_named_individuals = false;
    // The data ranges decided on every value by a split (see below).
    std::span<const uint32_t> value_split_ranges;
    std::span<const uint32_t> universal_roles = {};  // ascending
};

// The data ranges a body tests on values (a data existential on the left, a
// data maximum), sorted: a value carries only the ranges some head gave it,
// so each is split on every value and the datatype phase settles the split.
// A generated range means only what the one-way clauses tying it to its
// operands say: where it is read, or its complement given to a value, its
// operands are split in its place.
EncodedResult<std::vector<uint32_t>> value_split_data_ranges(const NamedClassItemLists& items,
                                                            std::span<const rules::SymbolValue> data_ranges,
                                                            NamedClassBudget& budget);

// The data properties, sorted, on whose values those splits are made: the
// values are put in the universal range, which the splits read.
EncodedResult<std::vector<uint32_t>> value_split_properties(const NamedClassItemLists& items,
                                                           std::span<const rules::SymbolValue> data_ranges,
                                                           NamedClassBudget& budget);

// The registry's descriptor texts by predicate identifier, in one buffer.
struct PredicateDescriptorTexts {
    std::string buffer;
    std::vector<std::pair<size_t, size_t>> spans;  // (offset, length) by identifier

    std::string_view at(size_t id) const { return std::string_view(buffer).substr(spans[id].first, spans[id].second); }
};

// Derives the predicates the items need, renders and sorts their
// descriptors (identifier = position), and builds the records and indexes.
// With `descriptors`, it also hands back each predicate's descriptor (a
// working table of the emission, not charged: the pending records already
// charged every text), so that the scalar order need not render them again.
EncodedResult<NamedClassPredicateRegistry> build_named_class_predicates(const NamedClassPredicateInputs& inputs,
                                                                        NamedClassBudget& budget,
                                                                        PredicateDescriptorTexts* descriptors = nullptr);

// ---- Lookups ------------------------------------------------------------------

// The last entry whose key is not greater than the wanted key, if any: the
// search every lookup shares. None when the index is empty or every key is
// greater than the wanted one.
const PredicateIndexEntry* last_entry_not_above(std::span<const PredicateIndexEntry> index, uint32_t key);

// "named-class predicate index is incomplete"
EncodedResult<uint32_t> named_class_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t class_symbol);
// "object-role predicate index is incomplete"
EncodedResult<uint32_t> object_role_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t role);
// "data-role predicate index is incomplete"
EncodedResult<uint32_t> data_role_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t data_property);
// "disjoint-guard predicate index is incomplete"
EncodedResult<uint32_t> disjoint_guard_predicate_id(std::span<const DisjointGuardIndexEntry> index,
                                                    const Digest& guard_identity, uint32_t position);

// The predicate of a class literal (or, over the data-range indexes, of a
// data-range literal): the negated index for a negated literal, the
// positive one otherwise; "named-class predicate index is incomplete".
EncodedResult<uint32_t> class_predicate_id(std::span<const PredicateIndexEntry> positive,
                                           std::span<const PredicateIndexEntry> negated, uint32_t symbol,
                                           bool is_negated);
EncodedResult<uint32_t> class_predicate_id(const NamedClassPredicateRegistry& registry, ClassOperand literal);
EncodedResult<uint32_t> data_range_predicate_id(const NamedClassPredicateRegistry& registry,
                                                DataRangeOperand literal);

// "object at-least predicate index is incomplete"
EncodedResult<uint32_t> object_at_least_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                     uint32_t cardinality, uint32_t role, ClassOperand filler);
// "data at-least predicate index is incomplete"
EncodedResult<uint32_t> data_at_least_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                   uint32_t cardinality, uint32_t data_property,
                                                   DataRangeOperand filler);
// "annotated-equality predicate index is incomplete"
EncodedResult<uint32_t> annotated_equality_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                        uint32_t cardinality, uint32_t role, ClassOperand filler);

}  // namespace tarnwick::encoded::named_classes::emission
