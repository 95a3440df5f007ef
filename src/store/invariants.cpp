// The full consistency check of a tableau state. It re-derives the four fact
// indexes from the rows and compares them with the stored ones, so any drift
// between rows and indexes is found. The stored row sets are intrusive lists;
// rather than walking them, which jumps across the store cell after cell, the
// check visits the member cells in ascending order, looks each one up as a
// lookup would and follows each set's list from the cells it meets (see the
// row-set section), which is equality without building a second copy.
//
// The check runs over every saturated state an operation answers on, so it
// first runs without rebuilding the key index for the duplicate test: when
// every active row is found under its own key in the stored index, no two
// active rows share a key. Only a state that fails that quicker run is
// checked again in the exact order, whose first failure is the one reported;
// the verdict is the same either way.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;

namespace {

uint32_t highest(std::span<const uint32_t> levels) {
    return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
}

// Per slot, the handle of the active node it holds, tagged so that no handle
// matches a slot without one: the row check tests every argument against it
// instead of reading the node records themselves, scattered over the arena.
class ActiveHandles {
public:
    void reserve(size_t slots) {
        tagged_.clear();
        tagged_.reserve(slots);
    }
    // Slots are added in order, each once.
    void add(const NodeSlot& slot) {
        tagged_.push_back(slot && slot->lifecycle == NodeLifecycle::active ? kActive | slot->handle.generation : 0);
    }
    // Whether get_active_node would accept the handle.
    bool contains(NodeHandle handle) const {
        return handle.slot < tagged_.size() && tagged_[handle.slot] == (kActive | handle.generation);
    }

private:
    static constexpr uint64_t kActive = uint64_t(1) << 32;
    std::vector<uint64_t> tagged_;
};

// Whether `free_slots` lists exactly the empty slots below 2^32, in the order
// the arena keeps them (descending), compared as the slots are walked upwards.
class FreeListWalk {
public:
    explicit FreeListWalk(const NodeArena& arena) : listed_(arena.free_slots) {}
    void empty_slot(size_t slot) {
        if (slot >= (size_t(1) << 32)) return;
        matches_ = matches_ && found_ < listed_.size() && listed_[listed_.size() - 1 - found_] == slot;
        ++found_;
    }
    bool matches() const { return matches_ && found_ == listed_.size(); }

private:
    const std::vector<uint32_t>& listed_;
    size_t found_ = 0;
    bool matches_ = true;
};

// For each slot, whether a lower slot holds a node with the same creation ID.
// Creation IDs are handed out in increasing order and slots are reused only
// after a node is gone, so they nearly always ascend with the slot; then none
// repeats, and the sorted table is built only once they stop ascending.
class RepeatedCreationIds {
public:
    explicit RepeatedCreationIds(const NodeArena& arena) : arena_(arena) {}
    bool repeated(uint32_t slot, uint32_t creation_id) {
        if (ascending_ && (first_ || creation_id > last_)) {
            first_ = false;
            last_ = creation_id;
            return false;
        }
        if (ascending_) build();
        return repeated_[slot];
    }

private:
    void build() {
        ascending_ = false;
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (uint32_t j = 0; j < arena_.nodes.size(); ++j)
            if (arena_.nodes[j]) ids.emplace_back(arena_.nodes[j]->creation_id, j);
        std::sort(ids.begin(), ids.end());
        repeated_.assign(arena_.nodes.size(), false);
        for (size_t i = 1; i < ids.size(); ++i)
            if (ids[i].first == ids[i - 1].first) repeated_[ids[i].second] = true;
    }

    const NodeArena& arena_;
    std::vector<bool> repeated_;
    uint32_t last_ = 0;
    bool first_ = true;
    bool ascending_ = true;
};

// The rules of one occupied slot, in their order.
NativeStatus check_node(const NodeArena& arena, uint32_t j, uint32_t level, RepeatedCreationIds& ids) {
    const TableauNode& node = *arena.nodes[j];
    if (node.handle.slot != j || node.handle.generation > arena.generations[j] ||
        ids.repeated(j, node.creation_id) || node.creation_level > level)
        return fail(invariant("node handle, generation, or creation ID is inconsistent"));
    if (node.kind == NodeKind::tree) {
        if (!node.parent) return fail(invariant("tree node lacks a parent"));
        TW_TRY_ASSIGN(const TableauNode* parent, get_live_node(arena, *node.parent));
        if (parent->tree_depth == std::numeric_limits<uint32_t>::max() || node.tree_depth != parent->tree_depth + 1)
            return fail(invariant("tree node depth is inconsistent"));
    } else if (node.parent || node.tree_depth != 0) {
        return fail(invariant("non-tree node has parent or nonzero depth"));
    }
    if ((node.sort == NodeSort::data) != (node.kind == NodeKind::concrete))
        return fail(invariant("node kind and sort disagree"));
    if (node.lifecycle == NodeLifecycle::merged) {
        if (!node.representative) return fail(invariant("merged node lacks a representative"));
        TW_TRY_ASSIGN(ResolvedNode resolved, resolve_node_representative(arena, node.handle));
        // The final representative may have been pruned after the merge: pruning
        // a subtree whose node once absorbed another is an ordinary engine step
        // (the merged node left reasoning together with its survivor). This
        // deliberately accepts what a stricter reading (an active final
        // representative) would refuse, because merge-then-prune is the
        // engine's own flow and must leave a sound state.
        auto final_node = get_live_node(arena, resolved.handle);
        bool valid = resolved.handle != node.handle && final_node.ok() &&
                     final_node.value()->lifecycle != NodeLifecycle::merged &&
                     highest(node.merge_dependency) <= level;
        if (!valid) return fail(invariant("merged node representative is invalid"));
    } else if (node.representative) {
        return fail(invariant("nonmerged node carries a representative"));
    }
    if (node.blocker) {
        if (node.sort != NodeSort::object) return fail(invariant("blocking relation has data sort"));
        TW_TRY_ASSIGN(const TableauNode* blocker, get_active_node(arena, *node.blocker));
        if (blocker->sort != NodeSort::object) return fail(invariant("blocking relation has data sort"));
    }
    return {};
}

// One walk over the slots checks the free list and every node. The free
// list's verdict comes first but is known only at the end, so a node's
// failure lets the walk finish the free list before it is reported.
NativeStatus check_nodes(const TableauState& state, uint32_t level, ActiveHandles& active) {
    const NodeArena& arena = state.core.nodes;
    const char* const free_list_message = "node arena free list or generation table is inconsistent";
    if (arena.nodes.size() != arena.generations.size()) return fail(invariant(free_list_message));
    FreeListWalk free_list(arena);
    RepeatedCreationIds ids(arena);
    active.reserve(arena.nodes.size());
    [[maybe_unused]] uint32_t blocked = 0;
    for (uint32_t j = 0; j < arena.nodes.size(); ++j) {
        const NodeSlot& slot = arena.nodes[j];
        if (!slot) {
            free_list.empty_slot(j);
            active.add(slot);
            continue;
        }
        NativeStatus node = check_node(arena, j, level, ids);
        if (!node.ok()) {
            for (uint32_t k = j + 1; k < arena.nodes.size(); ++k)
                if (!arena.nodes[k]) free_list.empty_slot(k);
            if (!free_list.matches()) return fail(invariant(free_list_message));
            return node;
        }
        if (slot->blocker) ++blocked;
        active.add(slot);
    }
    if (!free_list.matches()) return fail(invariant(free_list_message));
#ifndef NDEBUG
    // The count is a cache that lets merges and prunes skip a scan for
    // blocked nodes; it is no rule of the state itself, so only debug builds
    // verify it.
    if (blocked != arena.blocked_count) return fail(invariant("blocked node count is inconsistent"));
#endif
    return {};
}

// ---- the row-set indexes ------------------------------------------------------
//
// Walking a stored set along its links jumps across the whole store, each
// jump waiting for the one before. The check goes the other way round: it
// visits the cells in ascending order, which reads rows, arguments and links
// front to back, and looks each member cell's key up in the table as a
// lookup would, all those probes requested well ahead. A stored set is right
// when the lookups of its key stop at it and meet its cells in its own list
// order: its head first, then each cell whose prev link names the cell met
// before and whose predecessor's next link names it; at the end the count
// and tail agree and the last next link is empty. A set of one cell keeps no
// key, so a lookup stops at it when its cell is the member itself; another
// cell of the same key under the same tag earlier in the probe run means a
// second set of that key. Every stored set must be met by some lookup, which
// the counts of the sets met tell.

// A set with an entry as the walk over the cells has met it so far.
struct EntryProgress {
    uint32_t met = 0;
    uint32_t last = kNoLink;
    uint32_t last_next = kNoLink;
};

// An argument cell as the argument indexes see it: a member of the
// positional index when its row (the one `argument_rows` names) is active,
// and of node incidence when it is also the first position of its node in
// the row. The cell must be below the sizes of both argument arrays.
struct ArgumentCell {
    IndexKey positional;
    NodeHandle node;
    bool positional_member = false;
    bool incidence_member = false;
};

ArgumentCell read_argument_cell(const FactStore& facts, uint32_t cell) {
    ArgumentCell out;
    const uint32_t row_id = facts.argument_rows[cell];
    if (row_id >= facts.rows.size()) return out;
    const FactRowRecord& row = facts.rows[row_id];
    if (!row.active) return out;
    const uint32_t position = cell - row.argument_offset;
    out.node = facts.arguments[cell];
    out.positional = positional_key(row.predicate_id, position, out.node);
    out.positional_member = true;
    out.incidence_member = cell >= row.argument_offset && position < row.arity &&
                           detail::first_occurrence(detail::row_arguments(facts, row), position);
    return out;
}

size_t argument_cells(const FactStore& facts) {
    return std::min({facts.arguments.size(), facts.argument_rows.size(), size_t(kNoLink)});
}

class IndexWalk {
public:
    IndexWalk(const FactStore& facts, IndexKind kind, const std::vector<uint32_t>& prev,
              const std::vector<uint32_t>& next)
        : facts_(facts),
          kind_(kind),
          table_(RowListAccess::table(facts, kind)),
          entries_(RowListAccess::entries(facts, kind)),
          prev_(prev),
          next_(next),
          progress_(entries_.size()),
          mask_(table_.empty() ? 0 : table_.size() - 1),
          singles_(kind != IndexKind::predicate) {}

    // Requests the slot a lookup under the tag starts at.
    void request_slot(uint32_t tag) const {
        if (!table_.empty()) __builtin_prefetch(table_.data() + (tag & mask_));
    }
    // Requests the entry (and its progress) of the set at that slot, once
    // the slot itself has had time to arrive.
    void request_entry(uint32_t tag) const {
        if (table_.empty()) return;
        const uint64_t slot = table_[tag & mask_];
        const auto value = static_cast<uint32_t>(slot);
        if (slot == kEmpty || (singles_ && (value & RowListAccess::kSingleCell)) || value >= entries_.size()) return;
        __builtin_prefetch(entries_.data() + value);
        __builtin_prefetch(progress_.data() + value);
    }

    // A member cell, met in ascending order, with its key and the key's tag.
    bool meet(uint32_t cell, const IndexKey& key, uint32_t tag) {
        if (table_.empty() || cell >= prev_.size() || cell >= next_.size()) return false;
        size_t i = tag & mask_;
        for (size_t steps = 0; steps <= mask_; ++steps, i = (i + 1) & mask_) {
            const uint64_t slot = table_[i];
            if (slot == kEmpty) return false;
            if (static_cast<uint32_t>(slot >> 32) != tag) continue;
            const auto value = static_cast<uint32_t>(slot);
            if (singles_ && (value & RowListAccess::kSingleCell)) {
                const uint32_t other = value & ~RowListAccess::kSingleCell;
                if (other == cell) {
                    ++singles_met_;
                    return prev_[cell] == kNoLink && next_[cell] == kNoLink;
                }
                // A set of one cell that belongs to no key, or a second set
                // of this key ahead of the one the member is in.
                if (other >= argument_cells(facts_)) return false;
                const ArgumentCell other_cell = read_argument_cell(facts_, other);
                if (kind_ == IndexKind::positional ? !other_cell.positional_member || other_cell.positional == key
                                                   : !other_cell.incidence_member || incidence_key(other_cell.node) == key)
                    return false;
                continue;
            }
            if (value >= entries_.size()) return false;
            const IndexEntry& entry = entries_[value];
            if (!(entry.key == key)) continue;
            EntryProgress& progress = progress_[value];
            if (progress.met == 0) {
                if (cell != entry.head || prev_[cell] != kNoLink) return false;
            } else if (prev_[cell] != progress.last || progress.last_next != cell) {
                return false;
            }
            ++progress.met;
            progress.last = cell;
            progress.last_next = next_[cell];
            return true;
        }
        return false;
    }

    // Every stored set was met whole, and the index's totals agree. All
    // lookups of a key stop at the same slot, so the entries met sit in as
    // many distinct slots; when the table holds no more slots with an entry
    // than that, each of them holds an entry met there. So the table and the
    // entries are each read in order rather than the entries in table order.
    bool finish(uint64_t met_cells, const RowListIndex& index) const {
        uint64_t sets = 0, singles = 0;
        for (const uint64_t slot : table_) {
            if (slot == kEmpty) continue;
            ++sets;
            const auto value = static_cast<uint32_t>(slot);
            if (singles_ && (value & RowListAccess::kSingleCell))
                ++singles;
            else if (value >= entries_.size())
                return false;
        }
        uint64_t entries_met = 0;
        for (size_t e = 0; e < entries_.size(); ++e) {
            const EntryProgress& progress = progress_[e];
            if (progress.met == 0) continue;
            ++entries_met;
            const IndexEntry& entry = entries_[e];
            if (progress.met != entry.count || progress.last != entry.tail || progress.last_next != kNoLink)
                return false;
        }
        return singles == singles_met_ && sets - singles == entries_met && sets == index.key_count() &&
               index.member_count() == met_cells;
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    const FactStore& facts_;
    IndexKind kind_;
    const std::vector<uint64_t>& table_;
    const std::vector<IndexEntry>& entries_;
    const std::vector<uint32_t>& prev_;
    const std::vector<uint32_t>& next_;
    std::vector<EntryProgress> progress_;
    size_t mask_;
    bool singles_;
    uint64_t singles_met_ = 0;
};

struct Memberships {
    uint64_t predicate = 0;
    uint64_t positional = 0;
    uint64_t incidence = 0;
};

// With `exact` clear, duplicate keys are left to the key-index comparison
// (see the top of the file). The rows are read in order, which is the order
// the predicate index's cells (row IDs) are met in, so its walk goes along;
// whether it met every row right is decided only after the rows passed.
NativeStatus check_rows(const TableauState& state, uint32_t level, const ActiveHandles& active, bool exact,
                        Memberships& expected, uint64_t& active_rows, IndexWalk& predicates,
                        bool& predicates_match) {
    const FactStore& facts = state.core.facts;
    predicates_match = true;
    IndexKey predicate;
    uint32_t predicate_tag = RowListAccess::tag_of(predicate);
    size_t capacity = 16;
    while (exact && capacity < facts.rows.size() * 2) capacity *= 2;
    // (key hash << 32 | row ID) of every active row seen so far.
    std::vector<uint64_t> keys(exact ? capacity : 0, ~uint64_t(0));
    const size_t mask = capacity - 1;

    for (uint32_t row_id = 0; row_id < facts.rows.size(); ++row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active) continue;
        ++active_rows;
        if (predicates_match) {
            if (row.predicate_id != predicate.a) {
                predicate = predicate_key(row.predicate_id);
                predicate_tag = RowListAccess::tag_of(predicate);
            }
            predicates_match = predicates.meet(row_id, predicate, predicate_tag);
        }
        auto arguments = detail::row_arguments(facts, row);
        SupportsView supports = row.supports_ref == kNoLink
                                    ? SupportsView()
                                    : SupportsView(facts.support_pool.data() + row.supports_ref);
        if (exact) {
            const auto tag = static_cast<uint32_t>(detail::fact_key_hash(row.predicate_id, arguments));
            size_t slot = tag & mask;
            for (; keys[slot] != ~uint64_t(0); slot = (slot + 1) & mask) {
                if (static_cast<uint32_t>(keys[slot] >> 32) != tag) continue;
                const FactRowRecord& other = facts.rows[static_cast<uint32_t>(keys[slot])];
                auto other_arguments = detail::row_arguments(facts, other);
                if (other.predicate_id == row.predicate_id &&
                    std::equal(arguments.begin(), arguments.end(), other_arguments.begin(), other_arguments.end()))
                    return fail(invariant("active facts are duplicated or unsupported"));
            }
            keys[slot] = (uint64_t(tag) << 32) | row_id;
        }
        if (supports.size() == 0) return fail(invariant("active facts are duplicated or unsupported"));
        if (row.generation > state.core.write_generation)
            return fail(invariant("fact derivation generation exceeds the current delta generation"));
        expected.predicate += 1;
        expected.positional += arguments.size();
        for (auto i = supports.begin(); i != supports.end(); ++i) {
            auto s = *i;
            if (!s.empty() && highest(s) > level)
                return fail(invariant("fact support references a future branch level"));
            for (auto k = supports.begin(); k != supports.end(); ++k) {
                auto t = *k;
                if (k != i && !std::equal(s.begin(), s.end(), t.begin(), t.end()) && dependency_subset(t, s))
                    return fail(invariant("fact retains a dominated support"));
            }
        }
        // Ascending, equal neighbours allowed: the same support stored twice
        // dominates nothing and sorts to the same list.
        for (auto a = supports.begin(), b = std::next(a); b != supports.end(); ++a, ++b)
            if (std::lexicographical_compare((*b).begin(), (*b).end(), (*a).begin(), (*a).end()))
                return fail(invariant("fact supports are not canonical"));
        for (size_t p = 0; p < arguments.size(); ++p) {
            if (!active.contains(arguments[p])) return fail(invariant("active fact references an inactive node"));
            if (detail::first_occurrence(arguments, p)) expected.incidence += 1;
        }
    }
    return {};
}

// The member cells of the two argument indexes, ascending, each met by the
// walk of either index it belongs to. Every stored set must hold, ascending
// and exactly once, the member cells of its key and be the set a lookup of
// its key finds; with the totals equal to the memberships the rows call for,
// stored equals rebuilt.
bool argument_indexes_match(const FactStore& facts, uint64_t expected_incidence, uint64_t expected_positional) {
    IndexWalk incidence(facts, IndexKind::incidence, facts.incidence_prev, facts.incidence_next);
    IndexWalk positional(facts, IndexKind::positional, facts.positional_prev, facts.positional_next);
    const auto cells = static_cast<uint32_t>(argument_cells(facts));
    // The cells some way ahead have their slots requested, and the cells
    // half as far ahead the entries of the sets at those slots.
    constexpr uint32_t kAhead = 32;
    struct Ahead {
        IndexKey positional_key;
        uint32_t positional_tag = 0;
        uint32_t incidence_tag = 0;
        bool positional = false;  // whether the cell is a member of each index
        bool incidence = false;
    };
    std::array<Ahead, kAhead> ring{};
    auto request = [&](uint32_t cell) {
        Ahead& ahead = ring[cell % kAhead];
        const ArgumentCell read = read_argument_cell(facts, cell);
        ahead.positional = read.positional_member;
        ahead.incidence = read.incidence_member;
        if (ahead.positional) {
            ahead.positional_key = read.positional;
            ahead.positional_tag = RowListAccess::tag_of(read.positional);
            positional.request_slot(ahead.positional_tag);
        }
        if (ahead.incidence) {
            ahead.incidence_tag = RowListAccess::tag_of(incidence_key(read.node));
            incidence.request_slot(ahead.incidence_tag);
        }
    };
    for (uint32_t cell = 0; cell < std::min(cells, kAhead); ++cell) request(cell);
    uint64_t positional_met = 0, incidence_met = 0;
    for (uint32_t cell = 0; cell < cells; ++cell) {
        const Ahead ahead = ring[cell % kAhead];
        if (cells - cell > kAhead) request(cell + kAhead);
        if (cells - cell > kAhead / 2) {
            const Ahead& half = ring[(cell + kAhead / 2) % kAhead];
            if (half.positional) positional.request_entry(half.positional_tag);
            if (half.incidence) incidence.request_entry(half.incidence_tag);
        }
        if (!ahead.positional) continue;
        if (!positional.meet(cell, ahead.positional_key, ahead.positional_tag)) return false;
        ++positional_met;
        if (!ahead.incidence) continue;
        if (!incidence.meet(cell, incidence_key(facts.arguments[cell]), ahead.incidence_tag)) return false;
        ++incidence_met;
    }
    return incidence_met == expected_incidence && positional_met == expected_positional &&
           incidence.finish(incidence_met, RowListAccess::index(facts, IndexKind::incidence)) &&
           positional.finish(positional_met, RowListAccess::index(facts, IndexKind::positional));
}

NativeStatus check_indexes(const TableauState& state, const Memberships& expected, uint64_t active_rows,
                           const IndexWalk& predicates, bool predicates_match) {
    const FactStore& facts = state.core.facts;
    // Each active row is found under its key and the table holds nothing else.
    bool same = facts.fact_key_index.size() == active_rows &&
                FactKeyIndexAccess::occupied_slots(facts) == active_rows;
    // The rows are read in order but their slots are scattered over the
    // table: each row's slot is requested some rows ahead of its probe, under
    // the tag kept in a small ring until then.
    constexpr uint32_t kAhead = 16;
    std::array<uint32_t, kAhead> tags{};
    const auto rows = static_cast<uint32_t>(facts.rows.size());
    auto request = [&](uint32_t row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active) return;
        tags[row_id % kAhead] =
            static_cast<uint32_t>(detail::fact_key_hash(row.predicate_id, detail::row_arguments(facts, row)));
        FactKeyIndexAccess::prefetch_tagged(facts, tags[row_id % kAhead]);
    };
    for (uint32_t row_id = 0; row_id < std::min(rows, kAhead); ++row_id) request(row_id);
    for (uint32_t row_id = 0; same && row_id < rows; ++row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (row.active)
            same = FactKeyIndexAccess::find_tagged(facts, row.predicate_id, detail::row_arguments(facts, row),
                                                   tags[row_id % kAhead]) == row_id;
        if (rows - row_id > kAhead) request(row_id + kAhead);
    }
    same = same && argument_indexes_match(facts, expected.incidence, expected.positional) && predicates_match &&
           predicates.finish(expected.predicate, RowListAccess::index(facts, IndexKind::predicate));
    if (!same) return fail(invariant("fact indexes differ from exact reconstruction"));
    return {};
}

bool queue_consistent(const NamedQueue& queue) {
    std::vector<QueueItem> items;
    items.reserve(queue.entries.size());
    for (const auto& entry : queue.entries) items.push_back(entry.second);
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items.size() == queue.entries.size() && items.size() == queue.members.size() &&
           std::equal(items.begin(), items.end(), queue.members.begin());
}

NativeStatus check_state(const TableauState& state, bool exact) {
    const uint32_t level = detail::current_level(state);
    const TableauCore& core = state.core;
    ActiveHandles active;
    TW_TRY_STATUS(check_nodes(state, level, active));

    Memberships expected;
    uint64_t active_rows = 0;
    IndexWalk predicates(core.facts, IndexKind::predicate, core.facts.predicate_prev, core.facts.predicate_next);
    bool predicates_match = true;
    TW_TRY_STATUS(check_rows(state, level, active, exact, expected, active_rows, predicates, predicates_match));
    TW_TRY_STATUS(check_indexes(state, expected, active_rows, predicates, predicates_match));

    if (core.write_generation < core.read_generation)
        return fail(invariant("delta write generation precedes read generation"));
    // The memory charges read the kept figures; they must be the records'.
    if (core_copy_bytes(core) != core_copy_bytes_walked(core))
        return fail(invariant("kept copy bytes of the core disagree with its records"));
    if (state.committed_root_bytes.bytes &&
        *state.committed_root_bytes.bytes != core_copy_bytes_walked(state.committed_root.core))
        return fail(invariant("kept copy bytes of the committed root disagree with its records"));
    {
        uint64_t below = 0;
        for (const BranchRecord& branch : state.branches) {
            if (branch.bytes_below != below)
                return fail(invariant("kept bytes of the branches below a branch disagree with their records"));
            below = common::saturating_add(below, detail::branch_record_bytes(branch));
        }
    }

    for (const NamedQueue* queue : {&core.delta_rows, &core.annotated_equalities, &core.existential_candidates,
                                    &core.datatype_components, &core.blocking_invalidations})
        if (!queue_consistent(*queue)) return fail(invariant("queue priorities and membership are inconsistent"));
    if (core.disjunction_queue.head > core.disjunction_queue.ids.size() ||
        std::adjacent_find(core.disjunction_queue.ids.begin(), core.disjunction_queue.ids.end(),
                           std::greater_equal<uint32_t>()) != core.disjunction_queue.ids.end())
        return fail(invariant("queue priorities and membership are inconsistent"));

    {
        const std::span<const uint32_t> pending = core.disjunction_queue.pending();
        auto queued = pending.begin();
        bool same = true;
        for (const GroundDisjunctionRecord& record : core.disjunctions) {
            if (!record.active || record.processed) continue;
            if (queued == pending.end() || *queued != record.disjunction_id) {
                same = false;
                break;
            }
            ++queued;
        }
        if (!same || queued != pending.end()) return fail(invariant("ground-disjunction queue differs from records"));
    }
    for (const GroundDisjunctionRecord& record : core.disjunctions)
        if (record.active && (record.creation_checkpoint > level || highest(record.base_dependency) > level))
            return fail(invariant("ground disjunction references a future branch level"));

    // A merge above a reuse branch may prune the obligation's node; the entry
    // is read only when clash resolution backtracks to its own level, where
    // the node is active again, so a pruned node is as valid as an active one.
    const auto active_or_pruned = [&](NodeHandle handle) {
        if (resolve_active_representative(core.nodes, handle).ok()) return true;
        auto pruned = resolves_to_pruned_node(core.nodes, handle);
        return pruned.ok() && pruned.value();
    };
    for (const auto& [branch_level, entry] : core.reuse_branches) {
        bool valid = branch_level < state.branches.size() && active_or_pruned(entry.node) &&
                     !entry.supports.empty();
        for (size_t i = 0; valid && i < entry.supports.size(); ++i)
            valid = entry.supports[i].empty() || highest(entry.supports[i]) < branch_level;
        if (valid) {
            const BranchRecord& branch = state.branches[branch_level];
            valid = branch.choice_kind == BranchChoiceKind::merge && branch.source_id == entry.obligation_id;
        }
        if (!valid) return fail(invariant("existential reuse branch state is inconsistent"));
    }

    if (core.clash && highest(core.clash->dependency) > level)
        return fail(invariant("clash references a future branch level"));

    for (size_t i = 0; i < state.branches.size(); ++i) {
        const BranchRecord& branch = state.branches[i];
        if (branch.level != i || branch.next_alternative >= branch.alternatives.size() ||
            branch.checkpoint.trail_length > state.trail_length)
            return fail(invariant("branch metadata is inconsistent"));
    }
    return {};
}

}  // namespace

static NativeStatus check_tableau_state_invariants_unprotected(const TableauState& state) {
    try {
        NativeStatus quick = check_state(state, false);
        if (quick.ok()) return quick;
        return check_state(state, true);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau invariant check"));
    }
}

NativeStatus check_tableau_state_invariants(const TableauState& state) {
    return detail::contain_index_faults([&] { return check_tableau_state_invariants_unprotected(state); });
}

}  // namespace tarnwick::store
