// The neighbour checks, counts, lookups and comparisons shared by the
// named-class stages.
#include "encoded/named_classes/small_checks.hpp"

#include <algorithm>

#include "common/checked.hpp"
#include "encoded/named_classes/node_readers.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

// The comparison is strict, so a repeated ID fails just as a descending one does: 3, 5, 5 gives
// true at its second pair. An empty or one-element list has no pair and gives false.
bool ids_not_strictly_ascending(std::span<const uint32_t> ids) {
    return neighbours_not_ascending(ids, [](uint32_t a, uint32_t b) { return a < b; });
}

// Locale plays no part: "Z" comes before "a", and a repeated text counts as out of order.
bool texts_not_strictly_ascending(std::span<const std::string> texts) {
    // std::string compares as unsigned bytes, a proper prefix first.
    return neighbours_not_ascending(texts, [](const std::string& a, const std::string& b) { return a < b; });
}

bool keys_repeat(std::span<const StructuralKey> keys) {
    // The written return type matters: without it the lambda would return by value and copy two
    // whole key vectors for each comparison.
    return neighbours_share_key(keys, [](const StructuralKey& k) -> const StructuralKey& { return k; });
}

}  // namespace

bool ids_not_ascending_same_individual(std::span<const uint32_t> ids) { return ids_not_strictly_ascending(ids); }
bool ids_not_ascending_different_individuals(std::span<const uint32_t> ids) { return ids_not_strictly_ascending(ids); }
bool ids_not_ascending_class_operands(std::span<const uint32_t> ids) { return ids_not_strictly_ascending(ids); }
bool keys_not_ascending_scalar_predicates(std::span<const std::string> texts) {
    return texts_not_strictly_ascending(texts);
}
bool keys_not_ascending_negative_facts(std::span<const std::string> texts) {
    return texts_not_strictly_ascending(texts);
}
// Only neighbours are compared, here and in the wrappers below, so the caller must sort first: the
// keys A, B, A would give false although A repeats.
bool has_adjacent_equal_range_keys(std::span<const StructuralKey> sorted_keys) { return keys_repeat(sorted_keys); }
bool has_adjacent_equal_keys_data_boolean(std::span<const StructuralKey> sorted_keys) {
    return keys_repeat(sorted_keys);
}
bool has_adjacent_equal_keys_datatype_boolean(std::span<const StructuralKey> sorted_keys) {
    return keys_repeat(sorted_keys);
}
bool has_adjacent_equal_keys_data_definition(std::span<const StructuralKey> sorted_keys) {
    return keys_repeat(sorted_keys);
}
bool has_adjacent_equal_keys_class_definition(std::span<const StructuralKey> sorted_keys) {
    return keys_repeat(sorted_keys);
}

bool has_conflicting_adjacent_pairs(std::span<const std::pair<uint32_t, uint32_t>> sorted_pairs) {
    // Pairs with the same first value must lie together. If their second values are not all equal,
    // some two neighbours then differ, so one pass is enough. For (4,7), (4,7), (4,9) the second
    // pair of neighbours gives true, while (4,7), (4,7) alone is a plain repeat and gives false.
    for (size_t i = 1; i < sorted_pairs.size(); ++i)
        if (sorted_pairs[i - 1].first == sorted_pairs[i].first && sorted_pairs[i - 1].second != sorted_pairs[i].second)
            return true;
    return false;
}

bool has_adjacent_equal_nominal_classes(std::span<const ObjectNominalBinding> sorted_bindings) {
    return neighbours_share_key(sorted_bindings, [](const ObjectNominalBinding& b) { return b.class_symbol; });
}

EncodedResult<uint64_t> object_nominal_clause_count(std::span<const ObjectNominalBinding> bindings,
                                                    std::span<const uint32_t> sorted_classes) {
    // With bindings of 2 and 3 members, and only the second one's class in the set, the total is
    // (2 + 1) + (3 + 1 + 3) = 10.
    uint64_t total = 0;
    const auto overflowed = [] {
        return common::fail(lib::encoded_resource_limit_error("object nominal clause count overflowed"));
    };
    for (const ObjectNominalBinding& binding : bindings) {
        const uint64_t n = binding.members.size();
        // The test of n comes first because n + 1 would wrap to 0 at the maximum and the addition
        // would then report no overflow.
        if (n == UINT64_MAX || __builtin_add_overflow(total, n + 1, &total)) return overflowed();
        // A one-element set needs a single comparison. Any other size goes to the binary search,
        // which finds nothing in an empty set and relies on ascending order; in an unsorted set it
        // could miss a class and the count would come out too low.
        const bool in_set = sorted_classes.size() == 1
                                ? sorted_classes[0] == binding.class_symbol
                                : std::binary_search(sorted_classes.begin(), sorted_classes.end(), binding.class_symbol);
        // The right operand does the adding as well as the overflow test, so the members are
        // counted a second time only when the class is in the set.
        if (in_set && __builtin_add_overflow(total, n, &total)) return overflowed();
    }
    return total;
}

EncodedResult<uint64_t> datatype_definition_clause_count(std::span<const DatatypeDefinitionLiterals> definitions) {
    uint64_t total = 0;
    for (const DatatypeDefinitionLiterals& d : definitions) {
        // Equal literals add nothing, so three definitions of which one defines a range by itself
        // count 4.
        if (d.defined == d.defining) continue;
        if (__builtin_add_overflow(total, uint64_t{2}, &total))
            return common::fail(lib::encoded_resource_limit_error("datatype-definition clause count overflowed"));
    }
    return total;
}

EncodedResult<uint32_t> find_data_value_symbol_id(NamedClassBudget& budget,
                                                  std::span<const rules::SymbolValue> data_value_symbols,
                                                  std::string_view data_identity_key) {
    // The shared lookup does the searching and takes the budget; this wrapper supplies only the
    // two failure texts.
    return lookup_named_class_symbol(data_value_symbols, data_identity_key, budget,
                                     "source literal data identity disappeared", "data-value symbol ID exceeds u32");
}

const GeneratedClassDefinition* find_record_of_kind_with_member(const GeneratedClassDefinitions& definitions,
                                                                uint32_t node_id, DefinitionPolarity polarity) {
    return definitions.with_source_node(node_id, polarity);
}

void unpack_expressivity_flags(std::array<uint8_t, 8>& merged, const std::array<uint8_t, 8>& slice) {
    // Flags only accumulate: a 1 in the merged array stays, whatever the slice holds. Only the
    // lowest bit of a slice byte counts, so 3 sets the flag to 1 and 2 leaves it as it was.
    for (size_t i = 0; i < merged.size(); ++i)
        if (merged[i] == 1 || (slice[i] & 1) != 0) merged[i] = 1;
}

bool equal_key_pair_lists(std::span<const std::pair<StructuralKey, StructuralKey>> a,
                          std::span<const std::pair<StructuralKey, StructuralKey>> b) {
    // Passing both end iterators makes lists of different lengths unequal instead of reading past
    // the shorter one. Order counts too: the same pairs in another order are not equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool generated_definition_equal(const GeneratedClassDefinition& a, const GeneratedClassDefinition& b) {
    return a == b;
}

bool generated_definitions_equal(std::span<const GeneratedClassDefinition> a,
                                 std::span<const GeneratedClassDefinition> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

EncodedResult<NormalizedClassTerm> clone_class_expression_tree(const NormalizedClassTerm& term) {
    NormalizedClassTerm copy;
    // The copy is assigned inside the guard rather than made in the return statement, so that a
    // failed allocation comes back as an error status.
    TW_TRY_STATUS(lib::guard_allocation("class-expression tree copy allocation failed", [&] { copy = term; }));
    return copy;
}

}  // namespace tarnwick::encoded::named_classes
