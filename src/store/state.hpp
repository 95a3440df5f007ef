// The tableau state store: one tableau (node arena, fact rows with their four
// indexes, named queues, ground disjunctions, branch stack, clash, delta
// generations and the committed root) and every operation that changes it.
//
// Branching saves the whole core and rollback replaces it, so the core is laid
// out as flat vectors of plain records: a deep copy is a handful of bulk copies
// instead of a walk over millions of small heap objects. Fact arguments,
// supports and provenance live in append-only pools; the three row-set indexes
// are intrusive doubly linked lists threaded through per-argument link arrays
// and reached through open-addressing hash tables (a set of one row sits in
// its hash slot), so adding or deactivating a row never allocates per row and
// every set still iterates in ascending row order.
#pragma once

#include <algorithm>
#include <compare>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"

namespace tarnwick::store {

using lib::NativeError;
template <class T>
using NativeResult = lib::NativeResult<T>;
using NativeStatus = lib::NativeStatus;

inline constexpr uint32_t kNoLink = 0xFFFFFFFFu;

// A sorted, duplicate-free list of branch levels.
using DependencySet = std::vector<uint32_t>;

struct NodeHandle {
    uint32_t slot = 0;
    uint32_t generation = 0;
    auto operator<=>(const NodeHandle&) const = default;
};

enum class NodeKind : uint8_t { root = 0, tree = 1, ni = 2, concrete = 3 };
enum class NodeSort : uint8_t { object = 0, data = 1 };
enum class NodeLifecycle : uint8_t { active = 0, merged = 1, pruned = 2 };

const char* node_kind_name(NodeKind kind);
const char* node_sort_name(NodeSort sort);
const char* node_lifecycle_name(NodeLifecycle lifecycle);

// The fields every lookup of a handle reads (handle, representative,
// lifecycle, sort, creation ID) come last, next to the flag a slot keeps
// after the node, so that most lookups touch one cache line of the slot
// rather than two or three.
struct TableauNode {
    DependencySet merge_dependency;
    std::vector<uint32_t> existentials;  // ascending
    std::optional<uint32_t> source_individual_id;
    std::optional<uint32_t> nominal_level;
    std::optional<uint32_t> cardinality_tag;
    std::optional<NodeHandle> parent;
    std::optional<NodeHandle> blocker;
    uint32_t tree_depth = 0;
    uint32_t creation_level = 0;
    uint32_t blocking_generation = 0;
    bool is_owl_named_individual = false;
    bool directly_blocked = false;
    NodeKind kind = NodeKind::root;
    NodeSort sort = NodeSort::object;
    uint32_t creation_id = 0;
    NodeLifecycle lifecycle = NodeLifecycle::active;
    std::optional<NodeHandle> representative;
    NodeHandle handle;
    bool operator==(const TableauNode&) const = default;
};

// ---- vectors that remember where they were written ------------------------

// A vector of the core that remembers which blocks of cells were written
// since it was last told to forget. Opening a branch saves the core and
// turns the copy below into an undo record against it; with the written
// blocks known, both steps visit what the work since the last branch point
// touched instead of the whole tableau, which a deep search repeats at every
// level. Every write goes through the non-const accessors, so the compiler
// sees to it that none is missed; reads on a const view mark nothing. A copy
// knows nothing of its source's history and counts as written everywhere.
// The record of marks grows with the vector's room, in the same calls that
// may fail for the room, so that noting a write never allocates; marks that
// could not be given room count as written everywhere.
template <class T>
class TrackedVector {
public:
    // Cells per block: 64 of the small cells, which are mostly appended;
    // 16 of the 8-byte ones, which are mostly hash slots written one here and
    // one there; 4 of the large records (node slots). A block written is
    // compared and copied whole at the next branch point and restore.
    static constexpr unsigned kBlockShift = sizeof(T) > 64 ? 2 : sizeof(T) >= 8 ? 4 : 6;
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    TrackedVector() = default;
    TrackedVector(const TrackedVector& other) : cells_(other.cells_) {}
    TrackedVector& operator=(const TrackedVector& other) {
        if (this != &other) {
            written_everywhere_ = true;
            written_.clear();
            cells_ = other.cells_;
        }
        return *this;
    }
    TrackedVector(TrackedVector&& other) noexcept
        : cells_(std::move(other.cells_)),
          written_(std::move(other.written_)),
          written_everywhere_(other.written_everywhere_) {
        other.cells_.clear();
        other.written_.clear();
        other.written_everywhere_ = true;
    }
    TrackedVector& operator=(TrackedVector&& other) noexcept {
        if (this == &other) return *this;
        cells_ = std::move(other.cells_);
        written_ = std::move(other.written_);
        written_everywhere_ = other.written_everywhere_;
        other.cells_.clear();
        other.written_.clear();
        other.written_everywhere_ = true;
        return *this;
    }
    // Equal contents, whatever either remembers.
    bool operator==(const TrackedVector& other) const { return cells_ == other.cells_; }
    bool operator==(const std::vector<T>& other) const { return cells_ == other; }

    size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }
    size_t capacity() const { return cells_.capacity(); }
    const T& operator[](size_t i) const { return cells_[i]; }
    const T* data() const { return cells_.data(); }
    const_iterator begin() const { return cells_.begin(); }
    const_iterator end() const { return cells_.end(); }
    const T& back() const { return cells_.back(); }
    auto rbegin() const { return cells_.rbegin(); }
    auto rend() const { return cells_.rend(); }
    const std::vector<T>& cells() const { return cells_; }
    // Readers written against plain vectors read through a const view.
    operator const std::vector<T>&() const { return cells_; }

    // Writes. Each notes its block before or after the change; noting never
    // fails (see note_cell).
    T& operator[](size_t i) {
        note_cell(i);
        return cells_[i];
    }
    T& back() {
        note_cell(cells_.size() - 1);
        return cells_.back();
    }
    // Capacity is not content: nothing is noted. May throw std::bad_alloc.
    void reserve(size_t n) {
        cells_.reserve(n);
        cover(cells_.capacity());
    }
    void shrink_to_fit() { cells_.shrink_to_fit(); }
    void push_back(const T& value) {
        room_for_one();
        cells_.push_back(value);
        note_cell(cells_.size() - 1);
    }
    void push_back(T&& value) {
        room_for_one();
        cells_.push_back(std::move(value));
        note_cell(cells_.size() - 1);
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        room_for_one();
        T& made = cells_.emplace_back(std::forward<Args>(args)...);
        note_cell(cells_.size() - 1);
        return made;
    }
    void pop_back() {
        note_cell(cells_.size() - 1);
        cells_.pop_back();
    }
    void resize(size_t n) {
        cover(n);
        note_range(std::min(n, cells_.size()), std::max(n, cells_.size()));
        cells_.resize(n);
    }
    void resize(size_t n, const T& value) {
        cover(n);
        note_range(std::min(n, cells_.size()), std::max(n, cells_.size()));
        cells_.resize(n, value);
    }
    void clear() {
        note_range(0, cells_.size());
        cells_.clear();
    }
    // Inserts the cells of [first, last) before `pos`; every cell from it on
    // moves, so all of them count as written.
    template <class It>
    void insert(const_iterator pos, It first, It last) {
        const auto at = static_cast<size_t>(pos - cells_.cbegin());
        cover(cells_.size() + static_cast<size_t>(std::distance(first, last)));
        cells_.insert(cells_.cbegin() + static_cast<std::ptrdiff_t>(at), first, last);
        note_range(at, cells_.size());
    }
    // The cells for a writer that rewrites them whole (a rehash, a sort).
    std::vector<T>& rewrite_all() noexcept {
        written_everywhere_ = true;
        return cells_;
    }

    // What was written since the last forget_writes.
    bool written_everywhere() const { return written_everywhere_; }
    bool block_written(size_t block) const {
        if (written_everywhere_) return true;
        const size_t word = block >> 6;
        return word < written_.size() && ((written_[word] >> (block & 63)) & 1) != 0;
    }
    // One bit per block, blocks ascending; empty when written everywhere.
    std::span<const uint64_t> written_words() const {
        if (written_everywhere_) return {};
        return written_;
    }
    void forget_writes() noexcept {
        std::fill(written_.begin(), written_.end(), 0);
        written_everywhere_ = false;
        try {
            cover(cells_.capacity());
        } catch (const std::exception&) {
            written_everywhere_ = true;
        }
    }
    void note_written_everywhere() noexcept { written_everywhere_ = true; }
    void note_range(size_t first, size_t last) noexcept {
        if (written_everywhere_ || first >= last) return;
        for (size_t block = first >> kBlockShift; block <= ((last - 1) >> kBlockShift); ++block) note_block(block);
    }
    void note_cell(size_t i) noexcept {
        if (!written_everywhere_) note_block(i >> kBlockShift);
    }

private:
    // Room in the record for the marks of `cells` cells. May throw
    // std::bad_alloc.
    void cover(size_t cells) {
        if (written_everywhere_) return;
        const size_t words = (((cells + (size_t(1) << kBlockShift) - 1) >> kBlockShift) + 63) / 64;
        if (words > written_.size()) written_.resize(std::max(words, 2 * written_.size()), 0);
    }
    // The room a push makes when the vector is full: it at least doubles.
    void room_for_one() {
        if (cells_.size() == cells_.capacity()) cover(std::max<size_t>(1, 2 * cells_.capacity()));
    }
    void note_block(size_t block) noexcept {
        const size_t word = block >> 6;
        if (word >= written_.size()) {
            // Never reached when every growth went through cover; a mark
            // without room is written everywhere, which is always true.
            written_everywhere_ = true;
            return;
        }
        written_[word] |= uint64_t(1) << (block & 63);
    }

    std::vector<T> cells_;
    std::vector<uint64_t> written_;
    bool written_everywhere_ = true;
};

// An empty optional is a free slot.
using NodeSlot = std::optional<TableauNode>;

struct NodeArena {
    TrackedVector<NodeSlot> nodes;
    TrackedVector<uint32_t> generations;  // highest generation ever issued per slot
    // Free slot indexes in descending order, so the lowest is taken from the back.
    TrackedVector<uint32_t> free_slots;
    // Active nodes that currently carry a blocker; lets merges and prunes skip
    // the scan for blocked nodes in the common unblocked tableau.
    uint32_t blocked_count = 0;
    bool operator==(const NodeArena&) const = default;
};

// ---- fact rows --------------------------------------------------------------

// Storage form of a row. Its row ID is its position; arguments, supports and
// provenance are blocks of the store's pools.
struct FactRowRecord {
    uint32_t predicate_id = 0;
    uint32_t argument_offset = 0;
    uint32_t arity = 0;
    uint32_t generation = 0;
    uint32_t supports_ref = kNoLink;    // kNoLink: the single empty support
    uint32_t provenance_ref = kNoLink;  // kNoLink: no provenance
    bool core = false;
    bool active = false;
    bool operator==(const FactRowRecord&) const = default;
};

// Read view of the supports of a row: a list of level lists.
class SupportsView {
public:
    // Walks the supports in order. The block keeps their lengths apart from
    // their levels, so indexing costs a walk over the lengths before it: a
    // fact derived many ways must be read through this.
    class Iterator {
    public:
        using value_type = std::span<const uint32_t>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const uint32_t* length, const uint32_t* levels) : length_(length), levels_(levels) {}
        value_type operator*() const { return {levels_, *length_}; }
        Iterator& operator++() {
            levels_ += *length_;
            ++length_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return length_ == other.length_; }

    private:
        const uint32_t* length_ = nullptr;
        const uint32_t* levels_ = nullptr;
    };

    SupportsView() = default;
    SupportsView(const uint32_t* block) : block_(block) {}
    size_t size() const { return block_ ? block_[0] : 1; }
    std::span<const uint32_t> operator[](size_t i) const;
    Iterator begin() const;
    Iterator end() const;
    std::vector<DependencySet> to_vector() const;

private:
    const uint32_t* block() const;
    const uint32_t* block_ = nullptr;  // [count, len_0..len_n-1, levels...]; null: [{}]
};

// A fact row as its readers see it. Spans point into the store's pools and are
// invalidated by the next change of the fact store.
struct FactRowView {
    std::span<const NodeHandle> arguments;
    uint32_t predicate_id = 0;
    SupportsView supports;
    std::span<const uint32_t> provenance_ids;
    uint32_t row_id = 0;
    uint32_t generation = 0;
    bool core = false;
    bool active = false;
};

struct IndexKey {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const IndexKey&) const = default;
};

// A row set of an index: an intrusive list of cells, ascending, with its size.
struct IndexEntry {
    IndexKey key;
    uint32_t head = kNoLink;
    uint32_t tail = kNoLink;
    uint32_t count = 0;
    bool operator==(const IndexEntry&) const = default;
};

enum class IndexKind : uint8_t { incidence, predicate, positional };

// Map from key to row set. A set of one cell lives in the hash slot itself
// (its key is read back from the cell), which spares most positional keys an
// entry; larger sets have an IndexEntry. The cells of one index are threaded
// through a pair of link arrays owned by the fact store.
class RowListIndex {
public:
    // Number of keys, and the summed sizes of their row sets.
    uint64_t key_count() const { return sets_; }
    uint64_t member_count() const { return members_; }
    size_t allocated_bytes() const {
        return table_.capacity() * sizeof(uint64_t) + entries_.capacity() * sizeof(IndexEntry);
    }
    bool operator==(const RowListIndex&) const = default;

private:
    friend struct RowListAccess;
    friend struct CoreDeltaAccess;  // saved cores of branches keep undo records of the tables
    friend struct IndexTestAccess;  // lets tests corrupt a table on purpose
    // (hash tag << 32 | value), all ones when empty; a value with the top bit
    // set is a single cell, otherwise an entry index.
    TrackedVector<uint64_t> table_;
    TrackedVector<IndexEntry> entries_;
    uint64_t sets_ = 0;  // occupied slots
    uint64_t members_ = 0;
};

// Map from (arguments, predicate) to the active row; the key lives in the row.
class FactKeyIndex {
public:
    size_t size() const { return count_; }
    size_t allocated_bytes() const { return table_.capacity() * sizeof(uint64_t); }
    bool operator==(const FactKeyIndex&) const = default;

private:
    friend struct FactKeyIndexAccess;
    friend struct CoreDeltaAccess;
    friend struct IndexTestAccess;
    TrackedVector<uint64_t> table_;  // (hash tag << 32 | row ID), all ones when empty
    size_t count_ = 0;
};

struct FactStore {
    TrackedVector<FactRowRecord> rows;
    TrackedVector<NodeHandle> arguments;       // argument cells of all rows
    TrackedVector<uint32_t> argument_rows;     // row of each argument cell
    TrackedVector<uint32_t> support_pool;
    TrackedVector<uint32_t> provenance_pool;   // [count, ids...] blocks
    TrackedVector<uint32_t> predicate_prev, predicate_next;     // per row
    TrackedVector<uint32_t> positional_prev, positional_next;   // per argument cell
    TrackedVector<uint32_t> incidence_prev, incidence_next;     // per argument cell (first occurrence of a node)
    FactKeyIndex fact_key_index;
    RowListIndex node_incidence_index;  // key (slot, generation)
    RowListIndex predicate_index;       // key (predicate)
    RowListIndex positional_index;      // key (predicate, position, slot, generation)
    bool operator==(const FactStore&) const = default;
};

// A row set as its readers walk it: cells from head along the next links.
struct RowSet {
    uint32_t head = kNoLink;
    uint32_t tail = kNoLink;
    uint32_t count = 0;
};

NativeResult<std::optional<RowSet>> find_row_set(const FactStore& facts, IndexKind kind, const IndexKey& key);
// Appends the row of every cell of `node`'s incidence set, in the set's
// order (a row that names the node twice comes twice). May throw
// std::bad_alloc.
NativeStatus append_incident_rows(const FactStore& facts, NodeHandle node, std::vector<uint32_t>& out);

IndexKey incidence_key(NodeHandle node);
IndexKey predicate_key(uint32_t predicate_id);
IndexKey positional_key(uint32_t predicate_id, uint32_t position, NodeHandle node);

// ---- queues and disjunctions ------------------------------------------------

using QueuePriority = std::vector<int64_t>;

// What a queue entry holds; integers order before node handles.
enum class QueueItemKind : uint8_t { integer = 0, node = 1 };

struct QueueItem {
    QueueItemKind tag = QueueItemKind::integer;
    uint32_t value = 0;
    NodeHandle handle;
    static QueueItem integer(uint32_t v) { return QueueItem{QueueItemKind::integer, v, {}}; }
    static QueueItem node(NodeHandle h) { return QueueItem{QueueItemKind::node, 0, h}; }
    auto operator<=>(const QueueItem&) const = default;
};

// The named queues of the core: those holding node handles and those holding
// integers. Their names are the trace's and the snapshot's words.
enum class NodeQueue : uint8_t { existential_candidates, blocking_invalidations };
enum class IntegerQueue : uint8_t { delta_rows, annotated_equalities, datatype_components };
const char* node_queue_name(NodeQueue queue);
std::optional<NodeQueue> parse_node_queue(std::string_view text);
const char* integer_queue_name(IntegerQueue queue);
std::optional<IntegerQueue> parse_integer_queue(std::string_view text);

using NamedQueueEntries = std::map<QueuePriority, QueueItem>;
struct NamedQueue {
    NamedQueueEntries entries;
    std::set<QueueItem> members;
    bool operator==(const NamedQueue&) const = default;
};

// The pending ground disjunctions: the IDs of the records not yet taken, in
// ascending order. Records are made with ascending IDs and the queue is taken
// from its front, so it is kept flat: every ID ever queued, in the order it
// was queued, and the position of the first one not yet taken. A branch
// copies it as one block and the undo record of a branch point holds the few
// cells appended since, where a tree of entries cost allocations for every
// pending disjunction in every copy.
struct DisjunctionQueue {
    std::vector<uint32_t> ids;
    uint64_t head = 0;  // the IDs before it were taken
    std::span<const uint32_t> pending() const {
        if (head >= ids.size()) return {};
        return {ids.data() + head, ids.size() - static_cast<size_t>(head)};
    }
    size_t size() const { return pending().size(); }
    bool empty() const { return pending().empty(); }
    // Equal when the same IDs are pending, however many were taken before.
    bool operator==(const DisjunctionQueue& other) const {
        const auto a = pending();
        const auto b = other.pending();
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

// A list of records that a copy shares with its original in fixed chunks
// until one side writes a chunk, which then gets its own copy of it. The
// ground disjunctions are thousands of records of two small lists each that
// change only when a disjunction is taken or its base improves, while a
// branch point copies the core and compares it with the copy below it: with
// shared chunks the copy takes a reference per chunk and the comparison
// skips every chunk still shared. Reads go through the const accessors;
// writes name themselves (`mutable_at`), so a read never unshares a chunk.
template <class T>
class SharedChunkList {
public:
    // Every branch point shares the chunks again, and the next write to a
    // record copies its whole chunk: small chunks keep that copy small.
    static constexpr size_t kChunk = 16;
    using Chunk = std::vector<T>;

    SharedChunkList() = default;
    SharedChunkList(const SharedChunkList&) = default;
    SharedChunkList& operator=(const SharedChunkList&) = default;
    SharedChunkList(SharedChunkList&& other) noexcept { *this = std::move(other); }
    SharedChunkList& operator=(SharedChunkList&& other) noexcept {
        if (this == &other) return *this;
        chunks_ = std::move(other.chunks_);
        figures_ = std::move(other.figures_);
        size_ = std::exchange(other.size_, 0);
        measured_ = std::exchange(other.measured_, 0);
        unmeasured_ = std::exchange(other.unmeasured_, 0);
        other.chunks_.clear();
        other.figures_.clear();
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
    // The record at `i`, its chunk copied first when a copy shares it. May
    // throw std::bad_alloc, leaving the list as it was.
    T& mutable_at(size_t i) { return (*own(i / kChunk))[i % kChunk]; }
    // May throw std::bad_alloc, leaving the list as it was.
    void push_back(T value) {
        if (size_ % kChunk == 0) {
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(kChunk);
            chunk->push_back(std::move(value));
            figures_.reserve(chunks_.size() + 1);
            chunks_.push_back(std::move(chunk));
            figures_.push_back(kUnmeasured);
            ++unmeasured_;
        } else {
            own(size_ / kChunk)->push_back(std::move(value));
        }
        ++size_;
    }
    // Drops the records from `n` up or appends default ones. May throw
    // std::bad_alloc.
    void resize(size_t n) {
        if (n < size_) {
            const size_t kept = (n + kChunk - 1) / kChunk;
            for (size_t c = kept; c < figures_.size(); ++c) forget_figure(c);
            figures_.resize(kept);
            chunks_.resize(kept);
            size_ = kept * kChunk < size_ ? kept * kChunk : size_;
            if (n % kChunk != 0) {
                own(kept - 1)->resize(n % kChunk);
            }
            size_ = n;
        }
        while (size_ < n) push_back(T{});
    }
    // Whether chunk `c` of both lists is the same shared chunk (so every
    // record in it is equal).
    static bool same_chunk(const SharedChunkList& a, const SharedChunkList& b, size_t c) {
        return c < a.chunks_.size() && c < b.chunks_.size() && a.chunks_[c] == b.chunks_[c];
    }
    size_t allocated_bytes() const {
        return chunks_.capacity() * sizeof(std::shared_ptr<Chunk>) + chunks_.size() * kChunk * sizeof(T);
    }
    // The sum of `measure` over every record, kept per chunk and measured
    // again only for the chunks written since the last call, so that a
    // caller asking at every branch point pays for what changed rather than
    // for the whole list. Every caller must pass the same measure: the
    // figures kept are its. A shared chunk is never written, so a copy keeps
    // the figures of the chunks it shares.
    template <class Measure>
    uint64_t measured_total(Measure&& measure) const {
        if (unmeasured_ > 0) {
            for (size_t c = 0; c < figures_.size(); ++c) {
                if (figures_[c] != kUnmeasured) continue;
                uint64_t figure = 0;
                for (const T& record : *chunks_[c]) figure = saturating_sum(figure, measure(record));
                // Kept apart from the mark; the list's total still saturates
                // once anything is added to it, as the whole sum would.
                figures_[c] = figure < kUnmeasured ? figure : kUnmeasured - 1;
                measured_ = saturating_sum(measured_, figure);
            }
            unmeasured_ = 0;
        }
        return measured_;
    }

    class const_iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = const T&;
        using pointer = const T*;
        using iterator_category = std::forward_iterator_tag;
        const_iterator() = default;
        const_iterator(const SharedChunkList* list, size_t i) : list_(list), i_(i) {}
        const T& operator*() const { return (*list_)[i_]; }
        const T* operator->() const { return &(*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

    private:
        const SharedChunkList* list_ = nullptr;
        size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    bool operator==(const SharedChunkList& other) const {
        if (size_ != other.size_) return false;
        for (size_t c = 0; c < chunks_.size(); ++c)
            if (chunks_[c] != other.chunks_[c] && *chunks_[c] != *other.chunks_[c]) return false;
        return true;
    }

private:
    // Whoever asks for a chunk to write may change any record in it.
    Chunk* own(size_t c) {
        std::shared_ptr<Chunk>& chunk = chunks_[c];
        if (chunk.use_count() > 1) {
            auto copy = std::make_shared<Chunk>();
            copy->reserve(kChunk);
            copy->insert(copy->end(), chunk->begin(), chunk->end());
            chunk = std::move(copy);
        }
        forget_figure(c);
        figures_[c] = kUnmeasured;
        ++unmeasured_;
        return chunk.get();
    }
    void forget_figure(size_t c) noexcept {
        if (figures_[c] == kUnmeasured) {
            --unmeasured_;
        } else {
            // A saturated total no longer knows its parts; every chunk is
            // measured again.
            if (measured_ == UINT64_MAX) {
                for (uint64_t& figure : figures_)
                    if (figure != kUnmeasured) {
                        figure = kUnmeasured;
                        ++unmeasured_;
                    }
                measured_ = 0;
                --unmeasured_;
            } else {
                measured_ -= figures_[c];
            }
        }
    }
    static uint64_t saturating_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    static constexpr uint64_t kUnmeasured = UINT64_MAX;
    std::vector<std::shared_ptr<Chunk>> chunks_;
    size_t size_ = 0;
    // Per chunk, the measure's sum over its records, or kUnmeasured; the
    // sum of the measured ones; how many are unmeasured.
    mutable std::vector<uint64_t> figures_;
    mutable uint64_t measured_ = 0;
    mutable size_t unmeasured_ = 0;
};

struct GroundDisjunctionRecord {
    std::vector<uint32_t> disjunct_ids;
    DependencySet base_dependency;
    uint32_t disjunction_id = 0;
    uint32_t creation_checkpoint = 0;
    bool active = false;
    bool processed = false;
    bool operator==(const GroundDisjunctionRecord&) const = default;
};

enum class ClashKind : uint8_t {
    bottom,
    empty_head,
    disjoint_roles,
    asymmetric_role,
    irreflexive_role,
    equality_inequality,
    positive_negative_atom,
    impossible_cardinality,
    datatype_unsatisfiable,
};
const char* clash_kind_name(ClashKind kind);
std::optional<ClashKind> parse_clash_kind(std::string_view text);

struct ClashRecord {
    ClashKind kind = ClashKind::bottom;
    DependencySet dependency;
    std::vector<uint32_t> participants;
    std::optional<uint32_t> provenance_id;
    bool operator==(const ClashRecord&) const = default;
};

struct ReuseBranchState {
    std::vector<DependencySet> supports;
    NodeHandle node;
    uint32_t obligation_id = 0;
    bool operator==(const ReuseBranchState&) const = default;
};

// ---- change journal ---------------------------------------------------------------

// Which node slots and fact rows changed, in order, for a reader that keeps
// its own picture of the core between visits (the blocking projection) and
// would otherwise read the whole core again each time. The reader remembers
// the journal's lineage and length. A copy starts a new lineage without
// entries (a reader never saw its history), a move hands the lineage over and
// leaves the source a new one, and a restored core starts a new one: a reader
// that finds another lineage reads the core whole. Noting never fails: when
// the journal cannot grow, or has outgrown a bound proportional to the core,
// it starts a new lineage, which costs its reader one whole read. The journal
// says how the core was reached, not what it is, so cores compare equal
// whatever their journals hold.
// A rewind entry says the core was restored to what it was when the
// journal held `id` entries: everything named since then may differ again.
enum class JournalSubject : uint8_t { node, row, rewind };

struct JournalEntry {
    uint32_t id = 0;  // node slot, fact row ID, or the position a rewind went back to
    JournalSubject subject = JournalSubject::node;
};

class ChangeJournal {
public:
    ChangeJournal() : lineage_(next_lineage()) {}
    ChangeJournal(const ChangeJournal&) : lineage_(next_lineage()) {}
    ChangeJournal& operator=(const ChangeJournal& other) {
        if (this != &other) restart();
        return *this;
    }
    ChangeJournal(ChangeJournal&& other) noexcept : lineage_(other.lineage_), entries_(std::move(other.entries_)) {
        other.restart();
    }
    ChangeJournal& operator=(ChangeJournal&& other) noexcept {
        if (this == &other) return *this;
        lineage_ = other.lineage_;
        entries_ = std::move(other.entries_);
        other.restart();
        return *this;
    }
    bool operator==(const ChangeJournal&) const { return true; }

    uint64_t lineage() const { return lineage_; }
    size_t size() const { return entries_.size(); }
    const JournalEntry& operator[](size_t i) const { return entries_[i]; }
    size_t allocated_bytes() const { return entries_.capacity() * sizeof(JournalEntry); }
    // Makes room for one more entry (doubling), so that a change can take
    // its room before it is made and note it without allocating. May throw
    // std::bad_alloc.
    void reserve_one() {
        if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() < 64 ? 64 : 2 * entries_.size());
    }
    // Appends an entry, or starts a new lineage when the journal holds
    // `bound` entries already or cannot grow.
    void note(JournalSubject subject, uint32_t id, size_t bound) noexcept;
    // Drops every entry under a new lineage.
    void restart() noexcept;
    // Notes that the core went back to what it was when the journal held
    // `position` entries (a rewind entry), or starts a new lineage when
    // that cannot be said: the position is past the end or out of an
    // entry's range, or the journal holds `bound` entries already.
    void note_rewind(size_t position, size_t bound) noexcept;

private:
    static uint64_t next_lineage() noexcept;
    uint64_t lineage_;
    std::vector<JournalEntry> entries_;
};

// Ties the written marks of the live core's vectors to the saved core they
// count from. A saved core gets a name of its own when a branch saves it;
// the live core, when it starts its marks against one, records that name.
// Names come from one process-wide counter and a copy of a core carries
// neither, so marks are only ever trusted against the very copy they were
// started on. Like the journal it says how a core was reached, so cores
// compare equal whatever it holds.
struct WriteBaseline {
    uint64_t since = 0;     // live core: the saved core its marks count from; 0: none
    uint64_t saved_as = 0;  // saved core: its name; 0: none
    WriteBaseline() = default;
    WriteBaseline(const WriteBaseline&) noexcept {}
    WriteBaseline& operator=(const WriteBaseline& other) noexcept {
        if (this != &other) since = saved_as = 0;
        return *this;
    }
    WriteBaseline(WriteBaseline&& other) noexcept : since(other.since), saved_as(other.saved_as) {
        other.since = other.saved_as = 0;
    }
    WriteBaseline& operator=(WriteBaseline&& other) noexcept {
        if (this == &other) return *this;
        since = other.since;
        saved_as = other.saved_as;
        other.since = other.saved_as = 0;
        return *this;
    }
    bool operator==(const WriteBaseline&) const { return true; }
};

struct TableauCore {
    NodeArena nodes;  // slots, generations and free slots
    FactStore facts;  // rows and the four fact indexes
    SharedChunkList<GroundDisjunctionRecord> disjunctions;
    std::optional<ClashRecord> clash;
    NamedQueue delta_rows;
    NamedQueue annotated_equalities;
    NamedQueue existential_candidates;
    DisjunctionQueue disjunction_queue;
    NamedQueue datatype_components;
    NamedQueue blocking_invalidations;
    std::map<uint32_t, NodeHandle> reuse_nodes;
    std::set<uint32_t> reuse_disabled;
    std::map<uint32_t, ReuseBranchState> reuse_branches;
    uint32_t next_creation_id = 0;
    uint32_t read_generation = 0;
    uint32_t write_generation = 0;
    ChangeJournal journal;
    WriteBaseline writes;
    bool operator==(const TableauCore&) const = default;
};

struct CoreSnapshot {
    TableauCore core;
    uint64_t trail_length = 0;
    bool operator==(const CoreSnapshot&) const = default;
};

// ---- saved cores of branches below the top ------------------------------------------

// One vector of a saved core, as the cells in which it differs from the same
// vector of the core saved above it: its length, and the cells that changed
// or lie past the newer length.
template <class T>
struct VectorDelta {
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, T>> cells;
    bool operator==(const VectorDelta&) const = default;
};

// One map or set of a saved core against the newer one: the keys the newer
// one added, and the entries it removed or changed.
template <class K, class V>
struct MapDelta {
    std::vector<K> added;
    std::vector<std::pair<K, V>> replaced;
    bool operator==(const MapDelta&) const = default;
};
template <class K>
struct SetDelta {
    std::vector<K> added;
    std::vector<K> removed;
    bool operator==(const SetDelta&) const = default;
};

struct RowListIndexDelta {
    VectorDelta<uint64_t> table;
    VectorDelta<IndexEntry> entries;
    uint64_t sets = 0;
    uint64_t members = 0;
    bool operator==(const RowListIndexDelta&) const = default;
};

struct NamedQueueDelta {
    MapDelta<QueuePriority, QueueItem> entries;
    SetDelta<QueueItem> members;
    bool operator==(const NamedQueueDelta&) const = default;
};

// What turns the core saved by the branch above into the core saved by this
// one: the undo record of the work done between the two branch points. A
// branch keeps a whole copy only while it is the top one; opening a branch
// above it reduces its copy to this record, whose size follows the work done
// in between instead of the size of the tableau.
struct CoreDelta {
    VectorDelta<NodeSlot> nodes;
    VectorDelta<uint32_t> generations;
    VectorDelta<uint32_t> free_slots;
    uint32_t blocked_count = 0;
    VectorDelta<FactRowRecord> rows;
    VectorDelta<NodeHandle> arguments;
    std::array<VectorDelta<uint32_t>, 9> pools;  // in the order of kFactPools
    VectorDelta<uint64_t> fact_key_table;
    uint64_t fact_key_count = 0;
    std::array<RowListIndexDelta, 3> row_indexes;  // incidence, predicate, positional
    VectorDelta<GroundDisjunctionRecord> disjunctions;
    std::optional<ClashRecord> clash;
    std::array<NamedQueueDelta, 5> queues;  // the named queues, in the order of the core's fields
    VectorDelta<uint32_t> disjunction_queue;
    uint64_t disjunction_queue_head = 0;
    MapDelta<uint32_t, NodeHandle> reuse_nodes;
    SetDelta<uint32_t> reuse_disabled;
    MapDelta<uint32_t, ReuseBranchState> reuse_branches;
    uint32_t next_creation_id = 0;
    uint32_t read_generation = 0;
    uint32_t write_generation = 0;
    uint64_t trail_length = 0;
    uint64_t whole_bytes = 0;  // the saved_bytes of the whole copy it replaced
    bool operator==(const CoreDelta&) const = default;
};

enum class BranchChoiceKind : uint8_t { merge, datatype, ground_disjunction };
const char* branch_choice_kind_name(BranchChoiceKind kind);
std::optional<BranchChoiceKind> parse_branch_choice_kind(std::string_view text);

struct BranchCheckpoint {
    std::string label;
    uint64_t sequence = 0;
    uint64_t trail_length = 0;
    bool operator==(const BranchCheckpoint&) const = default;
};

// Whether a branch's whole saved core was rebuilt from undo records rather
// than copied from the live core, so that the restore that hands it back
// checks it (BacktrackCheck::rebuilt). It says how the copy was made, not what
// it holds, so records compare equal whatever it says.
struct SavedCoreOrigin {
    bool rebuilt = false;
    bool operator==(const SavedCoreOrigin&) const { return true; }
};

// Where the live core's journal stood when a branch saved its core: a restore
// to the branch continues that lineage when it still runs, so a reader of
// the journal learns which slots and rows the restore changed instead of
// reading the core whole. Like the journal it says how a core was reached,
// so records compare equal whatever it holds.
struct JournalMark {
    uint64_t lineage = 0;
    uint64_t position = 0;
    bool operator==(const JournalMark&) const { return true; }
};

struct BranchRecord {
    BranchChoiceKind choice_kind = BranchChoiceKind::merge;
    BranchCheckpoint checkpoint;
    // The core saved when the branch was opened: whole while the branch is
    // the top one; below the top `saved.core` is empty and `saved_delta`
    // turns the saved core of the branch above into this one's.
    CoreSnapshot saved;
    std::optional<CoreDelta> saved_delta;
    uint64_t saved_bytes = 0;  // what the saved copy or record costs
    // What the records below this one cost, so that measuring the state at a
    // branch point reads the top record instead of every level.
    uint64_t bytes_below = 0;
    SavedCoreOrigin saved_origin;
    JournalMark journal_mark;
    std::vector<uint32_t> alternatives;
    DependencySet base_dependency;
    DependencySet initial_base_dependency;
    DependencySet learned_dependency;
    uint64_t next_alternative = 0;
    uint32_t level = 0;
    uint32_t source_id = 0;
    bool operator==(const BranchRecord&) const = default;
};

// The storage of one core nothing reads any more, kept so that the next copy
// of a core is written into its buffers instead of allocating them again: a
// search copies the core at every branch point and drops one at every undo
// record and restore, all of nearly the same shape. What it holds means
// nothing, so a copy of it starts empty and holders compare equal whatever
// it holds. It keeps at most one core, never more than the search freed.
class RecycledCore {
public:
    RecycledCore() = default;
    RecycledCore(const RecycledCore&) noexcept {}
    RecycledCore& operator=(const RecycledCore&) noexcept { return *this; }
    RecycledCore(RecycledCore&&) noexcept = default;
    RecycledCore& operator=(RecycledCore&&) noexcept = default;
    bool operator==(const RecycledCore&) const { return true; }

    // A copy of `source`, equal to TableauCore(source), built in the kept
    // storage when there is some. May throw std::bad_alloc; the kept storage
    // is gone then.
    TableauCore copy_of(const TableauCore& source);
    // Keeps `core`'s storage for the next copy.
    void keep(TableauCore&& core) noexcept;
    bool holds() const { return kept_.has_value(); }

private:
    std::optional<TableauCore> kept_;
};

// core_copy_bytes of the committed root, measured once: the root changes only
// when it is replaced, while the figure is asked for at every branch point.
// Whatever replaces the root forgets it. It is a memo, so states compare
// equal whatever it holds.
struct RootBytesMemo {
    std::optional<uint64_t> bytes;
    bool operator==(const RootBytesMemo&) const { return true; }
};

struct TableauState {
    TableauCore core;
    std::vector<BranchRecord> branches;
    CoreSnapshot committed_root;
    mutable RootBytesMemo committed_root_bytes;
    uint64_t trail_length = 0;
    uint64_t checkpoint_sequence = 1;
    RecycledCore recycled;
    bool operator==(const TableauState&) const = default;
};

// ---- node arena ---------------------------------------------------------------

struct ResolvedNode {
    NodeHandle handle;
    DependencySet dependency;
};

struct NodeExistentials {
    NodeHandle handle;
    std::vector<uint32_t> existentials;
    uint32_t creation_id = 0;
    std::optional<NodeHandle> parent;
    NodeKind kind = NodeKind::root;
};

// The live node a handle names, or null for a stale handle: the lookup the
// checked accessors below make, for hot paths that take the checked route
// only when the node is not plainly active and unmerged.
inline const TableauNode* find_live_node(const NodeArena& nodes, NodeHandle handle) {
    if (handle.slot >= nodes.nodes.size()) return nullptr;
    const NodeSlot& slot = nodes.nodes[handle.slot];
    if (!slot || slot->handle != handle) return nullptr;
    return &*slot;
}
inline bool is_active_node(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = find_live_node(nodes, handle);
    return node && node->lifecycle == NodeLifecycle::active;
}
// An active node that is its own representative, or null (stale, merged or
// inactive: the checked accessors tell which).
inline const TableauNode* find_plain_active_node(const NodeArena& nodes, NodeHandle handle) {
    const TableauNode* node = find_live_node(nodes, handle);
    if (!node || node->representative || node->lifecycle != NodeLifecycle::active) return nullptr;
    return node;
}
NativeResult<uint32_t> check_node_slot_live(const NodeArena& nodes, NodeHandle handle);
NativeResult<const TableauNode*> get_live_node(const NodeArena& nodes, NodeHandle handle);
NativeResult<const TableauNode*> get_active_node(const NodeArena& nodes, NodeHandle handle);
NativeResult<ResolvedNode> resolve_node_representative(const NodeArena& nodes, NodeHandle handle);
NativeResult<ResolvedNode> resolve_active_representative(const NodeArena& nodes, NodeHandle handle);
// Whether the handle's representative was pruned: a merge retired the tree it
// lay in, together with every fact about it, until a rollback brings it back.
NativeResult<bool> resolves_to_pruned_node(const NodeArena& nodes, NodeHandle handle);
std::optional<NodeExistentials> read_node_existentials(const NodeArena& nodes, NodeHandle handle);
NativeResult<std::vector<NodeHandle>> collect_active_nodes(const NodeArena& nodes);
NativeResult<std::vector<NodeHandle>> collect_active_children(const NodeArena& nodes, NodeHandle handle);
NativeResult<bool> is_tree_ancestor(const NodeArena& nodes, NodeHandle node, NodeHandle candidate);

NativeResult<NodeHandle> create_tableau_node(TableauState& state, NodeKind kind, std::optional<NodeHandle> parent,
                                             bool is_owl_named_individual,
                                             std::optional<uint32_t> source_individual_id,
                                             std::optional<uint32_t> nominal_level,
                                             std::optional<uint32_t> cardinality_tag);
NativeStatus set_node_blocked(TableauState& state, NodeHandle node, std::optional<NodeHandle> blocker,
                              bool directly);
NativeStatus set_node_existential_pending(TableauState& state, NodeHandle node, uint32_t obligation, bool pending);

// ---- fact rows ------------------------------------------------------------------

NativeError fact_row_unavailable_error();

struct AddFactOutcome {
    uint32_t row_id = 0;
    bool created = false;
    bool support_changed = false;
};

struct FactBinding {
    uint32_t position = 0;
    NodeHandle node;
};

NativeResult<AddFactOutcome> add_fact(TableauState& state, uint32_t predicate_id,
                                      std::span<const NodeHandle> arguments, std::span<const uint32_t> dependency,
                                      bool core, std::optional<uint32_t> provenance_id);
NativeStatus deactivate_fact_row(TableauState& state, uint32_t row_id);
// The view of a row whose ID the caller has checked against the row count.
// Joins read a row for every candidate they bind; a plain view spares them
// the result record around it.
inline FactRowView fact_row_view(const FactStore& facts, uint32_t row_id) {
    const FactRowRecord& row = facts.rows[row_id];
    FactRowView view;
    view.arguments = {facts.arguments.data() + row.argument_offset, row.arity};
    view.predicate_id = row.predicate_id;
    if (row.supports_ref != kNoLink) view.supports = SupportsView(facts.support_pool.data() + row.supports_ref);
    if (row.provenance_ref != kNoLink) {
        const uint32_t* block = facts.provenance_pool.data() + row.provenance_ref;
        view.provenance_ids = {block + 1, block[0]};
    }
    view.row_id = row_id;
    view.generation = row.generation;
    view.core = row.core;
    view.active = row.active;
    return view;
}

inline NativeResult<FactRowView> fact_row_at(const FactStore& facts, uint32_t row_id) {
    if (row_id >= facts.rows.size()) [[unlikely]]
        return common::fail(fact_row_unavailable_error());
    return fact_row_view(facts, row_id);
}
// Bindings are read as a map from position to node: ascending positions.
NativeResult<std::vector<uint32_t>> find_fact_candidates(const TableauState& state, uint32_t predicate_id,
                                                         std::span<const FactBinding> bindings);
// The same rows appended to `out`, so a caller that looks up candidates again
// and again reuses one buffer instead of allocating a list per lookup.
NativeStatus append_fact_candidates(const TableauState& state, uint32_t predicate_id,
                                    std::span<const FactBinding> bindings, std::vector<uint32_t>& out);
// The active row holding exactly (predicate, arguments), through the fact key
// index: one probe instead of a walk over a positional row set. Checked as
// find_fact_candidates checks a full key: a predicate without rows answers
// none, otherwise every argument must be an active node.
NativeResult<std::optional<uint32_t>> find_active_fact(const TableauState& state, uint32_t predicate_id,
                                                       std::span<const NodeHandle> arguments);
// Starts loading the hash slots that a lookup of the fact and the addition
// of its row probe first. The tables are far larger than the caches, so a
// caller about to look a fact up and then add it asks for all of them at
// once and the misses overlap; nothing is decided or checked here.
void prefetch_fact(const TableauState& state, uint32_t predicate_id, std::span<const NodeHandle> arguments);
NativeResult<std::vector<uint32_t>> collect_active_fact_rows(const FactStore& facts);
NativeStatus begin_delta_generation(TableauState& state);

// Support order: fewer levels, then the lower highest level, then the
// lexicographically smaller sequence read from the highest level down.
bool support_preferred(std::span<const uint32_t> a, std::span<const uint32_t> b);
NativeResult<DependencySet> select_preferred_support(std::span<const DependencySet> supports);
NativeResult<DependencySet> select_preferred_support(const SupportsView& supports);
DependencySet dependency_set_with_level(std::span<const uint32_t> set, uint32_t level);
DependencySet dependency_set_without_level(std::span<const uint32_t> set, uint32_t level);
DependencySet union_dependency_sets(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                    std::optional<std::span<const uint32_t>> c = std::nullopt);
void retain_undominated_supports(std::vector<DependencySet>& supports, std::span<const uint32_t> new_set);
bool support_lists_equal(std::span<const DependencySet> a, std::span<const DependencySet> b);
// Whether every level of `subset` is in `superset` (both ascending).
bool dependency_subset(std::span<const uint32_t> subset, std::span<const uint32_t> superset);

// ---- queues and ground disjunctions ---------------------------------------------

NativeResult<bool> insert_queue_entry(NamedQueue& queue, QueueItem item, QueuePriority priority);
std::optional<QueueItem> take_queue_entry(NamedQueue& queue);
// Removes the entry `at` names, and its member, from the queue; returns the
// entry after it, as the map's erase does.
NamedQueueEntries::iterator take_queue_entry_at(NamedQueue& queue, NamedQueueEntries::iterator at);
// The entry of highest priority: the newest node of a queue ordered by creation.
std::optional<QueueItem> take_last_queue_entry(NamedQueue& queue);
NativeStatus enqueue_node(TableauState& state, NodeQueue queue, NodeHandle handle, QueuePriority priority);
NativeStatus enqueue_integer(TableauState& state, IntegerQueue queue, uint32_t value, QueuePriority priority);
// Delta rows are taken by the delta phase's own walk, not here.
NativeResult<std::optional<uint32_t>> take_integer_queue_entry(TableauState& state, IntegerQueue queue);
// What taking the first entry of an integer queue changed, kept so that the
// take can be undone without allocating: the queue's own tree nodes and the
// trail length before the take.
struct QueueTake {
    IntegerQueue queue = IntegerQueue::annotated_equalities;
    std::map<QueuePriority, QueueItem>::node_type entry;
    std::set<QueueItem>::node_type member;
    uint64_t trail_length = 0;
};
// take_integer_queue_entry, filling `take` when an entry was taken.
NativeResult<std::optional<uint32_t>> take_integer_queue_entry(TableauState& state, IntegerQueue queue,
                                                               QueueTake& take);
// Puts the entry back and the trail length with it; the queue must not have
// been changed since the take.
void undo_queue_take(TableauState& state, QueueTake take) noexcept;
NativeResult<uint32_t> add_ground_disjunction(TableauState& state, std::vector<uint32_t> disjunct_ids,
                                              std::span<const uint32_t> dependency);
NativeResult<std::optional<uint32_t>> take_disjunction(TableauState& state);
// Takes the pending record `id` out of its turn, and out of the queue; none
// when it is not pending.
NativeResult<std::optional<uint32_t>> take_disjunction_at(TableauState& state, uint32_t id);
// Replaces the base dependency of an active disjunction, and of every branch
// opened on it, by a strictly preferred set; false (nothing changed) when the
// set is not preferred. The set must lie within the open branches.
NativeResult<bool> improve_ground_disjunction_base(TableauState& state, uint32_t disjunction_id,
                                                   std::span<const uint32_t> dependency);

// ---- existential reuse --------------------------------------------------------

// Marks reuse as disabled for a predicate; false when it already was.
NativeResult<bool> mark_individual_reuse_disabled(TableauState& state, uint32_t predicate_id);
// Drops the reuse record of a branch level; false when there was none.
NativeResult<bool> erase_reuse_branch_state(TableauState& state, uint32_t level);

// ---- branch stack and clash -------------------------------------------------------

struct BranchAlternative {
    uint32_t level = 0;
    uint32_t alternative = 0;
    lib::DependencyLevels base_levels;
    lib::DependencyLevels learned_levels;
};

struct BranchChoice {
    uint32_t level = 0;
    uint32_t alternative = 0;
    bool operator==(const BranchChoice&) const = default;
};

// Opens a branch, first reporting the state's bytes with the new copy of the
// core to the operation's memory observer, so that a memory limit refuses the
// copy instead of the machine running out. There is no way to open a branch
// without the report: the new branch keeps a whole core, and the one below it
// keeps its undo record from then on.
NativeResult<uint32_t> push_branch(TableauState& state, BranchChoiceKind choice_kind,
                                   std::vector<uint32_t> alternatives, uint32_t source_id,
                                   std::span<const uint32_t> dependency, lib::OperationControl& control);
NativeResult<bool> install_clash(TableauState& state, ClashKind kind, std::span<const uint32_t> dependency,
                                 std::vector<uint32_t> participants, std::optional<uint32_t> provenance_id);
NativeStatus restore_branch_level(TableauState& state, uint32_t level);
// Drops the branches from `count` up, giving the new top its whole saved core
// back; fails, changing nothing, when that core cannot be rebuilt.
NativeStatus truncate_branches(TableauState& state, size_t count);
// Who checks the whole state after a backtrack: the store itself, the caller
// (which checks the state it goes on to build from the restored core before
// any other work reads it), or the store only when it rebuilt the core from
// the undo records of the branches in between. A core handed back whole is a
// copy of one the engine built and left unchanged since; rebuilding is where
// a restore can go wrong. Clash resolution restores under `rebuilt`: the full
// check re-derives every index from the rows, so running it after each of
// the thousands of clashes a search resolves cost as much as the search, and
// every state the scheduler answers on is still checked whole.
enum class BacktrackCheck : uint8_t { full, by_caller, rebuilt };
NativeResult<std::optional<uint32_t>> backtrack_to_branch(TableauState& state, uint32_t level,
                                                          std::span<const uint32_t> learned_levels,
                                                          BacktrackCheck check = BacktrackCheck::full);
lib::ComponentResult<std::optional<BranchAlternative>> current_branch_alternative(
    const std::vector<BranchRecord>& branches, uint32_t level);
NativeResult<const BranchRecord*> branch_at_level(const std::vector<BranchRecord>& branches, uint32_t level);
std::vector<BranchChoice> collect_branch_choices(const std::vector<BranchRecord>& branches, uint32_t source_id);

// ---- merging and pruning -------------------------------------------------------------

struct MergePair {
    NodeHandle survivor;
    NodeHandle merged;
};

NativeResult<MergePair> choose_merge_survivor(const NodeArena& nodes, const TableauNode& a, const TableauNode& b);
NativeResult<MergePair> preview_merge_survivor(const NodeArena& nodes, NodeHandle a, NodeHandle b);
NativeResult<NodeHandle> merge_nodes_in_store(TableauState& state, NodeHandle left, NodeHandle right,
                                              std::span<const uint32_t> dependency);
NativeResult<NodeHandle> merge_nodes_checked(TableauState& state, NodeHandle left, NodeHandle right,
                                             std::span<const uint32_t> dependency);
NativeResult<NodeHandle> merge_nodes_transactional(TableauState& state, NodeHandle left, NodeHandle right,
                                                   std::span<const uint32_t> dependency);
NativeResult<std::vector<NodeHandle>> prune_node_subtree(TableauState& state, NodeHandle root);
NativeResult<std::vector<NodeHandle>> prune_active_subtree(TableauState& state, NodeHandle root);

// ---- snapshots, rollback, committed root ------------------------------------------

TableauState new_tableau_state();
NativeResult<TableauCore> clone_tableau_core(const TableauCore& core);
NodeSlot clone_node_slot(const NodeSlot& slot);
NativeResult<CoreSnapshot> take_core_snapshot(const TableauState& state);

// Bytes a copy of the core allocates; bytes of the state with every saved
// copy (the committed root and each branch's core).
uint64_t core_copy_bytes(const TableauCore& core);
uint64_t tableau_state_bytes(const TableauState& state);
// The same figures from every record, without the kept per-chunk sums or the
// committed root's memo: what those must always equal.
uint64_t core_copy_bytes_walked(const TableauCore& core);
uint64_t tableau_state_bytes_walked(const TableauState& state);
// Sets `bytes_below` again for every branch record from `first` up: after a
// record below `first` changed what it costs, or records were put back there.
void settle_bytes_below(TableauState& state, size_t first);
// Reports the state's bytes plus one more core copy to the memory observer
// and polls; a null handle does nothing.
NativeStatus observe_core_copy(const TableauState& state, lib::CancellationState* cancellation);
// Fails only when the restored arena cannot be allocated; the state is then
// left as it was.
NativeStatus rollback_tableau_core(TableauState& state, CoreSnapshot snapshot);
// The same, for a snapshot of the live core taken when its journal stood at
// `since`: when the live journal still runs in that lineage, the restored
// core keeps it, with a rewind entry that tells a reader where to look.
NativeStatus rollback_tableau_core(TableauState& state, CoreSnapshot snapshot, const JournalMark& since);
NativeStatus rollback_to_committed_root(TableauState& state);
NativeResult<TableauState> snapshot_tableau_state(const TableauState& state);
NativeStatus restore_tableau_state(TableauState& state, TableauState saved);
NativeStatus replace_operation_root(TableauState& state);
// Bytes the core holds in its own allocations (vector capacities and tree
// nodes at a nominal per-node cost); what one more saved copy of it costs.
uint64_t core_allocated_bytes(const TableauCore& core);

// A copy of what one tentative step over the whole state can change, for a
// step that may open branches and improve the dependencies of open ones but
// never backtracks or commits: the core with its trail, the branch records
// without their saved cores, and the checkpoint sequence. The saved cores of
// the branches below the step and the committed root are left out; with
// several branches open they are most of the state, and such a step cannot
// change them. Restoring moves the live saved cores back into the copied
// records.
struct StepSnapshot {
    CoreSnapshot core;
    std::vector<BranchRecord> branches;  // saved cores left empty
    uint64_t checkpoint_sequence = 0;
};
NativeResult<StepSnapshot> take_step_snapshot(const TableauState& state);
// Puts the snapshot back as restore_tableau_state would have put back a whole
// copy taken at the same time. Fails, changing nothing, when a branch below
// the step is gone or was replaced (the step broke its promise) or when the
// restored arena cannot be allocated.
NativeStatus restore_step_snapshot(TableauState& state, StepSnapshot saved);

// The record that turns `newer` into `older`. May throw std::bad_alloc.
CoreDelta diff_saved_core(const CoreSnapshot& older, const CoreSnapshot& newer);
// The same record, found by visiting only the blocks `written` marks as
// written since it held `older`'s cells, when its marks count from `older`
// (see WriteBaseline) and its cells are `newer`'s; otherwise by the whole
// comparison.
CoreDelta diff_saved_core(const CoreSnapshot& older, const CoreSnapshot& newer, const TableauCore* written);
CoreDelta diff_saved_core(const CoreSnapshot& older, const TableauCore& newer, const TableauCore* written);
// Names `saved` and starts the marks of `live`, whose cells are `saved`'s,
// against it.
void start_write_marks(TableauCore& live, TableauCore& saved) noexcept;
// Whether the marks of `live` count from `saved`.
bool marks_count_from(const TableauCore& live, const TableauCore& saved);
// Turns `saved`, the core `live`'s marks count from, into a copy of `live`
// by copying only what the marks name, and the members without marks whole.
// False, with `saved` unchanged, when the marks do not count from it, when
// they gave up, or when an allocation fails: the caller copies then.
bool refresh_saved_core(TableauCore& saved, const TableauCore& live);
// Puts the live core of `state` back to `saved`, the core its marks count
// from, as rollback_tableau_core(state, {copy of saved, trail_length}, since)
// would: only the blocks the marks name are copied back, the members without
// marks whole. The marks then count from `saved` again, with the blocks where
// the arena differs from it (higher generations, slots past its length, the
// free list) marked. False, with nothing changed, when the marks do not
// count from `saved` or an allocation fails: the caller copies then.
bool restore_written_blocks(TableauState& state, TableauCore& saved, uint64_t trail_length,
                            const JournalMark& since);
// Turns the newer core into the older one. May throw std::bad_alloc, leaving
// `core` partly changed.
void apply_core_delta(const CoreDelta& delta, CoreSnapshot& core);
// What the record allocates, on the scale of core_copy_bytes.
uint64_t core_delta_bytes(const CoreDelta& delta);
// The saved core of the branch at `level`, rebuilt from the top branch's copy
// through the records of the levels in between; the state is not changed.
NativeResult<CoreSnapshot> rebuild_saved_core(const TableauState& state, uint32_t level);

// Room for one journal entry, taken before a change that notes one, so that
// a failed allocation is the change's error rather than a journal that must
// start again.
NativeStatus reserve_journal_entry(TableauCore& core);
// Notes a change of a node slot or a fact row in the core's journal.
void note_node_changed(TableauCore& core, uint32_t slot) noexcept;
// Gives `restored`, a copy of the core taken when `live` stood at `since`,
// the journal `live` continues with a rewind to `since`; a journal of
// another lineage, or one that cannot take the entry, leaves `restored` a
// new lineage.
void continue_journal(TableauCore& restored, ChangeJournal&& live, const JournalMark& since) noexcept;
void note_row_changed(TableauCore& core, uint32_t row_id) noexcept;

// ---- undo record of a marking step --------------------------------------------------

// What a step that only sets blocker marks, queues existential candidates and
// promotes rows to core changed, so that its failure undoes exactly those
// changes instead of replacing the whole core by a copy. Each change is noted
// before it is made; the record reserves its room up front, so noting never
// allocates and undoing cannot fail.
struct MarkingUndo {
    struct NodeMark {
        uint32_t slot = 0;
        std::optional<NodeHandle> blocker;
        uint32_t blocking_generation = 0;
        bool directly_blocked = false;
    };
    std::vector<NodeMark> marks;
    std::vector<QueueItem> queued;  // candidates that were not queued before
    std::vector<uint32_t> promoted_rows;
    uint64_t trail_length = 0;
    uint32_t blocked_count = 0;
};

// Begun before the step, so that undoing puts back the counters even when
// the step fails before it changed anything.
MarkingUndo begin_marking_undo(const TableauState& state);
// Room for at most `marks` blocker changes, `queued` candidates and
// `promoted_rows` rows, made before the first change.
NativeStatus reserve_marking_undo(MarkingUndo& undo, size_t marks, size_t queued, size_t promoted_rows);
// Before set_node_blocked on `node`.
NativeStatus note_node_mark(MarkingUndo& undo, const TableauState& state, NodeHandle node);
// Before `node` may be queued on existential_candidates.
NativeStatus note_candidate_queued(MarkingUndo& undo, const TableauState& state, NodeHandle node);
// Before a row that is not core is made core.
NativeStatus note_row_promoted(MarkingUndo& undo, const TableauState& state, uint32_t row_id);
// Puts every noted thing back, latest change first.
void undo_marking(TableauState& state, MarkingUndo& undo) noexcept;

// ---- invariant check and trace snapshot --------------------------------------------

NativeStatus check_tableau_state_invariants(const TableauState& state);
NativeResult<std::string> snapshot_state_trace_json(const TableauState& state);
NativeError invalid_canonical_json_error(std::string_view cause);

}  // namespace tarnwick::store
