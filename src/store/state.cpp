// Record helpers of the store: names of the coded fields, the supports view,
// the two hash-indexed containers behind the fact indexes, and the counters.
// The hash tables use linear probing with backward-shift deletion, so a table
// is one flat vector with no tombstones and copies as a single block.
#include "store/state.hpp"

#include <array>
#include <limits>

#include "store/detail.hpp"

namespace tarnwick::store {

namespace {

constexpr std::array<const char*, 4> kNodeKindNames = {"root", "tree", "ni", "concrete"};
constexpr std::array<const char*, 9> kClashKindNames = {
    "bottom",           "empty_head",          "disjoint_roles",         "asymmetric_role",
    "irreflexive_role", "equality_inequality", "positive_negative_atom", "impossible_cardinality",
    "datatype_unsatisfiable",
};
constexpr std::array<const char*, 3> kChoiceKindNames = {"merge", "datatype", "ground_disjunction"};

}  // namespace

const char* node_kind_name(NodeKind kind) { return kNodeKindNames[static_cast<size_t>(kind) & 3]; }
const char* node_sort_name(NodeSort sort) { return sort == NodeSort::data ? "data" : "object"; }
const char* node_lifecycle_name(NodeLifecycle lifecycle) {
    switch (lifecycle) {
        case NodeLifecycle::active: return "active";
        case NodeLifecycle::merged: return "merged";
        case NodeLifecycle::pruned: return "pruned";
    }
    return "active";
}

const char* clash_kind_name(ClashKind kind) { return kClashKindNames[static_cast<size_t>(kind)]; }

std::optional<ClashKind> parse_clash_kind(std::string_view text) {
    for (size_t i = 0; i < kClashKindNames.size(); ++i)
        if (text == kClashKindNames[i]) return static_cast<ClashKind>(i);
    return std::nullopt;
}

const char* branch_choice_kind_name(BranchChoiceKind kind) { return kChoiceKindNames[static_cast<size_t>(kind)]; }

std::optional<BranchChoiceKind> parse_branch_choice_kind(std::string_view text) {
    for (size_t i = 0; i < kChoiceKindNames.size(); ++i)
        if (text == kChoiceKindNames[i]) return static_cast<BranchChoiceKind>(i);
    return std::nullopt;
}

// ---- supports view ----------------------------------------------------------

std::span<const uint32_t> SupportsView::operator[](size_t i) const {
    if (!block_) return {};
    size_t count = block_[0];
    size_t offset = 1 + count;
    for (size_t k = 0; k < i; ++k) offset += block_[1 + k];
    return {block_ + offset, block_[1 + i]};
}

std::vector<DependencySet> SupportsView::to_vector() const {
    std::vector<DependencySet> out;
    out.reserve(size());
    if (!block_) {
        out.emplace_back();
        return out;
    }
    size_t count = block_[0];
    size_t offset = 1 + count;
    for (size_t k = 0; k < count; ++k) {
        out.emplace_back(block_ + offset, block_ + offset + block_[1 + k]);
        offset += block_[1 + k];
    }
    return out;
}

// ---- keys and hashing ---------------------------------------------------------

IndexKey incidence_key(NodeHandle node) { return IndexKey{node.slot, node.generation, 0, 0}; }
IndexKey predicate_key(uint32_t predicate_id) { return IndexKey{predicate_id, 0, 0, 0}; }
IndexKey positional_key(uint32_t predicate_id, uint32_t position, NodeHandle node) {
    return IndexKey{predicate_id, position, node.slot, node.generation};
}

namespace detail {

uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

uint64_t index_key_hash(const IndexKey& key) {
    uint64_t lo = (uint64_t(key.a) << 32) | key.b;
    uint64_t hi = (uint64_t(key.c) << 32) | key.d;
    return mix64(lo ^ mix64(hi + 0x9e3779b97f4a7c15ULL));
}

uint64_t fact_key_hash(uint32_t predicate_id, std::span<const NodeHandle> arguments) {
    uint64_t h = mix64(uint64_t(predicate_id) + 0x9e3779b97f4a7c15ULL);
    for (NodeHandle a : arguments) h = mix64(h ^ ((uint64_t(a.slot) << 32) | a.generation)) + 0x632be59bd9b4e019ULL;
    return h;
}

NativeStatus advance_trail(TableauState& state) {
    if (state.trail_length == std::numeric_limits<uint64_t>::max())
        return common::fail(invariant("trail length overflow"));
    ++state.trail_length;
    return {};
}

NativeStatus advance_checkpoint_sequence(TableauState& state) {
    if (state.checkpoint_sequence == std::numeric_limits<uint64_t>::max())
        return common::fail(invariant("checkpoint sequence overflow"));
    ++state.checkpoint_sequence;
    return {};
}

}  // namespace detail

// ---- RowListIndex ------------------------------------------------------------------

size_t RowListIndex::probe(const IndexKey& key) const {
    size_t mask = table_.size() - 1;
    size_t i = detail::index_key_hash(key) & mask;
    while (table_[i] != kNoLink && !(entries_[table_[i]].key == key)) i = (i + 1) & mask;
    return i;
}

void RowListIndex::rehash(size_t capacity) {
    table_.assign(capacity, kNoLink);
    size_t mask = capacity - 1;
    for (uint32_t e = 0; e < entries_.size(); ++e) {
        size_t i = detail::index_key_hash(entries_[e].key) & mask;
        while (table_[i] != kNoLink) i = (i + 1) & mask;
        table_[i] = e;
    }
}

const IndexEntry* RowListIndex::find(const IndexKey& key) const {
    if (table_.empty()) return nullptr;
    size_t i = probe(key);
    return table_[i] == kNoLink ? nullptr : &entries_[table_[i]];
}

void RowListIndex::append(const IndexKey& key, uint32_t cell, std::vector<uint32_t>& prev,
                          std::vector<uint32_t>& next) {
    if ((entries_.size() + 1) * 4 > table_.size() * 3) rehash(std::max<size_t>(16, table_.size() * 2));
    size_t i = probe(key);
    if (table_[i] == kNoLink) {
        entries_.push_back(IndexEntry{key, kNoLink, kNoLink, 0});
        table_[i] = static_cast<uint32_t>(entries_.size() - 1);
    }
    IndexEntry& entry = entries_[table_[i]];
    prev[cell] = entry.tail;
    next[cell] = kNoLink;
    if (entry.tail != kNoLink)
        next[entry.tail] = cell;
    else
        entry.head = cell;
    entry.tail = cell;
    ++entry.count;
}

bool RowListIndex::remove(const IndexKey& key, uint32_t cell, std::vector<uint32_t>& prev,
                          std::vector<uint32_t>& next) {
    if (table_.empty()) return false;
    size_t i = probe(key);
    if (table_[i] == kNoLink) return false;
    uint32_t index = table_[i];
    IndexEntry& entry = entries_[index];
    uint32_t p = prev[cell], n = next[cell];
    if (p != kNoLink)
        next[p] = n;
    else
        entry.head = n;
    if (n != kNoLink)
        prev[n] = p;
    else
        entry.tail = p;
    prev[cell] = kNoLink;
    next[cell] = kNoLink;
    if (--entry.count != 0) return true;

    // Backward-shift deletion of the table slot, then swap-remove the entry.
    size_t mask = table_.size() - 1;
    size_t hole = i;
    for (size_t j = (hole + 1) & mask; table_[j] != kNoLink; j = (j + 1) & mask) {
        size_t home = detail::index_key_hash(entries_[table_[j]].key) & mask;
        bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            table_[hole] = table_[j];
            hole = j;
        }
    }
    table_[hole] = kNoLink;
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (index != last) {
        entries_[index] = entries_[last];
        size_t k = detail::index_key_hash(entries_[index].key) & mask;
        while (table_[k] != last) k = (k + 1) & mask;
        table_[k] = index;
    }
    entries_.pop_back();
    return true;
}

// ---- FactKeyIndex -----------------------------------------------------------------

uint32_t FactKeyIndexAccess::find(const FactStore& facts, uint32_t predicate_id,
                                  std::span<const NodeHandle> arguments) {
    const auto& table = facts.fact_key_index.table_;
    if (table.empty()) return kNoLink;
    size_t mask = table.size() - 1;
    for (size_t i = detail::fact_key_hash(predicate_id, arguments) & mask;; i = (i + 1) & mask) {
        uint32_t row_id = table[i];
        if (row_id == kNoLink) return kNoLink;
        const FactRowRecord& row = facts.rows[row_id];
        if (row.predicate_id == predicate_id && row.arity == arguments.size()) {
            auto stored = detail::row_arguments(facts, row);
            if (std::equal(stored.begin(), stored.end(), arguments.begin())) return row_id;
        }
    }
}

void FactKeyIndexAccess::insert(FactStore& facts, uint32_t row_id) {
    auto& index = facts.fact_key_index;
    auto home = [&](uint32_t r, size_t mask) {
        const FactRowRecord& row = facts.rows[r];
        return detail::fact_key_hash(row.predicate_id, detail::row_arguments(facts, row)) & mask;
    };
    if ((index.count_ + 1) * 4 > index.table_.size() * 3) {
        std::vector<uint32_t> old = std::move(index.table_);
        index.table_.assign(std::max<size_t>(16, old.size() * 2), kNoLink);
        size_t mask = index.table_.size() - 1;
        for (uint32_t r : old) {
            if (r == kNoLink) continue;
            size_t i = home(r, mask);
            while (index.table_[i] != kNoLink) i = (i + 1) & mask;
            index.table_[i] = r;
        }
    }
    size_t mask = index.table_.size() - 1;
    size_t i = home(row_id, mask);
    while (index.table_[i] != kNoLink) i = (i + 1) & mask;
    index.table_[i] = row_id;
    ++index.count_;
}

bool FactKeyIndexAccess::erase(FactStore& facts, uint32_t row_id) {
    auto& index = facts.fact_key_index;
    if (index.table_.empty() || row_id >= facts.rows.size()) return false;
    auto home = [&](uint32_t r, size_t mask) {
        const FactRowRecord& row = facts.rows[r];
        return detail::fact_key_hash(row.predicate_id, detail::row_arguments(facts, row)) & mask;
    };
    size_t mask = index.table_.size() - 1;
    size_t i = home(row_id, mask);
    while (index.table_[i] != row_id) {
        if (index.table_[i] == kNoLink) return false;
        i = (i + 1) & mask;
    }
    size_t hole = i;
    for (size_t j = (hole + 1) & mask; index.table_[j] != kNoLink; j = (j + 1) & mask) {
        size_t h = home(index.table_[j], mask);
        bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
        if (movable) {
            index.table_[hole] = index.table_[j];
            hole = j;
        }
    }
    index.table_[hole] = kNoLink;
    --index.count_;
    return true;
}

}  // namespace tarnwick::store
