// The provenance table of a named-class program: every distinct provenance
// (the digests of the axiom roots an item came from, and whether it came
// from a generated definition) gets a dense 32-bit identifier in key order.
// The table is built once from the collected item lists; the clause emitter
// and the fact builders then turn each item's provenance into its
// identifier through a hash index beside the sorted entries: every item of
// the program asks once, and a binary search over heap-held digest lists
// missed the cache at every step. The digests are SHA-256 values, so their
// leading bytes hash well as they are. The entries the program publishes
// are the keys the index reads: a second sorted copy of every digest list
// cost a heap block per key to build and another to free.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/named_classes/emission/item_lists.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes::emission {

// The identifier of the item at `position` of a canonical order (every
// identifier of a named-class program is one), or "<thing> ID exceeds u32"
// when the position does not fit 32 bits.
EncodedResult<uint32_t> identifier_at_position(uint64_t position, std::string_view thing);

// Digests in order, each compared as an unsigned big-endian number, a
// prefix list first; equal lists by `generated`, false first.
struct ProvenanceKey {
    std::vector<Digest> digests;
    bool generated = false;
    friend bool operator==(const ProvenanceKey&, const ProvenanceKey&) = default;
};
std::strong_ordering compare_provenance_keys(std::span<const Digest> a_digests, bool a_generated,
                                             std::span<const Digest> b_digests, bool b_generated);

// SHA-256 of the 35 bytes "tarnwick:clausification:builtins:v1" alone: the
// provenance of what the program holds by construction, with `generated`.
const Digest& builtin_provenance_digest();

// One item's provenance as a list hands it over.
struct ProvenanceKeyRef {
    std::span<const Digest> digests;
    bool generated = false;
};

// One of the nineteen item lists, as the table reads it: its length and the
// key of its i-th item. The lists come in the fixed order of the program's
// items (edges, generated Boolean clauses, disjoint classes, object-property
// constraints, data-quantifier constraints, object-property characteristics,
// data-property domains and ranges, data Boolean clauses, datatype
// definitions, has-keys, functional data properties, class assertions,
// object-property assertions and their negatives, data-property assertions
// and their negatives, same-individual and different-individual sources).
// Lists whose items carry no `generated` flag report false.
struct ProvenanceItemList {
    size_t size = 0;
    std::function<ProvenanceKeyRef(size_t)> key_at;
};
inline constexpr size_t kProvenanceItemListCount = 19;

// The item lists by their place in that order.
enum class ProvenanceList : uint8_t {
    edges,
    generated_boolean_clauses,
    disjoint_classes,
    object_property_constraints,
    data_quantifier_constraints,
    object_property_characteristics,
    data_property_domains,
    data_property_ranges,
    data_boolean_clauses,
    datatype_definitions,
    has_keys,
    functional_data_properties,
    class_assertions,
    object_property_assertions,
    negative_object_property_assertions,
    data_property_assertions,
    negative_data_property_assertions,
    same_individuals,
    different_individuals,
};

// The identifier of every item, list by list in item order, handed out
// while the table is built: the emitters then read each item's identifier
// by its position instead of searching for its key. The 4 bytes an item
// takes lie within the key slot charged for every item.
struct ProvenanceItemIds {
    std::array<std::vector<uint32_t>, kProvenanceItemListCount> lists;
};

struct NamedClassProvenanceTable {
    // Entry i has provenance_id i; the entries are sorted by their keys
    // (digests and `generated`) and no two share one.
    std::vector<rules::ProvenanceEntry> entries;
    // Open addressing over `entries`: a power-of-two count of slots, each an
    // entry's position or kEmptyProvenanceSlot.
    std::vector<uint32_t> slots;
};
inline constexpr uint32_t kEmptyProvenanceSlot = UINT32_MAX;

// The sorted entries a lookup reads: with the hash slots of their table, or
// alone (then searched by bisection).
struct ProvenanceLookup {
    std::span<const rules::ProvenanceEntry> entries;
    std::span<const uint32_t> slots;
    const ProvenanceItemIds* item_ids = nullptr;
    ProvenanceLookup(std::span<const rules::ProvenanceEntry> e) : entries(e) {}
    ProvenanceLookup(const std::vector<rules::ProvenanceEntry>& e) : entries(e) {}
    ProvenanceLookup(const NamedClassProvenanceTable& t) : entries(t.entries), slots(t.slots) {}
    ProvenanceLookup(const NamedClassProvenanceTable& t, const ProvenanceItemIds& ids)
        : entries(t.entries), slots(t.slots), item_ids(&ids) {}
};

// Builds the table: the built-in key, then every item's key, sorted and
// deduplicated, under the `provenance_count` limit. With `ids`, each
// item's identifier is handed out as well.
EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(
    std::span<const ProvenanceItemList> lists, NamedClassBudget& budget, ProvenanceItemIds* ids = nullptr);

// The same over a program's record lists, each item's `generated` flag
// taken where its record has one (edges, generated and data Boolean
// clauses, object-property and data-quantifier constraints).
EncodedResult<NamedClassProvenanceTable> build_named_class_provenance(const NamedClassItemLists& items,
                                                                      NamedClassBudget& budget,
                                                                      ProvenanceItemIds* ids = nullptr);

// Appends one key, charging 32 bytes for its slot and 32 per digest.
EncodedStatus push_provenance_key(std::vector<ProvenanceKey>& keys, ProvenanceKeyRef key, NamedClassBudget& budget);

// The identifier of a key; a key that was not collected is an invariant
// error ("named-class provenance index is incomplete").
EncodedResult<uint32_t> provenance_id_for_key(ProvenanceLookup lookup, std::span<const Digest> digests,
                                              bool generated);

// The identifier of `record`, an item of `records` (the program's list
// `list`): read by position when the lookup carries the items'
// identifiers for that list, searched by key otherwise. `generated` is the
// flag its key was collected with.
template <class Record>
EncodedResult<uint32_t> provenance_id_for_item(ProvenanceLookup lookup, ProvenanceList list,
                                               std::span<const Record> records, const Record& record, bool generated) {
    if (lookup.item_ids != nullptr) {
        const std::vector<uint32_t>& ids = lookup.item_ids->lists[static_cast<size_t>(list)];
        const Record* at = &record;
        if (ids.size() == records.size() && !records.empty() && std::less_equal<const Record*>()(records.data(), at) &&
            std::less<const Record*>()(at, records.data() + records.size()))
            return ids[static_cast<size_t>(at - records.data())];
    }
    return provenance_id_for_key(lookup, record.provenance, generated);
}

}  // namespace tarnwick::encoded::named_classes::emission
