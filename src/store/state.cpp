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

// In these tables a name's index is its enumerator's value, for naming and parsing alike, so
// reordering either side alone changes meanings. The length must match too: a list shorter than
// its declared size is filled up with null pointers.
constexpr std::array<const char*, 4> kNodeKindNames = {"root", "tree", "ni", "concrete"};
constexpr std::array<const char*, 9> kClashKindNames = {
    "bottom",           "empty_head",          "disjoint_roles",         "asymmetric_role",
    "irreflexive_role", "equality_inequality", "positive_negative_atom", "impossible_cardinality",
    "datatype_unsatisfiable",
};
constexpr std::array<const char*, 3> kChoiceKindNames = {"merge", "datatype", "ground_disjunction"};
constexpr std::array<const char*, 2> kNodeQueueNames = {"existential_candidates", "blocking_invalidations"};
constexpr std::array<const char*, 3> kIntegerQueueNames = {"delta_rows", "annotated_equalities", "datatype_components"};

// Turns the index of an exact, case-sensitive match into the enumerator. Unknown text gives
// nullopt, which leaves the error to the caller.
template <class Kind, size_t N>
std::optional<Kind> parse_name(const std::array<const char*, N>& names, std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (text == names[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

}  // namespace

// The mask keeps the index inside the four names, so a value of 5 reads "tree". The clash, queue
// and choice names below index without one and need a valid enumerator.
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
    return parse_name<ClashKind>(kClashKindNames, text);
}

const char* node_queue_name(NodeQueue queue) { return kNodeQueueNames[static_cast<size_t>(queue)]; }
std::optional<NodeQueue> parse_node_queue(std::string_view text) {
    return parse_name<NodeQueue>(kNodeQueueNames, text);
}
const char* integer_queue_name(IntegerQueue queue) { return kIntegerQueueNames[static_cast<size_t>(queue)]; }
std::optional<IntegerQueue> parse_integer_queue(std::string_view text) {
    return parse_name<IntegerQueue>(kIntegerQueueNames, text);
}

const char* branch_choice_kind_name(BranchChoiceKind kind) { return kChoiceKindNames[static_cast<size_t>(kind)]; }

std::optional<BranchChoiceKind> parse_branch_choice_kind(std::string_view text) {
    return parse_name<BranchChoiceKind>(kChoiceKindNames, text);
}

// ---- supports view ----------------------------------------------------------

namespace {
// The block of a view without one: a single empty support.
constexpr uint32_t kSingleEmptySupport[2] = {1, 0};
}  // namespace

// Lets the readers below treat a view without a block like any other, with no null test of their
// own.
const uint32_t* SupportsView::block() const { return block_ ? block_ : kSingleEmptySupport; }

// The first word of a block counts the words after it. For the default block {1, 0} iteration runs
// from word 1 to word 2 and meets one support, whose single word is 0.
SupportsView::Iterator SupportsView::begin() const {
    const uint32_t* b = block();
    return Iterator(b + 1, b + 1 + b[0]);
}

SupportsView::Iterator SupportsView::end() const {
    const uint32_t* b = block();
    return Iterator(b + 1 + b[0], nullptr);
}

// Walks from the start on each call, because the supports are not indexed; prefer iteration for
// reading them all. `i` must be below the number of supports, as nothing stops the walk at the
// end.
std::span<const uint32_t> SupportsView::operator[](size_t i) const {
    auto it = begin();
    for (size_t k = 0; k < i; ++k) ++it;
    return *it;
}

// Copies the levels, so the result does not depend on the block the view points into.
std::vector<DependencySet> SupportsView::to_vector() const {
    std::vector<DependencySet> out;
    out.reserve(size());
    for (std::span<const uint32_t> levels : *this) out.emplace_back(levels.begin(), levels.end());
    return out;
}

// ---- keys and hashing ---------------------------------------------------------

IndexKey incidence_key(NodeHandle node) { return IndexKey{node.slot, node.generation, 0, 0}; }
// Predicate 5 and a node in slot 5 with generation 0 give equal keys. They do not clash, since
// each index kind has its own table.
IndexKey predicate_key(uint32_t predicate_id) { return IndexKey{predicate_id, 0, 0, 0}; }
// The generation is part of the key, so a later node in the same slot does not find the rows of
// the earlier one.
IndexKey positional_key(uint32_t predicate_id, uint32_t position, NodeHandle node) {
    return IndexKey{predicate_id, position, node.slot, node.generation};
}

namespace detail {

// Tests before adding, so on failure the length is unchanged. Callers advance before they make
// their change and stop when this fails.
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

// ---- tagged hash tables -----------------------------------------------------------
//
// A slot packs 32 bits of the key's hash above the 32-bit value it maps to, so
// a probe rejects foreign slots without touching the entries or rows they name;
// the low bits of the tag are also the slot's home (tables stay below 2^32
// slots), which lets deletion and growth move slots without rehashing keys.

namespace {

// All ones marks a free slot. A tag and a value that are both all ones would pack to the same
// word, so that pair must not be stored.
constexpr uint64_t kEmptySlot = ~uint64_t(0);

uint64_t pack(uint32_t tag, uint32_t value) { return (uint64_t(tag) << 32) | value; }
uint32_t slot_tag(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
uint32_t slot_value(uint64_t slot) { return static_cast<uint32_t>(slot); }

// Every probe below visits at most the table's size of slots. A table is
// kept at most three quarters full, so a probe that finds no free slot in
// that many steps is looking at a corrupted table, which would otherwise
// make it spin for ever.
void next_probe(size_t& i, size_t mask, size_t& steps) {
    // `steps` starts at zero for each probe. With 16 slots the mask is 15, so the sixteenth call
    // throws, after all sixteen slots have been looked at.
    if (++steps > mask) throw detail::IndexCorrupt{};
    i = (i + 1) & mask;
}

// Puts the slot at the first free place from its home. Keys are not compared, so the caller must
// know the key is absent and must have reserved room; an empty table has no valid mask.
void insert_new(TrackedVector<uint64_t>& table, uint32_t tag, uint32_t value) {
    size_t mask = table.size() - 1, steps = 0;
    size_t i = tag & mask;
    while (std::as_const(table)[i] != kEmptySlot) next_probe(i, mask, steps);
    table[i] = pack(tag, value);
}

// Whether `count` elements leave more than three quarters of `slots` used.
bool over_load(size_t count, size_t slots) { return count * 4 > slots * 3; }

// Doubles from at least 16 slots, which keeps the size a power of two, as the masks need. With 12
// elements in 16 slots, one more gives 52 against 48, so the table grows to 32. The new table is
// filled aside, and the old one stays in place until it is complete.
[[gnu::noinline]] void grow_slots(TrackedVector<uint64_t>& table, size_t count, size_t extra) {
    size_t capacity = table.size();
    while (over_load(count + extra, capacity) && capacity < (size_t(1) << 32))
        capacity = std::max<size_t>(16, capacity * 2);
    if (capacity == table.size()) return;
    std::vector<uint64_t> grown(capacity, kEmptySlot);
    for (uint64_t slot : table)
        if (slot != kEmptySlot) {
            // The tag alone gives the new home, so neither facts nor keys are read. The slots are
            // already distinct, so the first free place will do.
            size_t mask = grown.size() - 1, steps = 0;
            size_t i = slot_tag(slot) & mask;
            while (grown[i] != kEmptySlot) next_probe(i, mask, steps);
            grown[i] = slot;
        }
    table.rewrite_all() = std::move(grown);
}

// Grows the table until `extra` more elements keep it at most three quarters
// full. Inline test, out-of-line growth: it runs for every new row, and the
// table seldom needs to grow.
void reserve_slots(TrackedVector<uint64_t>& table, size_t count, size_t extra) {
    if (over_load(count + extra, table.size())) grow_slots(table, count, extra);
}

// Backward-shift deletion: later slots of the run move up when their home
// does not lie cyclically between the hole and their position.
void erase_at(TrackedVector<uint64_t>& table, size_t hole) {
    // Closes the hole by walking the run after it up to the first free slot. Simply emptying the
    // slot would cut the run, and keys beyond it would no longer be found.
    const TrackedVector<uint64_t>& read = table;
    size_t mask = table.size() - 1, steps = 0;
    for (size_t j = (hole + 1) & mask; read[j] != kEmptySlot; next_probe(j, mask, steps)) {
        size_t home = slot_tag(read[j]) & mask;
        // The first case is a run that has not wrapped between hole and j, the second one that
        // has. With hole 3 and j 4, home 3 moves up, while home 4 stays because a probe for it
        // starts past the hole. In 16 slots with hole 15 and j 1, home 14 moves and home 0 stays.
        bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            table[hole] = read[j];
            // The moved slot leaves a new hole behind, and the scan goes on from there. Only the
            // last hole is emptied.
            hole = j;
        }
    }
    table[hole] = kEmptySlot;
}

uint32_t key_tag(const IndexKey& key) { return RowListAccess::tag_of(key); }

// Must be cut from the same hash as in FactKeyIndexAccess::find, or a stored row would be looked
// for at the wrong home. The row must already be in the store with its arguments.
uint32_t row_tag(const FactStore& facts, uint32_t row_id) {
    const FactRowRecord& row = facts.rows[row_id];
    return static_cast<uint32_t>(detail::fact_key_hash(row.predicate_id, detail::row_arguments(facts, row)));
}

}  // namespace

// ---- row-set indexes ---------------------------------------------------------------

namespace {

// Names the two link arrays of one index kind, so that append and remove need only one version. It
// refers to the store's arrays and does not own them.
struct Links {
    TrackedVector<uint32_t>& prev;
    TrackedVector<uint32_t>& next;
};

Links links_of(FactStore& facts, IndexKind kind) {
    switch (kind) {
        case IndexKind::incidence: return {facts.incidence_prev, facts.incidence_next};
        case IndexKind::predicate: return {facts.predicate_prev, facts.predicate_next};
        default: return {facts.positional_prev, facts.positional_next};
    }
}

// Reuses the read-only choice of index. The cast drops only the const added by that call, since
// the facts arrive mutable here.
RowListIndex& index_of(FactStore& facts, IndexKind kind) {
    return const_cast<RowListIndex&>(RowListAccess::index(facts, kind));
}

}  // namespace

const RowListIndex& RowListAccess::index(const FactStore& facts, IndexKind kind) {
    switch (kind) {
        case IndexKind::incidence: return facts.node_incidence_index;
        case IndexKind::predicate: return facts.predicate_index;
        default: return facts.positional_index;
    }
}

// Rebuilds a key from the cell, which is why a set of one cell needs no entry to hold its key. For
// predicates a cell is a row id; for the other two kinds it is an index into the arguments. A row
// with offset 10 has its position 2 in cell 12. The cell must be in range.
IndexKey RowListAccess::key_of_cell(const FactStore& facts, IndexKind kind, uint32_t cell) {
    switch (kind) {
        case IndexKind::predicate: return predicate_key(facts.rows[cell].predicate_id);
        case IndexKind::incidence: return incidence_key(facts.arguments[cell]);
        default: {
            const FactRowRecord& row = facts.rows[facts.argument_rows[cell]];
            return positional_key(row.predicate_id, cell - row.argument_offset, facts.arguments[cell]);
        }
    }
}

void RowListAccess::prefetch(const FactStore& facts, IndexKind kind, const IndexKey& key) {
    prefetch_tagged(facts, kind, key_tag(key));
}

// A hint that loads the home slot early and changes no result. An empty table is left out because
// its size gives no mask.
void RowListAccess::prefetch_tagged(const FactStore& facts, IndexKind kind, uint32_t tag) {
    const RowListIndex& idx = index(facts, kind);
    if (idx.table_.empty()) return;
    __builtin_prefetch(idx.table_.data() + (tag & (idx.table_.size() - 1)));
}

namespace {

// Slot holding the key, or the empty slot that ends its probe run.
size_t probe_sets(const FactStore& facts, IndexKind kind, const std::vector<uint64_t>& table,
                  const std::vector<IndexEntry>& entries, const IndexKey& key, uint32_t tag) {
    // The table must not be empty, since the mask is its size less one. A returned free slot is
    // also the place where the missing key can be stored.
    size_t mask = table.size() - 1, steps = 0;
    for (size_t i = tag & mask;; next_probe(i, mask, steps)) {
        uint64_t slot = table[i];
        if (slot == kEmptySlot) return i;
        // Different tags prove different keys. Equal tags do not prove equal ones, so the full key
        // is still compared below.
        if (slot_tag(slot) != tag) continue;
        uint32_t value = slot_value(slot);
        // A set with a single member is stored as the cell itself, marked by the kSingleCell bit,
        // and takes no entry. Predicate sets do not use this form, so for them the whole value is
        // an entry number.
        if (kind != IndexKind::predicate && (value & RowListAccess::kSingleCell)) {
            uint32_t cell = value & ~RowListAccess::kSingleCell;
            if (cell >= facts.arguments.size()) throw detail::IndexCorrupt{};
            if (RowListAccess::key_of_cell(facts, kind, cell) == key) return i;
        } else {
            if (value >= entries.size()) throw detail::IndexCorrupt{};
            if (entries[value].key == key) return i;
        }
    }
}

}  // namespace

std::optional<RowSet> RowListAccess::find(const FactStore& facts, IndexKind kind, const IndexKey& key) {
    return find_tagged(facts, kind, key, key_tag(key));
}

// The tag must be the one key_tag gives for this key; with another the probe starts at the wrong
// home and can miss a stored set. The result is a copy of head, tail and count, so it does not
// follow later appends or removals.
std::optional<RowSet> RowListAccess::find_tagged(const FactStore& facts, IndexKind kind, const IndexKey& key,
                                                 uint32_t tag) {
    const RowListIndex& idx = index(facts, kind);
    if (idx.table_.empty()) return std::nullopt;
    size_t i = probe_sets(facts, kind, idx.table_, idx.entries_, key, tag);
    uint64_t slot = idx.table_[i];
    if (slot == kEmptySlot) return std::nullopt;
    uint32_t value = slot_value(slot);
    if (kind != IndexKind::predicate && (value & kSingleCell)) {
        uint32_t cell = value & ~kSingleCell;
        // A lone cell is head and tail at once, and append set both its links to kNoLink, so
        // callers walk it like any longer list.
        return RowSet{cell, cell, 1};
    }
    const IndexEntry& e = idx.entries_[value];
    return RowSet{e.head, e.tail, e.count};
}

// Tells whether a lookup of `key` would arrive at this very slot. It walks from the slot's home
// and returns false for a gap, an earlier slot with the same key, or a value out of range, where
// probe_sets would throw. The slot must be occupied and inside the table; the walk then ends there
// at the latest.
bool RowListAccess::first_in_probe_run(const FactStore& facts, IndexKind kind, size_t slot, const IndexKey& key) {
    const RowListIndex& idx = index(facts, kind);
    size_t mask = idx.table_.size() - 1;
    uint32_t tag = slot_tag(idx.table_[slot]);
    for (size_t j = tag & mask; j != slot; j = (j + 1) & mask) {
        uint64_t other = idx.table_[j];
        if (other == kEmptySlot) return false;  // the run is broken before the slot
        if (slot_tag(other) != tag) continue;
        uint32_t value = slot_value(other);
        IndexKey other_key;
        if (kind != IndexKind::predicate && (value & kSingleCell)) {
            uint32_t cell = value & ~kSingleCell;
            if (cell >= facts.arguments.size()) return false;
            other_key = key_of_cell(facts, kind, cell);
        } else {
            if (value >= idx.entries_.size()) return false;
            other_key = idx.entries_[value].key;
        }
        if (other_key == key) return false;
    }
    return true;
}

// Makes room for `extra` new sets in the table and in the entries. Links are not touched, so the
// link arrays must be sized separately.
void RowListAccess::reserve(FactStore& facts, IndexKind kind, size_t extra) {
    RowListIndex& idx = index_of(facts, kind);
    reserve_slots(idx.table_, idx.sets_, extra);
    // Growing to at least twice the old capacity keeps a run of small reservations from moving the
    // entries again and again.
    if (idx.entries_.size() + extra > idx.entries_.capacity())
        idx.entries_.reserve(std::max(idx.entries_.size() + extra, idx.entries_.capacity() * 2));
}

// Turns faults thrown by the probing into a result, for callers that should not see exceptions.
// RowListAccess::find itself lets them through.
NativeResult<std::optional<RowSet>> find_row_set(const FactStore& facts, IndexKind kind, const IndexKey& key) {
    return detail::contain_index_faults(
        [&]() -> NativeResult<std::optional<RowSet>> { return RowListAccess::find(facts, kind, key); });
}

// Adds to `out` without clearing it, in list order. The list links argument cells and not rows, so
// a row linked through two cells is added twice. A broken link is reported as a failure, with the
// rows added before it still in `out`.
NativeStatus append_incident_rows(const FactStore& facts, NodeHandle node, std::vector<uint32_t>& out) {
    TW_TRY_ASSIGN(std::optional<RowSet> set, find_row_set(facts, IndexKind::incidence, incidence_key(node)));
    if (!set) return {};
    for (uint32_t cell = set->head; cell != kNoLink; cell = facts.incidence_next[cell]) {
        if (cell >= facts.argument_rows.size() || cell >= facts.incidence_next.size())
            return common::fail(fact_row_unavailable_error());
        out.push_back(facts.argument_rows[cell]);
    }
    return {};
}

void RowListAccess::append(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t cell) {
    append_tagged(facts, kind, key, key_tag(key), cell);
}

// Adds a cell at the end of the key's list and creates the set if it is missing. The link arrays
// must already reach `cell`, and the cell must not be in the list yet, as neither is checked.
void RowListAccess::append_tagged(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t tag,
                                  uint32_t cell) {
    RowListIndex& idx = index_of(facts, kind);
    Links links = links_of(facts, kind);
    size_t i = idx.table_.empty() ? 0 : probe_sets(facts, kind, idx.table_, idx.entries_, key, tag);
    if (idx.table_.empty() || idx.table_[i] == kEmptySlot) {
        if (idx.table_.empty() || over_load(idx.sets_ + 1, idx.table_.size())) {
            reserve_slots(idx.table_, idx.sets_, 1);
            // Growth may have moved the slots, so the place found before it no longer holds. This
            // also finds the first place in a table that was empty.
            i = probe_sets(facts, kind, idx.table_, idx.entries_, key, tag);
        }
        links.prev[cell] = kNoLink;
        links.next[cell] = kNoLink;
        if (kind != IndexKind::predicate) {
            idx.table_[i] = pack(tag, cell | kSingleCell);
        } else {
            idx.entries_.push_back(IndexEntry{key, cell, cell, 1});
            idx.table_[i] = pack(tag, static_cast<uint32_t>(idx.entries_.size() - 1));
        }
        ++idx.sets_;
        ++idx.members_;
        return;
    }
    uint32_t value = slot_value(idx.table_[i]);
    if (kind != IndexKind::predicate && (value & kSingleCell)) {
        uint32_t single = value & ~kSingleCell;
        // The second member turns a lone cell into a real entry. The slot is rewritten under the
        // same tag, so its place in the probe run stays right, and the code below appends as to
        // any other set.
        idx.entries_.push_back(IndexEntry{key, single, single, 1});
        value = static_cast<uint32_t>(idx.entries_.size() - 1);
        idx.table_[i] = pack(tag, value);
    }
    IndexEntry& entry = idx.entries_[value];
    links.prev[cell] = entry.tail;
    links.next[cell] = kNoLink;
    // The old tail must be linked to the new cell before `tail` moves on, since its number is read
    // from there.
    links.next[entry.tail] = cell;
    entry.tail = cell;
    ++entry.count;
    ++idx.members_;
}

// Returns false when the key has no set, or when its lone cell is another one. For a longer list
// the cell must be a member: its links are followed without a check, and a foreign cell would
// damage the list.
bool RowListAccess::remove(FactStore& facts, IndexKind kind, const IndexKey& key, uint32_t cell) {
    RowListIndex& idx = index_of(facts, kind);
    if (idx.table_.empty()) return false;
    Links links = links_of(facts, kind);
    size_t i = probe_sets(facts, kind, idx.table_, idx.entries_, key, key_tag(key));
    if (idx.table_[i] == kEmptySlot) return false;
    uint32_t value = slot_value(idx.table_[i]);
    if (kind != IndexKind::predicate && (value & kSingleCell)) {
        if ((value & ~kSingleCell) != cell) return false;
        erase_at(idx.table_, i);
        --idx.sets_;
        --idx.members_;
        return true;
    }
    IndexEntry& entry = idx.entries_[value];
    // Both neighbours are read first, because the cell's own links are cleared afterwards. A
    // missing neighbour means the cell was head or tail, and the entry is changed instead.
    uint32_t p = links.prev[cell], n = links.next[cell];
    if (p != kNoLink)
        links.next[p] = n;
    else
        entry.head = n;
    if (n != kNoLink)
        links.prev[n] = p;
    else
        entry.tail = p;
    links.prev[cell] = kNoLink;
    links.next[cell] = kNoLink;
    --idx.members_;
    // A list that shrinks to one cell keeps its entry and does not return to the lone-cell form,
    // so both forms occur for sets of one.
    if (--entry.count != 0) return true;

    // The emptied set leaves the table, and the last entry takes its place.
    erase_at(idx.table_, i);
    --idx.sets_;
    uint32_t last = static_cast<uint32_t>(idx.entries_.size() - 1);
    if (value != last) {
        // Filling the gap from the end keeps the entries dense without shifting them. If entry 2
        // of 6 empties, entry 5 is copied into 2, and the slot that said 5 must now say 2.
        idx.entries_[value] = idx.entries_[last];
        uint32_t tag = key_tag(idx.entries_[value].key);
        size_t mask = idx.table_.size() - 1, steps = 0;
        // This home is worked out after erase_at, which may have moved the slot. The search
        // compares tag and entry number together, and only one slot names the last entry.
        size_t k = tag & mask;
        while (idx.table_[k] != pack(tag, last)) next_probe(k, mask, steps);
        idx.table_[k] = pack(tag, value);
    }
    idx.entries_.pop_back();
    return true;
}

// ---- FactKeyIndex -----------------------------------------------------------------

uint32_t FactKeyIndexAccess::find(const FactStore& facts, uint32_t predicate_id,
                                  std::span<const NodeHandle> arguments) {
    return find_tagged(facts, predicate_id, arguments,
                       static_cast<uint32_t>(detail::fact_key_hash(predicate_id, arguments)));
}

// Returns the row id, or kNoLink when the fact is absent. The tag must come from the hash of the
// same predicate and arguments.
uint32_t FactKeyIndexAccess::find_tagged(const FactStore& facts, uint32_t predicate_id,
                                         std::span<const NodeHandle> arguments, uint32_t tag) {
    const auto& table = facts.fact_key_index.table_;
    if (table.empty()) return kNoLink;
    size_t mask = table.size() - 1, steps = 0;
    for (size_t i = tag & mask;; next_probe(i, mask, steps)) {
        uint64_t slot = table[i];
        if (slot == kEmptySlot) return kNoLink;
        if (slot_tag(slot) != tag) continue;
        uint32_t row_id = slot_value(slot);
        if (row_id >= facts.rows.size()) return row_id;  // the caller reports the missing row
        const FactRowRecord& row = facts.rows[row_id];
        // The lengths must agree before std::equal runs, as it reads as many arguments as the row
        // has stored. Without arguments the predicate alone decides.
        if (row.predicate_id == predicate_id && row.arity == arguments.size()) {
            auto stored = detail::row_arguments(facts, row);
            if (std::equal(stored.begin(), stored.end(), arguments.begin())) return row_id;
        }
    }
}

void FactKeyIndexAccess::reserve(FactStore& facts, size_t extra) {
    reserve_slots(facts.fact_key_index.table_, facts.fact_key_index.count_, extra);
}

// The row must be stored first, because the tag is worked out from its contents. Duplicates are
// not looked for, so callers find first and insert only absent facts.
void FactKeyIndexAccess::insert(FactStore& facts, uint32_t row_id) {
    insert_tagged(facts, row_id, row_tag(facts, row_id));
}

void FactKeyIndexAccess::insert_tagged(FactStore& facts, uint32_t row_id, uint32_t tag) {
    auto& index = facts.fact_key_index;
    reserve_slots(index.table_, index.count_, 1);
    insert_new(index.table_, tag, row_id);
    ++index.count_;
}

// Removes the slot of one row and returns false when it is not indexed. The tag is worked out
// again from the row, so this must run while the row still has the predicate and arguments it was
// inserted with.
bool FactKeyIndexAccess::erase(FactStore& facts, uint32_t row_id) {
    auto& index = facts.fact_key_index;
    if (index.table_.empty() || row_id >= facts.rows.size()) return false;
    uint32_t tag = row_tag(facts, row_id);
    size_t mask = index.table_.size() - 1, steps = 0;
    size_t i = tag & mask;
    // Matches tag and row id together, so another row with equal contents is passed over. A free
    // slot ends the run and shows that the row is not there.
    for (; index.table_[i] != pack(tag, row_id); next_probe(i, mask, steps))
        if (index.table_[i] == kEmptySlot) return false;
    erase_at(index.table_, i);
    --index.count_;
    return true;
}

}  // namespace tarnwick::store
