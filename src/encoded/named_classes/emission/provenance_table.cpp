// The provenance table: collect every key, sort, drop repeats, number in
// order. Keys are charged as they are pushed (a slot and its digests), the
// sort before it runs, the entries before they are made.
#include "encoded/named_classes/emission/provenance_table.hpp"

#include <algorithm>

#include "common/sha256.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

// Hashed into the digest of the built-in key. Changing the text changes that digest, and with it
// the key's place in the sorted table and possibly the identifiers of other keys.
constexpr std::string_view kBuiltinProvenanceText = "tarnwick:clausification:builtins:v1";
// Charges use fixed sizes instead of sizeof, so they do not depend on the platform's layout. A key
// with two digests costs 32 + 2 * 32 = 96 bytes when pushed.
constexpr uint64_t kKeySlotBytes = 32;
constexpr uint64_t kDigestBytes = 32;
constexpr uint64_t kEntryBytes = 32;
// The same-individual and different-individual sources, charged one work
// unit each before their keys are pushed.
constexpr size_t kSameIndividualList = 17;
// Both numbers are positions in the array that the item-list overload of
// build_named_class_provenance fills, and must follow any change of order there.
constexpr size_t kDifferentIndividualsList = 18;

// Packs the first eight bytes with the first byte highest, so comparing two leads as integers
// gives the same answer as comparing those bytes in turn. The sort relies on this.
uint64_t digest_lead(const Digest& d) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | d[i];
    return v;
}

// The seed mixes digest count and flag: one digest with the flag set gives 3, two digests without
// it give 4. Only the lead of each digest enters, so equal hashes do not prove equal keys and a
// lookup must still compare. The final shift brings high bits down, because the slot mask keeps
// only low ones.
uint64_t key_hash(std::span<const Digest> digests, bool generated) {
    uint64_t h = (uint64_t{digests.size()} << 1) | (generated ? 1u : 0u);
    for (const Digest& d : digests) h = (h ^ digest_lead(d)) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

constexpr uint64_t kSlotBytes = 4;

// Two slots per key at least, a power of two, each charged before the
// table grows.
EncodedStatus build_provenance_slots(NamedClassProvenanceTable& table, NamedClassBudget& budget) {
    // One slot value marks an empty slot, so every entry index has to stay below it.
    if (table.entries.size() >= kEmptyProvenanceSlot)
        return common::fail(lib::encoded_resource_limit_error("named-class provenance ID exceeds u32"));
    // Doubling stops at the first power of two that is at least twice the entry count: 5 entries
    // give 16 slots, none give 2. At least half the slots stay empty, which is what ends every
    // probe.
    uint64_t count = 2;
    while (count < 2 * uint64_t{table.entries.size()}) count <<= 1;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, kSlotBytes, &bytes)) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::guard_allocation("named-class provenance output allocation failed",
                                        [&] { table.slots.assign(count, kEmptyProvenanceSlot); }));
    const uint64_t mask = count - 1;
    for (size_t i = 0; i < table.entries.size(); ++i) {
        // A taken slot passes the entry on to the next one, wrapping at the end. No equality test
        // is needed because the entries are already distinct.
        uint64_t at = key_hash(table.entries[i].source_sha256, table.entries[i].generated) & mask;
        while (table.slots[at] != kEmptyProvenanceSlot) at = (at + 1) & mask;
        table.slots[at] = static_cast<uint32_t>(i);
    }
    return {};
}

}  // namespace

// Position 4294967295 is the last one accepted. The given name only words the error.
EncodedResult<uint32_t> identifier_at_position(uint64_t position, std::string_view thing) {
    if (position > 0xFFFFFFFFu)
        return common::fail(lib::encoded_resource_limit_error(std::string(thing) + " ID exceeds u32"));
    return static_cast<uint32_t>(position);
}

// Compares digest by digest, then by length, then by flag with false first. For digests A and B
// this puts A unflagged before A flagged, and both before the pair A, B. Sorting, dropping repeats
// and the binary search all need this one order.
std::strong_ordering compare_provenance_keys(std::span<const Digest> a_digests, bool a_generated,
                                             std::span<const Digest> b_digests, bool b_generated) {
    const size_t n = std::min(a_digests.size(), b_digests.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = a_digests[i] <=> b_digests[i]; c != 0) return c;
    if (auto c = a_digests.size() <=> b_digests.size(); c != 0) return c;
    return a_generated <=> b_generated;
}

// Computed on the first call and kept until the program ends, so the reference stays valid.
const Digest& builtin_provenance_digest() {
    static const Digest digest = common::sha256_digest(kBuiltinProvenanceText);
    return digest;
}

// Both charges and the room for one more come before the copy, so a failure leaves the existing
// keys unchanged.
EncodedStatus push_provenance_key(std::vector<ProvenanceKey>& keys, ProvenanceKeyRef key, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kKeySlotBytes));
    uint64_t digest_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{key.digests.size()}, kDigestBytes, &digest_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, digest_bytes));
    TW_TRY_STATUS(lib::reserve_one_more(keys, "named-class provenance-key allocation failed"));
    return lib::guard_allocation("named-class provenance-key allocation failed", [&] {
        keys.push_back(ProvenanceKey{std::vector<Digest>(key.digests.begin(), key.digests.end()), key.generated});
    });
}

// Gathers a light reference per item, sorts the references, drops repeats and copies only the
// distinct keys into entries. The references point into the callers' records, which must stay in
// place until it returns. The identifiers are optional and count only when a table is returned.
EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(std::span<const ProvenanceItemList> lists,
                                                                      NamedClassBudget& budget, ProvenanceItemIds* ids) {
    if (lists.size() != kProvenanceItemListCount)
        return common::fail(lib::encoded_invariant_error("named-class provenance lists are incomplete"));
    // Every item's key is charged as a key of its own, but only the
    // distinct ones are copied: the items' keys are ordered where they lie,
    // by their leading eight bytes first, which decide nearly every pair.
    // `origin` is the item's position shifted past its list's (the
    // built-in key has the list count for its list).
    struct Ref {
        uint64_t lead = 0;
        ProvenanceKeyRef key;
        uint64_t origin = 0;
    };
    // Five bits hold the list number, including the extra one used by the built-in key. Item 3 of
    // list 17 becomes 3 * 32 + 17 = 113, and 113 splits back into 17 (low bits) and 3 (shifted).
    constexpr unsigned kListBits = 5;
    static_assert(kProvenanceItemListCount < (1u << kListBits));
    std::vector<Ref> refs;
    auto push = [&](ProvenanceKeyRef key, uint64_t origin) -> EncodedStatus {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kKeySlotBytes));
        uint64_t digest_bytes = 0;
        if (__builtin_mul_overflow(uint64_t{key.digests.size()}, kDigestBytes, &digest_bytes))
            return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, digest_bytes));
        TW_TRY_STATUS(lib::reserve_one_more(refs, "named-class provenance-key allocation failed"));
        // A key without digests gets lead 0. It still sorts first, since a tie on the lead falls
        // through to the full comparison, where the shorter list wins.
        refs.push_back(Ref{key.digests.empty() ? 0 : digest_lead(key.digests.front()), key, origin});
        return {};
    };
    // Room for every key at once where it can be had (each push still
    // makes sure of its own): grown as it went, the list moved every key
    // it held at each doubling.
    uint64_t expected = 1;
    for (const ProvenanceItemList& list : lists)
        if (__builtin_add_overflow(expected, uint64_t{list.size}, &expected)) expected = 0;
    if (expected != 0) (void)lib::try_allocation([&] { refs.reserve(static_cast<size_t>(expected)); });
    // A local copy that the first reference points to, so it has to live until the entries have
    // been copied.
    const Digest builtin = builtin_provenance_digest();
    // The table is never empty because of this key: with no items at all it has one entry, number
    // 0.
    TW_TRY_STATUS(push(ProvenanceKeyRef{std::span<const Digest>(&builtin, 1), true}, kProvenanceItemListCount));
    for (size_t l = 0; l < lists.size(); ++l) {
        const ProvenanceItemList& list = lists[l];
        if (l == kSameIndividualList || l == kDifferentIndividualsList)
            TW_TRY_STATUS(charge_named_class_work_units(budget, list.size));
        // A larger list would lose the top bits of its item positions in the shift below.
        if (list.size > (UINT64_MAX >> kListBits))
            return common::fail(lib::encoded_resource_limit_error("named-class provenance ID exceeds u32"));
        // Sizes the identifier list up front, so the numbering loop can write by index in whatever
        // order the sort leaves the items.
        if (ids != nullptr)
            TW_TRY_STATUS(lib::guard_allocation("named-class provenance-key allocation failed",
                                                [&] { ids->lists[l].assign(list.size, 0); }));
        for (size_t i = 0; i < list.size; ++i) TW_TRY_STATUS(push(list.key_at(i), (uint64_t{i} << kListBits) | l));
    }

    TW_TRY_STATUS(charge_named_class_sort(budget, refs.size()));
    // The lead is only a shortcut: the result is the order of compare_provenance_keys, which the
    // binary search in provenance_id_for_key expects of the entries.
    auto order = [](const Ref& a, const Ref& b) {
        if (a.lead != b.lead) return a.lead < b.lead;
        return compare_provenance_keys(a.key.digests, a.key.generated, b.key.digests, b.key.generated) < 0;
    };
    auto same = [](const Ref& a, const Ref& b) {
        return a.lead == b.lead &&
               compare_provenance_keys(a.key.digests, a.key.generated, b.key.digests, b.key.generated) == 0;
    };
    // The sort is not stable, but that cannot show: equal keys have the same content and receive
    // the same identifier.
    std::sort(refs.begin(), refs.end(), order);
    // Repeats dropped in place; every item learns the position its key
    // keeps, which is its identifier.
    size_t kept = 0;
    // For sorted keys A A B C C, kept runs 1 1 2 3 3 and the items receive 0 0 1 2 2.
    for (size_t k = 0; k < refs.size(); ++k) {
        // The write position never passes k, so the origin read on the next line still belongs to
        // item k.
        if (kept == 0 || !same(refs[kept - 1], refs[k])) refs[kept++] = refs[k];
        const uint64_t list = refs[k].origin & ((uint64_t{1} << kListBits) - 1);
        if (ids != nullptr && list < kProvenanceItemListCount)
            ids->lists[list][refs[k].origin >> kListBits] = static_cast<uint32_t>(kept - 1);
    }
    refs.resize(kept);
    // The limit applies to distinct keys, the built-in one included, and not to the number of
    // items.
    TW_TRY_STATUS(check_named_class_limit(refs.size(), budget.limits.provenance_count, "provenance count"));
    // The distinct keys become the entries directly, each digest list
    // copied once from the item that holds it.
    NamedClassProvenanceTable table;
    uint64_t entry_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{refs.size()}, kEntryBytes, &entry_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entry_bytes));
    TW_TRY_STATUS(lib::reserve_exact(table.entries, refs.size(), "named-class provenance output allocation failed"));
    for (size_t i = 0; i < refs.size(); ++i) {
        const ProvenanceKeyRef& key = refs[i].key;
        // This product needs no overflow test, since the same one passed the test when the key was
        // pushed.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kDigestBytes * key.digests.size()));
        // The identifier equals the entry's index, which lets a lookup return the slot's content
        // directly.
        TW_TRY_ASSIGN(const uint32_t id, identifier_at_position(i, "named-class provenance"));
        TW_TRY_STATUS(lib::guard_allocation("named-class provenance output allocation failed", [&] {
            table.entries.push_back(rules::ProvenanceEntry{
                id, std::vector<Digest>(key.digests.begin(), key.digests.end()), key.generated});
        }));
    }
    // The entries now own their digests, so the references are released before the slot table is
    // allocated.
    std::vector<Ref>().swap(refs);
    TW_TRY_STATUS(build_provenance_slots(table, budget));
    return table;
}

namespace {

// A list whose records have no `generated` flag of their own.
template <class Record>
ProvenanceItemList plain_list(std::span<const Record> records) {
    // The lambda holds a copy of the span, not of the records, so the records must outlive the
    // list.
    return {records.size(), [records](size_t i) { return ProvenanceKeyRef{records[i].provenance, false}; }};
}

template <class Record>
ProvenanceItemList generated_list(std::span<const Record> records) {
    // The flag is part of the key: the same digests with and without it make two entries with two
    // identifiers.
    return {records.size(),
            [records](size_t i) { return ProvenanceKeyRef{records[i].provenance, records[i].content.generated}; }};
}

}  // namespace

EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(const NamedClassItemLists& items,
                                                                      NamedClassBudget& budget,
                                                                      ProvenanceItemIds* ids) {
    // A list's position here is also its index in the identifiers, so consumers of those depend on
    // this order.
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
    return build_named_class_provenance(std::span<const ProvenanceItemList>(lists), budget, ids);
}

// Probes the hash slots when there are any, and otherwise searches the sorted entries. Both ways
// give the same identifier, and a key that is absent is an error, not an empty result.
EncodedResult<uint32_t> provenance_id_for_key(ProvenanceLookup lookup, std::span<const Digest> digests,
                                              bool generated) {
    if (!lookup.slots.empty()) {
        const uint64_t mask = lookup.slots.size() - 1;
        for (uint64_t at = key_hash(digests, generated) & mask;; at = (at + 1) & mask) {
            const uint32_t i = lookup.slots[at];
            // Reaching an empty slot proves the key absent, because insertion would have stopped
            // here at the latest.
            if (i == kEmptyProvenanceSlot)
                return common::fail(lib::encoded_invariant_error("named-class provenance index is incomplete"));
            const rules::ProvenanceEntry& e = lookup.entries[i];
            if (compare_provenance_keys(e.source_sha256, e.generated, digests, generated) == 0) return i;
        }
    }
    const std::span<const rules::ProvenanceEntry> entries = lookup.entries;
    // The 0 is a placeholder that the comparison ignores; the key sought is captured by the
    // lambda, so none has to be built.
    auto it = std::lower_bound(entries.begin(), entries.end(), 0, [&](const rules::ProvenanceEntry& e, int) {
        return compare_provenance_keys(e.source_sha256, e.generated, digests, generated) < 0;
    });
    // The search yields the first entry not below the key, which may be a different, larger one,
    // so equality is tested separately.
    if (it == entries.end() || compare_provenance_keys(it->source_sha256, it->generated, digests, generated) != 0)
        return common::fail(lib::encoded_invariant_error("named-class provenance index is incomplete"));
    return identifier_at_position(static_cast<uint64_t>(it - entries.begin()), "named-class provenance");
}

}  // namespace tarnwick::encoded::named_classes::emission
