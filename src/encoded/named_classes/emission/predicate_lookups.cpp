// The lookups of the registry's indexes. Every index is searched the same
// way: the last entry whose key is not greater than the wanted one, then an
// equality test. An index whose every key is greater than the wanted one
// has no such entry, and that is a miss like any other, never a read before
// the index's first entry.
#include <algorithm>
#include <tuple>

#include "encoded/named_classes/emission/predicate_registry.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

// The last element of `index` not above `key` under `less`, or null.
template <class Entry, class Key, class Less>
const Entry* last_not_above(std::span<const Entry> index, const Key& key, Less less) {
    // `upper_bound` stops at the first entry greater than `key`, so the entry before it is the
    // candidate. With keys 3, 7 and 9, a search for 8 stops at 9 and yields 7, which the caller
    // must then reject by comparing keys.
    auto after = std::upper_bound(index.begin(), index.end(), key,
                                  [&](const Key& k, const Entry& e) { return less(k, e); });
    // An empty index also ends here, because its begin and end are the same.
    if (after == index.begin()) return nullptr;
    return &*(after - 1);
}

common::Failure<EncodedError> miss(const char* message) {
    return common::fail(lib::encoded_invariant_error(message));
}

EncodedResult<uint32_t> find_key(std::span<const PredicateIndexEntry> index, uint32_t key, const char* message) {
    // The search needs the index in ascending key order, as the registry leaves it after its final
    // sorts. On an unsorted span a key that is present could be reported as a miss.
    const PredicateIndexEntry* entry = last_entry_not_above(index, key);
    if (!entry || entry->key != key) return miss(message);
    return entry->predicate;
}

using CardinalityKey = std::tuple<uint32_t, uint32_t, uint32_t, bool>;

// The field order must match the `by_cardinality` sort in the registry: cardinality, role, filler
// symbol, filler negation. If one is changed alone, the binary search runs over an index sorted
// another way.
CardinalityKey key_of(const CardinalityIndexEntry& e) {
    return {e.cardinality, e.role, e.filler_symbol, e.filler_negated};
}

EncodedResult<uint32_t> find_cardinality(std::span<const CardinalityIndexEntry> index, const CardinalityKey& key,
                                         const char* message) {
    const CardinalityIndexEntry* entry = last_not_above(
        index, key, [](const CardinalityKey& k, const CardinalityIndexEntry& e) { return k < key_of(e); });
    if (!entry || key_of(*entry) != key) return miss(message);
    return entry->predicate;
}

// Guard identities compare as four big-endian 64-bit words, which is their
// byte order.
std::strong_ordering compare_guard(const Digest& a, uint32_t a_position, const Digest& b, uint32_t b_position) {
    // Shifting in one byte at a time puts the first byte highest on any machine, so a word whose
    // last two bytes are 1 and 0 has the value 256. The first differing word decides. The registry
    // sorts its guard index by identity and then position, and this order must agree with that
    // one.
    for (size_t word = 0; word < 4; ++word) {
        uint64_t x = 0;
        uint64_t y = 0;
        for (size_t i = 0; i < 8; ++i) {
            x = (x << 8) | a[word * 8 + i];
            y = (y << 8) | b[word * 8 + i];
        }
        if (x != y) return x <=> y;
    }
    // The position decides only between entries of the same guard, which has one entry per member
    // position.
    return a_position <=> b_position;
}

}  // namespace

// The result may have a smaller key than the one asked for, so a caller that wants an exact match
// must still compare `key`, as `find_key` does.
const PredicateIndexEntry* last_entry_not_above(std::span<const PredicateIndexEntry> index, uint32_t key) {
    return last_not_above(index, key, [](uint32_t k, const PredicateIndexEntry& e) { return k < e.key; });
}

EncodedResult<uint32_t> named_class_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t class_symbol) {
    return find_key(index, class_symbol, "named-class predicate index is incomplete");
}

EncodedResult<uint32_t> object_role_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t role) {
    return find_key(index, role, "object-role predicate index is incomplete");
}

EncodedResult<uint32_t> data_role_predicate_id(std::span<const PredicateIndexEntry> index, uint32_t data_property) {
    return find_key(index, data_property, "data-role predicate index is incomplete");
}

EncodedResult<uint32_t> disjoint_guard_predicate_id(std::span<const DisjointGuardIndexEntry> index,
                                                    const Digest& guard_identity, uint32_t position) {
    // The guard identity is held by pointer, which is enough because the wanted key lives no
    // longer than this call.
    struct Wanted {
        const Digest* guard;
        uint32_t position;
    };
    const Wanted wanted{&guard_identity, position};
    const DisjointGuardIndexEntry* entry =
        last_not_above(index, wanted, [](const Wanted& w, const DisjointGuardIndexEntry& e) {
            return compare_guard(*w.guard, w.position, e.guard_identity, e.position) < 0;
        });
    if (!entry || compare_guard(entry->guard_identity, entry->position, guard_identity, position) != 0)
        return miss("disjoint-guard predicate index is incomplete");
    return entry->predicate;
}

EncodedResult<uint32_t> class_predicate_id(std::span<const PredicateIndexEntry> positive,
                                           std::span<const PredicateIndexEntry> negated, uint32_t symbol,
                                           bool is_negated) {
    // Polarity selects the index and is not part of the key: the same symbol may stand in both
    // indexes with different predicates.
    return find_key(is_negated ? negated : positive, symbol, "named-class predicate index is incomplete");
}

EncodedResult<uint32_t> class_predicate_id(const NamedClassPredicateRegistry& registry, ClassOperand literal) {
    return class_predicate_id(registry.class_predicates, registry.negated_class_predicates, literal.symbol,
                              literal.negated);
}

EncodedResult<uint32_t> data_range_predicate_id(const NamedClassPredicateRegistry& registry,
                                                DataRangeOperand literal) {
    return class_predicate_id(registry.data_range_predicates, registry.negated_data_range_predicates, literal.symbol,
                              literal.negated);
}

EncodedResult<uint32_t> object_at_least_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                     uint32_t cardinality, uint32_t role, ClassOperand filler) {
    // The cardinality is the predicate's, not always the constraint's. The registry files a
    // negative at-most 4 under 5, so a caller must pass 5 to find it.
    return find_cardinality(index, {cardinality, role, filler.symbol, filler.negated},
                            "object at-least predicate index is incomplete");
}

EncodedResult<uint32_t> data_at_least_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                   uint32_t cardinality, uint32_t data_property,
                                                   DataRangeOperand filler) {
    return find_cardinality(index, {cardinality, data_property, filler.symbol, filler.negated},
                            "data at-least predicate index is incomplete");
}

EncodedResult<uint32_t> annotated_equality_predicate_id(std::span<const CardinalityIndexEntry> index,
                                                        uint32_t cardinality, uint32_t role, ClassOperand filler) {
    // Here the cardinality is the at-most bound itself, since the registry stores annotated
    // equalities without adding one.
    return find_cardinality(index, {cardinality, role, filler.symbol, filler.negated},
                            "annotated-equality predicate index is incomplete");
}

}  // namespace tarnwick::encoded::named_classes::emission
