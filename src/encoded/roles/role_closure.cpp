// Components by two depth-first passes (finish order over the inclusions,
// then collection over the reversed inclusions), numbering by least member,
// a quotient graph ordered by Kahn's algorithm with the smallest ready
// component first, and closures built from the top down so that each
// component merges the finished closures of its direct super-components.
// Markers stamped with the visit count replace clearing a table per
// component.
#include "encoded/roles/role_closure.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "common/checked.hpp"

namespace tarnwick::encoded::roles {

using lib::EncodedResult;
using lib::EncodedStatus;

namespace {

// Marks a member that has no component yet while the mapping is filled; `number_components` treats
// any that is left as an omission.
constexpr uint32_t kUnassigned = UINT32_MAX;

lib::EncodedError invariant(const char* message) { return lib::encoded_invariant_error(message); }
lib::EncodedError resource(const char* message) { return lib::encoded_resource_limit_error(message); }

std::string allocation_message(const char* label) { return std::string(label) + " allocation failed"; }

// Pays for `count` items of `bytes_each` and reserves them.
template <class Container>
EncodedStatus reserve_paid(lib::CompileBudget& budget, Container& c, uint64_t count, uint64_t bytes_each,
                           const char* label) {
    return lib::reserve_charged(budget, c, count, bytes_each, allocation_message(label));
}

// Pays for `count` items of `bytes_each` and sizes the container to them.
template <class Container, class T>
EncodedStatus fill_paid(lib::CompileBudget& budget, Container& c, uint64_t count, uint64_t bytes_each, const T& value,
                        const char* label) {
    // The charge comes before the allocation, so a refused budget stops the stage before the
    // memory is taken.
    TW_TRY_ASSIGN(uint64_t bytes, lib::owned_bytes_of(*budget.stage, count, bytes_each));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes));
    const std::string message = allocation_message(label);
    if (count > c.max_size()) return common::fail(lib::encoded_resource_limit_error(message));
    return lib::guard_allocation(message, [&] { c.assign(static_cast<size_t>(count), value); });
}

// Appends one element that the caller pays for per element.
template <class Container, class T>
EncodedStatus append_paid(lib::CompileBudget& budget, Container& c, T value, uint64_t bytes, const char* label) {
    // The budget pays for every element, while the vector grows only when it is full. What is
    // charged therefore depends on the number of elements and not on the capacity the vector
    // happens to have.
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes));
    if (c.size() == c.capacity() && !lib::reserve_one_more(c, label).ok())
        return common::fail(lib::encoded_resource_limit_error(allocation_message(label)));
    c.push_back(value);
    return {};
}

EncodedStatus sort_charge(lib::CompileBudget& budget, uint64_t n) {
    return lib::charge_work(budget, lib::sort_work_units(n));
}

// Narrows a count or index to the 32-bit ID type, failing as a resource limit instead of wrapping
// round.
EncodedResult<uint32_t> graph_id(uint64_t value, const RoleClosureWords& words) {
    auto id = common::narrow_u32(value);
    if (!id) return common::fail(resource(words.graph_id_exceeds_u32));
    return *id;
}

// Lists of IDs stored one after another, list v at [offsets[v], offsets[v + 1]):
// a hierarchy over a million roles holds two adjacency tables and a quotient,
// and one allocation per table instead of one per list keeps the stage off
// the allocator. The budget still pays for them as tables of lists.
struct PackedLists {
    // Holds one entry more than there are lists, the last being the total item count, so that the
    // end of the last list needs no special case. Equal neighbours mean an empty list.
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> items;
    std::span<const uint32_t> operator[](size_t v) const {
        return {items.data() + offsets[v], items.data() + offsets[v + 1]};
    }
};

EncodedStatus allocate_lists(PackedLists& lists, uint64_t count, const char* label) {
    const std::string message = allocation_message(label);
    // Refuses `count` equal to the maximum as well, since count + 1 entries are needed. The zeros
    // let the caller tally list v at offsets[v + 1].
    if (count >= lists.offsets.max_size()) return common::fail(lib::encoded_resource_limit_error(message));
    return lib::guard_allocation(message, [&] { lists.offsets.assign(static_cast<size_t>(count) + 1, 0); });
}

// Turns per-list counts (at offsets[v + 1]) into offsets and sizes the items.
EncodedStatus place_lists(PackedLists& lists, const char* label) {
    // A running sum: counts 2, 0, 3 stored as [0, 2, 0, 3] become the offsets [0, 2, 2, 5], and
    // five items are allocated.
    for (size_t v = 1; v < lists.offsets.size(); ++v) lists.offsets[v] += lists.offsets[v - 1];
    return lib::guard_allocation(allocation_message(label),
                                 [&] { lists.items.resize(static_cast<size_t>(lists.offsets.back())); });
}

// Sorts every list (its sort charged first) and drops repeated IDs.
EncodedStatus sort_unique_lists(PackedLists& lists, lib::CompileBudget& budget) {
    // Compacts in place. `write` never passes the item being read, so no unread item is
    // overwritten. `begin` keeps the old start of the list, because offsets[v] is replaced before
    // the next list is reached. For example the lists {3, 1, 3} and {2, 2} with offsets [0, 3, 5]
    // become items 1, 3, 2 with offsets [0, 2, 3].
    uint64_t write = 0;
    uint64_t begin = 0;
    for (size_t v = 0; v + 1 < lists.offsets.size(); ++v) {
        const uint64_t end = lists.offsets[v + 1];
        TW_TRY_STATUS(sort_charge(budget, end - begin));
        auto first = lists.items.begin() + static_cast<std::ptrdiff_t>(begin);
        auto last = lists.items.begin() + static_cast<std::ptrdiff_t>(end);
        std::sort(first, last);
        // Safe to replace here: the old start is in `begin`, and the next round still reads its
        // end from offsets[v + 2], which is untouched.
        lists.offsets[v] = write;
        for (uint64_t j = begin; j < end; ++j)
            if (j == begin || lists.items[j] != lists.items[j - 1]) lists.items[write++] = lists.items[j];
        begin = end;
    }
    // The last offset is no list's start, so the loop leaves it at the old total and it is set
    // here.
    lists.offsets.back() = write;
    lists.items.resize(static_cast<size_t>(write));
    return {};
}

// The inclusions seen from both ends: `outgoing` lists the supers of a member, for the first
// depth-first pass, and `incoming` lists its subs, for the second.
struct Adjacency {
    PackedLists outgoing;
    PackedLists incoming;
};

// Builds both tables by counting, placing and filling, which reads the inclusions twice but
// allocates each item array once. Both ends of a pair must be below n, as they index the tables
// directly. Lists come out ascending and without repeats, so the traversals do not depend on the
// order of the input.
EncodedResult<Adjacency> build_graph(uint64_t n, InclusionPairs inclusions, lib::CompileBudget& budget,
                                     const RoleClosureWords& words) {
    Adjacency graph;
    TW_TRY_ASSIGN(uint64_t table_bytes, lib::owned_bytes_of(*budget.stage, n, 24));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, table_bytes));
    TW_TRY_STATUS(allocate_lists(graph.outgoing, n, words.outgoing_adjacency));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, table_bytes));
    TW_TRY_STATUS(allocate_lists(graph.incoming, n, words.incoming_adjacency));
    for (size_t i = 0; i < inclusions.size(); ++i) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const RolePair pair = inclusions[i];
        // Four bytes for the item this pair adds to a list, charged before repeats are dropped, so
        // a repeated inclusion is paid for again.
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4));
        ++graph.outgoing.offsets[pair.sub + 1];
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4));
        ++graph.incoming.offsets[pair.super + 1];
    }
    TW_TRY_STATUS(place_lists(graph.outgoing, words.outgoing_adjacency));
    TW_TRY_STATUS(place_lists(graph.incoming, words.incoming_adjacency));
    // The next free place of each list. These are copies because the fill advances them, while the
    // offsets themselves must stay intact for sorting the lists afterwards.
    std::vector<uint64_t> out_at, in_at;
    TW_TRY_STATUS(lib::guard_allocation(allocation_message(words.outgoing_adjacency), [&] {
        out_at.assign(graph.outgoing.offsets.begin(), graph.outgoing.offsets.end() - 1);
    }));
    TW_TRY_STATUS(lib::guard_allocation(allocation_message(words.incoming_adjacency), [&] {
        in_at.assign(graph.incoming.offsets.begin(), graph.incoming.offsets.end() - 1);
    }));
    for (size_t i = 0; i < inclusions.size(); ++i) {
        const RolePair pair = inclusions[i];
        // With outgoing offsets [0, 2, 3], two pairs whose sub is 0 land at items 0 and 1, and a
        // pair whose sub is 1 lands at item 2.
        graph.outgoing.items[out_at[pair.sub]++] = pair.super;
        graph.incoming.items[in_at[pair.super]++] = pair.sub;
    }
    TW_TRY_STATUS(sort_unique_lists(graph.outgoing, budget));
    TW_TRY_STATUS(sort_unique_lists(graph.incoming, budget));
    return graph;
}

// One suspended step of the depth-first walk: the vertex and the index of the edge to try next. An
// explicit stack keeps a long inclusion chain from exhausting the call stack.
struct DepthFrame {
    uint32_t vertex;
    uint64_t next_edge;
};

// First pass: lists the vertices in the order in which the walk leaves them, after everything
// newly reached from them. For the edges 0→1, 1→0 and 1→2 the walk goes 0, 1, 2 and yields the
// order 2, 1, 0.
EncodedResult<std::vector<uint32_t>> finish_order(uint64_t n, const Adjacency& graph, lib::CompileBudget& budget,
                                                  const RoleClosureWords& words) {
    std::vector<uint8_t> visited;
    std::vector<uint32_t> order;
    std::vector<DepthFrame> stack;
    TW_TRY_STATUS(fill_paid(budget, visited, n, 1, uint8_t{0}, words.visited_set));
    TW_TRY_STATUS(reserve_paid(budget, order, n, 4, words.finish_order));
    TW_TRY_STATUS(reserve_paid(budget, stack, n, 16, words.depth_stack));
    for (uint64_t start = 0; start < n; ++start) {
        if (visited[start]) continue;
        // Marked on pushing and not on popping, which is what keeps a vertex from entering the
        // stack twice.
        visited[start] = 1;
        stack.push_back({static_cast<uint32_t>(start), 0});  // every vertex is pushed once: within the reservation
        while (!stack.empty()) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            DepthFrame& top = stack.back();
            const auto edges = graph.outgoing[top.vertex];
            if (top.next_edge >= edges.size()) {
                order.push_back(top.vertex);
                stack.pop_back();
                continue;
            }
            // The edge index moves on before the push, so the walk resumes at the following edge
            // when it returns to this vertex. `top` is not used after the push.
            const uint32_t next = edges[top.next_edge++];
            if (!visited[next]) {
                visited[next] = 1;
                stack.push_back({next, 0});
            }
        }
    }
    if (order.size() != n) return common::fail(invariant(words.omitted_finish_record));
    return order;
}

// Second pass: takes the vertices from last finished to first and follows the inclusions
// backwards. What is reached and still unassigned is one strongly connected component. For the
// edges 0→1, 1→0 and 1→2, finished as 2, 1, 0, the walk from 0 collects {0, 1}. The walk from 2
// then meets 1 already assigned, which leaves {2} alone.
EncodedResult<std::vector<std::vector<uint32_t>>> collect_components(uint64_t n, const Adjacency& graph,
                                                                     const std::vector<uint32_t>& order,
                                                                     uint64_t max_components,
                                                                     lib::CompileBudget& budget,
                                                                     const RoleClosureWords& words) {
    std::vector<uint8_t> assigned;
    std::vector<uint32_t> pending;
    std::vector<std::vector<uint32_t>> components;
    TW_TRY_STATUS(fill_paid(budget, assigned, n, 1, uint8_t{0}, words.assigned_set));
    TW_TRY_STATUS(reserve_paid(budget, pending, n, 4, words.pending_stack));
    TW_TRY_STATUS(reserve_paid(budget, components, n, 24, words.components));
    // The reversed finish order is essential: starting with 2 in that example would reach 1 and 0
    // backwards and merge all three into one component.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (assigned[*it]) continue;
        std::vector<uint32_t> component;
        assigned[*it] = 1;
        pending.push_back(*it);  // every vertex is pushed once: within the reservation
        while (!pending.empty()) {
            const uint32_t x = pending.back();
            pending.pop_back();
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            TW_TRY_STATUS(append_paid(budget, component, x, 4, words.component));
            const auto sources = graph.incoming[x];
            // Pushed from the largest source down, so that the smallest is popped first. This
            // settles the visiting order but not the result, as the component is sorted below.
            for (auto y = sources.rbegin(); y != sources.rend(); ++y) {
                if (assigned[*y]) continue;
                assigned[*y] = 1;
                pending.push_back(*y);
            }
        }
        // Ascending members put the least one at the front, which `number_components` relies on.
        TW_TRY_STATUS(sort_charge(budget, component.size()));
        std::sort(component.begin(), component.end());
        components.push_back(std::move(component));  // at most n nonempty components: within the reservation
    }
    // Checked before any table sized by the number of components is built.
    if (components.size() > max_components) return common::fail(resource(words.component_count_limit));
    return components;
}

// Reorders the components in place and returns the component of each member. The components {4},
// {1, 3} and {0, 2} become 0 = {0, 2}, 1 = {1, 3} and 2 = {4}, with the mapping [0, 1, 0, 1, 2].
// The numbers depend on the members alone and not on the order of discovery.
EncodedResult<std::vector<uint32_t>> number_components(uint64_t n, std::vector<std::vector<uint32_t>>& components,
                                                       lib::CompileBudget& budget, const RoleClosureWords& words) {
    TW_TRY_STATUS(sort_charge(budget, components.size()));
    // Must come before the sort, whose comparison reads the front of each component.
    for (const auto& component : components)
        if (component.empty()) return common::fail(invariant(words.produced_empty_component));
    // Components are disjoint, so their least members decide their order.
    std::sort(components.begin(), components.end(),
              [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) { return a.front() < b.front(); });
    std::vector<uint32_t> mapping;
    TW_TRY_STATUS(fill_paid(budget, mapping, n, 4, kUnassigned, words.component_mapping));
    for (size_t c = 0; c < components.size(); ++c) {
        TW_TRY_ASSIGN(uint32_t id, graph_id(c, words));
        for (uint32_t p : components[c]) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            if (p >= n) return common::fail(invariant(words.component_member_dangling));
            // Together with the range check above and the scan for unassigned members below, this
            // proves that the components partition the members 0 to n - 1.
            if (mapping[p] != kUnassigned) return common::fail(invariant(words.occurs_in_multiple_sccs));
            mapping[p] = id;
        }
    }
    for (uint32_t c : mapping)
        if (c == kUnassigned) return common::fail(invariant(words.omitted_member));
    return mapping;
}

// The graph of components, without edges inside a component. `indegree` counts the distinct direct
// sub-components and is used up by `topological_order`, while `adjacency` stays unchanged for
// `build_closures`.
struct Quotient {
    PackedLists adjacency;  // ascending successors
    std::vector<uint32_t> indegree;
};

// Lifts the inclusions to components. `mapping` must cover every member named by a pair, and its
// values must be below k.
EncodedResult<Quotient> build_quotient(InclusionPairs inclusions, const std::vector<uint32_t>& mapping, uint64_t k,
                                       lib::CompileBudget& budget, const RoleClosureWords& words) {
    // Each pair is held as one word, source in the high half, so that the
    // (source, target) order is the order of the words.
    std::vector<uint64_t> pairs;
    for (size_t i = 0; i < inclusions.size(); ++i) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const RolePair inclusion = inclusions[i];
        const uint32_t a = mapping[inclusion.sub], b = mapping[inclusion.super];
        // A pair within one component is dropped, since it would be a loop that keeps the
        // component from ever becoming ready. An edge from 2 to 5 is held as 2 · 2^32 + 5.
        if (a != b) TW_TRY_STATUS(append_paid(budget, pairs, uint64_t{a} << 32 | b, 8, words.quotient_edge));
    }
    TW_TRY_STATUS(sort_charge(budget, pairs.size()));
    std::sort(pairs.begin(), pairs.end());
    // Several member pairs can join the same two components. Keeping one copy spares
    // `build_closures` from merging the same closure again, and makes the indegree a count of
    // distinct sub-components.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    Quotient quotient;
    TW_TRY_ASSIGN(uint64_t table_bytes, lib::owned_bytes_of(*budget.stage, k, 24));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, table_bytes));
    TW_TRY_STATUS(allocate_lists(quotient.adjacency, k, words.quotient_adjacency));
    TW_TRY_STATUS(fill_paid(budget, quotient.indegree, k, 4, uint32_t{0}, words.quotient_indegree));
    for (const uint64_t word : pairs) {
        const RolePair pair{static_cast<uint32_t>(word >> 32), static_cast<uint32_t>(word)};
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4));
        // Tested before either half is used as an index.
        if (pair.super >= k || pair.sub >= k) return common::fail(invariant(words.quotient_target_dangling));
        ++quotient.adjacency.offsets[pair.sub + 1];
        if (quotient.indegree[pair.super] == UINT32_MAX)
            return common::fail(resource(words.quotient_indegree_overflowed));
        ++quotient.indegree[pair.super];
    }
    // The pairs are sorted by source, then target: each list in place, in order.
    TW_TRY_STATUS(place_lists(quotient.adjacency, words.quotient_adjacency));
    // The cast keeps the low half, which is the target.
    for (size_t i = 0; i < pairs.size(); ++i) quotient.adjacency.items[i] = static_cast<uint32_t>(pairs[i]);
    return quotient;
}

// Sub-components before their super-components; of the components ready at
// once, the smallest first.
EncodedResult<std::vector<uint32_t>> topological_order(Quotient& quotient, uint64_t k, lib::CompileBudget& budget,
                                                       const RoleClosureWords& words) {
    std::vector<uint32_t> heap;
    TW_TRY_ASSIGN(uint64_t heap_bytes, lib::owned_bytes_of(*budget.stage, k, 4));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, heap_bytes));
    if (!lib::reserve_exact(heap, k, words.topological_heap_allocation).ok())
        return common::fail(resource(words.topological_heap_allocation));
    // The standard heap functions keep the greatest element on top, so reversing the comparison
    // puts the smallest component there.
    const std::greater<uint32_t> later;
    for (uint64_t c = 0; c < k; ++c) {
        TW_TRY_ASSIGN(uint32_t id, graph_id(c, words));
        // An indegree of zero means no sub-component, so these can be placed straight away.
        if (quotient.indegree[c] == 0) heap.push_back(id);  // ascending: already a heap
    }
    std::vector<uint32_t> order;
    TW_TRY_STATUS(reserve_paid(budget, order, k, 4, words.topological_order));
    while (!heap.empty()) {
        // Moves the smallest component to the back, from where it is read and removed.
        std::pop_heap(heap.begin(), heap.end(), later);
        const uint32_t c = heap.back();
        heap.pop_back();
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        order.push_back(c);  // each component leaves the heap once: within the reservation
        // Placing c releases one incoming edge of each direct super-component. With k = 3 and the
        // single edge 2→0, the heap starts as 1, 2; placing 2 makes 0 ready, and the order is 1,
        // 2, 0.
        for (uint32_t s : quotient.adjacency[c]) {
            if (s >= k) return common::fail(invariant(words.quotient_successor_dangling));
            // Tested before the decrement, which would otherwise wrap round to a huge count.
            if (quotient.indegree[s] == 0) return common::fail(invariant(words.quotient_indegree_underflowed));
            if (--quotient.indegree[s] == 0) {
                heap.push_back(s);  // each component enters the heap once: within the reservation
                std::push_heap(heap.begin(), heap.end(), later);
            }
        }
    }
    // Components on a cycle wait for each other and never reach indegree zero, so a short order
    // reveals the cycle.
    if (order.size() != k) return common::fail(invariant(words.quotient_cycle));
    return order;
}

// Stores a closure in whichever form takes fewer bytes. `members` must be ascending without
// repeats, because the last one is taken as the greatest and the list itself becomes the sparse
// form.
EncodedResult<ClosureSet> build_closure_set(const std::vector<uint32_t>& members, lib::CompileBudget& budget,
                                            const RoleClosureWords& words) {
    if (members.empty()) return common::fail(invariant(words.closure_empty));
    const uint64_t a = members.size();
    // Words needed to reach the greatest member. The last word therefore has a bit set, as
    // `closure_set_is_canonical` demands.
    const uint64_t w = uint64_t{members.back()} / 64 + 1;
    ClosureSet set;
    // Four bytes per ID against eight per word, a tie going to the dense form. {0, 100} needs 2
    // words and is sparse, as 8 < 16, while {0, 1, 2, 100} costs 16 bytes either way and is dense.
    if (4 * a < 8 * w) {
        set.form = ClosureSetForm::Sparse;
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4 * a));
        if (!lib::guard_allocation(words.sparse_closure_allocation, [&] { set.ids = members; }).ok())
            return common::fail(resource(words.sparse_closure_allocation));
        return set;
    }
    set.form = ClosureSetForm::Dense;
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 8 * w));
    if (!lib::guard_allocation(words.dense_closure_allocation, [&] { set.words.assign(w, 0); }).ok())
        return common::fail(resource(words.dense_closure_allocation));
    // Member 100 sets bit 36 of word 1.
    for (uint32_t m : members) set.words[m / 64] |= uint64_t{1} << (m % 64);
    return set;
}

// Gathers the closure of one component without repeats. The two vectors belong to `build_closures`
// and are reused from one component to the next, so a fresh stamp and an emptied member list must
// come with each new accumulator.
struct Accumulator {
    std::vector<uint32_t>& markers;
    std::vector<uint32_t>& members;
    uint32_t stamp;
    uint64_t k;
    const RoleClosureWords& words;

    EncodedStatus add(uint64_t x) {
        if (x >= k) return common::fail(invariant(words.closure_member_dangling));
        // Already gathered for this component. This is the usual case when two super-components
        // share supers of their own.
        if (markers[x] == stamp) return {};
        // Keeps the list within the k entries reserved for it, so the push below does not
        // reallocate.
        if (members.size() >= k) return common::fail(resource(words.accumulator_exceeded));
        markers[x] = stamp;
        members.push_back(static_cast<uint32_t>(x));
        return {};
    }
};

// Adds every member of a finished closure; returns how many were looked at.
EncodedResult<uint64_t> merge_closure_set(Accumulator& acc, const ClosureSet& set) {
    // Counts repeats too, because the caller charges for the members examined and not for those
    // added.
    uint64_t looked = 0;
    if (set.form == ClosureSetForm::Sparse) {
        for (uint32_t x : set.ids) {
            looked = common::saturating_add(looked, 1);
            TW_TRY_STATUS(acc.add(x));
        }
        return looked;
    }
    for (size_t w = 0; w < set.words.size(); ++w) {
        uint64_t word = set.words[w];
        if (word == 0) continue;
        // Word 2^26 would begin at ID 2^26 · 64 = 2^32, the first that does not fit in 32 bits.
        if (w >= (size_t{1} << 26)) return common::fail(resource(acc.words.dense_id_overflowed));
        while (word != 0) {
            const int bit = std::countr_zero(word);
            // Clears the lowest set bit, so the loop runs once per member. The word 12 (binary
            // 1100) gives bit 2 and then bit 3.
            word &= word - 1;
            looked = common::saturating_add(looked, 1);
            TW_TRY_STATUS(acc.add(uint64_t{w} * 64 + static_cast<uint64_t>(bit)));
        }
    }
    return looked;
}

// Computes for each component the set of components that include it, directly or through others,
// itself among them. `order` must list sub-components before their super-components.
EncodedResult<std::vector<ClosureSet>> build_closures(const Quotient& quotient, const std::vector<uint32_t>& order,
                                                      uint64_t k, lib::CompileBudget& budget,
                                                      const RoleClosureWords& words) {
    std::vector<ClosureSet> closures;
    TW_TRY_ASSIGN(uint64_t outer_bytes, lib::owned_bytes_of(*budget.stage, k, 32));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, outer_bytes));
    if (k > closures.max_size() ||
        !lib::guard_allocation(words.closure_outer_allocation, [&] { closures.resize(static_cast<size_t>(k)); }).ok())
        return common::fail(resource(words.closure_outer_allocation));
    std::vector<uint32_t> markers;
    std::vector<uint32_t> members;
    TW_TRY_STATUS(fill_paid(budget, markers, k, 4, uint32_t{0}, words.closure_markers));
    TW_TRY_STATUS(reserve_paid(budget, members, k, 4, words.closure_accumulator));
    uint64_t visits = 0;
    // Walked backwards, so closures[s] is finished before any of its sub-components merges it. For
    // 0→1→2 the closures are built as {2}, then {1, 2}, then {0, 1, 2}; merging direct supers is
    // enough, because theirs are already complete.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const uint32_t c = *it;
        // Stamps start at 1, so the zeros that fill `markers` match no component.
        TW_TRY_ASSIGN(uint32_t stamp, graph_id(++visits, words));
        members.clear();
        Accumulator acc{markers, members, stamp, k, words};
        // Makes the closure reflexive, and ensures that `build_closure_set` does not receive an
        // empty list.
        TW_TRY_STATUS(acc.add(c));
        for (uint32_t s : quotient.adjacency[c]) {
            TW_TRY_ASSIGN(uint64_t looked, merge_closure_set(acc, closures[s]));
            TW_TRY_STATUS(lib::charge_work(budget, looked));
        }
        TW_TRY_STATUS(sort_charge(budget, members.size()));
        // The merges append in no overall order, while `build_closure_set` needs ascending
        // members.
        std::sort(members.begin(), members.end());
        TW_TRY_ASSIGN(closures[c], build_closure_set(members, budget, words));
    }
    return closures;
}

}  // namespace

// Tells whether a set is nonempty, within the component range and spelled in the one way its form
// allows, so that equal sets of the same form have equal contents.
bool closure_set_is_canonical(const ClosureSet& set, uint64_t component_count) {
    if (set.form == ClosureSetForm::Sparse) {
        // Testing the last ID covers the whole list only because the strict ascent is checked
        // next; an equal or descending neighbour fails there.
        if (set.ids.empty() || set.ids.back() >= component_count) return false;
        return std::adjacent_find(set.ids.begin(), set.ids.end(), std::greater_equal<uint32_t>()) ==
               set.ids.end();
    }
    if (set.form != ClosureSetForm::Dense) return false;
    // The word count rounded up: 70 components need 2 words, 64 need 1.
    const uint64_t most_words = component_count / 64 + (component_count % 64 != 0 ? 1 : 0);
    // A zero last word would be padding, giving one set several spellings.
    if (set.words.empty() || set.words.back() == 0 || set.words.size() > most_words) return false;
    // A partly used last word must have no bits past the final component. With 70 components, word
    // 1 may use bits 0 to 5 (mask 63), which are the IDs 64 to 69. A multiple of 64 skips this
    // test, as every bit of the last word is then a valid ID.
    if (component_count % 64 != 0 && set.words.size() == most_words) {
        const uint64_t allowed = (uint64_t{1} << (component_count % 64)) - 1;
        if ((set.words.back() & ~allowed) != 0) return false;
    }
    return true;
}

lib::EncodedError dangling_id_error(std::string_view what) {
    return lib::encoded_invariant_error(std::string(what) + " ID is dangling");
}

// Runs the steps in the one order their data allows: the finish order drives the collection, the
// numbering gives the mapping for the quotient, and the topological order must exist before the
// closures. The first failure ends the run and is returned, so no partial closure gets out.
EncodedResult<RoleClosure> compile_role_closure(uint64_t member_count, InclusionPairs inclusions,
                                                uint64_t max_components, lib::CompileBudget& budget,
                                                const RoleClosureWords& words) {
    const uint64_t n = member_count;
    TW_TRY_ASSIGN(Adjacency graph, build_graph(n, inclusions, budget, words));
    TW_TRY_ASSIGN(std::vector<uint32_t> finished, finish_order(n, graph, budget, words));
    RoleClosure out;
    TW_TRY_ASSIGN(out.components, collect_components(n, graph, finished, max_components, budget, words));
    TW_TRY_ASSIGN(out.component_by_member, number_components(n, out.components, budget, words));
    const uint64_t k = out.components.size();
    TW_TRY_ASSIGN(Quotient quotient, build_quotient(inclusions, out.component_by_member, k, budget, words));
    TW_TRY_ASSIGN(std::vector<uint32_t> order, topological_order(quotient, k, budget, words));
    TW_TRY_ASSIGN(out.super_components, build_closures(quotient, order, k, budget, words));
    return out;
}

// Checks finished tables for agreement with each other, without the inclusions they came from. An
// empty component list is refused, so the domain needs at least one member.
lib::EncodedStatus check_role_closure_output(std::span<const std::vector<uint32_t>> components,
                                             std::span<const uint32_t> component_by_member,
                                             std::span<const ClosureSet> super_components, uint64_t member_count,
                                             bool extra_dimension_agrees, const RoleClosureWords& words) {
    const uint64_t k = components.size();
    if (k == 0 || component_by_member.size() != member_count || super_components.size() != k ||
        !extra_dimension_agrees)
        return common::fail(invariant(words.inconsistent_dimensions));
    uint64_t total = 0;
    for (uint64_t i = 0; i < k; ++i) {
        const auto& component = components[i];
        if (component.empty()) return common::fail(invariant(words.contains_empty_component));
        const bool ascending = std::adjacent_find(component.begin(), component.end(),
                                                  std::greater_equal<uint32_t>()) == component.end();
        // Both rules together give one spelling per partition: members ascend strictly within a
        // component, and components ascend by their least member.
        if ((i > 0 && component.front() <= components[i - 1].front()) || !ascending)
            return common::fail(invariant(words.components_not_canonical));
        TW_TRY_ASSIGN(uint32_t id, graph_id(i, words));
        for (uint32_t p : component) {
            if (p >= member_count) return common::fail(dangling_id_error(words.component_member_subject));
            // Since the mapping holds one component per member, a member listed under two
            // components fails here for one of them.
            if (component_by_member[p] != id) return common::fail(invariant(words.mapping_disagrees));
            auto sum = common::checked_add(total, 1);
            if (!sum) return common::fail(resource(words.partition_size_overflowed));
            total = *sum;
        }
    }
    // No member can have been counted twice by now, so a total equal to the domain size means that
    // none is missing.
    if (total != member_count) return common::fail(invariant(words.not_a_partition));
    for (uint64_t j = 0; j < k; ++j) {
        TW_TRY_ASSIGN(uint32_t id, graph_id(j, words));
        // Canonical form comes first, so membership is looked up only in a well-formed set. The
        // component's own ID must be present, as closures are reflexive.
        if (!closure_set_is_canonical(super_components[j], k) || !closure_set_contains(super_components[j], id))
            return common::fail(invariant(words.closure_not_canonical));
    }
    return {};
}

// Checks just that the two component IDs are in range; they may be the same component.
lib::EncodedStatus check_top_bottom_components(uint32_t top, uint32_t bottom, uint64_t component_count,
                                               const RoleClosureWords& words) {
    if (top >= component_count) return common::fail(dangling_id_error(words.top_component_subject));
    if (bottom >= component_count) return common::fail(dangling_id_error(words.bottom_component_subject));
    return {};
}

// The values are matched to the fields of RoleClosureWords by position, so a new field needs its
// text at the same place in both tables, and two swapped texts would still compile. Some texts are
// only parts of a message: "data SCC visited set" gets " allocation failed" appended, and "data
// component member" gets " ID is dangling". Texts that already end in "allocation failed" are used
// whole.
const RoleClosureWords kDataPropertyClosureWords = {
    &lib::kDataPropertyHierarchyStage,
    "outgoing data adjacency",
    "incoming data adjacency",
    "data SCC visited set",
    "data SCC finish order",
    "data SCC depth stack",
    "data SCC assigned set",
    "data SCC pending stack",
    "data-property components",
    "data-property component",
    "data component mapping",
    "data-property quotient edge",
    "data-property quotient adjacency",
    "data-property quotient indegree",
    "data-property topological order",
    "data-property closure markers",
    "data-property closure accumulator",
    "data-property graph ID exceeds u32",
    "data-property SCC traversal omitted a finish record",
    "data-property hierarchy component count exceeds its limit",
    "data-property SCC traversal produced an empty component",
    "data-property component member is dangling",
    "data property occurs in multiple SCCs",
    "data-property SCC decomposition omitted a property",
    "data-property quotient target is dangling",
    "data-property quotient indegree overflowed",
    "data-property topological heap allocation failed",
    "data-property quotient successor is dangling",
    "data-property quotient indegree underflowed",
    "data-property quotient graph contains a cycle",
    "data-property closure outer allocation failed",
    "data-property closure member is dangling",
    "data-property closure accumulator exceeded its reserved domain",
    "dense data reachability ID overflowed",
    "data-property closure cannot be empty",
    "sparse data closure allocation failed",
    "dense data closure allocation failed",
    "data-property hierarchy phase has inconsistent dimensions",
    "data-property hierarchy contains an empty component",
    "data-property hierarchy components are not canonical",
    "data component member",
    "data-property component mapping disagrees with its partition",
    "data-property partition size overflowed",
    "data-property hierarchy components do not partition the property domain",
    "data-property super-component closure is not canonical and reflexive",
    "top data-property component",
    "bottom data-property component",
};

// The same fields in the same order for object roles. The wording is not a plain exchange of
// prefixes: several texts, such as "SCC visited set" and "sparse closure allocation failed", name
// no object role, so the two tables cannot be generated from one by replacing a word.
const RoleClosureWords kObjectRoleClosureWords = {
    &lib::kObjectRoleHierarchyStage,
    "outgoing role adjacency",
    "incoming role adjacency",
    "SCC visited set",
    "SCC finish order",
    "SCC depth stack",
    "SCC assigned set",
    "SCC pending stack",
    "object-role components",
    "object-role component",
    "object component mapping",
    "object-role quotient edge",
    "object-role quotient adjacency",
    "object-role quotient indegree",
    "object-role topological order",
    "object-role closure markers",
    "object-role closure accumulator",
    "object-role graph ID exceeds u32",
    "object-role SCC traversal omitted a finish record",
    "object-role hierarchy component count exceeds its limit",
    "object-role SCC traversal produced an empty component",
    "object-role component member is dangling",
    "object role occurs in multiple SCCs",
    "object-role SCC decomposition omitted a role",
    "object-role quotient target is dangling",
    "object-role quotient indegree overflowed",
    "topological heap allocation failed",
    "object-role quotient successor is dangling",
    "object-role quotient indegree underflowed",
    "object-role quotient graph contains a cycle",
    "object-role closure outer allocation failed",
    "object-role closure member is dangling",
    "object-role closure accumulator exceeded its reserved domain",
    "dense reachability ID overflowed",
    "object-role closure cannot be empty",
    "sparse closure allocation failed",
    "dense closure allocation failed",
    "object-role hierarchy phase has inconsistent dimensions",
    "object-role hierarchy contains an empty component",
    "object-role hierarchy components are not canonical",
    "object-role component member",
    "object-role component mapping disagrees with its partition",
    "object-role partition size overflowed",
    "object-role hierarchy components do not partition the role domain",
    "object-role super-component closure is not canonical and reflexive",
    "top object-role component",
    "bottom object-role component",
};

}  // namespace tarnwick::encoded::roles
