// The blocking projection: a read-only picture of the tableau that every
// blocking decision is made from (active nodes with their tree structure and
// creation order, and the concept and role labels of nodes and parent-child
// edges). Signatures, digests, the manager pass and its verification read
// only the projection, never the store, so a pass decides against one
// consistent state and its digest says exactly what that state was.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "blocking/errors.hpp"
#include "common/sha256.hpp"
#include "common/small_vector.hpp"
#include "store/state.hpp"

namespace tarnwick::blocking {

using store::NodeHandle;
using store::TableauState;

using LabelList = std::vector<uint32_t>;  // strictly ascending predicate IDs
using LabelSpan = std::span<const uint32_t>;
// A fact's arguments: one or two nearly always, kept inline.
using HandleList = common::SmallVector<NodeHandle, 2>;
using EdgeKey = std::pair<NodeHandle, NodeHandle>;  // (from, to)

struct BlockingNodeRecord {
    std::optional<NodeHandle> parent;
    NodeHandle handle;
    NodeHandle blocking_key;  // (slot, generation) by which digests name the node
    uint32_t creation_id = 0;
    bool has_existentials = false;
    store::NodeKind kind = store::NodeKind::root;
    store::NodeLifecycle lifecycle = store::NodeLifecycle::active;
    bool operator==(const BlockingNodeRecord&) const = default;
};

// A relevant fact as the projection sorts and hashes it. Blocking reads only
// concept (arity 1) and role (arity 2) facts, so the arguments sit inline and
// a projection over many thousand facts fills one vector instead of
// allocating per fact.
struct RelevantBlockingFact {
    std::array<NodeHandle, 2> argument_keys{};
    std::array<NodeHandle, 2> argument_handles{};  // only the first `arity` are meaningful
    uint32_t predicate_id = 0;
    uint8_t arity = 0;
    bool core = false;
    bool operator==(const RelevantBlockingFact&) const = default;
};

// An active fact row as the collectors copy it out of the store.
struct BlockingFactRow {
    HandleList arguments;
    uint32_t row_id = 0;
    uint32_t predicate_id = 0;
    bool core = false;
};

// Label lists by node or edge: keys ascending, the lists laid end to end in
// one vector. A projection is rebuilt on every pass, and one map entry and one
// vector per labelled node made the rebuild mostly allocator work. A key is
// present only with a non-empty list, so a missing key reads as no labels.
template <class Key>
class LabelTable {
public:
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    const Key& key_at(size_t i) const { return keys_[i]; }
    LabelSpan labels_at(size_t i) const {
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return LabelSpan(labels_.data() + begin, ends_[i] - begin);
    }
    LabelSpan find(const Key& key) const {
        auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (at == keys_.end() || *at != key) return {};
        return labels_at(static_cast<size_t>(at - keys_.begin()));
    }
    // Keys must come in ascending order and each key's labels ascending; a
    // label equal to the key's last one is dropped. The caller keeps the
    // total below 2^32 labels. May throw std::bad_alloc.
    void append(const Key& key, uint32_t label) {
        if (keys_.empty() || keys_.back() != key) {
            keys_.push_back(key);
            ends_.push_back(static_cast<uint32_t>(labels_.size()));
        } else if (labels_.back() == label) {
            return;
        }
        labels_.push_back(label);
        ++ends_.back();
    }
    // Adds `label` to the key's list, in order, the key with it when absent;
    // nothing when the list has it. A pass that follows the tableau's changes
    // edits the tables in place: the labels after the insertion point move up
    // by one, which is a copy of plain integers, not a rebuild. The caller
    // keeps the total below 2^32 labels. May throw std::bad_alloc.
    void insert(const Key& key, uint32_t label) {
        auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        const auto i = static_cast<size_t>(at - keys_.begin());
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        if (at == keys_.end() || *at != key) {
            // Room first, so that a failed allocation leaves the table whole.
            grow_for_one(ends_);
            grow_for_one(labels_);
            keys_.insert(at, key);
            ends_.insert(ends_.begin() + static_cast<ptrdiff_t>(i), begin);
        }
        auto first = labels_.begin() + begin;
        auto last = labels_.begin() + ends_[i];
        auto place = std::lower_bound(first, last, label);
        if (place != last && *place == label) return;
        labels_.insert(place, label);
        for (size_t k = i; k < ends_.size(); ++k) ++ends_[k];
    }
    // Removes `label` from the key's list, and the key when its list empties;
    // nothing when the list lacks it.
    void erase(const Key& key, uint32_t label) {
        auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (at == keys_.end() || *at != key) return;
        const auto i = static_cast<size_t>(at - keys_.begin());
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        auto first = labels_.begin() + begin;
        auto last = labels_.begin() + ends_[i];
        auto place = std::lower_bound(first, last, label);
        if (place == last || *place != label) return;
        labels_.erase(place);
        for (size_t k = i; k < ends_.size(); ++k) --ends_[k];
        if (ends_[i] == begin) {
            keys_.erase(at);
            ends_.erase(ends_.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    // May throw std::bad_alloc.
    void reserve(size_t keys, size_t labels) {
        keys_.reserve(keys);
        ends_.reserve(keys);
        labels_.reserve(labels);
    }
    bool operator==(const LabelTable&) const = default;

private:
    // Makes room for one more element, doubling as push_back would: an
    // exact reserve per insertion would copy the whole vector every time.
    template <class T>
    static void grow_for_one(std::vector<T>& v) {
        if (v.size() == v.capacity()) v.reserve(v.size() < 8 ? 8 : 2 * v.size());
    }

    std::vector<Key> keys_;
    std::vector<uint32_t> ends_;  // one past each key's last label
    std::vector<uint32_t> labels_;
};
using NodeLabelTable = LabelTable<NodeHandle>;
using EdgeLabelTable = LabelTable<EdgeKey>;

// The projected nodes in handle order, found by slot without a search:
// every decision, signature and check of a pass looks nodes up, and a tree
// walk per lookup was much of a pass.
class BlockingNodeTable {
public:
    using value_type = std::pair<NodeHandle, BlockingNodeRecord>;
    using const_iterator = std::vector<value_type>::const_iterator;

    BlockingNodeTable() = default;
    // Takes records with distinct handles in any order. May throw
    // std::bad_alloc.
    explicit BlockingNodeTable(std::vector<value_type> entries);

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const value_type& back() const { return entries_.back(); }
    const_iterator find(NodeHandle handle) const {
        const BlockingNodeRecord* found = record(handle);
        return found ? entries_.begin() + by_slot_[handle.slot] : entries_.end();
    }
    // nullptr when the node is not projected.
    const BlockingNodeRecord* record(NodeHandle handle) const {
        if (handle.slot >= by_slot_.size()) return nullptr;
        const uint32_t at = by_slot_[handle.slot];
        if (at == kAbsent || entries_[at].first != handle) return nullptr;
        return &entries_[at].second;
    }
    bool contains(NodeHandle handle) const { return record(handle) != nullptr; }
    // Throws std::out_of_range for a node that is not projected, as a map's at().
    const BlockingNodeRecord& at(NodeHandle handle) const;
    // The projected node in a slot, whatever its generation; nullptr when none.
    const BlockingNodeRecord* record_at_slot(uint32_t slot) const {
        if (slot >= by_slot_.size() || by_slot_[slot] == kAbsent) return nullptr;
        return &entries_[by_slot_[slot]].second;
    }
    // Puts the record in its slot, replacing the one there. May throw
    // std::bad_alloc, leaving the table as it was.
    void put(const BlockingNodeRecord& record);
    // Empties the slot.
    void erase_slot(uint32_t slot);
    bool operator==(const BlockingNodeTable& other) const { return entries_ == other.entries_; }

private:
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
    std::vector<value_type> entries_;  // ascending handles
    std::vector<uint32_t> by_slot_;    // entry index by slot
};

// A sum of entry hashes: four 64-bit lanes, each added modulo 2^64.
using EntryHash = std::array<uint64_t, 4>;

// What the label-state digest is made of besides the vocabulary: how many
// node and fact entries there are and the sums of their hashes.
struct LabelStateSums {
    uint64_t nodes = 0;
    uint64_t facts = 0;
    EntryHash node_sum{};
    EntryHash fact_sum{};
    bool operator==(const LabelStateSums&) const = default;
};

struct BlockingProjection {
    std::vector<NodeHandle> ordered_nodes;  // creation order
    uint64_t store_revision = 0;            // the store's trail length when taken
    BlockingNodeTable nodes;
    NodeLabelTable node_concepts;
    NodeLabelTable core_node_concepts;
    EdgeLabelTable edge_roles;
    EdgeLabelTable core_edge_roles;
    common::Sha256Digest label_state_digest{};
    LabelStateSums sums;
    uint64_t relevant_fact_count = 0;  // for the pass's memory report
    bool operator==(const BlockingProjection&) const = default;
};

// The projection a blocking state keeps between passes. A copy of the state
// shares it, so a copy costs a reference count instead of the projection's
// size; a pass that edits it takes it out first, and only a shared one is
// copied then. Equality compares contents.
class StoredBlockingProjection {
public:
    bool has_value() const { return projection_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const BlockingProjection& operator*() const { return *projection_; }
    const BlockingProjection* operator->() const { return projection_.get(); }
    void reset() { projection_.reset(); }
    // May throw std::bad_alloc.
    StoredBlockingProjection& operator=(BlockingProjection projection) {
        projection_ = std::make_shared<BlockingProjection>(std::move(projection));
        return *this;
    }
    // Takes the projection out, leaving none: moved when no copy of the
    // state shares it, copied otherwise. May throw std::bad_alloc.
    BlockingProjection take() {
        BlockingProjection out = projection_.use_count() == 1 ? std::move(*projection_) : *projection_;
        projection_.reset();
        return out;
    }
    bool operator==(const StoredBlockingProjection& other) const {
        if (projection_ == other.projection_) return true;
        return projection_ && other.projection_ && *projection_ == *other.projection_;
    }

private:
    std::shared_ptr<BlockingProjection> projection_;
};

// The vocabularies and limits a projection is taken under.
struct ProjectionInputs {
    const std::set<uint32_t>* concept_vocabulary = nullptr;
    const std::set<uint32_t>* role_vocabulary = nullptr;
    uint64_t blocking_nodes = 0;
    uint64_t blocking_facts = 0;
    uint64_t poll_stride = 0;
};

// One record per occupied node slot, in slot order.
ComponentResult<std::vector<BlockingNodeRecord>> collect_blocking_nodes(const TableauState& state);
// Every active fact row, in row order.
ComponentResult<std::vector<BlockingFactRow>> collect_blocking_fact_rows(const TableauState& state);

// Builds the projection and fills in its label-state digest.
ComponentResult<BlockingProjection> build_blocking_projection(const TableauState& state, const ProjectionInputs& inputs,
                                                              lib::OperationControl& control);

// Reads a label list of a table, a missing entry as an empty list.
inline LabelSpan node_labels(const NodeLabelTable& table, NodeHandle node) { return table.find(node); }
inline LabelSpan edge_labels(const EdgeLabelTable& table, NodeHandle from, NodeHandle to) {
    return table.find(EdgeKey{from, to});
}

}  // namespace tarnwick::blocking
