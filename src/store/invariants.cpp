// The full consistency check of a tableau state. It re-derives the four fact
// indexes from the rows and compares them with the stored ones, so any drift
// between rows and indexes is found. The stored row sets are intrusive lists;
// comparing them with the reconstruction walks each list once, checks that
// every cell belongs to its key and that the lists cover exactly the expected
// number of memberships, which is equality without building a second copy.
//
// The check runs over every saturated state an operation answers on, so it
// first runs without rebuilding the key index for the duplicate test: when
// every active row is found under its own key in the stored index, no two
// active rows share a key. Only a state that fails that quicker run is
// checked again in the exact order, whose first failure is the one reported;
// the verdict is the same either way.
#include <algorithm>
#include <array>
#include <limits>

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
    void assign(size_t slots) { tagged_.assign(slots, 0); }
    void set(NodeHandle handle) { tagged_[handle.slot] = kActive | handle.generation; }
    // Whether get_active_node would accept the handle.
    bool contains(NodeHandle handle) const {
        return handle.slot < tagged_.size() && tagged_[handle.slot] == (kActive | handle.generation);
    }

private:
    static constexpr uint64_t kActive = uint64_t(1) << 32;
    std::vector<uint64_t> tagged_;
};

// Whether `free_slots` lists exactly the empty slots below 2^32, in the order
// the arena keeps them (descending), compared as the slots are walked.
bool free_list_matches(const NodeArena& arena) {
    const size_t limit = std::min<size_t>(arena.nodes.size(), size_t(1) << 32);
    size_t listed = 0;
    for (size_t i = limit; i-- > 0;) {
        if (arena.nodes[i]) continue;
        if (listed == arena.free_slots.size() || arena.free_slots[listed] != i) return false;
        ++listed;
    }
    return listed == arena.free_slots.size();
}

NativeStatus check_nodes(const TableauState& state, uint32_t level, ActiveHandles& active) {
    const NodeArena& arena = state.core.nodes;
    if (!free_list_matches(arena) || arena.nodes.size() != arena.generations.size())
        return fail(invariant("node arena free list or generation table is inconsistent"));

    // A node repeats a creation ID when a lower slot already carries it.
    // Creation IDs are handed out in increasing order and slots are reused
    // only after a node is gone, so they nearly always ascend with the slot;
    // then none repeats and no sort is needed.
    bool ascending = true;
    {
        bool first = true;
        uint32_t last = 0;
        for (const NodeSlot& slot : arena.nodes) {
            if (!slot) continue;
            if (!first && slot->creation_id <= last) {
                ascending = false;
                break;
            }
            first = false;
            last = slot->creation_id;
        }
    }
    std::vector<bool> repeated;
    if (!ascending) {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (uint32_t j = 0; j < arena.nodes.size(); ++j)
            if (arena.nodes[j]) ids.emplace_back(arena.nodes[j]->creation_id, j);
        std::sort(ids.begin(), ids.end());
        repeated.assign(arena.nodes.size(), false);
        for (size_t i = 1; i < ids.size(); ++i)
            if (ids[i].first == ids[i - 1].first) repeated[ids[i].second] = true;
    }

    [[maybe_unused]] uint32_t blocked = 0;
    active.assign(arena.nodes.size());
    for (uint32_t j = 0; j < arena.nodes.size(); ++j) {
        if (!arena.nodes[j]) continue;
        const TableauNode& node = *arena.nodes[j];
        if (node.handle.slot != j || node.handle.generation > arena.generations[j] || (!ascending && repeated[j]) ||
            node.creation_level > level)
            return fail(invariant("node handle, generation, or creation ID is inconsistent"));
        if (node.kind == NodeKind::tree) {
            if (!node.parent) return fail(invariant("tree node lacks a parent"));
            TW_TRY_ASSIGN(const TableauNode* parent, get_live_node(arena, *node.parent));
            if (parent->tree_depth == std::numeric_limits<uint32_t>::max() ||
                node.tree_depth != parent->tree_depth + 1)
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
            ++blocked;
        }
        // The handle's slot is j, checked above.
        if (node.lifecycle == NodeLifecycle::active) active.set(node.handle);
    }
#ifndef NDEBUG
    // The count is a cache that lets merges and prunes skip a scan for
    // blocked nodes; it is no rule of the state itself, so only debug builds
    // verify it.
    if (blocked != arena.blocked_count) return fail(invariant("blocked node count is inconsistent"));
#endif
    return {};
}

struct Memberships {
    uint64_t predicate = 0;
    uint64_t positional = 0;
    uint64_t incidence = 0;
};

// With `exact` clear, duplicate keys are left to the key-index comparison
// (see the top of the file).
NativeStatus check_rows(const TableauState& state, uint32_t level, const ActiveHandles& active, bool exact,
                        Memberships& expected, uint64_t& active_rows) {
    const FactStore& facts = state.core.facts;
    size_t capacity = 16;
    while (exact && capacity < facts.rows.size() * 2) capacity *= 2;
    // (key hash << 32 | row ID) of every active row seen so far.
    std::vector<uint64_t> keys(exact ? capacity : 0, ~uint64_t(0));
    const size_t mask = capacity - 1;

    for (uint32_t row_id = 0; row_id < facts.rows.size(); ++row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active) continue;
        ++active_rows;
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
        for (size_t i = 0; i < supports.size(); ++i) {
            auto s = supports[i];
            if (!s.empty() && highest(s) > level)
                return fail(invariant("fact support references a future branch level"));
            for (size_t k = 0; k < supports.size(); ++k) {
                auto t = supports[k];
                if (k != i && !std::equal(s.begin(), s.end(), t.begin(), t.end()) && dependency_subset(t, s))
                    return fail(invariant("fact retains a dominated support"));
            }
        }
        // Ascending, equal neighbours allowed: the same support stored twice
        // dominates nothing and sorts to the same list.
        for (size_t i = 1; i < supports.size(); ++i) {
            auto a = supports[i - 1], b = supports[i];
            if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()))
                return fail(invariant("fact supports are not canonical"));
        }
        for (size_t p = 0; p < arguments.size(); ++p) {
            if (!active.contains(arguments[p])) return fail(invariant("active fact references an inactive node"));
            if (detail::first_occurrence(arguments, p)) expected.incidence += 1;
        }
    }
    return {};
}

// Whether a cell is a member of the index's rebuilt sets: a cell of an active
// row and, for node incidence, the first position of its node in the row.
bool cell_is_member(const FactStore& facts, IndexKind kind, uint32_t cell) {
    uint32_t row_id = kind == IndexKind::predicate ? cell : facts.argument_rows[cell];
    if (row_id >= facts.rows.size()) return false;
    const FactRowRecord& row = facts.rows[row_id];
    if (!row.active) return false;
    return kind != IndexKind::incidence ||
           detail::first_occurrence(detail::row_arguments(facts, row), cell - row.argument_offset);
}

// An argument cell as the walk over an argument index reads it. The sets are
// visited in table order, which scatters their cells over the whole store;
// gathering each cell's links, membership and key by one sequential pass
// lets the walk touch one record per cell instead of the link, row and
// argument arrays separately.
struct CellView {
    IndexKey key;  // meaningful only for members
    uint32_t prev = kNoLink;
    uint32_t next = kNoLink;
    bool member = false;
};

// Every stored set must hold, ascending and exactly once, the cells of active
// rows that belong to its key, and be the set its key finds; with the totals
// equal to the memberships the rows call for, stored equals rebuilt.
// `views`, when not empty, holds every cell's view and stands for the arrays.
bool index_matches(const FactStore& facts, IndexKind kind, const std::vector<uint32_t>& prev,
                   const std::vector<uint32_t>& next, uint64_t expected, const std::vector<CellView>& views) {
    const RowListIndex& index = RowListAccess::index(facts, kind);
    if (index.member_count() != expected) return false;
    const bool viewed = !views.empty();
    uint64_t total = 0, sets = 0;
    // The table is walked in order but the entries and views it names are
    // scattered: each slot's entry is requested well ahead of the walk, the
    // first and last view of its set once the entry has had time to arrive,
    // so that the walk finds most of them loaded. The cursors request every
    // slot ahead exactly once. Views that fit in the core's own cache are
    // found there anyway, and the requests would only cost their reads.
    constexpr size_t kAhead = 64;
    const bool request_ahead = viewed && views.size() * sizeof(CellView) > (size_t(4) << 20);
    size_t entries_requested = 0, requested = 0;
    bool all = RowListAccess::for_each_slot(facts, kind, [&](const IndexKey* stored, RowSet set, uint32_t tag,
                                                              size_t slot) {
        if (request_ahead) {
            for (; entries_requested <= slot + 2 * kAhead; ++entries_requested)
                RowListAccess::prefetch_entry_at(facts, kind, entries_requested);
            for (; requested <= slot + kAhead; ++requested) {
                const RowSet ahead = RowListAccess::set_at(facts, kind, requested);
                if (ahead.count == 0) continue;
                if (ahead.head < views.size()) __builtin_prefetch(views.data() + ahead.head);
                if (ahead.tail != ahead.head && ahead.tail < views.size()) __builtin_prefetch(views.data() + ahead.tail);
            }
        }
        // A set of one cell stores no key: it is the key of that cell, which
        // must be a member for the set to be right at all. The view read here
        // is the one the walk below reads first, so the key costs nothing.
        IndexKey key;
        if (stored) {
            key = *stored;
        } else if (set.head >= next.size()) {
            return false;
        } else if (viewed) {
            if (!views[set.head].member) return false;
            key = views[set.head].key;
        } else {
            if (!cell_is_member(facts, kind, set.head)) return false;
            key = RowListAccess::key_of_cell(facts, kind, set.head);
        }
        if (set.count == 0 || tag != static_cast<uint32_t>(detail::index_key_hash(key))) return false;
        if (!RowListAccess::first_in_probe_run(facts, kind, slot, key)) return false;
        uint32_t walked = 0, last = kNoLink;
        for (uint32_t cell = set.head; cell != kNoLink;) {
            if (cell >= next.size() || walked == set.count) return false;
            uint32_t after;
            if (viewed) {
                const CellView& view = views[cell];
                if (view.prev != last) return false;
                if (last != kNoLink && cell <= last) return false;
                if (!view.member || !(view.key == key)) return false;
                after = view.next;
            } else {
                if (prev[cell] != last) return false;
                if (last != kNoLink && cell <= last) return false;
                if (!cell_is_member(facts, kind, cell) || !(RowListAccess::key_of_cell(facts, kind, cell) == key))
                    return false;
                after = next[cell];
            }
            last = cell;
            ++walked;
            cell = after;
        }
        if (walked != set.count || set.tail != last) return false;
        total += walked;
        ++sets;
        return true;
    });
    return all && total == expected && sets == index.key_count();
}

// Fills `views` for an argument index, or leaves it empty when the link
// arrays do not cover the argument cells alike or there is no memory for the
// views (the walk then reads the arrays themselves, as for the predicate
// index).
void gather_cell_views(const FactStore& facts, IndexKind kind, const std::vector<uint32_t>& prev,
                       const std::vector<uint32_t>& next, std::vector<CellView>& views) {
    views.clear();
    const size_t cells = next.size();
    if (prev.size() != cells || facts.argument_rows.size() < cells || facts.arguments.size() < cells) return;
    try {
        views.reserve(cells);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Each view is written whole once, with no zero-filled pass before.
    for (size_t c = 0; c < cells; ++c) {
        CellView view;
        view.prev = prev[c];
        view.next = next[c];
        const auto cell = static_cast<uint32_t>(c);
        const uint32_t row_id = facts.argument_rows[c];
        // An incidence cell before its row's arguments belongs to no row; the
        // first-occurrence test must not read the row's arguments from it.
        if (kind != IndexKind::incidence || row_id >= facts.rows.size() ||
            cell >= facts.rows[row_id].argument_offset) {
            view.member = cell_is_member(facts, kind, cell);
            if (view.member) view.key = RowListAccess::key_of_cell(facts, kind, cell);
        }
        views.push_back(view);
    }
}

NativeStatus check_indexes(const TableauState& state, const Memberships& expected, uint64_t active_rows) {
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
    std::vector<CellView> views;
    if (same) gather_cell_views(facts, IndexKind::incidence, facts.incidence_prev, facts.incidence_next, views);
    same = same && index_matches(facts, IndexKind::incidence, facts.incidence_prev, facts.incidence_next,
                                 expected.incidence, views);
    // The predicate index's cells are row IDs, walked in ascending order.
    same = same && index_matches(facts, IndexKind::predicate, facts.predicate_prev, facts.predicate_next,
                                 expected.predicate, {});
    if (same) gather_cell_views(facts, IndexKind::positional, facts.positional_prev, facts.positional_next, views);
    same = same && index_matches(facts, IndexKind::positional, facts.positional_prev, facts.positional_next,
                                 expected.positional, views);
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
    TW_TRY_STATUS(check_rows(state, level, active, exact, expected, active_rows));
    TW_TRY_STATUS(check_indexes(state, expected, active_rows));

    if (core.write_generation < core.read_generation)
        return fail(invariant("delta write generation precedes read generation"));

    for (const NamedQueue* queue : {&core.delta_rows, &core.annotated_equalities, &core.existential_candidates,
                                    &core.disjunction_queue, &core.datatype_components, &core.blocking_invalidations})
        if (!queue_consistent(*queue)) return fail(invariant("queue priorities and membership are inconsistent"));

    {
        auto queued = core.disjunction_queue.entries.begin();
        bool same = true;
        for (const GroundDisjunctionRecord& record : core.disjunctions) {
            if (!record.active || record.processed) continue;
            if (queued == core.disjunction_queue.entries.end() ||
                queued->second != QueueItem::integer(record.disjunction_id)) {
                same = false;
                break;
            }
            ++queued;
        }
        if (!same || queued != core.disjunction_queue.entries.end())
            return fail(invariant("ground-disjunction queue differs from records"));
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
    } catch (const std::bad_alloc&) {
        return fail(lib::allocation_failed_error("tableau invariant check"));
    }
}

NativeStatus check_tableau_state_invariants(const TableauState& state) {
    return detail::contain_index_faults([&] { return check_tableau_state_invariants_unprotected(state); });
}

}  // namespace tarnwick::store
