// Saved cores of the branches below the top, kept as undo records. Branch
// points along one path of the search differ by the work done between them,
// which is small next to the tableau: a record of the cells, entries and
// counters that changed replaces a whole copy. The top branch keeps the one
// whole copy; a deeper core is rebuilt from it by applying the records from
// the top down, which only a backjump past the top needs.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

// The private tables of the two index kinds, read and written whole.
struct CoreDeltaAccess {
    static TrackedVector<uint64_t>& table(RowListIndex& index) { return index.table_; }
    static const TrackedVector<uint64_t>& table(const RowListIndex& index) { return index.table_; }
    static TrackedVector<IndexEntry>& entries(RowListIndex& index) { return index.entries_; }
    static const TrackedVector<IndexEntry>& entries(const RowListIndex& index) { return index.entries_; }
    static uint64_t& sets(RowListIndex& index) { return index.sets_; }
    static uint64_t sets(const RowListIndex& index) { return index.sets_; }
    static uint64_t& members(RowListIndex& index) { return index.members_; }
    static uint64_t members(const RowListIndex& index) { return index.members_; }
    static TrackedVector<uint64_t>& table(FactKeyIndex& index) { return index.table_; }
    static const TrackedVector<uint64_t>& table(const FactKeyIndex& index) { return index.table_; }
    static size_t& count(FactKeyIndex& index) { return index.count_; }
    static size_t count(const FactKeyIndex& index) { return index.count_; }
};

namespace {

using common::saturating_add;
using A = CoreDeltaAccess;

uint64_t times(uint64_t count, uint64_t each) {
    if (each != 0 && count > UINT64_MAX / each) return UINT64_MAX;
    return count * each;
}

constexpr uint64_t kTreeNodeOverhead = 32;

// Most of a core is unchanged between two branch points. Plain records are
// compared a block of bytes at a time first: equal bytes are equal records,
// and only a block whose bytes differ (a changed cell, or padding) is
// compared record by record.
template <class T>
void diff_vector(const std::vector<T>& older, const std::vector<T>& newer, VectorDelta<T>& out) {
    out.size = older.size();
    const size_t common = std::min(older.size(), newer.size());
    size_t i = 0;
    if constexpr (std::is_trivially_copyable_v<T>) {
        constexpr size_t kBlock = 64;
        for (; i + kBlock <= common; i += kBlock) {
            if (std::memcmp(older.data() + i, newer.data() + i, kBlock * sizeof(T)) == 0) continue;
            for (size_t j = i; j < i + kBlock; ++j)
                if (!(older[j] == newer[j])) out.cells.emplace_back(j, older[j]);
        }
    }
    for (; i < common; ++i)
        if (!(older[i] == newer[i])) out.cells.emplace_back(i, older[i]);
    for (size_t k = common; k < older.size(); ++k) out.cells.emplace_back(k, older[k]);
}

// The same when `written` (whose cells are newer's) knows which blocks were
// written since it held older's cells: the others are equal and skipped.
// Calls `visit(first, last)` for the cells of each block of 2^Shift cells
// whose bit `words` sets, in ascending order, cut at `limit`.
template <unsigned Shift, class F>
void for_each_marked_block(std::span<const uint64_t> words, size_t limit, F&& visit) {
    for (size_t w = 0; w < words.size(); ++w)
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            const size_t first = (w * 64 + static_cast<size_t>(std::countr_zero(bits))) << Shift;
            if (first >= limit) return;
            visit(first, std::min(limit, first + (size_t(1) << Shift)));
        }
}

// Calls `visit(first, last)` for the cells of each block `marks` names as
// written, cut at `limit`.
template <class T, class F>
void for_each_written_block(const TrackedVector<T>& marks, size_t limit, F&& visit) {
    for_each_marked_block<TrackedVector<T>::kBlockShift>(marks.written_words(), limit, std::forward<F>(visit));
}

template <class T>
void diff_vector(const TrackedVector<T>& older, const TrackedVector<T>& newer, const TrackedVector<T>* written,
                 VectorDelta<T>& out) {
    if (!written || written->written_everywhere()) return diff_vector(older.cells(), newer.cells(), out);
    out.size = older.size();
    const size_t common = std::min(older.size(), newer.size());
    for_each_written_block(*written, common, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            if (!(older[i] == newer[i])) out.cells.emplace_back(i, older[i]);
    });
    for (size_t k = common; k < older.size(); ++k) out.cells.emplace_back(k, older[k]);
}

template <class T>
void apply_vector(const VectorDelta<T>& delta, std::vector<T>& v) {
    v.resize(delta.size);
    for (const auto& [i, value] : delta.cells) v[i] = value;
}

template <class T>
void apply_vector(const VectorDelta<T>& delta, TrackedVector<T>& v) {
    v.resize(delta.size);
    for (const auto& [i, value] : delta.cells) v[i] = value;
}

// Chunks the two lists still share hold equal records and are skipped whole.
template <class T>
void diff_vector(const SharedChunkList<T>& older, const SharedChunkList<T>& newer, VectorDelta<T>& out) {
    using List = SharedChunkList<T>;
    out.size = older.size();
    const size_t common = std::min(older.size(), newer.size());
    for (size_t i = 0; i < common;) {
        if (i % List::kChunk == 0 && List::same_chunk(older, newer, i / List::kChunk)) {
            i += List::kChunk;
            continue;
        }
        if (!(older[i] == newer[i])) out.cells.emplace_back(i, older[i]);
        ++i;
    }
    for (size_t i = common; i < older.size(); ++i) out.cells.emplace_back(i, older[i]);
}

template <class T>
void apply_vector(const VectorDelta<T>& delta, SharedChunkList<T>& v) {
    v.resize(delta.size);
    for (const auto& [i, value] : delta.cells) v.mutable_at(i) = value;
}

template <class K, class V, class C>
void diff_map(const std::map<K, V, C>& older, const std::map<K, V, C>& newer, MapDelta<K, V>& out) {
    auto o = older.begin();
    auto n = newer.begin();
    const C less = older.key_comp();
    while (o != older.end() || n != newer.end()) {
        if (n == newer.end() || (o != older.end() && less(o->first, n->first))) {
            out.replaced.emplace_back(o->first, o->second);
            ++o;
        } else if (o == older.end() || less(n->first, o->first)) {
            out.added.push_back(n->first);
            ++n;
        } else {
            if (!(o->second == n->second)) out.replaced.emplace_back(o->first, o->second);
            ++o;
            ++n;
        }
    }
}

template <class K, class V, class C>
void apply_map(const MapDelta<K, V>& delta, std::map<K, V, C>& m) {
    for (const K& key : delta.added) m.erase(key);
    for (const auto& [key, value] : delta.replaced) m.insert_or_assign(key, value);
}

template <class K, class C>
void diff_set(const std::set<K, C>& older, const std::set<K, C>& newer, SetDelta<K>& out) {
    std::set_difference(newer.begin(), newer.end(), older.begin(), older.end(), std::back_inserter(out.added),
                        older.key_comp());
    std::set_difference(older.begin(), older.end(), newer.begin(), newer.end(), std::back_inserter(out.removed),
                        older.key_comp());
}

template <class K, class C>
void apply_set(const SetDelta<K>& delta, std::set<K, C>& s) {
    for (const K& key : delta.added) s.erase(key);
    for (const K& key : delta.removed) s.insert(key);
}

std::array<const TrackedVector<uint32_t>*, 9> fact_pools(const FactStore& f) {
    return {&f.argument_rows,   &f.support_pool,   &f.provenance_pool, &f.predicate_prev, &f.predicate_next,
            &f.positional_prev, &f.positional_next, &f.incidence_prev,  &f.incidence_next};
}
std::array<TrackedVector<uint32_t>*, 9> fact_pools(FactStore& f) {
    return {&f.argument_rows,   &f.support_pool,   &f.provenance_pool, &f.predicate_prev, &f.predicate_next,
            &f.positional_prev, &f.positional_next, &f.incidence_prev,  &f.incidence_next};
}
std::array<const RowListIndex*, 3> row_indexes(const FactStore& f) {
    return {&f.node_incidence_index, &f.predicate_index, &f.positional_index};
}
std::array<RowListIndex*, 3> row_indexes(FactStore& f) {
    return {&f.node_incidence_index, &f.predicate_index, &f.positional_index};
}
std::array<const NamedQueue*, 5> queues(const TableauCore& c) {
    return {&c.delta_rows, &c.annotated_equalities, &c.existential_candidates, &c.datatype_components,
            &c.blocking_invalidations};
}
std::array<NamedQueue*, 5> queues(TableauCore& c) {
    return {&c.delta_rows, &c.annotated_equalities, &c.existential_candidates, &c.datatype_components,
            &c.blocking_invalidations};
}

template <class T>
uint64_t cells_bytes(const VectorDelta<T>& delta) {
    return times(delta.cells.size(), sizeof(std::pair<uint64_t, T>));
}

uint64_t dependency_bytes(const DependencySet& set) { return times(set.size(), sizeof(uint32_t)); }

}  // namespace

CoreDelta diff_saved_core(const CoreSnapshot& older_snapshot, const CoreSnapshot& newer_snapshot) {
    return diff_saved_core(older_snapshot, newer_snapshot, nullptr);
}

CoreDelta diff_saved_core(const CoreSnapshot& older_snapshot, const CoreSnapshot& newer_snapshot,
                          const TableauCore* written) {
    return diff_saved_core(older_snapshot, newer_snapshot.core, written);
}

CoreDelta diff_saved_core(const CoreSnapshot& older_snapshot, const TableauCore& newer, const TableauCore* written) {
    const TableauCore& older = older_snapshot.core;
    // Its marks are trusted only against the saved core they were started on.
    if (written && !(written->writes.since != 0 && written->writes.since == older.writes.saved_as)) written = nullptr;
    const auto w = [written](auto member) { return written ? &member(*written) : nullptr; };
    CoreDelta d;
    diff_vector(older.nodes.nodes, newer.nodes.nodes, w([](const TableauCore& c) -> auto& { return c.nodes.nodes; }),
                d.nodes);
    diff_vector(older.nodes.generations, newer.nodes.generations,
                w([](const TableauCore& c) -> auto& { return c.nodes.generations; }), d.generations);
    diff_vector(older.nodes.free_slots, newer.nodes.free_slots,
                w([](const TableauCore& c) -> auto& { return c.nodes.free_slots; }), d.free_slots);
    d.blocked_count = older.nodes.blocked_count;
    diff_vector(older.facts.rows, newer.facts.rows, w([](const TableauCore& c) -> auto& { return c.facts.rows; }),
                d.rows);
    diff_vector(older.facts.arguments, newer.facts.arguments,
                w([](const TableauCore& c) -> auto& { return c.facts.arguments; }), d.arguments);
    const auto older_pools = fact_pools(older.facts);
    const auto newer_pools = fact_pools(newer.facts);
    for (size_t i = 0; i < older_pools.size(); ++i)
        diff_vector(*older_pools[i], *newer_pools[i], written ? fact_pools(written->facts)[i] : nullptr, d.pools[i]);
    diff_vector(A::table(older.facts.fact_key_index), A::table(newer.facts.fact_key_index),
                written ? &A::table(written->facts.fact_key_index) : nullptr, d.fact_key_table);
    d.fact_key_count = A::count(older.facts.fact_key_index);
    const auto older_indexes = row_indexes(older.facts);
    const auto newer_indexes = row_indexes(newer.facts);
    for (size_t i = 0; i < older_indexes.size(); ++i) {
        RowListIndexDelta& out = d.row_indexes[i];
        const RowListIndex* tracked = written ? row_indexes(written->facts)[i] : nullptr;
        diff_vector(A::table(*older_indexes[i]), A::table(*newer_indexes[i]), tracked ? &A::table(*tracked) : nullptr,
                    out.table);
        diff_vector(A::entries(*older_indexes[i]), A::entries(*newer_indexes[i]),
                    tracked ? &A::entries(*tracked) : nullptr, out.entries);
        out.sets = A::sets(*older_indexes[i]);
        out.members = A::members(*older_indexes[i]);
    }
    diff_vector(older.disjunctions, newer.disjunctions, d.disjunctions);
    d.clash = older.clash;
    const auto older_queues = queues(older);
    const auto newer_queues = queues(newer);
    for (size_t i = 0; i < older_queues.size(); ++i) {
        // One walk finds most queues unchanged; a diff walks three times.
        if (*older_queues[i] == *newer_queues[i]) continue;
        diff_map(older_queues[i]->entries, newer_queues[i]->entries, d.queues[i].entries);
        diff_set(older_queues[i]->members, newer_queues[i]->members, d.queues[i].members);
    }
    diff_vector(older.disjunction_queue.ids, newer.disjunction_queue.ids, d.disjunction_queue);
    d.disjunction_queue_head = older.disjunction_queue.head;
    diff_map(older.reuse_nodes, newer.reuse_nodes, d.reuse_nodes);
    diff_set(older.reuse_disabled, newer.reuse_disabled, d.reuse_disabled);
    diff_map(older.reuse_branches, newer.reuse_branches, d.reuse_branches);
    d.next_creation_id = older.next_creation_id;
    d.read_generation = older.read_generation;
    d.write_generation = older.write_generation;
    d.trail_length = older_snapshot.trail_length;
    return d;
}

void apply_core_delta(const CoreDelta& d, CoreSnapshot& snapshot) {
    TableauCore& core = snapshot.core;
    // The core becomes an older one: no reader's picture of it holds.
    core.journal.restart();
    apply_vector(d.nodes, core.nodes.nodes);
    apply_vector(d.generations, core.nodes.generations);
    apply_vector(d.free_slots, core.nodes.free_slots);
    core.nodes.blocked_count = d.blocked_count;
    apply_vector(d.rows, core.facts.rows);
    apply_vector(d.arguments, core.facts.arguments);
    const auto pools = fact_pools(core.facts);
    for (size_t i = 0; i < pools.size(); ++i) apply_vector(d.pools[i], *pools[i]);
    apply_vector(d.fact_key_table, A::table(core.facts.fact_key_index));
    A::count(core.facts.fact_key_index) = d.fact_key_count;
    const auto indexes = row_indexes(core.facts);
    for (size_t i = 0; i < indexes.size(); ++i) {
        apply_vector(d.row_indexes[i].table, A::table(*indexes[i]));
        apply_vector(d.row_indexes[i].entries, A::entries(*indexes[i]));
        A::sets(*indexes[i]) = d.row_indexes[i].sets;
        A::members(*indexes[i]) = d.row_indexes[i].members;
    }
    apply_vector(d.disjunctions, core.disjunctions);
    core.clash = d.clash;
    const auto qs = queues(core);
    for (size_t i = 0; i < qs.size(); ++i) {
        apply_map(d.queues[i].entries, qs[i]->entries);
        apply_set(d.queues[i].members, qs[i]->members);
    }
    apply_vector(d.disjunction_queue, core.disjunction_queue.ids);
    core.disjunction_queue.head = d.disjunction_queue_head;
    apply_map(d.reuse_nodes, core.reuse_nodes);
    apply_set(d.reuse_disabled, core.reuse_disabled);
    apply_map(d.reuse_branches, core.reuse_branches);
    core.next_creation_id = d.next_creation_id;
    core.read_generation = d.read_generation;
    core.write_generation = d.write_generation;
    snapshot.trail_length = d.trail_length;
}

uint64_t core_delta_bytes(const CoreDelta& d) {
    uint64_t bytes = sizeof(CoreDelta);
    bytes = saturating_add(bytes, cells_bytes(d.nodes));
    for (const auto& [i, slot] : d.nodes.cells)
        if (slot)
            bytes = saturating_add(bytes,
                                   dependency_bytes(slot->merge_dependency) + dependency_bytes(slot->existentials));
    bytes = saturating_add(bytes, cells_bytes(d.generations) + cells_bytes(d.free_slots));
    bytes = saturating_add(bytes, cells_bytes(d.rows) + cells_bytes(d.arguments));
    for (const auto& pool : d.pools) bytes = saturating_add(bytes, cells_bytes(pool));
    bytes = saturating_add(bytes, cells_bytes(d.fact_key_table));
    for (const auto& index : d.row_indexes)
        bytes = saturating_add(bytes, cells_bytes(index.table) + cells_bytes(index.entries));
    bytes = saturating_add(bytes, cells_bytes(d.disjunctions));
    for (const auto& [i, record] : d.disjunctions.cells)
        bytes = saturating_add(bytes, times(record.disjunct_ids.size(), sizeof(uint32_t)) +
                                          dependency_bytes(record.base_dependency));
    if (d.clash)
        bytes = saturating_add(bytes, dependency_bytes(d.clash->dependency) +
                                          times(d.clash->participants.size(), sizeof(uint32_t)));
    for (const NamedQueueDelta& queue : d.queues) {
        bytes = saturating_add(bytes, times(queue.entries.added.size(), sizeof(QueuePriority)));
        for (const QueuePriority& priority : queue.entries.added)
            bytes = saturating_add(bytes, times(priority.size(), sizeof(int64_t)));
        for (const auto& [priority, item] : queue.entries.replaced)
            bytes = saturating_add(bytes, sizeof(QueuePriority) + sizeof(QueueItem) +
                                              times(priority.size(), sizeof(int64_t)));
        bytes = saturating_add(bytes, times(queue.members.added.size() + queue.members.removed.size(),
                                            sizeof(QueueItem)));
    }
    bytes = saturating_add(bytes, cells_bytes(d.disjunction_queue));
    bytes = saturating_add(bytes, times(d.reuse_nodes.added.size() + d.reuse_disabled.added.size() +
                                            d.reuse_disabled.removed.size() + d.reuse_branches.added.size(),
                                        sizeof(uint32_t)));
    bytes = saturating_add(bytes, times(d.reuse_nodes.replaced.size(), 16));
    for (const auto& [level, branch] : d.reuse_branches.replaced) {
        bytes = saturating_add(bytes, kTreeNodeOverhead + sizeof(ReuseBranchState));
        for (const DependencySet& support : branch.supports)
            bytes = saturating_add(bytes, sizeof(DependencySet) + dependency_bytes(support));
    }
    return bytes;
}

namespace {
std::atomic<uint64_t> saved_core_names{1};

// The written blocks of `live`, copied into `saved` once `saved` has the
// room (reserved by the caller) and `live`'s length: cells past the saved
// length were appended, so they lie in written blocks too.
template <class T>
void copy_written_blocks(TrackedVector<T>& saved, const TrackedVector<T>& live) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    saved.resize(live.size());
    for_each_written_block(live, live.size(), [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) saved[i] = live[i];
    });
}

// A recycled copy grows with the live core branch point after branch point;
// growing it by doubling keeps that from copying it whole each time.
template <class T>
void reserve_like(TrackedVector<T>& saved, const TrackedVector<T>& live) {
    if (live.size() > saved.capacity()) saved.reserve(std::max(live.size(), 2 * saved.capacity()));
}

// Room in `into` for every marked fact vector of `from`, so that copying the
// written blocks across cannot fail halfway.
void reserve_facts_like(FactStore& into, const FactStore& from) {
    reserve_like(into.rows, from.rows);
    reserve_like(into.arguments, from.arguments);
    const auto into_pools = fact_pools(into);
    const auto from_pools = fact_pools(from);
    for (size_t i = 0; i < into_pools.size(); ++i) reserve_like(*into_pools[i], *from_pools[i]);
    reserve_like(A::table(into.fact_key_index), A::table(from.fact_key_index));
    const auto into_indexes = row_indexes(into);
    const auto from_indexes = row_indexes(from);
    for (size_t i = 0; i < into_indexes.size(); ++i) {
        reserve_like(A::table(*into_indexes[i]), A::table(*from_indexes[i]));
        reserve_like(A::entries(*into_indexes[i]), A::entries(*from_indexes[i]));
    }
}

// The named queues that differ between two cores. A queue is a tree whose
// copy allocates for every entry, while comparing two allocates nothing; at
// most branch points and backtracks the queues are as they were (the
// blocking invalidations, filled by merges, are never taken), so only the
// ones that changed are copied.
using QueueChanges = std::array<bool, 5>;

QueueChanges changed_queues(const TableauCore& a, const TableauCore& b) {
    const auto qa = queues(a);
    const auto qb = queues(b);
    QueueChanges changed{};
    for (size_t i = 0; i < qa.size(); ++i) changed[i] = !(*qa[i] == *qb[i]);
    return changed;
}

// The core's members that carry no write marks, and its counters: a refresh
// or a restore copies them whole, except the queues `changed` leaves out,
// which the core the members go to already holds.
void copy_unmarked_members(TableauCore& into, const TableauCore& from, const QueueChanges& changed) {
    into.disjunctions = from.disjunctions;
    into.clash = from.clash;
    const auto into_queues = queues(into);
    const auto from_queues = queues(from);
    for (size_t i = 0; i < into_queues.size(); ++i)
        if (changed[i]) *into_queues[i] = *from_queues[i];
    into.disjunction_queue = from.disjunction_queue;
    into.reuse_nodes = from.reuse_nodes;
    into.reuse_disabled = from.reuse_disabled;
    into.reuse_branches = from.reuse_branches;
    into.next_creation_id = from.next_creation_id;
    into.read_generation = from.read_generation;
    into.write_generation = from.write_generation;
}

void move_unmarked_members(TableauCore& into, TableauCore& from, const QueueChanges& changed) {
    into.disjunctions = std::move(from.disjunctions);
    into.clash = std::move(from.clash);
    const auto into_queues = queues(into);
    const auto from_queues = queues(from);
    for (size_t i = 0; i < into_queues.size(); ++i)
        if (changed[i]) *into_queues[i] = std::move(*from_queues[i]);
    into.disjunction_queue = std::move(from.disjunction_queue);
    into.reuse_nodes = std::move(from.reuse_nodes);
    into.reuse_disabled = std::move(from.reuse_disabled);
    into.reuse_branches = std::move(from.reuse_branches);
    into.next_creation_id = from.next_creation_id;
    into.read_generation = from.read_generation;
    into.write_generation = from.write_generation;
}
}  // namespace

bool marks_count_from(const TableauCore& live, const TableauCore& saved) {
    return live.writes.since != 0 && live.writes.since == saved.writes.saved_as;
}

bool refresh_saved_core(TableauCore& saved, const TableauCore& live) {
    if (!marks_count_from(live, saved)) return false;
    // Marks that gave up count as written everywhere: a whole copy is as
    // cheap then.
    const auto everywhere = [](const auto& v) { return v.written_everywhere(); };
    if (everywhere(live.nodes.nodes) || everywhere(live.nodes.generations) || everywhere(live.nodes.free_slots) ||
        everywhere(live.facts.rows) || everywhere(live.facts.arguments))
        return false;
    for (const TrackedVector<uint32_t>* pool : fact_pools(live.facts))
        if (everywhere(*pool)) return false;
    if (everywhere(A::table(live.facts.fact_key_index))) return false;
    for (const RowListIndex* index : row_indexes(live.facts))
        if (everywhere(A::table(*index)) || everywhere(A::entries(*index))) return false;
    // Everything that can fail comes first, into the room of `saved` or
    // into copies beside it; the cells are moved in once nothing can fail.
    TableauCore rest;
    std::vector<std::pair<size_t, NodeSlot>> slots;
    const QueueChanges changed = changed_queues(saved, live);
    try {
        reserve_like(saved.nodes.nodes, live.nodes.nodes);
        reserve_like(saved.nodes.generations, live.nodes.generations);
        reserve_like(saved.nodes.free_slots, live.nodes.free_slots);
        reserve_facts_like(saved.facts, live.facts);
        const TrackedVector<NodeSlot>& nodes = live.nodes.nodes;
        for_each_written_block(nodes, nodes.size(), [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) slots.emplace_back(i, nodes[i]);
        });
        copy_unmarked_members(rest, live, changed);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return false;
    }
    // Nothing below allocates: every vector has its room, and node slots
    // are moved.
    saved.nodes.nodes.resize(live.nodes.nodes.size());
    for (auto& [i, slot] : slots) saved.nodes.nodes[i] = std::move(slot);
    copy_written_blocks(saved.nodes.generations, live.nodes.generations);
    copy_written_blocks(saved.nodes.free_slots, live.nodes.free_slots);
    saved.nodes.blocked_count = live.nodes.blocked_count;
    copy_written_blocks(saved.facts.rows, live.facts.rows);
    copy_written_blocks(saved.facts.arguments, live.facts.arguments);
    {
        const auto saved_pools = fact_pools(saved.facts);
        const auto live_pools = fact_pools(live.facts);
        for (size_t i = 0; i < saved_pools.size(); ++i) copy_written_blocks(*saved_pools[i], *live_pools[i]);
    }
    copy_written_blocks(A::table(saved.facts.fact_key_index), A::table(live.facts.fact_key_index));
    A::count(saved.facts.fact_key_index) = A::count(live.facts.fact_key_index);
    {
        const auto saved_indexes = row_indexes(saved.facts);
        const auto live_indexes = row_indexes(live.facts);
        for (size_t i = 0; i < saved_indexes.size(); ++i) {
            copy_written_blocks(A::table(*saved_indexes[i]), A::table(*live_indexes[i]));
            copy_written_blocks(A::entries(*saved_indexes[i]), A::entries(*live_indexes[i]));
            A::sets(*saved_indexes[i]) = A::sets(*live_indexes[i]);
            A::members(*saved_indexes[i]) = A::members(*live_indexes[i]);
        }
    }
    move_unmarked_members(saved, rest, changed);
    saved.journal.restart();
    return true;
}

namespace {

// `live` put back to `saved`'s cells where the blocks `written` names (a copy
// of `live`'s own marks, taken before anything changed) say they may
// differ, and to `saved`'s length; the room is reserved by the caller.
template <class T>
void put_back_written_blocks(TrackedVector<T>& live, const TrackedVector<T>& saved,
                             std::span<const uint64_t> written, bool everywhere) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    live.resize(saved.size());
    if (everywhere) {
        for (size_t i = 0; i < saved.size(); ++i) live[i] = saved.cells()[i];
        return;
    }
    for_each_marked_block<TrackedVector<T>::kBlockShift>(written, saved.size(), [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) live[i] = saved.cells()[i];
    });
}

// The marks of one vector, as they stood before the restore began.
template <class T>
struct KeptMarks {
    std::vector<uint64_t> words;
    bool everywhere = false;
    explicit KeptMarks(const TrackedVector<T>& v)
        : words(v.written_words().begin(), v.written_words().end()), everywhere(v.written_everywhere()) {}
};

}  // namespace

bool restore_written_blocks(TableauState& state, TableauCore& saved, uint64_t trail_length,
                            const JournalMark& since) {
    TableauCore& live = state.core;
    if (!marks_count_from(live, saved)) return false;
    // The arena keeps the live generations where they are higher and has
    // room for every slot either core ever had, as a whole rollback gives.
    const size_t m = std::max(live.nodes.generations.size(), saved.nodes.generations.size());
    const size_t slot_count = m;
    using PoolMarks = KeptMarks<uint32_t>;
    using TableMarks = KeptMarks<uint64_t>;
    // Everything that can fail comes first; the live core is changed only
    // once nothing can fail.
    TableauCore rest;
    std::vector<std::pair<size_t, NodeSlot>> slots;
    std::optional<KeptMarks<uint32_t>> generation_marks;
    std::optional<KeptMarks<FactRowRecord>> row_marks;
    std::optional<KeptMarks<NodeHandle>> argument_marks;
    std::vector<PoolMarks> pool_marks;
    std::optional<TableMarks> key_marks;
    std::vector<TableMarks> index_table_marks;
    std::vector<KeptMarks<IndexEntry>> index_entry_marks;
    std::vector<uint32_t> free_slots;
    const QueueChanges changed = changed_queues(live, saved);
    try {
        generation_marks.emplace(live.nodes.generations);
        row_marks.emplace(live.facts.rows);
        argument_marks.emplace(live.facts.arguments);
        for (const TrackedVector<uint32_t>* pool : fact_pools(live.facts)) pool_marks.emplace_back(*pool);
        key_marks.emplace(A::table(live.facts.fact_key_index));
        for (const RowListIndex* index : row_indexes(live.facts)) {
            index_table_marks.emplace_back(A::table(*index));
            index_entry_marks.emplace_back(A::entries(*index));
        }
        live.nodes.generations.reserve(m);
        live.nodes.nodes.reserve(m);
        reserve_facts_like(live.facts, saved.facts);
        // The slots to put back: those of written blocks, or every one.
        const TrackedVector<NodeSlot>& nodes = live.nodes.nodes;
        const std::vector<NodeSlot>& saved_nodes = saved.nodes.nodes.cells();
        auto take = [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i)
                slots.emplace_back(i, i < saved_nodes.size() ? saved_nodes[i] : NodeSlot{});
        };
        if (nodes.written_everywhere()) {
            take(0, slot_count);
        } else {
            for_each_written_block(nodes, slot_count, take);
        }
        free_slots.reserve(slot_count);
        live.nodes.free_slots.reserve(std::min<size_t>(slot_count, size_t(1) << 32));
        copy_unmarked_members(rest, saved, changed);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return false;
    }
    // Nothing below allocates: every vector has its room, and node slots
    // are moved.
    live.nodes.nodes.resize(slot_count);
    for (auto& [i, slot] : slots) live.nodes.nodes[i] = std::move(slot);
    {
        TrackedVector<uint32_t>& generations = live.nodes.generations;
        const std::vector<uint32_t>& older = saved.nodes.generations.cells();
        generations.resize(m, 0);
        const auto raise = [&](size_t first, size_t last) {
            for (size_t i = first; i < std::min(last, older.size()); ++i)
                if (older[i] > generations.cells()[i]) generations[i] = older[i];
        };
        if (generation_marks->everywhere)
            raise(0, m);
        else
            for_each_marked_block<TrackedVector<uint32_t>::kBlockShift>(generation_marks->words, older.size(), raise);
    }
    {
        const size_t limit = std::min<size_t>(slot_count, size_t(1) << 32);
        for (size_t i = limit; i-- > 0;)
            if (!live.nodes.nodes.cells()[i]) free_slots.push_back(static_cast<uint32_t>(i));
        live.nodes.free_slots.resize(free_slots.size());
        for (size_t i = 0; i < free_slots.size(); ++i)
            if (live.nodes.free_slots.cells()[i] != free_slots[i]) live.nodes.free_slots[i] = free_slots[i];
    }
    live.nodes.blocked_count = saved.nodes.blocked_count;
    put_back_written_blocks(live.facts.rows, saved.facts.rows, row_marks->words, row_marks->everywhere);
    put_back_written_blocks(live.facts.arguments, saved.facts.arguments, argument_marks->words,
                            argument_marks->everywhere);
    {
        const auto live_pools = fact_pools(live.facts);
        const auto saved_pools = fact_pools(saved.facts);
        for (size_t i = 0; i < live_pools.size(); ++i)
            put_back_written_blocks(*live_pools[i], *saved_pools[i], pool_marks[i].words, pool_marks[i].everywhere);
    }
    put_back_written_blocks(A::table(live.facts.fact_key_index), A::table(saved.facts.fact_key_index),
                            key_marks->words, key_marks->everywhere);
    A::count(live.facts.fact_key_index) = A::count(saved.facts.fact_key_index);
    {
        const auto live_indexes = row_indexes(live.facts);
        const auto saved_indexes = row_indexes(saved.facts);
        for (size_t i = 0; i < live_indexes.size(); ++i) {
            put_back_written_blocks(A::table(*live_indexes[i]), A::table(*saved_indexes[i]),
                                    index_table_marks[i].words, index_table_marks[i].everywhere);
            put_back_written_blocks(A::entries(*live_indexes[i]), A::entries(*saved_indexes[i]),
                                    index_entry_marks[i].words, index_entry_marks[i].everywhere);
            A::sets(*live_indexes[i]) = A::sets(*saved_indexes[i]);
            A::members(*live_indexes[i]) = A::members(*saved_indexes[i]);
        }
    }
    move_unmarked_members(live, rest, changed);
    {
        ChangeJournal journal = std::move(live.journal);
        continue_journal(live, std::move(journal), since);
    }
    state.trail_length = trail_length;
    // The marks count from `saved` again. The live core holds its cells,
    // except where the arena kept higher generations, slots past its length
    // and the free list those give: those blocks stay marked.
    start_write_marks(live, saved);
    if (generation_marks->everywhere) {
        live.nodes.generations.note_written_everywhere();
    } else {
        for_each_marked_block<TrackedVector<uint32_t>::kBlockShift>(
            generation_marks->words, std::numeric_limits<size_t>::max(),
            [&](size_t first, size_t last) { live.nodes.generations.note_range(first, last); });
        live.nodes.generations.note_range(saved.nodes.generations.size(), m);
    }
    live.nodes.nodes.note_range(saved.nodes.nodes.size(), slot_count);
    {
        const std::vector<uint32_t>& mine = live.nodes.free_slots.cells();
        const std::vector<uint32_t>& theirs = saved.nodes.free_slots.cells();
        size_t same = 0;
        while (same < mine.size() && same < theirs.size() && mine[same] == theirs[same]) ++same;
        live.nodes.free_slots.note_range(same, std::max(mine.size(), theirs.size()));
    }
    return true;
}

void start_write_marks(TableauCore& live, TableauCore& saved) noexcept {
    const uint64_t name = saved_core_names.fetch_add(1, std::memory_order_relaxed);
    saved.writes.saved_as = name;
    saved.writes.since = 0;
    live.writes.since = name;
    live.nodes.nodes.forget_writes();
    live.nodes.generations.forget_writes();
    live.nodes.free_slots.forget_writes();
    live.facts.rows.forget_writes();
    live.facts.arguments.forget_writes();
    for (TrackedVector<uint32_t>* pool : fact_pools(live.facts)) pool->forget_writes();
    A::table(live.facts.fact_key_index).forget_writes();
    for (RowListIndex* index : row_indexes(live.facts)) {
        A::table(*index).forget_writes();
        A::entries(*index).forget_writes();
    }
}

NativeResult<CoreSnapshot> rebuild_saved_core(const TableauState& state, uint32_t level) {
    if (level >= state.branches.size()) return common::fail(lib::wire_invalid_error("branch level is unavailable"));
    // The nearest whole copy at or above the level: the top's, or a lower one
    // that kept its copy because its record could not be allocated.
    size_t whole = level;
    while (state.branches[whole].saved_delta) {
        if (++whole == state.branches.size())
            return common::fail(detail::invariant("no branch above the level keeps a whole core"));
    }
    try {
        CoreSnapshot core = state.branches[whole].saved;
        for (size_t i = whole; i-- > level;) apply_core_delta(*state.branches[i].saved_delta, core);
        return core;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("branch snapshot"));
    }
}

}  // namespace tarnwick::store
