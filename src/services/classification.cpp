// The classification service: cache operations, seeding and closure, the
// two-way hierarchy search, the told quotient and the hierarchy check. Every
// graph walk here uses an explicit stack: element counts reach millions.
#include "services/classification.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <string>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::services::classification {

namespace {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;

// Doubles as the ceiling of saturating sums and as the "not visited" marker in the walk arrays,
// where it cannot collide with a real node index.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
// Long loops poll for cancellation once per this many steps, which keeps the cost of polling small
// against the work between two polls.
constexpr uint64_t kPollStride = 1024;

// Starts at 1 and is incremented atomically, so caches built on different threads still get
// different IDs. Relaxed order suffices, as the number guards no other data.
std::atomic<uint64_t> g_next_cache_id{1};

using lib::wire_invalid_error;

// An overflowing product is pinned to the maximum. A memory estimate that large then fails a
// smaller limit, where a wrapped one could have passed as a small number.
uint64_t sat_mul(uint64_t a, uint64_t b) { return common::checked_mul(a, b).value_or(kU64Max); }
uint64_t sat_add(uint64_t a, uint64_t b) { return common::saturating_add(a, b); }

NativeStatus poll(OperationControl& control) { return control.poll_operation_control(); }

// One step of the graph-step counter shared by the told quotient's passes.
NativeStatus graph_step(uint64_t& steps, OperationControl& control) {
    // Tested before the increment so the counter cannot wrap. The caller owns the counter and
    // hands it from pass to pass, so short passes add up towards the next poll.
    if (steps == kU64Max) return common::fail(native_invariant_error("classification graph-step counter overflow"));
    ++steps;
    if (steps % kPollStride == 0) TW_TRY_STATUS(poll(control));
    return {};
}

// The vector must be sorted ascending; on an unsorted one the binary search can miss a value that
// is present.
bool contains(const std::vector<uint32_t>& sorted, uint32_t value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Sorts node member lists and renumbers nodes and edges canonically.
NativeResult<ClassificationHierarchy> canonical_numbering(std::vector<std::vector<uint32_t>> members,
                                                          const std::set<std::pair<uint64_t, uint64_t>>& edges,
                                                          uint64_t top, uint64_t bottom) {
    // `order` maps a new number to the old one and `position` is its inverse. With members {5},
    // {9}, {2} the order is 2, 0, 1 and the positions are 1, 2, 0, so an old edge (2, 1) becomes
    // (0, 2).
    std::vector<uint64_t> order(members.size());
    for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    // Must come before the nodes are sorted: nodes are compared lexicographically, so the result
    // would otherwise depend on the order in which members were collected.
    for (auto& m : members) std::sort(m.begin(), m.end());
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return members[a] < members[b]; });
    // The sum is computed in 64 bits and does not wrap. The highest position is one less than the
    // node count, so it still fits in 32 bits.
    if (members.size() > kU32Max + 1)
        return common::fail(native_invariant_error("classification hierarchy node count exceeds u32"));
    std::vector<uint32_t> position(members.size());
    ClassificationHierarchy h;
    h.nodes.reserve(members.size());
    for (uint64_t i = 0; i < order.size(); ++i) {
        position[order[i]] = static_cast<uint32_t>(i);
        // Moving the list out is fine here, since the order is settled and each old index occurs
        // in it once.
        h.nodes.push_back(std::move(members[order[i]]));
    }
    h.edges.reserve(edges.size());
    for (const auto& [c, p] : edges) h.edges.emplace_back(position[c], position[p]);
    // Renumbering breaks the order the set had. Positions are a permutation, so distinct edges
    // stay distinct and sorting alone restores the strict order the hierarchy check demands.
    std::sort(h.edges.begin(), h.edges.end());
    h.top = position[top];
    h.bottom = position[bottom];
    return h;
}

}  // namespace

std::string_view kind_text(ClassificationKind kind) {
    switch (kind) {
        case ClassificationKind::Classes:
            return "Classes";
        case ClassificationKind::ObjectProperties:
            return "ObjectProperties";
        case ClassificationKind::DataProperties:
            return "DataProperties";
    }
    // Reached when the value matches none of the enumerators, so that each path returns a text.
    return "Classes";
}

ClassificationCache::ClassificationCache() : cache_id(g_next_cache_id.fetch_add(1, std::memory_order_relaxed)) {}

// ---- cache operations -----------------------------------------------------------

NativeStatus check_classification_limit(std::string_view name, uint64_t observed, uint64_t allowed) {
    // The limit is inclusive: 100 observed against 100 allowed passes, and 101 fails with both
    // numbers in the error.
    if (observed <= allowed) return {};
    return common::fail(
        lib::resource_limit_error("native classification resource limit exceeded: " + std::string(name), name,
                                  observed, allowed));
}

NativeResult<CacheOperationToken> begin_classification_cache_operation(ClassificationCache& cache,
                                                                       const ClassificationCacheKey& key) {
    // A cache runs one operation at a time. The active slot is released by
    // finish_classification_cache_operation, on success or abort, so a caller that skips it blocks
    // the following operations.
    if (cache.active)
        return common::fail(make_native_error(ExceptionKind::ConcurrentMutationError, "CONCURRENT_MUTATION",
                                              "a classification cache operation is already active"));
    // Refused before the increment, as a wrapped sequence number could make an old token equal to
    // a new one.
    if (cache.next_sequence == kU64Max)
        return common::fail(native_invariant_error("classification cache sequence overflow"));
    CacheOperationToken token{cache.cache_id, cache.next_sequence};
    ++cache.next_sequence;
    cache.active.emplace(token, key);
    // A new operation starts with nothing staged, so it cannot promote a result left from before.
    cache.staged.reset();
    return token;
}

namespace {
NativeStatus check_token(const ClassificationCache& cache, const CacheOperationToken& token) {
    // The cache is compared first because sequence numbers are counted per cache: token 3 of one
    // cache and token 3 of another differ in this field alone.
    if (token.cache_id != cache.cache_id)
        return common::fail(native_invariant_error("classification cache operation belongs to another cache"));
    // A token becomes stale once its operation is finished, even if no other has begun, because
    // the active slot is then empty.
    if (!cache.active || !(cache.active->first == token))
        return common::fail(native_invariant_error("classification cache operation token is stale"));
    return {};
}
}  // namespace

uint64_t hierarchy_byte_estimate_saturating(const ClassificationHierarchy& h) {
    uint64_t members = 0;
    for (const auto& n : h.nodes) members = sat_add(members, n.size());
    // Weights are 4 per member, 32 per node and 8 per edge. Three nodes with five members and two
    // edges give 20 + 96 + 16 = 132.
    return sat_add(sat_add(sat_mul(members, 4), sat_mul(h.nodes.size(), 32)), sat_mul(h.edges.size(), 8));
}

NativeResult<SharedHierarchy> stage_classification_result(ClassificationCache& cache, const CacheOperationToken& token,
                                                          ClassificationHierarchy hierarchy,
                                                          const ClassificationStatistics& statistics) {
    // Once the token is accepted an operation is known to be active, which the dereference of
    // `cache.active` further down relies on.
    TW_TRY_STATUS(check_token(cache, token));
    if (cache.staged)
        return common::fail(native_invariant_error("classification cache operation already has a staged result"));
    // The same formula as the saturating estimate, but here an overflow is an error, because the
    // number is stored with the entry and reported again on each cache hit.
    uint64_t members = 0;
    for (const auto& n : hierarchy.nodes) {
        auto sum = common::checked_add(members, n.size());
        if (!sum) return common::fail(native_invariant_error("hierarchy value count overflow"));
        members = *sum;
    }
    auto a = common::checked_mul(members, 4);
    auto b = common::checked_mul(hierarchy.nodes.size(), 32);
    auto c = common::checked_mul(hierarchy.edges.size(), 8);
    std::optional<uint64_t> estimate;
    if (a && b && c) {
        auto ab = common::checked_add(*a, *b);
        if (ab) estimate = common::checked_add(*ab, *c);
    }
    // Still ahead of the move and of the staging, so on failure the operation stays active with
    // nothing staged and the caller can abort it.
    if (!estimate) return common::fail(native_invariant_error("hierarchy cache byte estimate overflow"));
    // The hierarchy becomes immutable and shared: the cache entry and the returned handle point at
    // one object, so neither may expect a private copy.
    auto shared = std::make_shared<const ClassificationHierarchy>(std::move(hierarchy));
    cache.staged = ClassificationCacheEntry{statistics, *estimate, shared, cache.active->second};
    return SharedHierarchy(shared);
}

NativeStatus finish_classification_cache_operation(ClassificationCache& cache, const CacheOperationToken& token,
                                                   bool abort) {
    TW_TRY_STATUS(check_token(cache, token));
    // Promotion without a result is refused with the operation still active. The caller must then
    // finish again with `abort` set to release the cache.
    if (!abort && !cache.staged)
        return common::fail(
            native_invariant_error("cannot promote a classification cache operation without a complete result"));
    cache.active.reset();
    // Taken out and cleared on both paths, so an abort discards the staged result while the
    // promoted entries remain as they were.
    std::optional<ClassificationCacheEntry> staged = std::move(cache.staged);
    cache.staged.reset();
    if (!abort) {
        // Copied first, because the entry that holds the kind is moved from in the next call.
        const ClassificationKind kind = staged->key.kind;
        // There is one entry per kind. A result with a different key replaces the previous one of
        // that kind instead of standing beside it.
        cache.entries.insert_or_assign(kind, std::move(*staged));
    }
    return {};
}

NativeError fail_classification_cache_operation(ClassificationCache& cache, const CacheOperationToken& token,
                                                NativeError error) {
    // Aborts the operation and hands the original error back. If the abort itself fails, that
    // failure is returned with the original code and message attached as details, so neither error
    // is lost.
    auto finished = finish_classification_cache_operation(cache, token, true);
    if (finished.ok()) return error;
    NativeError failure = std::move(finished).error();
    failure = lib::add_error_detail_copied(std::move(failure), "original_code", error.code);
    return lib::add_error_detail(std::move(failure), "original_message", error.message);
}

// ---- known relations and closure ----------------------------------------------------

NativeResult<std::set<Pair>> seed_known_relations(const ClassificationRequest& request, OperationControl& control) {
    // Adds the pairs that hold in any hierarchy: bottom below each element, each element below top
    // and below itself. For n elements and no told relation that is 3n - 3 distinct pairs, since
    // (top, top), (bottom, bottom) and (bottom, top) each arise twice; three elements give 6.
    std::set<Pair> known(request.known_relations->begin(), request.known_relations->end());
    for (uint32_t e : *request.elements) {
        known.emplace(request.bottom, e);
        known.emplace(e, request.top);
        known.emplace(e, e);
    }
    // Measured on the set after duplicates are merged, so a told relation that repeats a seeded
    // one is not charged twice.
    TW_TRY_STATUS(check_classification_limit("max_seed_relations", known.size(), request.limits.max_seed_relations));
    const uint64_t estimate = sat_add(sat_mul(request.elements->size(), 28), sat_mul(known.size(), 32));
    TW_TRY_STATUS(check_classification_limit("max_memory_bytes", estimate, request.limits.max_memory_bytes));
    TW_TRY_STATUS(control.observe_memory_and_poll(estimate));
    return known;
}

namespace {
// lower_bound gives the first entry that is not smaller, which may be a different ID: looking for
// 4 in 2, 5, 9 stops at 5. The comparison turns that case into an empty result.
std::optional<uint32_t> position_in(const std::vector<uint32_t>& sorted, uint32_t id) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), id);
    if (it == sorted.end() || *it != id) return std::nullopt;
    return static_cast<uint32_t>(it - sorted.begin());
}
}  // namespace

NativeResult<ClassificationSearch> build_classification_search(const std::vector<uint32_t>& elements,
                                                               std::set<Pair> known, bool quasi_order,
                                                               const ClassificationLimits& limits,
                                                               OperationControl& control, SubsumptionTester& tester) {
    // Positions are stored as 32-bit numbers throughout the search, so the count is checked before
    // the first one is computed.
    if (elements.size() > kU32Max)
        return common::fail(native_invariant_error("classification element count exceeds u32"));
    ClassificationSearch search;
    // Stored as a pointer, as are the control and the tester, so all three must outlive the
    // returned search.
    search.elements = &elements;
    search.control = &control;
    search.tester = &tester;
    search.limits = limits;
    search.quasi_order = quasi_order;
    search.supers.resize(elements.size());
    search.visited.assign(elements.size(), 0);
    // The same pair is entered in three places: as a position in the child's list for walks, as a
    // settled answer, and in the known set. record_answer keeps the three in step later.
    for (const Pair& p : known) {
        const auto c = position_in(elements, p.first);
        if (!c) return common::fail(native_invariant_error("known child is absent"));
        const auto s = position_in(elements, p.second);
        if (!s) return common::fail(native_invariant_error("known parent is absent"));
        search.supers[*c].push_back(*s);
        // Pairs come out of the set ascending, so each belongs after those already entered and the
        // hint at the end is right.
        search.answers.emplace_hint(search.answers.end(), p, true);
    }
    // Moved after the loop has read it. This set is also the one insertion_order counts from.
    search.known = std::move(known);
    return search;
}

std::vector<uint32_t> insertion_order(const ClassificationSearch& search, uint32_t top, uint32_t bottom) {
    // Counts the known subsumers of each element. Elements with fewer go first, which tends to put
    // general classes in place before the specific ones. With A told below B, B counts itself and
    // top, 2, and A counts 3, so B is inserted first.
    std::map<uint32_t, uint64_t> counts;
    for (const Pair& p : search.known) {
        uint64_t& c = counts[p.first];
        c = sat_add(c, 1);
    }
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    for (uint32_t e : *search.elements) {
        // Top and bottom are already nodes of a new builder, so inserting them again would be
        // wrong.
        if (e == top || e == bottom) continue;
        auto it = counts.find(e);
        keyed.emplace_back(it == counts.end() ? 0 : it->second, e);
    }
    // Equal counts are ordered by ID, which makes the insertion order, and with it the tests
    // asked, independent of how the counts were gathered.
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

// Answers whether the pair follows from known relations by walking upward from `sub`. False means
// "not derivable yet", which is not the same as "does not hold".
NativeResult<bool> derivable(ClassificationSearch& search, uint32_t sub, uint32_t sup) {
    const auto from = position_in(*search.elements, sub);
    const auto to = position_in(*search.elements, sup);
    if (!from || !to) return common::fail(native_invariant_error("classification closure reached an absent element"));
    // Stamps save clearing the array for each call: a position counts as visited when its stamp
    // equals the current walk number. If the number runs out, the array is cleared and counting
    // restarts; 0 is then no live stamp, because the first walk after it is 1.
    if (search.walk == kU64Max) {
        std::fill(search.visited.begin(), search.visited.end(), 0);
        search.walk = 0;
    }
    const uint64_t walk = ++search.walk;
    search.stack.clear();
    search.stack.push_back(*from);
    search.visited[*from] = walk;
    uint64_t steps = 0;
    while (!search.stack.empty()) {
        const uint32_t x = search.stack.back();
        search.stack.pop_back();
        // The start is popped first, so a pair of equal elements succeeds without following an
        // edge.
        if (x == *to) return true;
        steps = sat_add(steps, 1);
        if (steps % kPollStride == 0) TW_TRY_STATUS(poll(*search.control));
        for (uint32_t s : search.supers[x])
            if (search.visited[s] != walk) {
                // Stamped when pushed, not when popped, so a position reachable along several
                // paths is on the stack once per walk.
                search.visited[s] = walk;
                search.stack.push_back(s);
            }
    }
    return false;
}

// Settles a pair without the tester where possible: first from the stored answers, then by
// equality or a closure walk. An empty optional tells the caller that the pair has to be tested.
NativeResult<std::optional<bool>> resolve_pair(ClassificationSearch& search, Pair pair) {
    if (auto it = search.answers.find(pair); it != search.answers.end()) {
        search.cached_answers = sat_add(search.cached_answers, 1);
        return std::optional<bool>(it->second);
    }
    bool holds = pair.first == pair.second;
    if (!holds) {
        TW_TRY_ASSIGN(holds, derivable(search, pair.first, pair.second));
    }
    if (holds) {
        // A derived "true" stays valid as relations are added, so it is kept. A failed derivation
        // is not stored, because a later relation may complete the path.
        search.answers.emplace(pair, true);
        search.cached_answers = sat_add(search.cached_answers, 1);
        return std::optional<bool>(true);
    }
    return std::optional<bool>();
}

NativeStatus record_answer(ClassificationSearch& search, Pair pair, bool holds) {
    // Stores both outcomes, so a pair the tester has rejected is answered from here the next time
    // and not asked again.
    search.answers.insert_or_assign(pair, holds);
    search.in_flight.erase(pair);
    // The closure grows for a newly learned positive pair alone. The insert test keeps a known
    // pair from being listed twice in the child's subsumers.
    if (holds && search.known.insert(pair).second) {
        const auto c = position_in(*search.elements, pair.first);
        const auto s = position_in(*search.elements, pair.second);
        if (!c || !s) return common::fail(native_invariant_error("classification child disappeared"));
        // From here on derivable walks through this relation too: once A below B is recorded and B
        // below C is known, A below C needs no test.
        search.supers[*c].push_back(*s);
    }
    return {};
}

// ---- the hierarchy from read subsumers --------------------------------------------

namespace {

// Past this many open pairs the search, which asks a pair only once the
// growing hierarchy cannot settle it, is likely to ask fewer: one batch
// asks a class against a node and against the nodes below it, which the
// search never asks once the node fails. Below it the batch is cheaper
// even where it asks more, since a test on the session's model costs about
// what the search's walk past one node costs (ncit-extract leaves 1,003
// open pairs of 2,306 classes: 4.4 s in one batch, 15 s by the search).
uint64_t open_budget(uint64_t n) { return std::max<uint64_t>(sat_mul(n, 4), 16); }
// The open pairs a reading may leave before the known subsumers settle
// them: on a hierarchy that models read well, a few per class.
uint64_t reading_budget(uint64_t n) { return sat_add(sat_mul(n, 16), 1024); }

// Whether the search would ask the tester anything: it does unless every
// element but the top is known to be below the bottom, when each is merged
// into it without a test. Reading would then cost model queries the search
// never runs.
NativeResult<bool> search_would_test(const std::vector<std::vector<uint32_t>>& told, uint32_t top, uint32_t bottom,
                                     OperationControl& control, uint64_t& steps) {
    // Reverses the told relation to go from a class to those known below it, then walks down from
    // the bottom. `told` holds positions, and both indexes must be within it.
    const uint64_t n = told.size();
    std::vector<std::vector<uint32_t>> below(n);
    for (uint64_t i = 0; i < n; ++i)
        for (uint32_t s : told[i]) {
            TW_TRY_STATUS(graph_step(steps, control));
            below[s].push_back(static_cast<uint32_t>(i));
        }
    std::vector<bool> reached(n, false);
    std::vector<uint32_t> stack{bottom};
    // Marked before the walk, so the bottom itself does not count as an element that would need a
    // test.
    reached[bottom] = true;
    while (!stack.empty()) {
        const uint32_t x = stack.back();
        stack.pop_back();
        for (uint32_t c : below[x]) {
            TW_TRY_STATUS(graph_step(steps, control));
            if (!reached[c]) {
                reached[c] = true;
                stack.push_back(c);
            }
        }
    }
    // One unreached element other than the top is enough. If told relations put all the others
    // below the bottom, the caller gets false and skips the reading.
    for (uint64_t i = 0; i < n; ++i)
        if (i != top && !reached[i]) return true;
    return false;
}

NativeResult<std::optional<ReadHierarchy>> read_hierarchy(const ClassificationRequest& request,
                                                          const std::set<Pair>& known, OperationControl& control,
                                                          SubsumptionTester& tester) {
    using None = std::optional<ReadHierarchy>;
    const std::vector<uint32_t>& elements = *request.elements;
    const uint64_t n = elements.size();
    if (n > kU32Max) return common::fail(native_invariant_error("classification element count exceeds u32"));
    const auto top = position_in(elements, request.top);
    const auto bottom = position_in(elements, request.bottom);
    if (!top || !bottom) return common::fail(native_invariant_error("classification top or bottom disappeared"));
    // The known relation as lists of positions. It includes the seeded pairs, so each element
    // already has itself and the top in its list.
    std::vector<std::vector<uint32_t>> told(n);
    uint64_t steps = 0;
    for (const Pair& p : known) {
        TW_TRY_STATUS(graph_step(steps, control));
        const auto c = position_in(elements, p.first);
        const auto s = position_in(elements, p.second);
        if (!c || !s) return common::fail(native_invariant_error("known classification relation is absent"));
        told[*c].push_back(*s);
    }
    // Asked before the tester reads anything, since a reading that the search would not need is
    // pure cost.
    TW_TRY_ASSIGN(const bool tests, search_would_test(told, *top, *bottom, control, steps));
    // An empty result here and further down is no error. It sends build to the hierarchy search,
    // which starts from the same known pairs.
    if (!tests) return None();
    const uint64_t budget = open_budget(n);
    TW_TRY_ASSIGN(std::optional<SubsumerReading> reading,
                  tester.read_subsumers(elements, reading_budget(n), control));
    if (!reading) return None();
    if (reading->size() != n) return common::fail(native_invariant_error("classification reading has the wrong size"));

    // Each element's subsumers as sorted positions; an element below every
    // element keeps none and is `low`.
    std::vector<uint8_t> low(n, 0);
    std::vector<std::vector<uint32_t>> sup(n);
    uint64_t total = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (i % kPollStride == 0) TW_TRY_STATUS(poll(control));
        const ElementSubsumers& r = (*reading)[i];
        // One unread element discards the whole reading, because its missing subsumers could not
        // be told from classes that do not subsume it.
        if (!r.read) return None();
        if (i == *bottom || r.unsatisfiable) {
            low[i] = 1;
            continue;
        }
        std::vector<uint32_t>& s = sup[i];
        // Taken over without copying, as each list is used once and the rest is dropped after the
        // loop.
        s = std::move(told[i]);
        s.push_back(static_cast<uint32_t>(i));
        s.push_back(*top);
        for (uint32_t h : r.holds) {
            const auto q = position_in(elements, h);
            if (!q) return common::fail(native_invariant_error("classification reading names an absent element"));
            s.push_back(*q);
        }
        // The sources overlap, for example in the element itself and the top. The steps that
        // follow need the list sorted for binary search and free of duplicates for comparing
        // sizes.
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        total = sat_add(total, s.size());
    }
    told.clear();
    const uint64_t estimate = sat_add(sat_mul(n, 64), sat_mul(total, 8));
    TW_TRY_STATUS(check_classification_limit("max_memory_bytes", estimate, request.limits.max_memory_bytes));
    TW_TRY_STATUS(control.observe_memory_and_poll(estimate));

    // An open pair holds without a test when a known subsumer of the
    // element is below the other class, and fails when a subsumer of the
    // other class is settled not to subsume the element (the search leaves
    // such a pair untested too). Either settles pairs that settle others, so
    // the rules run until nothing changes; what stays open goes to the
    // tester in one batch.
    std::vector<std::pair<uint32_t, uint32_t>> pending;  // (element, class), ascending
    // Gathers the undecided pairs of all satisfiable elements, leaving out those a known relation
    // already answers.
    for (uint64_t i = 0; i < n; ++i) {
        if (low[i]) continue;
        for (uint32_t o : (*reading)[i].open) {
            TW_TRY_STATUS(graph_step(steps, control));
            const auto q = position_in(elements, o);
            if (!q) return common::fail(native_invariant_error("classification reading names an absent element"));
            if (!std::binary_search(sup[i].begin(), sup[i].end(), *q))
                pending.emplace_back(static_cast<uint32_t>(i), *q);
        }
    }
    // The open lists have been copied into `pending`, so the reading can be freed before the
    // closure starts.
    reading.reset();
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    // Nine bytes per pending pair: two 32-bit positions and one state byte.
    TW_TRY_STATUS(control.observe_memory_and_poll(sat_add(estimate, sat_mul(pending.size(), 9))));
    enum : uint8_t { kOpen, kHolds, kFails };
    std::vector<uint8_t> state(pending.size(), kOpen);
    // True for a pair that is listed and undecided. A class that is neither among the element's
    // subsumers nor still open is thereby settled as not subsuming it, which the failing rule
    // below depends on.
    auto still_open = [&](uint32_t i, uint32_t x) {
        auto it = std::lower_bound(pending.begin(), pending.end(), std::pair<uint32_t, uint32_t>{i, x});
        return it != pending.end() && *it == std::pair<uint32_t, uint32_t>{i, x} &&
               state[static_cast<size_t>(it - pending.begin())] == kOpen;
    };
    // Each round settles a pair or ends; past a few rounds' worth of work on
    // every pair the closure is deep, and the search goes by the hierarchy.
    const uint64_t work = sat_add(steps, sat_mul(sat_add(sat_add(total, pending.size()), n), 64));
    for (bool changed = !pending.empty(); changed;) {
        changed = false;
        if (steps > work) return None();
        for (size_t k = 0; k < pending.size(); ++k) {
            if (state[k] != kOpen) continue;
            TW_TRY_STATUS(graph_step(steps, control));
            const auto [i, q] = pending[k];
            std::vector<uint32_t>& mine = sup[i];
            bool holds = std::binary_search(mine.begin(), mine.end(), q);
            // The positive rule: if m subsumes the element and q subsumes m, then q subsumes the
            // element. The element itself is skipped because its list was just searched, and low
            // classes because their empty lists say nothing.
            for (size_t at = 0; at < mine.size() && !holds; ++at) {
                TW_TRY_STATUS(graph_step(steps, control));
                const uint32_t m = mine[at];
                holds = m != i && !low[m] && std::binary_search(sup[m].begin(), sup[m].end(), q);
            }
            if (holds) {
                if (!std::binary_search(mine.begin(), mine.end(), q)) {
                    // Inserted in place to keep the list sorted, so pairs later in the same round
                    // already profit from it.
                    mine.insert(std::lower_bound(mine.begin(), mine.end(), q), q);
                    total = sat_add(total, 1);
                }
                state[k] = kHolds;
                changed = true;
                continue;
            }
            // The negative rule: if x subsumes q but is settled not to subsume the element, q
            // cannot subsume it either. The list of q contains q itself, which does no harm, as
            // the pair being examined still counts as open. A low q has no list and stays open.
            for (uint32_t x : sup[q]) {
                TW_TRY_STATUS(graph_step(steps, control));
                if (!std::binary_search(mine.begin(), mine.end(), x) && !still_open(i, x)) {
                    state[k] = kFails;
                    changed = true;
                    break;
                }
            }
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> open_positions;
    for (size_t k = 0; k < pending.size(); ++k)
        if (state[k] == kOpen) {
            // Checked before the push, so exactly `budget` pairs are still accepted. For 100
            // elements that is 400, and the 401st hands the work to the search.
            if (open_positions.size() >= budget) return None();
            open_positions.push_back(pending[k]);
        }
    std::sort(open_positions.begin(), open_positions.end());
    open_positions.erase(std::unique(open_positions.begin(), open_positions.end()), open_positions.end());
    std::vector<Pair> open;
    open.reserve(open_positions.size());
    // Translated in order, so answer k belongs to open_positions[k] when the results come back.
    for (const auto& [c, q] : open_positions) open.emplace_back(elements[c], elements[q]);
    ReadHierarchy out;
    if (!open.empty()) {
        // The whole batch is charged against the limit before the tester runs, so a batch that is
        // too large costs no test.
        TW_TRY_STATUS(check_classification_limit("max_semantic_tests", open.size(), request.limits.max_semantic_tests));
        TW_TRY_ASSIGN(std::vector<bool> answers, tester.test(open, control));
        if (answers.size() != open.size())
            return common::fail(native_invariant_error("classification tester returned the wrong result count"));
        out.statistics.semantic_tests = open.size();
        out.statistics.batches = 1;
        for (uint64_t k = 0; k < open.size(); ++k) {
            if (!answers[k]) continue;
            auto& s = sup[open_positions[k].first];
            // Open pairs were not in the list before and are distinct, so the insertion adds no
            // duplicate. The answers are not closed transitively here; the checks made while
            // building nodes and edges catch a relation that is not transitive.
            s.insert(std::lower_bound(s.begin(), s.end(), open_positions[k].second), open_positions[k].second);
            total = sat_add(total, 1);
        }
        TW_TRY_STATUS(poll(control));
    }

    // An element with every element above it is below the bottom too.
    uint64_t low_count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // A list without duplicates that has n entries contains all elements, the bottom included.
        // Clearing it restores the rule that low elements carry no list.
        if (!low[i] && sup[i].size() == n) {
            low[i] = 1;
            sup[i].clear();
        }
        if (low[i]) ++low_count;
    }
    // A relation that puts the top low, or a satisfiable element above a low
    // one, is no preorder with the bottom least; the search decides it.
    if (low[*top]) return None();
    for (uint64_t i = 0; i < n; ++i)
        for (uint32_t x : sup[i])
            if (low[x]) return None();

    // Nodes: the classes of mutually subsuming elements, each with the
    // subsumers of all its members; the low elements make the bottom node.
    constexpr uint32_t kNoNode = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> node_of(n, kNoNode);
    std::vector<uint32_t> representative;
    std::vector<std::vector<uint32_t>> members;
    for (uint64_t i = 0; i < n; ++i) {
        // Elements are visited by ascending position, so the representative of a node is its
        // smallest member.
        if (low[i] || node_of[i] != kNoNode) continue;
        TW_TRY_STATUS(graph_step(steps, control));
        const uint32_t node = static_cast<uint32_t>(members.size());
        members.emplace_back();
        representative.push_back(static_cast<uint32_t>(i));
        for (uint32_t x : sup[i]) {
            TW_TRY_STATUS(graph_step(steps, control));
            // Subsumption in both directions means equivalence. The element is in its own list and
            // passes this test as well, so it joins its node without a special case.
            if (!std::binary_search(sup[x].begin(), sup[x].end(), static_cast<uint32_t>(i))) continue;
            // Equivalent elements must have identical subsumers and belong to one node. Where that
            // fails the relation is not transitive, and the search takes over.
            if (node_of[x] != kNoNode || sup[x] != sup[i]) return None();
            node_of[x] = node;
            members.back().push_back(elements[x]);
        }
    }
    // The bottom node gets the last number, so arrays of this size cover exactly the satisfiable
    // nodes.
    const uint64_t bottom_node = members.size();
    members.emplace_back();
    for (uint64_t i = 0; i < n; ++i)
        if (low[i]) {
            node_of[i] = static_cast<uint32_t>(bottom_node);
            members.back().push_back(elements[i]);
        }

    // The direct parents of a node: its strict subsumers, most specific
    // first, each taken unless a parent already taken is below it. In a
    // preorder a strict subsumer has strictly fewer subsumers, so the more
    // specific ones come first, and the subsumers of each parent taken must
    // be the node's own: by induction over the number of subsumers that
    // makes the relation transitive, and a relation that is not falls back
    // to the search.
    std::vector<uint64_t> taken_by(bottom_node, kU64Max);  // node whose walk last covered a node
    std::vector<uint64_t> own(n, kU64Max);                 // node whose subsumers hold an element
    std::vector<bool> has_child(bottom_node, false);
    std::set<std::pair<uint64_t, uint64_t>> edges;
    std::vector<uint32_t> candidates;
    for (uint64_t c = 0; c < bottom_node; ++c) {
        TW_TRY_STATUS(graph_step(steps, control));
        const std::vector<uint32_t>& mine = sup[representative[c]];
        candidates.clear();
        for (uint32_t x : mine) {
            own[x] = c;
            const uint32_t q = node_of[x];
            // No low element is left in a list, so this number lies below that of the bottom node
            // and is a valid index.
            if (q != c && taken_by[q] != c) {
                taken_by[q] = c;
                candidates.push_back(q);
            }
        }
        // More subsumers means more specific. For a node below A, A below B and B below top, the
        // lists have 3, 2 and 1 entries: A is taken first and covers B and top, which leaves one
        // edge.
        std::sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
            const size_t sa = sup[representative[a]].size(), sb = sup[representative[b]].size();
            return sa != sb ? sa > sb : a < b;
        });
        // Undoes the collection marks. Without this each candidate would look covered and no edge
        // would be made.
        for (uint32_t q : candidates) taken_by[q] = kU64Max;
        for (uint32_t q : candidates) {
            if (taken_by[q] == c) continue;
            edges.emplace(c, q);
            has_child[q] = true;
            for (uint32_t x : sup[representative[q]]) {
                TW_TRY_STATUS(graph_step(steps, control));
                // The parent has a subsumer that the node lacks, so the relation is not transitive
                // and the reading is abandoned.
                if (own[x] != c) return None();
                taken_by[node_of[x]] = c;
            }
        }
    }
    // Nodes without a child are the most specific satisfiable ones, and the bottom goes directly
    // under each. If the top is the sole such node, this gives the edge from bottom to top.
    for (uint64_t c = 0; c < bottom_node; ++c)
        if (!has_child[c]) edges.emplace(bottom_node, c);
    TW_TRY_ASSIGN(out.hierarchy, canonical_numbering(std::move(members), edges, node_of[*top], bottom_node));
    out.statistics.known_pairs = sat_add(total, sat_mul(low_count, n));
    return std::optional<ReadHierarchy>(std::move(out));
}

}  // namespace

NativeResult<std::optional<ReadHierarchy>> hierarchy_from_reading(const ClassificationRequest& request,
                                                                 const std::set<Pair>& known,
                                                                 OperationControl& control, SubsumptionTester& tester) {
    try {
        return read_hierarchy(request, known, control, tester);
    } catch (const std::exception& thrown) {
        // Other exceptions pass through unchanged; running out of memory becomes an ordinary error
        // result. The lists built so far are locals and are released on the way out.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("classification reading allocation failed"));
    }
}

// ---- hierarchy search ------------------------------------------------------------

HierarchyBuilder new_hierarchy_builder(uint32_t top, uint32_t bottom) {
    // The start is two nodes, top as 0 and bottom as 1, with one edge. `edges` holds (child,
    // parent) and `reversed` the same pairs swapped; each change must be made to both, as the
    // search reads one or the other depending on its direction.
    HierarchyBuilder b;
    b.nodes = {{top}, {bottom}};
    b.edges.emplace(1, 0);
    b.reversed.emplace(0, 1);
    return b;
}

NativeStatus run_subsumption_batch(ClassificationSearch& search, const std::vector<Pair>& pairs) {
    const uint64_t n = pairs.size();
    // The new total is checked against the limit before the tester is called but stored only after
    // it has answered, so a failed batch is not counted.
    auto charged = common::checked_add(search.semantic_tests, n);
    if (!charged) return common::fail(native_invariant_error("semantic-test counter overflow"));
    TW_TRY_STATUS(check_classification_limit("max_semantic_tests", *charged, search.limits.max_semantic_tests));
    // Pairs are noted as in flight for the duration of the test when the relation is a
    // quasi-order; record_answer takes them out one by one.
    if (search.quasi_order)
        for (const Pair& p : pairs) search.in_flight.insert(p);
    TW_TRY_ASSIGN(std::vector<bool> answers, search.tester->test(pairs, *search.control));
    if (answers.size() != n)
        return common::fail(native_invariant_error("classification tester returned the wrong result count"));
    search.semantic_tests = *charged;
    if (search.batches == kU64Max)
        return common::fail(native_invariant_error("classification batch counter overflow"));
    ++search.batches;
    // The answers are recorded in the order of the pairs, and positive ones extend the closure for
    // the rounds that follow.
    for (uint64_t i = 0; i < n; ++i) TW_TRY_STATUS(record_answer(search, pairs[i], answers[i]));
    // A known pair is also one position in its element's subsumer list, and
    // each element has a stamp for the closure walks.
    const uint64_t estimate = sat_add(sat_add(sat_mul(search.known.size(), 20), sat_mul(search.answers.size(), 24)),
                                      sat_add(sat_mul(search.in_flight.size(), 16), sat_mul(search.supers.size(), 32)));
    TW_TRY_STATUS(check_classification_limit("max_memory_bytes", estimate, search.limits.max_memory_bytes));
    TW_TRY_STATUS(search.control->observe_memory_and_poll(estimate));
    return poll(*search.control);
}

// Works outward from `start` in rounds, testing the neighbours of the nodes found positive in the
// round before. Going down from the top it returns the most specific subsumers of the element, and
// going up from the bottom its most general subsumees. `below_all_parents`, when given, is indexed
// by node number and used on the way up.
NativeResult<std::set<uint64_t>> search_direct_relatives(HierarchyBuilder& builder, uint64_t start,
                                                         SearchDirection direction, uint32_t element,
                                                         ClassificationSearch& search,
                                                         const std::vector<bool>* below_all_parents) {
    // The start counts as positive untested, since the top subsumes each element and the bottom is
    // below each. `expanded` keeps a node from being visited again when several paths lead to it.
    std::set<uint64_t> frontier{start}, positive{start}, expanded;
    const bool down = direction == SearchDirection::Down;
    // The edges are ordered by child and their reverses by parent, so the
    // neighbours of a node in either direction are one contiguous range.
    const auto& ahead = down ? builder.reversed : builder.edges;   // children going down, parents going up
    const auto& behind = down ? builder.edges : builder.reversed;  // parents going down, children going up
    auto neighbours = [](const std::set<std::pair<uint64_t, uint64_t>>& index, uint64_t n) {
        std::set<uint64_t> out;
        // Pairs sort by their first number and 0 is the smallest second one, so this begins at the
        // first neighbour of n and stops when the first number changes.
        for (auto it = index.lower_bound({n, 0}); it != index.end() && it->first == n; ++it) out.insert(it->second);
        return out;
    };
    // Among inserted elements the builder is exact, so a node can relate to
    // the element only when every node on its near side does: going down, a
    // node subsumes the element only if all its parents do. A candidate with
    // a near neighbour not yet found positive waits; it comes back as the
    // child of that neighbour once the neighbour is positive, and is never
    // tested when it is not. The far end (bottom going down, top going up)
    // is always asked at once: it stands for the element's unsatisfiability
    // or its equivalence to top, which is cheaper to ask than to walk to.
    const uint64_t far_end = down ? builder.bottom_node : builder.top_node;
    auto waits = [&](uint64_t c) {
        if (c == far_end) return false;
        for (auto it = behind.lower_bound({c, 0}); it != behind.end() && it->first == c; ++it)
            if (!positive.count(it->second)) return true;
        return false;
    };
    while (!frontier.empty()) {
        TW_TRY_STATUS(poll(*search.control));
        std::vector<uint64_t> current(frontier.begin(), frontier.end());
        frontier.clear();
        std::set<uint64_t> candidates;
        for (uint64_t n : current)
            for (uint64_t c : neighbours(ahead, n))
                if (!expanded.count(c)) candidates.insert(c);
        std::vector<Pair> pairs;
        for (uint64_t c : candidates) {
            if (c >= builder.nodes.size() || builder.nodes[c].empty())
                return common::fail(native_invariant_error("classification hierarchy node is empty"));
            // Members of a node are equivalent, so one of them stands for the whole node and the
            // others need no test.
            const uint32_t r = *builder.nodes[c].begin();
            // Going down asks whether the element is below the node; going up asks whether the
            // node is below the element.
            pairs.push_back(down ? Pair{element, r} : Pair{r, element});
        }
        TW_TRY_STATUS(poll(*search.control));
        std::vector<Pair> untested;
        std::set<Pair> queued;
        // 0: answered from the cache, 1: false without a test, 2: waits.
        std::vector<uint8_t> settled(pairs.size(), 0);
        size_t at = 0;
        for (uint64_t c : candidates) {
            // Index k matches `pairs` because both loops walk the same ordered set. The loop that
            // reads the answers relies on this too.
            const size_t k = at++;
            const Pair& p = pairs[k];
            // A node that is not below every parent found for the element
            // cannot be below the element. Such answers are cheap to find
            // again and are not kept.
            if (below_all_parents && !down && !(*below_all_parents)[c]) {
                settled[k] = 1;
                search.cached_answers = sat_add(search.cached_answers, 1);
                continue;
            }
            if (waits(c)) {
                settled[k] = 2;
                continue;
            }
            // Settles the pair from known relations if it can. What remains unsettled is gathered,
            // so that the round costs one batch instead of a call per pair.
            TW_TRY_ASSIGN(std::optional<bool> known, resolve_pair(search, p));
            if (!known && queued.insert(p).second) untested.push_back(p);
        }
        if (!untested.empty()) TW_TRY_STATUS(run_subsumption_batch(search, untested));
        std::set<uint64_t> positives;
        size_t i = 0;
        for (uint64_t c : candidates) {
            const size_t k = i++;
            // Excluded and waiting candidates have no stored answer, so looking one up would be
            // reported as a missing result.
            if (settled[k] != 0) continue;
            auto it = search.answers.find(pairs[k]);
            if (it == search.answers.end())
                return common::fail(native_invariant_error("classification oracle failed to cache a result"));
            if (it->second) positives.insert(c);
        }
        // Updated after the whole round is evaluated, so `waits` sees the findings of earlier
        // rounds and does not depend on the order within a round.
        positive.insert(positives.begin(), positives.end());
        expanded.insert(current.begin(), current.end());
        for (uint64_t p : positives)
            if (!expanded.count(p)) frontier.insert(p);
    }
    // Every positive node has been expanded; the most specific ones (most
    // general going up) are those none of whose neighbours ahead is positive.
    // This is decided only now, because a waiting neighbour may turn positive
    // rounds after the node itself was expanded.
    std::set<uint64_t> result;
    for (uint64_t n : expanded) {
        bool any = false;
        for (auto it = ahead.lower_bound({n, 0}); it != ahead.end() && it->first == n; ++it)
            if (positive.count(it->second)) {
                any = true;
                break;
            }
        if (!any) result.insert(n);
    }
    return result;
}

// Places an element between its direct parents and direct children, or merges it into an
// equivalent node. The parents must be found first, because they restrict where children are
// looked for.
NativeStatus insert_classification_element(HierarchyBuilder& builder, uint32_t element, ClassificationSearch& search) {
    TW_TRY_ASSIGN(std::set<uint64_t> parents,
                  search_direct_relatives(builder, builder.top_node, SearchDirection::Down, element, search));
    // The nodes below every parent: the only candidates for children.
    const uint64_t count = builder.nodes.size();
    // Counts, for each node, the parents from which it can be reached going down. A parent reaches
    // itself.
    std::vector<uint32_t> hits(count, 0);
    for (uint64_t p : parents) {
        // A fresh array per parent, so a node reached along two paths from one parent is counted
        // once.
        std::vector<bool> seen(count, false);
        std::vector<uint64_t> stack{p};
        seen[p] = true;
        while (!stack.empty()) {
            const uint64_t x = stack.back();
            stack.pop_back();
            ++hits[x];
            for (auto it = builder.reversed.lower_bound({x, 0}); it != builder.reversed.end() && it->first == x;
                 ++it)
                if (!seen[it->second]) {
                    seen[it->second] = true;
                    stack.push_back(it->second);
                }
        }
        TW_TRY_STATUS(poll(*search.control));
    }
    std::vector<bool> below_all(count, false);
    // With parents P and Q, a node under both has 2 hits and stays a candidate, while one under P
    // alone has 1 and is ruled out. A single parent passes its own test, which lets an equivalent
    // node appear among the children as well.
    for (uint64_t i = 0; i < count; ++i) below_all[i] = hits[i] == parents.size();
    TW_TRY_ASSIGN(std::set<uint64_t> children, search_direct_relatives(builder, builder.bottom_node,
                                                                       SearchDirection::Up, element, search,
                                                                       &below_all));
    // A node that is both above and below the element is equivalent to it.
    std::vector<uint64_t> common;
    std::set_intersection(parents.begin(), parents.end(), children.begin(), children.end(),
                          std::back_inserter(common));
    if (common.empty()) {
        const uint64_t fresh = builder.nodes.size();
        builder.nodes.push_back({element});
        // Direct edges between a child and a parent now lead through the new node. Pairs that had
        // no edge are erased without effect. For the first element the edge (1, 0) is replaced by
        // (1, 2) and (2, 0).
        for (uint64_t c : children)
            for (uint64_t p : parents) {
                builder.edges.erase({c, p});
                builder.reversed.erase({p, c});
            }
        for (uint64_t c : children) {
            builder.edges.emplace(c, fresh);
            builder.reversed.emplace(fresh, c);
        }
        for (uint64_t p : parents) {
            builder.edges.emplace(fresh, p);
            builder.reversed.emplace(p, fresh);
        }
        return {};
    }
    // An equivalent node must be the sole parent and the sole child. Any other overlap means the
    // answers contradict each other, and no place in the hierarchy would be right.
    if (parents != children || parents.size() != 1)
        return common::fail(native_invariant_error("subsumption relation violated hierarchy-search invariants"));
    const uint64_t node = *parents.begin();
    if (node >= builder.nodes.size()) return common::fail(native_invariant_error("classification node disappeared"));
    // The edges stay as they are, because the element shares the neighbours of its node.
    builder.nodes[node].insert(element);
    return {};
}

// ---- numbering, told quotient, check -------------------------------------------------

NativeResult<ClassificationHierarchy> number_hierarchy(const HierarchyBuilder& builder) {
    std::vector<std::vector<uint32_t>> members;
    members.reserve(builder.nodes.size());
    // Members are copied, so the builder remains intact.
    for (const auto& n : builder.nodes) members.emplace_back(n.begin(), n.end());
    return canonical_numbering(std::move(members), builder.edges, builder.top_node, builder.bottom_node);
}

// Requires edges from child to parent over components 0 to n - 1. It first proves the relation
// acyclic, since the reduction after it is valid for acyclic relations alone.
NativeResult<std::set<std::pair<uint64_t, uint64_t>>> classification_quotient_hierarchy(
    uint64_t n, const std::set<std::pair<uint64_t, uint64_t>>& edges, OperationControl& control, uint64_t& steps) {
    std::vector<std::set<uint64_t>> successors(n);
    std::vector<uint32_t> indegree(n, 0);
    for (const auto& [c, p] : edges) {
        // Tested before the numbers are used as indexes. A self-loop would keep its component from
        // reaching in-degree zero and be reported as a cycle.
        if (c == p || c >= n || p >= n)
            return common::fail(native_invariant_error("classification quotient contains an invalid edge"));
        successors[c].insert(p);
        if (indegree[p] == kU32Max)
            return common::fail(native_invariant_error("classification quotient in-degree overflow"));
        ++indegree[p];
    }
    std::deque<uint64_t> queue;
    // Starts from components with nothing below them and releases a parent when its last child has
    // been handled.
    for (uint64_t i = 0; i < n; ++i)
        if (indegree[i] == 0) queue.push_back(i);
    uint64_t popped = 0;
    while (!queue.empty()) {
        const uint64_t x = queue.front();
        queue.pop_front();
        TW_TRY_STATUS(graph_step(steps, control));
        for (uint64_t s : successors[x]) {
            if (indegree[s] == 0) return common::fail(native_invariant_error("classification in-degree underflow"));
            if (--indegree[s] == 0) queue.push_back(s);
        }
        popped = sat_add(popped, 1);
    }
    // Components on a cycle, or above one, keep a positive in-degree and are not queued, so the
    // count falls short.
    if (popped != n)
        return common::fail(native_invariant_error("classification quotient relation contains a cycle"));
    // Transitive reduction. In an acyclic relation an edge (c, p) is
    // redundant exactly when p can be reached from c over two or more edges,
    // and dropping redundant edges changes no reachability, so one walk per
    // component settles all of its edges: mark what its successors reach and
    // drop the successors that are marked. An edge into a component with no
    // other predecessor, or out of a component with no other successor, is
    // always direct and needs no walk; on a flat hierarchy (every edge out of
    // the bottom or into the top) that leaves nothing to walk at all.
    std::vector<uint32_t> predecessor_count(n, 0);
    for (const auto& [c, p] : edges) ++predecessor_count[p];
    std::vector<uint64_t> mark(n, kU64Max);  // walk number that last visited a component
    std::vector<uint64_t> stack;
    for (uint64_t c = 0; c < n; ++c) {
        // With a single successor there is no second way out of the component, hence no detour
        // that could make the edge redundant.
        if (successors[c].size() < 2) continue;
        bool needs_walk = false;
        for (uint64_t p : successors[c]) needs_walk = needs_walk || predecessor_count[p] > 1;
        if (!needs_walk) continue;
        stack.clear();
        // The walk is seeded with the successors of the successors, so a direct successor is
        // marked only if a longer path reaches it. With edges 0-1, 1-2 and 0-2, the walk for 0
        // marks 2, and the edge 0-2 is dropped.
        for (auto s = successors[c].rbegin(); s != successors[c].rend(); ++s)
            for (auto t = successors[*s].rbegin(); t != successors[*s].rend(); ++t)
                if (mark[*t] != c) {
                    mark[*t] = c;
                    stack.push_back(*t);
                }
        while (!stack.empty()) {
            const uint64_t x = stack.back();
            stack.pop_back();
            TW_TRY_STATUS(graph_step(steps, control));
            for (auto s = successors[x].rbegin(); s != successors[x].rend(); ++s)
                if (mark[*s] != c) {
                    mark[*s] = c;
                    stack.push_back(*s);
                }
        }
        for (auto p = successors[c].begin(); p != successors[c].end();) {
            if (mark[*p] == c) {
                // Kept up to date so that later components see the reduced graph and can skip more
                // walks.
                --predecessor_count[*p];
                p = successors[c].erase(p);
            } else {
                ++p;
            }
        }
    }
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (uint64_t c = 0; c < n; ++c)
        for (uint64_t s : successors[c]) out.emplace(c, s);
    return out;
}

NativeResult<ClassificationHierarchy> build_told_quotient(const ClassificationRequest& request,
                                                          OperationControl& control) {
    const std::vector<uint32_t>& elements = *request.elements;
    // Relies on the elements being sorted, which validate_request has established before build
    // calls this function.
    auto position_of = [&](uint32_t id) -> std::optional<uint64_t> {
        auto it = std::lower_bound(elements.begin(), elements.end(), id);
        if (it == elements.end() || *it != id) return std::nullopt;
        return static_cast<uint64_t>(it - elements.begin());
    };
    const auto top = position_of(request.top);
    if (!top) return common::fail(native_invariant_error("classification top disappeared"));
    const auto bottom = position_of(request.bottom);
    if (!bottom) return common::fail(native_invariant_error("classification bottom disappeared"));
    const uint64_t n = elements.size();
    std::vector<std::set<uint64_t>> sup(n);
    // Holds the told relations without the implied ones added below. The edges are built from
    // these, so seeded pairs do not turn into edges.
    std::vector<std::pair<uint64_t, uint64_t>> relation_positions;
    for (const Pair& r : *request.known_relations) {
        auto c = position_of(r.first);
        if (!c) return common::fail(native_invariant_error("classification child disappeared"));
        auto p = position_of(r.second);
        if (!p) return common::fail(native_invariant_error("classification parent disappeared"));
        sup[*c].insert(*p);
        relation_positions.emplace_back(*c, *p);
    }
    // Adds the implied relations to the graph used for finding components. Something told to be
    // below the bottom, or above the top, thereby closes a cycle and is merged with it.
    for (uint64_t i = 0; i < n; ++i) {
        sup[i].insert(i);
        sup[*bottom].insert(i);
        sup[i].insert(*top);
    }
    uint64_t total = 0;
    for (const auto& s : sup) total = sat_add(total, s.size());
    const uint64_t estimate = sat_add(sat_mul(n, 28), sat_mul(total, 32));
    TW_TRY_STATUS(check_classification_limit("max_memory_bytes", estimate, request.limits.max_memory_bytes));
    TW_TRY_STATUS(control.observe_memory_and_poll(estimate));

    // Kosaraju: finish order by an iterative walk, then components over the
    // reversed graph in reverse finish order.
    uint64_t steps = 0;
    std::vector<bool> visited(n, false);
    std::vector<uint64_t> finish;
    finish.reserve(n);
    for (uint64_t s = 0; s < n; ++s) {
        if (visited[s]) continue;
        visited[s] = true;
        // Each frame pairs an element with the next subsumer to follow, which replaces the
        // recursion. The iterators stay valid because `sup` is not changed during the walk.
        std::vector<std::pair<uint64_t, std::set<uint64_t>::const_iterator>> frames;
        frames.emplace_back(s, sup[s].begin());
        while (!frames.empty()) {
            TW_TRY_STATUS(graph_step(steps, control));
            auto& [x, it] = frames.back();
            if (it == sup[x].end()) {
                // An element is finished after all its subsumers have been followed; the second
                // pass depends on this order.
                finish.push_back(x);
                frames.pop_back();
                continue;
            }
            // Read, and the iterator advanced, before a frame is added: growing the vector may
            // invalidate the references into its last entry.
            const uint64_t y = *it;
            ++it;
            if (!visited[y]) {
                visited[y] = true;
                frames.emplace_back(y, sup[y].begin());
            }
        }
    }
    std::vector<std::vector<uint64_t>> predecessors(n);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t s : sup[i]) predecessors[s].push_back(i);
    std::vector<uint64_t> component(n, kU64Max);
    std::vector<bool> marked(n, false);
    std::vector<std::vector<uint32_t>> components;
    // Starting from the element finished last and following the edges backwards, each walk
    // collects exactly one component, since the others it could reach have been taken already.
    for (auto f = finish.rbegin(); f != finish.rend(); ++f) {
        if (component[*f] != kU64Max || marked[*f]) continue;
        const uint64_t number = components.size();
        components.emplace_back();
        marked[*f] = true;
        std::vector<uint64_t> stack{*f};
        while (!stack.empty()) {
            const uint64_t x = stack.back();
            stack.pop_back();
            TW_TRY_STATUS(graph_step(steps, control));
            components.back().push_back(elements[x]);
            component[x] = number;
            for (auto q = predecessors[x].rbegin(); q != predecessors[x].rend(); ++q)
                if (!marked[*q]) {
                    marked[*q] = true;
                    stack.push_back(*q);
                }
        }
    }
    for (uint64_t c : component)
        if (c == kU64Max) return common::fail(native_invariant_error("classification SCC traversal omitted an element"));
    const uint64_t T = component[*top], B = component[*bottom];
    std::set<std::pair<uint64_t, uint64_t>> edges;
    for (const auto& [cp, pp] : relation_positions) {
        const uint64_t c1 = component[cp], c2 = component[pp];
        // Edges into the top or out of the bottom are left out here and added below where they are
        // needed. Each element is below the top and above the bottom, so a relation leaving the
        // top's component, or entering the bottom's from outside, cannot occur.
        if (c2 == T || c1 == B || c1 == c2) continue;
        edges.emplace(c1, c2);
    }
    const auto told = edges;
    std::vector<bool> has_child(components.size(), false), has_parent(components.size(), false);
    for (const auto& [c, p] : told) {
        has_parent[c] = true;
        has_child[p] = true;
    }
    // Components without a told child go above the bottom, and those without a told parent go
    // below the top. Told A below B alone gives the edges bottom-A, A-B and B-top.
    for (uint64_t c = 0; c < components.size(); ++c) {
        if (c == B || c == T) continue;
        if (!has_child[c]) edges.emplace(B, c);
        if (!has_parent[c]) edges.emplace(c, T);
    }
    // No edge at all means there is no component besides these two, so they are joined directly.
    // If top and bottom are one component there is nothing to join.
    if (B != T && edges.empty()) edges.emplace(B, T);
    // Still needed, as told relations may include shortcuts such as A below C beside A below B and
    // B below C.
    TW_TRY_ASSIGN(auto reduced, classification_quotient_hierarchy(components.size(), edges, control, steps));
    TW_TRY_ASSIGN(ClassificationHierarchy h, canonical_numbering(std::move(components), reduced, T, B));
    TW_TRY_STATUS(check_classification_hierarchy(h, &control));
    return h;
}

// Verifies the canonical form that canonical_numbering produces and that the edges are acyclic and
// reduced. `control` may be null, in which case the check runs without polling.
NativeStatus check_classification_hierarchy(const ClassificationHierarchy& h, OperationControl* control) {
    uint64_t steps = 0;
    auto step = [&]() -> NativeStatus {
        ++steps;
        if (control && steps % kPollStride == 0) return control->poll_operation_control();
        return {};
    };
    if (h.nodes.empty())
        return common::fail(native_invariant_error("classification hierarchy contains an empty node or no nodes"));
    for (const auto& n : h.nodes)
        if (n.empty())
            return common::fail(native_invariant_error("classification hierarchy contains an empty node or no nodes"));
    // Strictly ascending, which also rules out two equal nodes.
    for (size_t i = 1; i < h.nodes.size(); ++i)
        if (!(h.nodes[i - 1] < h.nodes[i]))
            return common::fail(native_invariant_error("classification hierarchy nodes are not canonical"));
    std::set<uint32_t> seen;
    for (const auto& n : h.nodes) {
        TW_TRY_STATUS(step());
        for (size_t i = 1; i < n.size(); ++i)
            if (n[i - 1] >= n[i])
                return common::fail(native_invariant_error("classification hierarchy node members are not canonical"));
        // Membership is collected across all nodes, so an element listed in two nodes is found
        // even when each list is in order by itself.
        for (uint32_t m : n)
            if (!seen.insert(m).second)
                return common::fail(
                    native_invariant_error("classification hierarchy nodes do not partition their members"));
    }
    const uint64_t count = h.nodes.size();
    if (count > kU32Max) return common::fail(native_invariant_error("classification hierarchy node count exceeds u32"));
    // Tested ahead of the edges, which are checked against the same count further down.
    if (h.top >= count || h.bottom >= count)
        return common::fail(native_invariant_error("classification top or bottom references an absent node"));
    for (size_t i = 1; i < h.edges.size(); ++i)
        if (!(h.edges[i - 1] < h.edges[i]))
            return common::fail(native_invariant_error("classification hierarchy edges are not canonical"));
    std::vector<std::vector<uint32_t>> parents(count);
    std::vector<uint32_t> child_count(count, 0);
    for (const auto& [c, p] : h.edges) {
        TW_TRY_STATUS(step());
        if (c >= count || p >= count || c == p)
            return common::fail(native_invariant_error("classification hierarchy contains an invalid edge"));
        parents[c].push_back(p);
        if (child_count[p] == kU32Max) return common::fail(native_invariant_error("hierarchy in-degree overflow"));
        ++child_count[p];
    }
    // Peels off nodes without children and moves upward. Nodes on a cycle, and those above it, are
    // not reached and show up as a shortfall in the count.
    std::deque<uint64_t> queue;
    for (uint64_t i = 0; i < count; ++i)
        if (child_count[i] == 0) queue.push_back(i);
    uint64_t popped = 0;
    while (!queue.empty()) {
        TW_TRY_STATUS(step());
        const uint64_t x = queue.front();
        queue.pop_front();
        popped = sat_add(popped, 1);
        for (uint32_t p : parents[x]) {
            if (child_count[p] == 0)
                return common::fail(native_invariant_error("hierarchy in-degree accounting underflow"));
            if (--child_count[p] == 0) queue.push_back(p);
        }
    }
    if (popped != count) return common::fail(native_invariant_error("classification hierarchy contains a cycle"));
    // An edge (c, p) is not reduced when p can be reached from another
    // parent of c; p can then also be reached from some parent of c over one
    // or more edges (the relation is acyclic, so not from p itself). One walk
    // per node over everything above its parents' parents finds it. A parent
    // whose only child is c can be reached from nowhere but c, so a node all
    // of whose parents have one child needs no walk (the bottom of a flat
    // hierarchy).
    std::vector<uint32_t> children(count, 0);
    // Counted afresh, because the cycle check has reduced `child_count` to zero.
    for (const auto& [c, p] : h.edges) ++children[p];
    std::vector<uint64_t> mark(count, kU64Max);
    std::vector<uint32_t> stack;
    for (uint64_t c = 0; c < count; ++c) {
        if (parents[c].size() < 2) continue;
        bool needs_walk = false;
        for (uint32_t p : parents[c]) needs_walk = needs_walk || children[p] > 1;
        if (!needs_walk) continue;
        stack.clear();
        // Begins one level above the parents, so a parent that ends up marked was reached through
        // another parent and its edge is superfluous.
        for (uint32_t p : parents[c])
            for (uint32_t q : parents[p])
                if (mark[q] != c) {
                    mark[q] = c;
                    stack.push_back(q);
                }
        while (!stack.empty()) {
            TW_TRY_STATUS(step());
            const uint32_t x = stack.back();
            stack.pop_back();
            for (uint32_t q : parents[x])
                if (mark[q] != c) {
                    mark[q] = c;
                    stack.push_back(q);
                }
        }
        for (uint32_t p : parents[c])
            if (mark[p] == c)
                return common::fail(
                    native_invariant_error("classification hierarchy edges are not transitively reduced"));
    }
    return {};
}

// ---- the run ------------------------------------------------------------------------

namespace {

NativeStatus validate_request(const ClassificationRequest& r) {
    const auto& el = *r.elements;
    // Top and bottom are distinct elements, so a limit under two could not be met by a valid
    // request.
    if (r.limits.max_elements < 2)
        return common::fail(wire_invalid_error("classification max_elements must retain top and bottom"));
    if (r.limits.max_seed_relations == 0 || r.limits.max_semantic_tests == 0 || r.limits.max_memory_bytes == 0)
        return common::fail(wire_invalid_error("classification resource limits must be strictly positive"));
    // An empty or one-element list fails at once, and the loop stops at the first pair out of
    // order.
    bool canonical = el.size() >= 2;
    for (size_t i = 1; canonical && i < el.size(); ++i) canonical = el[i - 1] < el[i];
    if (!canonical)
        return common::fail(wire_invalid_error("classification elements must be sorted, unique, and contain top and bottom"));
    TW_TRY_STATUS(check_classification_limit("max_elements", el.size(), r.limits.max_elements));
    // Must follow the order check, since `contains` searches by halving and needs sorted elements.
    // The same holds for the relations tested below.
    if (r.top == r.bottom || !contains(el, r.top) || !contains(el, r.bottom))
        return common::fail(wire_invalid_error("classification requires distinct top and bottom IDs from the element domain"));
    const auto& rel = *r.known_relations;
    for (size_t i = 1; i < rel.size(); ++i)
        if (!(rel[i - 1] < rel[i]))
            return common::fail(wire_invalid_error("known classification relations must be sorted and unique"));
    for (const Pair& p : rel)
        if (!contains(el, p.first) || !contains(el, p.second))
            return common::fail(wire_invalid_error("known classification relation references an absent element"));
    return {};
}

struct Built {
    ClassificationHierarchy hierarchy;
    ClassificationStatistics statistics;
};

NativeResult<Built> finish_built(const ClassificationRequest& request, OperationControl& control, Built out) {
    // The statistics store the element count in 32 bits, so the check guards the cast. Both ways
    // of leaving build pass through here and get a last poll for cancellation.
    if (request.elements->size() > kU32Max)
        return common::fail(native_invariant_error("classification element count exceeds u32"));
    out.statistics.element_count = static_cast<uint32_t>(request.elements->size());
    TW_TRY_STATUS(poll(control));
    return out;
}

// Chooses among three ways to a hierarchy: the told relations alone if they are complete, then a
// reading of subsumers from the tester, then the incremental search. The request is validated
// before any of them, as they rely on sorted input without checking it again.
NativeResult<Built> build(const ClassificationRequest& request, OperationControl& control, SubsumptionTester& tester) {
    TW_TRY_STATUS(poll(control));
    TW_TRY_STATUS(validate_request(request));
    Built out;
    if (request.relations_complete) {
        TW_TRY_ASSIGN(out.hierarchy, build_told_quotient(request, control));
        out.statistics.known_pairs = request.known_relations->size();
    } else {
        TW_TRY_ASSIGN(std::set<Pair> known, seed_known_relations(request, control));
        // Takes the known pairs by reference, so they are still there for the search if the
        // reading comes back empty.
        TW_TRY_ASSIGN(std::optional<ReadHierarchy> read, hierarchy_from_reading(request, known, control, tester));
        if (read) {
            // A hierarchy from the reading is held to the same check as one from the search, and a
            // failure here is an error instead of a reason to search.
            TW_TRY_STATUS(check_classification_hierarchy(read->hierarchy, &control));
            out.hierarchy = std::move(read->hierarchy);
            out.statistics = read->statistics;
            return finish_built(request, control, std::move(out));
        }
        TW_TRY_ASSIGN(ClassificationSearch search,
                      build_classification_search(*request.elements, std::move(known), request.quasi_order,
                                                  request.limits, control, tester));
        const std::vector<uint32_t> order = insertion_order(search, request.top, request.bottom);
        HierarchyBuilder builder = new_hierarchy_builder(request.top, request.bottom);
        // Each insertion sees the nodes placed by earlier ones, so elements go in one at a time.
        // Batching happens inside the insertion, over the candidates of a round.
        for (size_t i = 0; i < order.size(); ++i) {
            if (i % kPollStride == 0) TW_TRY_STATUS(poll(control));
            TW_TRY_STATUS(insert_classification_element(builder, order[i], search));
        }
        TW_TRY_ASSIGN(out.hierarchy, number_hierarchy(builder));
        TW_TRY_STATUS(check_classification_hierarchy(out.hierarchy, &control));
        out.statistics.semantic_tests = search.semantic_tests;
        out.statistics.batches = search.batches;
        out.statistics.cached_answers = search.cached_answers;
        out.statistics.known_pairs = search.known.size();
        out.statistics.in_flight = search.in_flight.size();
    }
    return finish_built(request, control, std::move(out));
}

}  // namespace

NativeResult<ClassificationOutcome> run_classification(const ClassificationRequest& request,
                                                       const ClassificationCacheKey& key, ClassificationCache& cache,
                                                       OperationControl& control, SubsumptionTester& tester) {
    TW_TRY_STATUS(poll(control));
    // Entries are stored by kind, so the full key has to be compared as well. A result of the same
    // kind computed for another key is ignored and replaced after the run.
    if (auto it = cache.entries.find(key.kind); it != cache.entries.end() && it->second.key == key) {
        ClassificationOutcome outcome{it->second.hierarchy, it->second.statistics, true};
        // Counted in the returned copy; the stored statistics keep the values of the original run.
        outcome.statistics.cached_answers = sat_add(outcome.statistics.cached_answers, 1);
        TW_TRY_STATUS(control.observe_memory_and_poll(it->second.byte_estimate));
        TW_TRY_STATUS(poll(control));
        return outcome;
    }
    // From here until the operation is finished the cache is occupied. Failures of build and of
    // staging therefore go through fail_classification_cache_operation, without which the next run
    // on this cache would be refused.
    TW_TRY_ASSIGN(CacheOperationToken token, begin_classification_cache_operation(cache, key));
    auto built = build(request, control, tester);
    if (!built.ok()) return common::fail(fail_classification_cache_operation(cache, token, std::move(built).error()));
    const ClassificationStatistics statistics = built->statistics;
    auto staged = stage_classification_result(cache, token, std::move(built->hierarchy), statistics);
    if (!staged.ok()) return common::fail(fail_classification_cache_operation(cache, token, std::move(staged).error()));
    // Moves the staged result into the entries, so a run that failed earlier leaves the previous
    // entry of this kind in place.
    TW_TRY_STATUS(finish_classification_cache_operation(cache, token, false));
    return ClassificationOutcome{std::move(staged).value(), statistics, false};
}

}  // namespace tarnwick::services::classification
