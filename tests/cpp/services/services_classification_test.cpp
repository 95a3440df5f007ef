// The classification service against an independent brute force: random
// preorders over small element sets, answered by a tester that reads the
// preorder, must give exactly the quotient of the preorder with its
// transitively reduced strict order, by either strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "services/classification.hpp"

namespace tarnwick::services::classification {
namespace services_classification_test {

class Control final : public lib::OperationControl {
public:
    uint64_t polls = 0;
    uint64_t fail_at = 0;  // 0: never
    uint64_t observed = 0;
    lib::NativeStatus poll_operation_control() override {
        ++polls;
        if (fail_at && polls >= fail_at)
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                       "REASONER_INTERRUPTED", "interrupted"));
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        observed = std::max(observed, bytes);
        return poll_operation_control();
    }
};

// A preorder on element positions, closed, with position 0 the top and 1 the
// bottom.
struct Preorder {
    std::vector<uint32_t> ids;
    std::vector<std::vector<bool>> leq;
    size_t index(uint32_t id) const { return static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin()); }
    bool holds(uint32_t a, uint32_t b) const { return leq[index(a)][index(b)]; }
};

Preorder random_preorder(std::mt19937& rng, size_t n) {
    Preorder p;
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        next += 1 + static_cast<uint32_t>(rng() % 3);
        p.ids.push_back(next);
    }
    std::vector<std::vector<bool>> r(n, std::vector<bool>(n, false));
    const size_t top = rng() % n;
    size_t bottom = rng() % n;
    if (bottom == top) bottom = (top + 1) % n;
    for (size_t i = 0; i < n; ++i) {
        r[i][i] = true;
        r[i][top] = true;
        r[bottom][i] = true;
        if (rng() % 8 == 0) r[i][bottom] = true;  // unsatisfiable
    }
    const size_t edges = rng() % (2 * n + 1);
    for (size_t k = 0; k < edges; ++k) r[rng() % n][rng() % n] = true;
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < n; ++i)
            if (r[i][k])
                for (size_t j = 0; j < n; ++j)
                    if (r[k][j]) r[i][j] = true;
    p.leq = r;
    return p;
}

uint32_t top_of(const Preorder& p) {
    for (size_t i = 0; i < p.ids.size(); ++i) {
        bool all = true;
        for (size_t j = 0; j < p.ids.size(); ++j) all = all && p.leq[j][i];
        if (all) return p.ids[i];
    }
    return 0;
}

// The brute-force hierarchy: equivalence classes sorted, every strict pair
// without an intermediate node is an edge.
ClassificationHierarchy brute_force(const Preorder& p, uint32_t top, uint32_t bottom) {
    const size_t n = p.ids.size();
    std::vector<std::vector<uint32_t>> nodes;
    std::vector<int> node_of(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (node_of[i] >= 0) continue;
        std::vector<uint32_t> members;
        for (size_t j = 0; j < n; ++j)
            if (p.leq[i][j] && p.leq[j][i]) members.push_back(p.ids[j]);
        nodes.push_back(members);
        for (size_t j = 0; j < n; ++j)
            if (p.leq[i][j] && p.leq[j][i]) node_of[j] = 0;
    }
    std::sort(nodes.begin(), nodes.end());
    auto rep = [&](size_t k) { return nodes[k].front(); };
    ClassificationHierarchy h;
    h.nodes = nodes;
    for (size_t c = 0; c < nodes.size(); ++c)
        for (size_t q = 0; q < nodes.size(); ++q) {
            if (c == q || !p.holds(rep(c), rep(q))) continue;
            bool direct = true;
            for (size_t m = 0; m < nodes.size() && direct; ++m)
                if (m != c && m != q && p.holds(rep(c), rep(m)) && p.holds(rep(m), rep(q))) direct = false;
            if (direct) h.edges.emplace_back(static_cast<uint32_t>(c), static_cast<uint32_t>(q));
        }
    std::sort(h.edges.begin(), h.edges.end());
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (std::count(nodes[k].begin(), nodes[k].end(), top)) h.top = static_cast<uint32_t>(k);
        if (std::count(nodes[k].begin(), nodes[k].end(), bottom)) h.bottom = static_cast<uint32_t>(k);
    }
    return h;
}

class PreorderTester final : public SubsumptionTester {
public:
    explicit PreorderTester(const Preorder& p) : p_(p) {}
    std::vector<Pair> asked;
    uint64_t batches = 0;
    size_t drop_answers = 0;
    lib::NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs, lib::OperationControl&) override {
        ++batches;
        std::vector<bool> out;
        for (const Pair& q : pairs) {
            asked.push_back(q);
            out.push_back(p_.holds(q.first, q.second));
        }
        out.resize(out.size() - std::min(drop_answers, out.size()));
        return out;
    }

private:
    const Preorder& p_;
};

struct Problem {
    Preorder order;
    uint32_t top = 0, bottom = 0;
    std::vector<Pair> known;
};

Problem random_problem(std::mt19937& rng, size_t n) {
    Problem pr;
    for (;;) {
        pr.order = random_preorder(rng, n);
        pr.top = top_of(pr.order);
        // The bottom: an element below everything that is not the top.
        pr.bottom = 0;
        bool found = false;
        for (size_t i = 0; i < n && !found; ++i) {
            bool all = true;
            for (size_t j = 0; j < n; ++j) all = all && pr.order.leq[i][j];
            if (all && pr.order.ids[i] != pr.top) {
                pr.bottom = pr.order.ids[i];
                found = true;
            }
        }
        // A consistent order never puts the top below the bottom.
        if (found && !pr.order.holds(pr.top, pr.bottom)) break;
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (i != j && pr.order.leq[i][j] && rng() % 3 == 0) pr.known.emplace_back(pr.order.ids[i], pr.order.ids[j]);
    std::sort(pr.known.begin(), pr.known.end());
    return pr;
}

ClassificationRequest request_of(const Problem& pr, bool complete) {
    ClassificationRequest r;
    r.elements = &pr.order.ids;
    r.known_relations = &pr.known;
    r.top = pr.top;
    r.bottom = pr.bottom;
    r.relations_complete = complete;
    return r;
}

TEST(ServicesClassification, SearchMatchesBruteForceOnRandomPreorders) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 2 + rng() % 11;
        Problem pr = random_problem(rng, n);
        PreorderTester tester(pr.order);
        Control control;
        ClassificationCache cache;
        ClassificationRequest request = request_of(pr, false);
        request.quasi_order = round % 2 == 0;
        ClassificationCacheKey key{{}, 0, ClassificationKind::Classes};
        auto outcome = run_classification(request, key, cache, control, tester);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message << " round " << round;
        EXPECT_EQ(*outcome->hierarchy, brute_force(pr.order, pr.top, pr.bottom)) << "round " << round;
        EXPECT_EQ(outcome->statistics.semantic_tests, tester.asked.size());
        EXPECT_EQ(outcome->statistics.in_flight, 0u);
        // No pair is ever tested twice, and no known relation is tested.
        std::set<Pair> asked(tester.asked.begin(), tester.asked.end());
        EXPECT_EQ(asked.size(), tester.asked.size());
        for (const Pair& k : pr.known) EXPECT_FALSE(asked.count(k)) << "told pair sent to the tester";
    }
}

// Larger orders give nodes with several parents and children at several
// depths, where the search leaves a node untested until every node on its
// near side is known to relate to the element.
TEST(ServicesClassification, SearchMatchesBruteForceOnLargerRandomPreorders) {
    std::mt19937 rng(98765);
    for (int round = 0; round < 60; ++round) {
        const size_t n = 12 + rng() % 29;
        Problem pr = random_problem(rng, n);
        PreorderTester tester(pr.order);
        Control control;
        ClassificationCache cache;
        auto outcome = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes}, cache,
                                          control, tester);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message << " round " << round;
        EXPECT_EQ(*outcome->hierarchy, brute_force(pr.order, pr.top, pr.bottom)) << "round " << round;
    }
}

// A diamond: T > A > C > D and T > B > D, with E below D. E is inserted last,
// told below A and B. Going down, D is a child of B found in the same round
// as C, its other parent, is first asked: D must wait for C, and once C holds,
// D must still be asked (E is below D), and B must not be taken as a direct
// parent of E although D was not yet positive when B was expanded. With E
// not below C, D is never asked at all.
TEST(ServicesClassification, DownwardSearchAsksANodeOnlyOnceAllItsParentsHold) {
    // Positions: 0 T, 1 bottom, 2 A, 3 B, 4 C, 5 D, 6 E; IDs equal positions + 1.
    for (const bool below_c : {true, false}) {
        Preorder p;
        p.ids = {1, 2, 3, 4, 5, 6, 7};
        const size_t n = p.ids.size();
        p.leq.assign(n, std::vector<bool>(n, false));
        auto relate = [&](size_t a, size_t b) { p.leq[a][b] = true; };
        for (size_t i = 0; i < n; ++i) {
            relate(i, i);
            relate(i, 0);
            relate(1, i);
        }
        relate(4, 2);              // C < A
        relate(5, 3), relate(5, 4), relate(5, 2);  // D < B, C, A
        relate(6, 2), relate(6, 3);  // E < A, B
        if (below_c) relate(6, 4), relate(6, 5);  // E < C, D
        PreorderTester tester(p);
        Control control;
        ClassificationCache cache;
        // Told: C < A, D < B, D < C, E < A, E < B; E has the most known
        // supers and the largest ID, so it is inserted last.
        const std::vector<Pair> told = {{5, 3}, {6, 4}, {6, 5}, {7, 3}, {7, 4}};
        ClassificationRequest r;
        r.elements = &p.ids;
        r.known_relations = &told;
        r.top = 1;
        r.bottom = 2;
        auto outcome = run_classification(r, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        EXPECT_EQ(*outcome->hierarchy, brute_force(p, 1, 2)) << "below C: " << below_c;
        const bool asked_d = std::count(tester.asked.begin(), tester.asked.end(), Pair{7, 6}) > 0;
        EXPECT_EQ(asked_d, below_c) << "E against D";
        if (below_c) {
            // E sits directly below D only: nodes [1] T, [2] bottom, [3] A,
            // [4] B, [5] C, [6] D, [7] E.
            EXPECT_EQ(outcome->hierarchy->edges,
                      (std::vector<Pair>{{1, 6}, {2, 0}, {3, 0}, {4, 2}, {5, 3}, {5, 4}, {6, 5}}));
        }
    }
}

// A tester that also reads subsumers from the preorder, the way a tester
// reads them from models: each element's subsumers, some pairs left open,
// an unsatisfiable element flagged or listed with all its subsumers. A
// reading may also miss an element, drop an implied pair (no longer a
// preorder) or leave more open than the budget; the search must then run
// and still give the preorder's hierarchy.
enum class Reading { exact, missing, not_transitive, all_open };

class ReadingTester final : public SubsumptionTester {
public:
    ReadingTester(const Problem& problem, Reading kind, uint32_t seed)
        : p_(problem.order), top_(problem.top), bottom_(problem.bottom), told_(problem.known), kind_(kind), rng_(seed) {}
    std::vector<Pair> asked;
    std::set<Pair> left_open;
    uint64_t batches = 0, readings = 0;
    lib::NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs, lib::OperationControl&) override {
        ++batches;
        std::vector<bool> out;
        for (const Pair& q : pairs) {
            asked.push_back(q);
            out.push_back(p_.holds(q.first, q.second));
        }
        return out;
    }
    lib::NativeResult<std::optional<SubsumerReading>> read_subsumers(const std::vector<uint32_t>& elements,
                                                                     uint64_t, lib::OperationControl&) override {
        ++readings;
        const size_t n = elements.size();
        SubsumerReading reading(n);
        std::vector<Pair> implied;  // (a, c) with some b strictly between
        for (size_t i = 0; i < n; ++i) {
            ElementSubsumers& r = reading[i];
            r.read = !(kind_ == Reading::missing && i == n / 2);
            const uint32_t a = elements[i];
            if (kind_ != Reading::all_open && p_.holds(a, bottom_) && rng_() % 2 == 0) {
                r.unsatisfiable = true;
                continue;
            }
            for (uint32_t b : elements) {
                if (b == a) continue;
                // At most 16 open pairs: within the budget of any element count.
                const bool leave_open = kind_ == Reading::all_open ||
                                        (kind_ != Reading::not_transitive && left_open.size() < 16 && rng_() % (2 + n) == 0);
                if (leave_open) {
                    r.open.push_back(b);
                    left_open.emplace(a, b);
                } else if (p_.holds(a, b)) {
                    r.holds.push_back(b);
                }
            }
        }
        if (kind_ == Reading::not_transitive) {
            // Drop one pair (a, c) that (a, b) and (b, c) imply, b apart from both.
            for (size_t i = 0; i < n && implied.empty(); ++i) {
                ElementSubsumers& r = reading[i];
                if (r.unsatisfiable || elements[i] == bottom_) continue;
                for (uint32_t c : r.holds)
                    for (uint32_t b : r.holds) {
                        const size_t k = p_.index(b);
                        if (b == c || reading[k].unsatisfiable || p_.holds(b, elements[i]) || p_.holds(c, b)) continue;
                        // The top and told pairs are known without the reading.
                        const bool told = c == top_ || std::binary_search(told_.begin(), told_.end(), Pair{elements[i], c});
                        if (!told && std::count(reading[k].holds.begin(), reading[k].holds.end(), c) &&
                            implied.empty())
                            implied.emplace_back(elements[i], c);
                    }
            }
            for (const Pair& d : implied) {
                auto& h = reading[p_.index(d.first)].holds;
                h.erase(std::remove(h.begin(), h.end(), d.second), h.end());
            }
            dropped = !implied.empty();
        }
        return std::optional<SubsumerReading>(std::move(reading));
    }
    bool dropped = false;

private:
    const Preorder& p_;
    uint32_t top_, bottom_;
    const std::vector<Pair>& told_;
    Reading kind_;
    std::mt19937 rng_;
};

// The hierarchy formed from read subsumers is the preorder's, as the search
// finds it: a reading with open pairs tests exactly some of them, in one
// batch and never twice, and a reading the shortcut cannot use leaves the
// classification to the search.
TEST(ServicesClassification, HierarchyFromReadSubsumersMatchesTheSearch) {
    struct Case {
        Reading kind;
        bool shortcut;  // the hierarchy comes from the reading
    };
    const Case cases[] = {{Reading::exact, true},
                          {Reading::missing, false},
                          {Reading::not_transitive, false},
                          {Reading::all_open, false}};
    std::mt19937 rng(4242);
    for (const Case& c : cases) {
        int rounds = 0;
        for (int round = 0; round < 200; ++round) {
            const size_t n = c.kind == Reading::all_open ? 40 + rng() % 20 : 2 + rng() % 30;
            Problem pr = random_problem(rng, n);
            PreorderTester plain(pr.order);
            Control plain_control;
            ClassificationCache plain_cache;
            auto searched = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes},
                                               plain_cache, plain_control, plain);
            ASSERT_TRUE(searched.ok()) << searched.error().message;
            ReadingTester tester(pr, c.kind, static_cast<uint32_t>(round));
            Control control;
            ClassificationCache cache;
            ClassificationRequest request = request_of(pr, false);
            request.quasi_order = round % 2 == 1;
            auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
            ASSERT_TRUE(outcome.ok()) << outcome.error().message << " round " << round;
            EXPECT_EQ(*outcome->hierarchy, *searched->hierarchy) << "round " << round;
            EXPECT_EQ(*outcome->hierarchy, brute_force(pr.order, pr.top, pr.bottom)) << "round " << round;
            EXPECT_EQ(outcome->statistics.semantic_tests, tester.asked.size());
            std::set<Pair> asked(tester.asked.begin(), tester.asked.end());
            EXPECT_EQ(asked.size(), tester.asked.size()) << "a pair tested twice, round " << round;
            if (tester.readings == 0) continue;  // nothing to test: every element is below the bottom
            if (c.kind == Reading::not_transitive && !tester.dropped) continue;
            ++rounds;
            if (c.shortcut) {
                EXPECT_LE(tester.batches, 1u) << "round " << round;
                for (const Pair& q : tester.asked) EXPECT_TRUE(tester.left_open.count(q)) << "round " << round;
                EXPECT_EQ(outcome->statistics.batches, tester.batches);
            } else {
                // The search ran as it does without a reading.
                const ClassificationStatistics& a = outcome->statistics;
                const ClassificationStatistics& b = searched->statistics;
                EXPECT_EQ(a.semantic_tests, b.semantic_tests) << "round " << round;
                EXPECT_EQ(a.batches, b.batches) << "round " << round;
                EXPECT_EQ(a.cached_answers, b.cached_answers) << "round " << round;
                EXPECT_EQ(a.known_pairs, b.known_pairs) << "round " << round;
            }
        }
        EXPECT_GT(rounds, 100) << static_cast<int>(c.kind);
    }
}

// Interrupted at any poll, classification from a reading fails with the
// interruption and leaves no cache operation open; given every poll it
// finishes with the preorder's hierarchy.
TEST(ServicesClassification, HierarchyFromReadSubsumersStopsAtEveryPoll) {
    std::mt19937 rng(606);
    Problem pr = random_problem(rng, 40);
    ReadingTester full(pr, Reading::exact, 1);
    Control counting;
    ClassificationCache first;
    auto whole = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes}, first, counting, full);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_EQ(full.readings, 1u);
    ASSERT_GT(counting.polls, 4u);
    for (uint64_t stop = 1; stop <= counting.polls + 1; ++stop) {
        ReadingTester tester(pr, Reading::exact, 1);
        Control control;
        control.fail_at = stop;
        ClassificationCache cache;
        auto outcome = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes}, cache, control,
                                          tester);
        if (stop <= counting.polls) {
            ASSERT_FALSE(outcome.ok()) << "stop " << stop;
            EXPECT_EQ(outcome.error().code, "REASONER_INTERRUPTED") << "stop " << stop;
        } else {
            ASSERT_TRUE(outcome.ok()) << outcome.error().message;
            EXPECT_EQ(*outcome->hierarchy, brute_force(pr.order, pr.top, pr.bottom));
        }
        EXPECT_FALSE(cache.active) << "stop " << stop;
    }
}

TEST(ServicesClassification, ToldQuotientMatchesBruteForceOfTheToldClosure) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 2 + rng() % 12;
        Problem pr = random_problem(rng, n);
        // The told relations alone define the order: close them with top and
        // bottom and compare.
        Preorder told = pr.order;
        const size_t ti = told.index(pr.top), bi = told.index(pr.bottom);
        for (auto& row : told.leq) std::fill(row.begin(), row.end(), false);
        for (size_t i = 0; i < n; ++i) {
            told.leq[i][i] = told.leq[i][ti] = told.leq[bi][i] = true;
        }
        for (const Pair& k : pr.known) told.leq[told.index(k.first)][told.index(k.second)] = true;
        for (size_t k = 0; k < n; ++k)
            for (size_t i = 0; i < n; ++i)
                if (told.leq[i][k])
                    for (size_t j = 0; j < n; ++j)
                        if (told.leq[k][j]) told.leq[i][j] = true;
        PreorderTester tester(told);
        Control control;
        ClassificationCache cache;
        auto outcome = run_classification(request_of(pr, true), {{}, 0, ClassificationKind::Classes}, cache, control,
                                          tester);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        EXPECT_EQ(*outcome->hierarchy, brute_force(told, pr.top, pr.bottom)) << "round " << round;
        EXPECT_EQ(tester.batches, 0u);
        // The search over the same relation agrees with the told quotient.
        ClassificationCache other;
        auto searched = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes}, other,
                                           control, tester);
        ASSERT_TRUE(searched.ok());
        EXPECT_EQ(*searched->hierarchy, *outcome->hierarchy);
    }
}

TEST(ServicesClassification, CacheServesRepeatsAndRefusesForeignAndStaleTokens) {
    std::mt19937 rng(7);
    Problem pr = random_problem(rng, 8);
    PreorderTester tester(pr.order);
    Control control;
    ClassificationCache cache;
    const ClassificationCacheKey key{{1}, 0, ClassificationKind::Classes};
    auto first = run_classification(request_of(pr, false), key, cache, control, tester);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first->from_cache);
    const uint64_t asked = tester.asked.size();
    const uint64_t sequence = cache.next_sequence;
    auto second = run_classification(request_of(pr, false), key, cache, control, tester);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->from_cache);
    EXPECT_EQ(second->hierarchy.get(), first->hierarchy.get());
    EXPECT_EQ(second->statistics.cached_answers, first->statistics.cached_answers + 1);
    EXPECT_EQ(tester.asked.size(), asked);
    EXPECT_EQ(cache.next_sequence, sequence);
    // Another digest misses and replaces the entry.
    ClassificationCacheKey changed = key;
    changed.program_digest[0] = 2;
    auto third = run_classification(request_of(pr, false), changed, cache, control, tester);
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third->from_cache);
    EXPECT_EQ(cache.entries.at(ClassificationKind::Classes).key, changed);

    // Tokens: foreign, stale, promote without result, abort then promote.
    auto token = begin_classification_cache_operation(cache, key);
    ASSERT_TRUE(token.ok());
    auto again = begin_classification_cache_operation(cache, key);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, "CONCURRENT_MUTATION");
    auto concurrent = run_classification(request_of(pr, false), {{3}, 0, ClassificationKind::Classes}, cache, control,
                                         tester);
    ASSERT_FALSE(concurrent.ok());
    EXPECT_EQ(concurrent.error().message, "a classification cache operation is already active");
    // A hit is served while an operation is active.
    EXPECT_TRUE(run_classification(request_of(pr, false), changed, cache, control, tester).ok());
    ClassificationCache other;
    struct Case {
        CacheOperationToken token;
        bool abort;
        const char* message;
    };
    const Case cases[] = {
        {{other.cache_id, token->sequence}, true, "classification cache operation belongs to another cache"},
        {{cache.cache_id, token->sequence + 7}, true, "classification cache operation token is stale"},
        {*token, false, "cannot promote a classification cache operation without a complete result"},
    };
    for (const Case& c : cases) {
        auto r = finish_classification_cache_operation(cache, c.token, c.abort);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().code, "NATIVE_INVARIANT");
    }
    ASSERT_TRUE(finish_classification_cache_operation(cache, *token, true).ok());
    auto stale = finish_classification_cache_operation(cache, *token, false);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().message, "classification cache operation token is stale");
    // A failing abort wraps the original error.
    NativeError wrapped = fail_classification_cache_operation(
        cache, *token, lib::make_native_error(lib::ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT", "boom"));
    EXPECT_EQ(wrapped.message, "classification cache operation token is stale");
    EXPECT_EQ(wrapped.details.at("original_code"), "RESOURCE_LIMIT");
    EXPECT_EQ(wrapped.details.at("original_message"), "boom");
}

TEST(ServicesClassification, RequestValidationAndLimitsFailWithTheirNames) {
    const std::vector<uint32_t> elements{1, 2, 3};
    const std::vector<uint32_t> unsorted{5, 5, 7};
    const std::vector<Pair> none;
    const std::vector<Pair> repeated{{2, 3}, {2, 3}};
    const std::vector<Pair> outside{{2, 9}};
    struct Case {
        const std::vector<uint32_t>* elements;
        const std::vector<Pair>* known;
        uint32_t top, bottom;
        ClassificationLimits limits;
        const char* message;
        const char* limit;
    };
    ClassificationLimits ok_limits;
    ClassificationLimits one_element = ok_limits;
    one_element.max_elements = 1;
    ClassificationLimits zero_tests = ok_limits;
    zero_tests.max_semantic_tests = 0;
    ClassificationLimits two_elements = ok_limits;
    two_elements.max_elements = 2;
    ClassificationLimits five_seeds = ok_limits;
    five_seeds.max_seed_relations = 5;
    ClassificationLimits one_test = ok_limits;
    one_test.max_semantic_tests = 1;
    ClassificationLimits tiny_memory = ok_limits;
    tiny_memory.max_memory_bytes = 10;
    const Case cases[] = {
        {&elements, &none, 1, 3, one_element, "classification max_elements must retain top and bottom", nullptr},
        {&elements, &none, 1, 3, zero_tests, "classification resource limits must be strictly positive", nullptr},
        {&unsorted, &none, 5, 7, ok_limits, "classification elements must be sorted, unique, and contain top and bottom",
         nullptr},
        {&elements, &none, 1, 3, two_elements, "native classification resource limit exceeded: max_elements",
         "max_elements"},
        {&elements, &none, 1, 9, ok_limits, "classification requires distinct top and bottom IDs from the element domain",
         nullptr},
        {&elements, &repeated, 1, 3, ok_limits, "known classification relations must be sorted and unique", nullptr},
        {&elements, &outside, 1, 3, ok_limits, "known classification relation references an absent element", nullptr},
        {&elements, &none, 1, 3, five_seeds, "native classification resource limit exceeded: max_seed_relations",
         "max_seed_relations"},
        {&elements, &none, 1, 3, one_test, "native classification resource limit exceeded: max_semantic_tests",
         "max_semantic_tests"},
        {&elements, &none, 1, 3, tiny_memory, "native classification resource limit exceeded: max_memory_bytes",
         "max_memory_bytes"},
    };
    Preorder flat;
    flat.ids = elements;
    flat.leq = {{true, false, false}, {true, true, false}, {true, true, true}};
    for (const Case& c : cases) {
        PreorderTester tester(flat);
        Control control;
        ClassificationCache cache;
        ClassificationRequest r;
        r.limits = c.limits;
        r.elements = c.elements;
        r.known_relations = c.known;
        r.top = c.top;
        r.bottom = c.bottom;
        auto outcome = run_classification(r, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
        ASSERT_FALSE(outcome.ok()) << c.message;
        EXPECT_EQ(outcome.error().message, c.message);
        if (c.limit) {
            EXPECT_EQ(outcome.error().details.at("limit"), c.limit);
        }
        EXPECT_FALSE(cache.active) << c.message;
        EXPECT_EQ(cache.next_sequence, 2u) << c.message;
        EXPECT_TRUE(cache.entries.empty());
    }
    // The seed limit names what the set would hold: six pairs for three elements.
    ClassificationRequest r;
    r.limits = five_seeds;
    r.elements = &elements;
    r.known_relations = &none;
    r.top = 1;
    r.bottom = 3;
    Control control;
    auto seeded = seed_known_relations(r, control);
    ASSERT_FALSE(seeded.ok());
    EXPECT_EQ(seeded.error().details.at("observed"), "6");
    EXPECT_EQ(seeded.error().details.at("allowed"), "5");
}

TEST(ServicesClassification, WrongTesterAnswerCountIsAnInvariantError) {
    std::mt19937 rng(5);
    Problem pr = random_problem(rng, 6);
    pr.known.clear();
    PreorderTester tester(pr.order);
    tester.drop_answers = 1;
    Control control;
    ClassificationCache cache;
    auto outcome = run_classification(request_of(pr, false), {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "classification tester returned the wrong result count");
    EXPECT_FALSE(cache.active);
}

TEST(ServicesClassification, HierarchyCheckRejectsBrokenHierarchies) {
    using H = ClassificationHierarchy;
    const std::vector<std::vector<uint32_t>> three{{1}, {2}, {3}};
    struct Case {
        H h;
        const char* message;  // nullptr: valid
    };
    const Case cases[] = {
        {H{{{1, 3}, {2}}, {}, 0, 1}, nullptr},
        {H{{}, {}, 0, 0}, "classification hierarchy contains an empty node or no nodes"},
        {H{{{1}, {}}, {}, 0, 0}, "classification hierarchy contains an empty node or no nodes"},
        {H{{{2}, {1, 3}}, {}, 0, 1}, "classification hierarchy nodes are not canonical"},
        {H{{{1, 1}}, {}, 0, 0}, "classification hierarchy node members are not canonical"},
        {H{{{1, 2}, {2, 3}}, {}, 0, 0}, "classification hierarchy nodes do not partition their members"},
        {H{three, {}, 3, 0}, "classification top or bottom references an absent node"},
        {H{three, {{0, 1}, {0, 1}}, 1, 0}, "classification hierarchy edges are not canonical"},
        {H{three, {{2, 2}}, 1, 0}, "classification hierarchy contains an invalid edge"},
        {H{three, {{0, 3}}, 1, 0}, "classification hierarchy contains an invalid edge"},
        {H{three, {{0, 1}, {1, 0}}, 1, 0}, "classification hierarchy contains a cycle"},
        {H{three, {{0, 1}, {0, 2}, {2, 1}}, 1, 0}, "classification hierarchy edges are not transitively reduced"},
        {H{three, {{0, 1}, {0, 2}}, 1, 0}, nullptr},
    };
    for (const Case& c : cases) {
        auto r = check_classification_hierarchy(c.h);
        if (!c.message) {
            EXPECT_TRUE(r.ok()) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().code, "NATIVE_INVARIANT");
    }
}

TEST(ServicesClassification, HierarchyCheckPollsOnLargeHierarchies) {
    // A chain of 5000 nodes: the check must poll, and an interrupt stops it.
    ClassificationHierarchy h;
    for (uint32_t i = 0; i < 5000; ++i) h.nodes.push_back({i});
    for (uint32_t i = 0; i + 1 < 5000; ++i) h.edges.emplace_back(i, i + 1);
    h.top = 4999;
    h.bottom = 0;
    Control counting;
    ASSERT_TRUE(check_classification_hierarchy(h, &counting).ok());
    EXPECT_GE(counting.polls, 5u);
    Control interrupted;
    interrupted.fail_at = 2;
    auto r = check_classification_hierarchy(h, &interrupted);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "REASONER_INTERRUPTED");
}

TEST(ServicesClassification, FirstInsertionTestsTwoPairsAndSplitsTheBottomEdge) {
    Preorder p;
    p.ids = {1, 2, 3};  // 1 top, 2 bottom, 3 plain
    p.leq = {{true, false, false}, {true, true, true}, {true, false, true}};
    PreorderTester tester(p);
    Control control;
    ClassificationCache cache;
    const std::vector<Pair> none;
    ClassificationRequest r;
    r.elements = &p.ids;
    r.known_relations = &none;
    r.top = 1;
    r.bottom = 2;
    auto outcome = run_classification(r, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(tester.asked, (std::vector<Pair>{{3, 2}, {1, 3}}));
    EXPECT_EQ(outcome->statistics.known_pairs, 6u + 0u);
    // Nodes [1], [2], [3]: bottom [2] -> [3] -> top [1].
    EXPECT_EQ(outcome->hierarchy->edges, (std::vector<Pair>{{1, 2}, {2, 0}}));
}

}  // namespace services_classification_test
}  // namespace tarnwick::services::classification

namespace tarnwick::services::classification {
namespace services_classification_test {

// The reduction check by brute force over the reachability of the parent
// relation: an edge (c, p) fails when p is reachable from another parent of c.
std::string brute_force_check(const ClassificationHierarchy& h) {
    const size_t n = h.nodes.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (const auto& [c, p] : h.edges) reach[c][p] = true;
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < n; ++i)
            if (reach[i][k])
                for (size_t j = 0; j < n; ++j)
                    if (reach[k][j]) reach[i][j] = true;
    for (size_t i = 0; i < n; ++i)
        if (reach[i][i]) return "classification hierarchy contains a cycle";
    for (const auto& [c, p] : h.edges)
        for (const auto& [c2, q] : h.edges)
            if (c2 == c && q != p && reach[q][p]) return "classification hierarchy edges are not transitively reduced";
    return "";
}

TEST(ServicesClassification, HierarchyCheckMatchesBruteForceOnRandomHierarchies) {
    std::mt19937 rng(515);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t n = 2 + rng() % 14;
        ClassificationHierarchy h;
        for (uint32_t i = 0; i < n; ++i) h.nodes.push_back({i});
        h.top = n - 1;
        h.bottom = 0;
        // Mostly upward edges (acyclic); a few rounds get a downward one.
        const bool cyclic = rng() % 5 == 0;
        std::set<Pair> edges;
        const uint32_t count = rng() % (2 * n + 1);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t a = rng() % n, b = rng() % n;
            if (a == b) continue;
            if (!cyclic && a > b) std::swap(a, b);
            edges.emplace(a, b);
        }
        h.edges.assign(edges.begin(), edges.end());
        Control control;
        auto r = check_classification_hierarchy(h, &control);
        const std::string expected = brute_force_check(h);
        EXPECT_EQ(r.ok() ? std::string() : r.error().message, expected) << "round " << round;
        failures += !r.ok();
    }
    EXPECT_GT(failures, 40);  // both outcomes are exercised
}

// A flat hierarchy (every class only between bottom and top) and one with a
// few told chains over many classes: the told quotient and the check walk
// it in time linear in its size, so their graph steps, and the polls every
// 1024 of them, stay a small multiple of the element count.
TEST(ServicesClassification, ToldQuotientAndCheckStayLinearOnFlatHierarchies) {
    for (const bool chains : {false, true}) {
        const uint32_t n = 6000;
        std::vector<uint32_t> elements(n);
        for (uint32_t i = 0; i < n; ++i) elements[i] = i;
        std::vector<Pair> told;
        if (chains)
            for (uint32_t i = 2; i + 1 < 200; ++i) told.emplace_back(i, i + 1);
        ClassificationRequest request;
        request.elements = &elements;
        request.known_relations = &told;
        request.top = 0;
        request.bottom = 1;
        request.relations_complete = true;
        Control control;
        PreorderTester tester(Preorder{});
        ClassificationCache cache;
        auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        const ClassificationHierarchy& h = *outcome->hierarchy;
        ASSERT_EQ(h.nodes.size(), n);
        // Flat: bottom below and top above every class. With the chain
        // 2 < 3 < ... < 199, only 2 is above the bottom and only 199 below
        // the top among the chain's classes.
        const size_t plain = chains ? n - 2 - 198 : n - 2;
        EXPECT_EQ(h.edges.size(), 2 * plain + (chains ? 197 + 2 : 0));
        EXPECT_LT(control.polls, 100u);
        Control again;
        ASSERT_TRUE(check_classification_hierarchy(h, &again).ok());
        EXPECT_LT(again.polls, 100u);
        EXPECT_GE(again.polls, 5u);
    }
}

}  // namespace services_classification_test
}  // namespace tarnwick::services::classification
