// The provenance table: collect every key, sort, drop repeats, number in
// order. Keys are charged as they are pushed (a slot and its digests), the
// sort before it runs, the entries before they are made.
#include "encoded/named_classes/provenance_table.hpp"

#include <algorithm>

#include "blocking/sha256.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

constexpr std::string_view kBuiltinProvenanceText = "tarnwick:clausification:builtins:v1";
// A key is charged its slot plus its digests, so one with three digests costs 32 + 96 = 128 bytes
// of budget.
constexpr uint64_t kKeySlotBytes = 32;
constexpr uint64_t kDigestBytes = 32;
constexpr uint64_t kEntryBytes = 32;
// The same-individual and different-individual sources, charged one work
// unit each before their keys are pushed.
constexpr size_t kSameIndividualList = 17;
constexpr size_t kDifferentIndividualsList = 18;

// Strict order for the sort. It rests on the same comparison that `provenance_id_for_key` searches
// with, and the two must stay in step or lookups miss keys that are present.
bool key_less(const ProvenanceKey& a, const ProvenanceKey& b) {
    return compare_provenance_keys(a.digests, a.generated, b.digests, b.generated) < 0;
}

}  // namespace

EncodedResult<uint32_t> identifier_at_position(uint64_t position, std::string_view thing) {
    // Position 4294967295 still passes; the next one fails here instead of wrapping to 0 in the
    // cast below.
    if (position > 0xFFFFFFFFu)
        return common::fail(lib::encoded_resource_limit_error(std::string(thing) + " ID exceeds u32"));
    return static_cast<uint32_t>(position);
}

std::strong_ordering compare_provenance_keys(std::span<const Digest> a_digests, bool a_generated,
                                             std::span<const Digest> b_digests, bool b_generated) {
    // Lexicographic by digest, then the shorter list first, then not generated before generated.
    // With A < B: {A} plain, {A} generated, {A, B} plain, {B} plain.
    const size_t n = std::min(a_digests.size(), b_digests.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = a_digests[i] <=> b_digests[i]; c != 0) return c;
    if (auto c = a_digests.size() <=> b_digests.size(); c != 0) return c;
    return a_generated <=> b_generated;
}

const Digest& builtin_provenance_digest() {
    // Hashed on the first call only; later calls return the same object, so the reference stays
    // valid.
    static const Digest digest = blocking::sha256_digest(kBuiltinProvenanceText);
    return digest;
}

EncodedStatus push_provenance_key(std::vector<ProvenanceKey>& keys, ProvenanceKeyRef key, NamedClassBudget& budget) {
    // Repeats are charged in full, because nothing here looks for an equal key. A charge already
    // made is not given back if a later step fails.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kKeySlotBytes));
    uint64_t digest_bytes = 0;
    // A wrapped product would charge far too little, so overflow is an error.
    if (__builtin_mul_overflow(uint64_t{key.digests.size()}, kDigestBytes, &digest_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, digest_bytes));
    TW_TRY_STATUS(lib::reserve_one_more(keys, "named-class provenance-key allocation failed"));
    return lib::guard_allocation("named-class provenance-key allocation failed", [&] {
        // The digests are copied, so the key does not depend on the record that `key` points into.
        keys.push_back(ProvenanceKey{std::vector<Digest>(key.digests.begin(), key.digests.end()), key.generated});
    });
}

EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(std::span<const ProvenanceItemList> lists,
                                                                      NamedClassBudget& budget) {
    // Lists are recognised by position below, so an empty list must still hold its place.
    if (lists.size() != kProvenanceItemListCount)
        return common::fail(lib::encoded_invariant_error("named-class provenance lists are incomplete"));
    std::vector<ProvenanceKey> keys;
    // The built-in key guarantees at least one entry. It is pushed first but sorted with the rest,
    // so its ID need not be 0.
    const Digest builtin = builtin_provenance_digest();
    TW_TRY_STATUS(push_provenance_key(keys, ProvenanceKeyRef{std::span<const Digest>(&builtin, 1), true}, budget));
    for (size_t l = 0; l < lists.size(); ++l) {
        const ProvenanceItemList& list = lists[l];
        if (l == kSameIndividualList || l == kDifferentIndividualsList)
            TW_TRY_STATUS(charge_named_class_work_units(budget, list.size));
        for (size_t i = 0; i < list.size; ++i) TW_TRY_STATUS(push_provenance_key(keys, list.key_at(i), budget));
    }

    // Charged for the count with repeats, since that is what gets sorted.
    TW_TRY_STATUS(charge_named_class_sort(budget, keys.size()));
    std::sort(keys.begin(), keys.end(), key_less);
    // `std::unique` drops only adjacent equals, hence the sort first. Keys B, A, B become A, B
    // with IDs 0 and 1.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The limit applies to distinct keys, so repeats do not count towards it.
    TW_TRY_STATUS(check_named_class_limit(keys.size(), budget.limits.provenance_count, "provenance count"));

    NamedClassProvenanceTable table;
    uint64_t entry_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{keys.size()}, kEntryBytes, &entry_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entry_bytes));
    TW_TRY_STATUS(lib::reserve_exact(table.entries, keys.size(), "named-class provenance output allocation failed"));
    for (size_t i = 0; i < keys.size(); ++i) {
        // The entry holds digests beside those in `keys`, so they are charged again. The product
        // cannot overflow: `push_provenance_key` checked the same one for this key.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kDigestBytes * keys[i].digests.size()));
        TW_TRY_ASSIGN(const uint32_t id, identifier_at_position(i, "named-class provenance"));
        TW_TRY_STATUS(lib::guard_allocation("named-class provenance output allocation failed", [&] {
            table.entries.push_back(
                rules::ProvenanceEntry{id, keys[i].digests, keys[i].generated});
        }));
    }
    // Moved only after the loop has read the keys. `keys[i]` and `entries[i]` describe the same
    // provenance, which lets a position found in `keys` serve as the ID.
    table.keys = std::move(keys);
    return table;
}

namespace {

// A list whose records have no `generated` flag of their own.
template <class Record>
ProvenanceItemList plain_list(std::span<const Record> records) {
    // The lambda captures the span, not the records, so these must outlive the list.
    return {records.size(), [records](size_t i) { return ProvenanceKeyRef{records[i].provenance, false}; }};
}

template <class Record>
ProvenanceItemList generated_list(std::span<const Record> records) {
    // As in `plain_list`, the records are borrowed; the flag is read from each record when its key
    // is asked for.
    return {records.size(),
            [records](size_t i) { return ProvenanceKeyRef{records[i].provenance, records[i].content.generated}; }};
}

}  // namespace

EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(const NamedClassItemLists& items,
                                                                      NamedClassBudget& budget) {
    // The order is tied to `kSameIndividualList` and `kDifferentIndividualsList`: counting from
    // zero, `same_individuals` must stay at 17 and `different_individuals` at 18. Moving an entry
    // across them would charge the work units to the wrong lists.
    const ProvenanceItemList lists[kProvenanceItemListCount] = {
        generated_list(items.edges),
        generated_list(items.generated_boolean_clauses),
        plain_list(items.disjoint_classes),
        generated_list(items.object_property_constraints),
        generated_list(items.data_quantifier_constraints),
        plain_list(items.object_property_characteristics),
        plain_list(items.data_property_domains),
        plain_list(items.data_property_ranges),
        generated_list(items.data_boolean_clauses),
        plain_list(items.datatype_definitions),
        plain_list(items.has_keys),
        plain_list(items.functional_data_properties),
        plain_list(items.class_assertions),
        plain_list(items.object_property_assertions),
        plain_list(items.negative_object_property_assertions),
        plain_list(items.data_property_assertions),
        plain_list(items.negative_data_property_assertions),
        plain_list(items.same_individuals),
        plain_list(items.different_individuals),
    };
    return build_named_class_provenance(std::span<const ProvenanceItemList>(lists), budget);
}

EncodedResult<uint32_t> provenance_id_for_key(std::span<const ProvenanceKey> keys, std::span<const Digest> digests,
                                              bool generated) {
    // `keys` must be sorted and free of repeats, as the builder leaves them. The 0 is a dummy that
    // the comparator ignores; the key sought comes from the captures.
    auto it = std::lower_bound(keys.begin(), keys.end(), 0, [&](const ProvenanceKey& k, int) {
        return compare_provenance_keys(k.digests, k.generated, digests, generated) < 0;
    });
    // The search stops at the first key not less than the one sought, which may be a different
    // key. Looking for {B} in {A}, {C} stops at {C} and fails, as does an empty table.
    if (it == keys.end() || compare_provenance_keys(it->digests, it->generated, digests, generated) != 0)
        return common::fail(lib::encoded_invariant_error("named-class provenance index is incomplete"));
    return identifier_at_position(static_cast<uint64_t>(it - keys.begin()), "named-class provenance");
}

}  // namespace tarnwick::encoded::named_classes
