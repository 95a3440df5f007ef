// Classification benchmark: a generated taxonomy (a tree of the requested
// depth with extra multiple-inheritance edges and subsumptions that only
// follow from existential restrictions, so they are not told) is classified
// by the service's search with a tester that answers from the taxonomy's
// closure and counts every pair it is asked. The figure is how many pair
// tests the search needs over the square of the class count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "services/classification.hpp"

using namespace tarnwick::services::classification;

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

}  // namespace

int main(int argc, char** argv) {
    const uint32_t classes = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 5000;
    const uint32_t depth = 10;
    std::mt19937 rng(42);
    // Element 0 is the top, 1 the bottom, 2.. the classes; parents are chosen
    // among earlier classes within the depth bound.
    const uint32_t n = classes + 2;
    std::vector<uint32_t> level(n, 0);
    std::vector<std::vector<uint32_t>> parents(n);
    std::vector<Pair> told;
    for (uint32_t c = 2; c < n; ++c) {
        uint32_t p = 0;
        for (int tries = 0; tries < 8 && c > 2; ++tries) {
            const uint32_t cand = 2 + static_cast<uint32_t>(rng() % (c - 2));
            if (level[cand] + 1 <= depth) {
                p = cand;
                break;
            }
        }
        parents[c].push_back(p);
        level[c] = level[p] + 1;
        if (p != 0) told.emplace_back(c, p);
    }
    auto add_edge = [&](bool is_told) {
        const uint32_t c = 3 + static_cast<uint32_t>(rng() % (n - 3));
        const uint32_t p = 2 + static_cast<uint32_t>(rng() % (c - 2));
        parents[c].push_back(p);
        if (is_told) told.emplace_back(c, p);
    };
    for (int i = 0; i < 300; ++i) add_edge(true);   // multiple inheritance
    for (int i = 0; i < 200; ++i) add_edge(false);  // entailed through existentials
    std::vector<std::vector<bool>> above(n, std::vector<bool>(n, false));
    for (uint32_t c = 0; c < n; ++c) {
        above[c][c] = above[c][0] = above[1][c] = true;
    }
    // Parents always precede children, so one pass in index order closes.
    for (uint32_t c = 2; c < n; ++c)
        for (uint32_t p : parents[c])
            for (uint32_t a = 0; a < n; ++a)
                if (above[p][a]) above[c][a] = true;
    std::sort(told.begin(), told.end());
    told.erase(std::unique(told.begin(), told.end()), told.end());
    std::vector<uint32_t> elements(n);
    for (uint32_t i = 0; i < n; ++i) elements[i] = i;
    ClassificationRequest request;
    request.elements = &elements;
    request.known_relations = &told;
    request.top = 0;
    request.bottom = 1;
    Control control;
    ClosureTester tester(above);
    ClassificationCache cache;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.ok()) {
        std::fprintf(stderr, "classification failed: %s\n", outcome.error().message.c_str());
        return 1;
    }
    std::printf("classes %u, told relations %zu, nodes %zu, edges %zu\n", classes, told.size(),
                outcome->hierarchy->nodes.size(), outcome->hierarchy->edges.size());
    std::printf("subsumption tests run %llu\n", static_cast<unsigned long long>(tester.tests));
    std::printf("tests per second %.0f\n", seconds > 0 ? static_cast<double>(tester.tests) / seconds : 0.0);
    std::printf("total seconds %.3f\n", seconds);
    std::printf("classify pair_test_fraction %.6f\n",
                static_cast<double>(tester.tests) / (static_cast<double>(n) * static_cast<double>(n)));
    return 0;
}
