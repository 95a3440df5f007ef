// What the blocking manager knows between passes: the last projection, the
// per-node assignments (blocked, by whom, directly or through the parent, or
// covered by the signature cache), the index of candidate blockers, the pairs
// validation has rejected, and a bounded event log. The state is copied whole
// before every pass and operation so a failure can put the copy back; only the
// manager pass, invalidations and compiled validation change it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "blocking/cache.hpp"
#include "blocking/incremental.hpp"
#include "blocking/plan.hpp"
#include "blocking/projection.hpp"
#include "blocking/signatures.hpp"

namespace tarnwick::blocking {

struct BlockingAssignment {
    uint32_t blocked = 0;
    NodeHandle blocker;  // meaningful only when blocked
    NodeHandle node;
    uint8_t directly = 0;
    uint8_t cached = 0;
    bool operator==(const BlockingAssignment&) const = default;
};

// Whether the assignment keeps its node from being expanded.
inline bool assignment_blocked_or_cached(const BlockingAssignment& a) { return a.blocked != 0 || a.cached != 0; }
// Equal flags, and equal blockers when both are blocked.
bool assignments_equivalent(const BlockingAssignment& a, const BlockingAssignment& b);

enum class BlockingEventKind : uint8_t {
    invalidation = 0,
    directly_blocked = 1,
    blocked_through_parent = 2,
    cached = 3,
    not_blocked = 4,
    pass_summary = 5,
    validated_block = 6,
    rejected_block = 7,
};

// Events keep the label-state digest as its 32 bytes and render the text on
// demand: the log is copied with the state before every pass, and a heap
// string per event made those copies dominate long runs.
struct BlockingEvent {
    common::SmallVector<uint64_t, 4> payload;
    std::optional<common::Sha256Digest> digest;
    uint64_t sequence = 0;
    std::optional<NodeHandle> node;
    uint32_t blocked = 0;
    NodeHandle blocker;
    BlockingEventKind kind = BlockingEventKind::invalidation;
    bool operator==(const BlockingEvent&) const = default;

    // The digest as 64 lowercase hexadecimal characters, when present.
    std::optional<std::string> digest_text() const;
};

// An append-only log whose copies share every full chunk: copying the state
// before each pass costs a pointer per chunk and one partial chunk, not a copy
// of up to the event cap's worth of events.
class BlockingEventLog {
public:
    static constexpr size_t kChunkEvents = 1024;

    size_t size() const { return full_.size() * kChunkEvents + tail_.size(); }
    bool empty() const { return size() == 0; }
    const BlockingEvent& operator[](size_t i) const {
        return i / kChunkEvents < full_.size() ? (*full_[i / kChunkEvents])[i % kChunkEvents]
                                               : tail_[i - full_.size() * kChunkEvents];
    }
    const BlockingEvent& back() const { return (*this)[size() - 1]; }
    // May throw std::bad_alloc, as a vector's growth does.
    void push_back(BlockingEvent event);
    bool operator==(const BlockingEventLog& other) const;

private:
    std::vector<std::shared_ptr<const std::vector<BlockingEvent>>> full_;
    std::vector<BlockingEvent> tail_;
};

// (blocked, blocker) -> the label-state digest it was rejected under; the pair
// (x, x) rejects every blocker of x.
using RejectedPairMemo = std::map<std::pair<NodeHandle, NodeHandle>, common::Sha256Digest>;
using BlockingIndex = std::map<BlockingIndexKey, std::vector<NodeHandle>>;

// A predicate vocabulary, fixed when the state is built. The state is copied
// before every pass, and copying sets of thousands of IDs each time was a
// large part of a pass: copies share one set. Equality compares the IDs.
class BlockingVocabularySet {
public:
    using value_type = uint32_t;
    using const_iterator = std::set<uint32_t>::const_iterator;
    using iterator = const_iterator;

    BlockingVocabularySet() = default;
    // May throw std::bad_alloc.
    explicit BlockingVocabularySet(std::set<uint32_t> ids)
        : ids_(std::make_shared<const std::set<uint32_t>>(std::move(ids))) {}
    const std::set<uint32_t>& ids() const { return ids_ ? *ids_ : empty(); }
    const_iterator begin() const { return ids().begin(); }
    const_iterator end() const { return ids().end(); }
    size_t size() const { return ids().size(); }
    bool contains(uint32_t id) const { return ids().contains(id); }
    bool operator==(const BlockingVocabularySet& other) const { return ids() == other.ids(); }
    bool operator==(const std::set<uint32_t>& other) const { return ids() == other; }

private:
    static const std::set<uint32_t>& empty() {
        static const std::set<uint32_t> none;
        return none;
    }
    std::shared_ptr<const std::set<uint32_t>> ids_;
};

// Which candidate list each node's standing decision read: the index key it
// looked its blocker up under, for the nodes whose decision went to the
// index (eligible, not blocked through the parent, not cached). A pass that
// follows the tableau's journal decides again only the nodes whose inputs
// changed, and a change to a list reaches exactly the later nodes that read
// it. Derived from the decisions and kept with them, it never makes two
// states differ: states compare equal whatever it holds.
class BlockingIndexReads {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    bool operator==(const BlockingIndexReads&) const { return true; }

    // Whether every standing decision's read is recorded.
    bool complete() const { return complete_; }
    void set_complete(bool complete) { complete_ = complete; }
    void clear() {
        read_.clear();
        complete_ = false;
    }
    // The key ID the node's decision read, or kNone.
    uint32_t read_of(NodeHandle node) const {
        auto it = read_.find(node);
        return it == read_.end() ? kNone : it->second;
    }
    // May throw std::bad_alloc.
    void set_read(NodeHandle node, uint32_t key) {
        if (key == kNone) read_.erase(node);
        else read_[node] = key;
    }
    void forget(NodeHandle node) { read_.erase(node); }
    // Drops the reads of nodes `keep` rejects.
    template <class Keep>
    void retain(const Keep& keep) {
        std::erase_if(read_, [&](const auto& entry) { return !keep(entry.first); });
    }
    // The ID of `key`, given on its first use. May throw std::bad_alloc.
    uint32_t intern(const BlockingIndexKey& key) {
        auto [it, inserted] = ids_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
        if (inserted) keys_.push_back(&it->first);
        return it->second;
    }
    const BlockingIndexKey& key(uint32_t id) const { return *keys_.at(id); }

    BlockingIndexReads() = default;
    BlockingIndexReads(const BlockingIndexReads& other) { *this = other; }
    BlockingIndexReads& operator=(const BlockingIndexReads& other) {
        if (this == &other) return *this;
        // The key table points into the ID map: a copy points into its own.
        read_ = other.read_;
        complete_ = other.complete_;
        ids_ = other.ids_;
        keys_.assign(ids_.size(), nullptr);
        for (const auto& [key, id] : ids_) keys_[id] = &key;
        return *this;
    }
    BlockingIndexReads(BlockingIndexReads&&) = default;
    BlockingIndexReads& operator=(BlockingIndexReads&&) = default;

private:
    std::map<NodeHandle, uint32_t> read_;
    std::map<BlockingIndexKey, uint32_t> ids_;
    std::vector<const BlockingIndexKey*> keys_;  // by ID, into ids_
    bool complete_ = false;
};

struct BlockingState {
    BlockingEventLog event_log;
    std::optional<BlockingSignatureCache> signature_cache;
    StoredBlockingProjection stored_projection;
    ProjectionFollower follower;  // where the tableau's journal stood when the projection was taken
    std::optional<uint32_t> dirty_from = 0;
    std::optional<uint32_t> last_restart_point;
    BlockingVocabularySet concept_vocabulary;
    BlockingVocabularySet role_vocabulary;
    DirectCheckerKind checker_kind = DirectCheckerKind::single;
    bool inverse_roles = false;
    BlockingLimits limits;  // blocking_nodes .. poll_stride; event_cap is the event cap
    std::map<NodeHandle, BlockingAssignment> assignments;
    BlockingIndex blocking_index;
    BlockingIndexReads index_reads;
    RejectedPairMemo rejected_pairs;
    BlockingPlanFlags plan_flags;
    std::optional<common::Sha256Digest> validated_digest;
    // The program's counted neighbours, and the tree nodes of the stored
    // projection they keep out of blocking (ascending).
    std::vector<CountedNeighbourRule> counted_neighbours;
    std::vector<NodeHandle> anchored;
    bool operator==(const BlockingState&) const = default;

    uint64_t event_cap() const { return limits.event_cap; }
};

// The initial state of a plan ("NATIVE_BLOCKING_INVALID" when its vocabularies
// overlap).
lib::NativeResult<BlockingState> build_blocking_state(const BlockingPlan& plan);
// A deep copy, the signature cache included.
lib::NativeResult<BlockingState> clone_blocking_state(const BlockingState& state);

// Appends an event when the log is below its cap; the sequence number is the
// log length. Never fails.
void append_blocking_event(BlockingState& state, BlockingEvent event);
void record_blocking_invalidation(BlockingState& state, uint32_t from, std::optional<NodeHandle> node);
std::vector<BlockingAssignment> collect_blocking_assignments(const BlockingState& state);
ComponentStatus check_blocking_state(const BlockingState& state);
// The same check after a pass that kept every decision made before its
// restart point: those still hold (a kept node, its blocker and its index
// entry precede every change), so only the decided nodes are looked at.
ComponentStatus check_blocking_state_decided(const BlockingState& state, std::span<const NodeHandle> decided);

// Whether the manager holds the node blocked or cached.
bool blocking_assignment_covers(const BlockingState& state, NodeHandle node);

// Nodes whose mark in the store says blocked although the manager's
// assignment says open (or has none while a projection is stored). The SAT
// test must not accept such a node on its store mark: the mark is stale.
std::vector<NodeHandle> stale_store_blocks(const BlockingState& state, const TableauState& tableau);

}  // namespace tarnwick::blocking
