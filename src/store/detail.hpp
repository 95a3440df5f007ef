// Helpers shared by the store's operation files: the two error families of
// the store, the counters every change advances, level checks against the
// branch stack, and raw access to the fact key index. Kept out of state.hpp
// because no caller outside the store should bypass the operations.
#pragma once

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "store/state.hpp"

namespace tarnwick::store::detail {

using lib::wire_invalid_error;

inline NativeError invariant(std::string_view message) { return lib::native_invariant_error(message); }

inline NativeError stale_handle() { return wire_invalid_error("stale native node handle"); }

NativeStatus advance_trail(TableauState& state);
NativeStatus advance_checkpoint_sequence(TableauState& state);
// tableau_state_bytes for a caller that has measured the live core already
// (core_copy_bytes), which is most of the walk.
uint64_t tableau_state_bytes_given(const TableauState& state, uint64_t live_core_bytes);
// What one branch record costs, and what it and the records below it cost.
uint64_t branch_record_bytes(const BranchRecord& branch);
uint64_t bytes_through(const BranchRecord& branch);

// Level of the top branch, 0 with an empty stack.
inline uint32_t current_level(const TableauState& state) {
    return state.branches.empty() ? 0 : state.branches.back().level;
}

// A nonempty level list needs an open branch at or above its highest level.
inline bool levels_within_open_branch(const TableauState& state, std::span<const uint32_t> levels) {
    if (levels.empty()) return true;
    uint32_t highest = *std::max_element(levels.begin(), levels.end());
    return !state.branches.empty() && state.branches.back().level >= highest;
}

inline DependencySet normalized_levels(std::span<const uint32_t> levels) {
    DependencySet out(levels.begin(), levels.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Inline: every index probe and every new row hashes its keys first.
inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline uint64_t index_key_hash(const IndexKey& key) {
    uint64_t lo = (uint64_t(key.a) << 32) | key.b;
    uint64_t hi = (uint64_t(key.c) << 32) | key.d;
    return mix64(lo ^ mix64(hi + 0x9e3779b97f4a7c15ULL));
}

inline uint64_t fact_key_hash(uint32_t predicate_id, std::span<const NodeHandle> arguments) {
    uint64_t h = mix64(uint64_t(predicate_id) + 0x9e3779b97f4a7c15ULL);
    for (NodeHandle a : arguments) h = mix64(h ^ ((uint64_t(a.slot) << 32) | a.generation)) + 0x632be59bd9b4e019ULL;
    return h;
}

inline std::span<const NodeHandle> row_arguments(const FactStore& facts, const FactRowRecord& row) {
    return {facts.arguments.data() + row.argument_offset, row.arity};
}

// Whether position p of a row is the first occurrence of its node in the row;
// only those positions carry a node incidence cell.
inline bool first_occurrence(std::span<const NodeHandle> arguments, size_t position) {
    for (size_t i = 0; i < position; ++i)
        if (arguments[i] == arguments[position]) return false;
    return true;
}

// Thrown by an index probe that meets no free slot within the table's size or
// a slot naming an entry that does not exist: only a corrupted index can do
// either. Caught at the store's entry points, never beyond them.
struct IndexCorrupt {};

// Runs `body` (returning a result) and reports a corrupted index met inside
// it as the invariant error it is.
template <class F>
auto contain_index_faults(F&& body) -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(body)();
    } catch (const IndexCorrupt&) {
        return common::fail(invariant("fact index probe found no free slot or a dangling entry"));
    }
}

}  // namespace tarnwick::store::detail

namespace tarnwick::store {

struct RowListAccess {
    static constexpr uint32_t kSingleCell = 0x80000000u;
    static std::optional<RowSet> find(const FactStore& facts, IndexKind kind, const IndexKey& key);
    // Makes room for `extra` more sets, so that as many appends allocate
    // nothing. May throw std::bad_alloc.
    static void reserve(FactStore& facts, IndexKind kind, size_t extra);
    // Appends a cell whose row is newer than every row already in the set.
    // May throw std::bad_alloc unless room was reserved.
    static void append(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t cell);
    // Unlinks a cell; false when the key has no set. An emptied set is removed.
    static bool remove(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t cell);
    // Calls visit(key, set, slot tag, slot index) for every stored set, in
    // table order; stops at the first false.
    template <class Visit>
    static bool for_each(const FactStore& facts, IndexKind kind, Visit visit);
    // The same, except that a set of one cell is visited with a null key:
    // working that key out reads the cell's row and argument, a cache miss
    // each in table order, which a caller that has the cell's key at hand
    // anyway need not pay. Sets with an entry still pass the entry's key.
    template <class Visit>
    static bool for_each_slot(const FactStore& facts, IndexKind kind, Visit visit);
    // Whether a lookup of the key stored at this slot ends there: no earlier
    // slot of its probe run holds the same key.
    static bool first_in_probe_run(const FactStore& facts, IndexKind kind, size_t slot, const IndexKey& key);
    static IndexKey key_of_cell(const FactStore& facts, IndexKind kind, uint32_t cell);
    // Starts loading the slot a lookup of the key begins at. The tables are
    // far larger than the caches, so a probe is mostly one cache miss; asking
    // for the slots of all a row's keys before probing any of them lets the
    // misses overlap instead of queueing.
    static void prefetch(const FactStore& facts, IndexKind kind, const IndexKey& key);
    // The hash tag of a key, and the lookups above under a tag the caller
    // has computed already: a row's keys are hashed once for the prefetch
    // and reused by the probe that follows it.
    static uint32_t tag_of(const IndexKey& key) { return static_cast<uint32_t>(detail::index_key_hash(key)); }
    static void prefetch_tagged(const FactStore& facts, IndexKind kind, uint32_t tag);
    // For a walk in table order, which finds the sets' cells scattered:
    // starts loading the entry of the set at a slot (a set of one cell has
    // none), and reads the first and last cell of the set at a slot (count 0
    // for an empty slot, a dangling entry or a slot past the end). Neither
    // decides anything; they only request what the walk reaches later.
    static void prefetch_entry_at(const FactStore& facts, IndexKind kind, size_t slot) {
        const RowListIndex& idx = index(facts, kind);
        if (slot >= idx.table_.size() || idx.table_[slot] == ~uint64_t(0)) return;
        const auto value = static_cast<uint32_t>(idx.table_[slot]);
        if ((kind == IndexKind::predicate || !(value & kSingleCell)) && value < idx.entries_.size())
            __builtin_prefetch(idx.entries_.data() + value);
    }
    static RowSet set_at(const FactStore& facts, IndexKind kind, size_t slot) {
        const RowListIndex& idx = index(facts, kind);
        if (slot >= idx.table_.size() || idx.table_[slot] == ~uint64_t(0)) return {};
        const auto value = static_cast<uint32_t>(idx.table_[slot]);
        if (kind != IndexKind::predicate && (value & kSingleCell)) return RowSet{value & ~kSingleCell, value & ~kSingleCell, 1};
        if (value >= idx.entries_.size()) return {};
        const IndexEntry& e = idx.entries_[value];
        return RowSet{e.head, e.tail, e.count};
    }
    static std::optional<RowSet> find_tagged(const FactStore& facts, IndexKind kind, const IndexKey& key,
                                             uint32_t tag);
    static void append_tagged(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t tag, uint32_t cell);
    static const RowListIndex& index(const FactStore& facts, IndexKind kind);
    // The raw table and entries, for a reader that probes them itself: a slot
    // is (hash tag << 32 | value), all ones when empty; a value with
    // kSingleCell set (argument indexes only) is a single cell, otherwise an
    // entry index.
    static const std::vector<uint64_t>& table(const FactStore& facts, IndexKind kind) { return index(facts, kind).table_; }
    static const std::vector<IndexEntry>& entries(const FactStore& facts, IndexKind kind) {
        return index(facts, kind).entries_;
    }
};

template <class Visit>
bool RowListAccess::for_each(const FactStore& facts, IndexKind kind, Visit visit) {
    return for_each_slot(facts, kind, [&](const IndexKey* key, RowSet set, uint32_t tag, size_t slot) {
        return key ? visit(*key, set, tag, slot) : visit(key_of_cell(facts, kind, set.head), set, tag, slot);
    });
}

template <class Visit>
bool RowListAccess::for_each_slot(const FactStore& facts, IndexKind kind, Visit visit) {
    const RowListIndex& idx = index(facts, kind);
    for (size_t i = 0; i < idx.table_.size(); ++i) {
        uint64_t slot = idx.table_[i];
        if (slot == ~uint64_t(0)) continue;
        auto value = static_cast<uint32_t>(slot);
        auto tag = static_cast<uint32_t>(slot >> 32);
        bool go;
        if (kind != IndexKind::predicate && (value & kSingleCell)) {
            uint32_t cell = value & ~kSingleCell;
            if (cell >= facts.arguments.size()) return false;
            go = visit(static_cast<const IndexKey*>(nullptr), RowSet{cell, cell, 1}, tag, i);
        } else {
            if (value >= idx.entries_.size()) return false;
            const IndexEntry& e = idx.entries_[value];
            go = visit(&e.key, RowSet{e.head, e.tail, e.count}, tag, i);
        }
        if (!go) return false;
    }
    return true;
}

struct FactKeyIndexAccess {
    // Active row with exactly this key, or kNoLink.
    static uint32_t find(const FactStore& facts, uint32_t predicate_id, std::span<const NodeHandle> arguments);
    // The same with the key's tag (the low half of fact_key_hash) computed by
    // the caller, who can then insert a new row under it without hashing twice.
    static uint32_t find_tagged(const FactStore& facts, uint32_t predicate_id, std::span<const NodeHandle> arguments,
                                uint32_t tag);
    static void reserve(FactStore& facts, size_t extra);
    // Starts loading the slot a lookup under the tag begins at.
    static void prefetch_tagged(const FactStore& facts, uint32_t tag) {
        const auto& table = facts.fact_key_index.table_;
        if (!table.empty()) __builtin_prefetch(table.data() + (tag & (table.size() - 1)));
    }
    static uint64_t occupied_slots(const FactStore& facts) {
        uint64_t n = 0;
        for (uint64_t slot : facts.fact_key_index.table_) n += slot != ~uint64_t(0);
        return n;
    }
    // Enters a row whose key is absent. May throw std::bad_alloc unless room
    // was reserved.
    static void insert(FactStore& facts, uint32_t row_id);
    // Enters a row under the tag its key hashes to (see find_tagged).
    static void insert_tagged(FactStore& facts, uint32_t row_id, uint32_t tag);
    // Removes the entry of a row; false when the index does not hold the row.
    static bool erase(FactStore& facts, uint32_t row_id);
};

}  // namespace tarnwick::store
