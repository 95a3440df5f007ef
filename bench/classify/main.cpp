// Classification and realization benchmark over a generated taxonomy: a tree
// of the requested depth with extra multiple-inheritance edges and
// subsumptions that only follow from existential restrictions, so they are
// not told.
//
// First the service's search classifies it with a tester that answers from
// the taxonomy's closure and counts every pair it is asked; the figure is how
// many pair tests the search needs over the square of the class count, and
// the hierarchy must be exactly the reduced closure. Then the taxonomy is
// written as a clause program with one type assertion per individual, a
// session is built over it, and the session classifies and realizes through
// its engine, each timed with the native checks it ran. Realization answers
// what the committed model of the program settles without a check; the
// benchmark reports how many candidate facts that was.
//
//   bench_classify [CLASSES [INDIVIDUALS [SECONDS [CLASSIFY_SECONDS]]]]
//
// (defaults 5000, 10000, 300 and 30; 0 individuals skips the session part).
// The consistency run and realization each run under a deadline of SECONDS,
// the session's own classification under CLASSIFY_SECONDS: every one of its
// queries re-saturates the whole ABox, so over a large ABox it cannot finish
// and only its rate is of interest. A phase that is stopped reports how many
// native checks it completed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "realization_bridge/bridge.hpp"
#include "services/classification.hpp"
#include "session/core.hpp"
#include "session_programs.hpp"
#include "taxonomy_program.hpp"

using namespace tarnwick::services::classification;
namespace rules = tarnwick::rules;
namespace session = tarnwick::session;

namespace {

class Control final : public tarnwick::lib::OperationControl {
public:
    tarnwick::lib::NativeStatus poll_operation_control() override { return {}; }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

// Answers from the ancestor sets of the generated order.
class ClosureTester final : public SubsumptionTester {
public:
    explicit ClosureTester(const std::vector<std::vector<bool>>& above) : above_(above) {}
    uint64_t tests = 0;
    tarnwick::lib::NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs,
                                                        tarnwick::lib::OperationControl&) override {
        std::vector<bool> out;
        out.reserve(pairs.size());
        for (const Pair& p : pairs) out.push_back(above_[p.first][p.second]);
        tests += pairs.size();
        return out;
    }

private:
    const std::vector<std::vector<bool>>& above_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The generated taxonomy with its reflexive-transitive closure.
struct Taxonomy : tarnwick::testing::Taxonomy {
    std::vector<std::vector<bool>> above;
};

Taxonomy generate(uint32_t classes) {
    Taxonomy t{tarnwick::testing::generate_taxonomy(classes), {}};
    const uint32_t n = t.n;
    t.above.assign(n, std::vector<bool>(n, false));
    for (uint32_t c = 0; c < n; ++c) t.above[c][c] = t.above[c][0] = t.above[1][c] = true;
    // Parents always precede children, so one pass in index order closes.
    for (uint32_t c = 2; c < n; ++c)
        for (uint32_t p : t.parents[c])
            for (uint32_t a = 0; a < n; ++a)
                if (t.above[p][a]) t.above[c][a] = true;
    return t;
}

// The reduced closure as (child, parent) element pairs: every class below its
// most specific strict ancestors, the bottom below every class without
// children. Nodes are single elements, so node and element indices agree.
std::vector<Pair> expected_edges(const Taxonomy& t) {
    std::vector<std::vector<uint32_t>> ancestors(t.n);
    for (uint32_t c = 2; c < t.n; ++c)
        for (uint32_t a = 0; a < t.n; ++a)
            if (a != c && a != 1 && t.above[c][a]) ancestors[c].push_back(a);
    std::vector<Pair> edges;
    std::vector<bool> has_child(t.n, false);
    for (uint32_t c = 2; c < t.n; ++c)
        for (uint32_t a : ancestors[c]) {
            bool direct = true;
            for (uint32_t b : ancestors[c])
                if (b != a && t.above[b][a]) direct = false;
            if (direct) {
                edges.emplace_back(c, a);
                has_child[a] = true;
            }
        }
    for (uint32_t c = 2; c < t.n; ++c)
        if (!has_child[c]) edges.emplace_back(1, c);
    std::sort(edges.begin(), edges.end());
    return edges;
}

// Runs one session operation under a deadline of `budget` seconds and prints
// its time and the native checks it ran, or, when the deadline stops it, how
// many checks it got through. Returns whether it finished.
template <class Operation>
bool timed_phase(const char* name, session::SessionCore& core, session::NativeEngine& engine, double budget,
                 Operation operation) {
    auto deadline = tarnwick::lib::cancellation_deadline_from_timeout(budget);
    if (!deadline.ok() || !core.cancellation->reset(deadline.value(), 0).ok()) {
        std::fprintf(stderr, "%s: the deadline could not be set\n", name);
        return false;
    }
    const uint64_t before = engine.events.counters.totals.checks;
    const auto start = std::chrono::steady_clock::now();
    auto result = operation();
    const double seconds = seconds_since(start);
    const uint64_t checks = engine.events.counters.totals.checks - before;
    if (result.ok()) {
        std::printf("%s seconds %.3f, native checks %llu\n", name, seconds, static_cast<unsigned long long>(checks));
        return true;
    }
    std::printf("%s stopped after %.3f s (%s): %llu native checks completed, %.1f per second\n", name, seconds,
                std::string(result.error().code).c_str(), static_cast<unsigned long long>(checks),
                seconds > 0 ? static_cast<double>(checks) / seconds : 0.0);
    return false;
}

int run_session(const Taxonomy& t, uint32_t individual_count, double budget, double classify_budget) {
    std::mt19937 rng(7);
    std::vector<uint32_t> types(individual_count);
    for (uint32_t& c : types) c = 2 + static_cast<uint32_t>(rng() % (t.n - 2));
    auto built_at = std::chrono::steady_clock::now();
    auto built = tarnwick::testing::construct_session(tarnwick::testing::taxonomy_program(t, types),
                                                     static_cast<uint32_t>(types.size()), "bench");
    if (!built.ok()) {
        std::fprintf(stderr, "session construction failed: %s\n", built.error().message.c_str());
        return 1;
    }
    std::printf("session over %u classes and %u individuals built in %.3f s\n", t.n - 2, individual_count,
                seconds_since(built_at));
    std::shared_ptr<session::SessionCore> core = built->core;
    auto operation = session::SessionOperation::begin(core);
    if (!operation.ok()) {
        std::fprintf(stderr, "session operation failed: %s\n", operation.error().message.c_str());
        return 1;
    }
    session::NativeEngine& engine = *operation->state().engine;
    // The permanent operation that classification and realization both start
    // with, timed on its own: it saturates the whole ABox once, and both
    // services then read its committed model.
    const bool consistent = timed_phase("session consistency", *core, engine, budget, [&] {
        tarnwick::lib::CancellationControl control(core->cancellation);
        return session::run_engine_operation(engine, control, core->cancellation);
    });
    if (!consistent) return 0;
    // Realization classifies first; classifying on its own beforehand times
    // the two apart, and realization then finds the hierarchy in the cache.
    const bool classified = timed_phase("session classification", *core, engine, classify_budget, [&] {
        return tarnwick::realization_bridge::classify_session_hierarchy(operation.value(),
                                                                        ClassificationKind::Classes);
    });
    if (!classified) {
        // Every classification query re-saturates the whole ABox, so a large
        // one may not finish in its budget. Realization is then measured
        // against the taxonomy's own hierarchy, computed by the same search
        // with the known answers and cached under the session's key, exactly
        // where a finished classification would have left it.
        session::SessionState& state = operation->state();
        std::vector<uint32_t> elements(t.n);
        for (uint32_t i = 0; i < t.n; ++i) elements[i] = i;
        ClassificationRequest request;
        request.elements = &elements;
        request.known_relations = &t.told;
        request.top = 0;
        request.bottom = 1;
        ClosureTester tester(t.above);
        Control control;
        const ClassificationCacheKey key{state.program->ontology_fingerprint, 0, ClassificationKind::Classes};
        auto seeded = run_classification(request, key, state.classification_cache, control, tester);
        if (!seeded.ok()) {
            std::fprintf(stderr, "seeding the classification cache failed: %s\n", seeded.error().message.c_str());
            return 1;
        }
        std::printf("session classification replaced by the taxonomy's hierarchy for realization\n");
    }
    const std::string name = "realization of " + std::to_string(individual_count) + " individuals";
    const bool realized = timed_phase(name.c_str(), *core, engine, budget, [&] {
        return tarnwick::realization_bridge::realize_session(operation.value());
    });
    if (realized) {
        const session::RealizationRunStatistics& run = operation->state().last_realization;
        std::printf("realization %s a model of the program: %llu candidate facts answered by it, %llu checked natively\n",
                    run.model_used ? "used" : "had no", static_cast<unsigned long long>(run.model_answers),
                    static_cast<unsigned long long>(run.native_checks));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint32_t classes = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 5000;
    const uint32_t individual_count = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 10000;
    const double budget = argc > 3 ? std::atof(argv[3]) : 300.0;
    const double classify_budget = argc > 4 ? std::atof(argv[4]) : 30.0;
    const Taxonomy t = generate(classes);
    std::vector<uint32_t> elements(t.n);
    for (uint32_t i = 0; i < t.n; ++i) elements[i] = i;
    ClassificationRequest request;
    request.elements = &elements;
    request.known_relations = &t.told;
    request.top = 0;
    request.bottom = 1;
    Control control;
    ClosureTester tester(t.above);
    ClassificationCache cache;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    const double seconds = seconds_since(start);
    if (!outcome.ok()) {
        std::fprintf(stderr, "classification failed: %s\n", outcome.error().message.c_str());
        return 1;
    }
    if (outcome->hierarchy->nodes.size() != t.n || outcome->hierarchy->edges != expected_edges(t)) {
        std::fprintf(stderr, "classification differs from the reduced closure of the taxonomy\n");
        return 1;
    }
    std::printf("classes %u, told relations %zu, nodes %zu, edges %zu\n", classes, t.told.size(),
                outcome->hierarchy->nodes.size(), outcome->hierarchy->edges.size());
    if (individual_count > 0 && run_session(t, individual_count, budget, classify_budget) != 0) return 1;
    std::printf("subsumption tests run %llu\n", static_cast<unsigned long long>(tester.tests));
    std::printf("tests per second %.0f\n", seconds > 0 ? static_cast<double>(tester.tests) / seconds : 0.0);
    std::printf("total seconds %.3f\n", seconds);
    std::printf("classify pair_test_fraction %.6f\n",
                static_cast<double>(tester.tests) / (static_cast<double>(t.n) * static_cast<double>(t.n)));
    return 0;
}
