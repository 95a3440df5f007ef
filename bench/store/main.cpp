// Tableau store throughput and footprint: builds a tableau of one million
// nodes and ten million fact rows with all indexes, commits the first half
// as the operation root, opens a branch, builds the second half, backtracks
// it away, then rolls back to the committed (populated) root, so the
// rollback figure is the cost of restoring a half-size core.
// Prints facts per second, the cost of each whole-core copy and restore, and
// the bytes one fact row costs in the live core; the last line is
//   store bytes_per_fact <n>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/state.hpp"

using namespace tarnwick::store;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kNodes = 1'000'000;
constexpr uint32_t kFactsPerNode = 10;
constexpr uint32_t kRoots = 1'000;
constexpr uint32_t kConcepts = 64;
constexpr uint32_t kRoles = 8;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class R>
void must(const R& result, const char* what) {
    if (!result.ok()) {
        std::fprintf(stderr, "%s failed: %s\n", what, result.error().message.c_str());
        std::exit(1);
    }
}

uint64_t next_random(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Nodes [first, last): roots first, then tree nodes under earlier nodes; each
// node gets six concept facts and four role facts (to its parent or to a
// random earlier node), all under `levels`.
double build(TableauState& state, std::vector<NodeHandle>& nodes, uint32_t first, uint32_t last,
             const std::vector<uint32_t>& levels, uint64_t& rng) {
    auto start = Clock::now();
    for (uint32_t i = first; i < last; ++i) {
        std::optional<NodeHandle> parent;
        if (i >= kRoots) parent = nodes[next_random(rng) % i];
        auto node = create_tableau_node(state, parent ? NodeKind::tree : NodeKind::root, parent, false, std::nullopt,
                                        std::nullopt, std::nullopt);
        must(node, "create_tableau_node");
        nodes.push_back(node.value());
    }
    for (uint32_t i = first; i < last; ++i) {
        NodeHandle self = nodes[i];
        for (uint32_t k = 0; k < 6; ++k) {
            NodeHandle args[1] = {self};
            must(add_fact(state, (i * 7 + k * 11) % kConcepts, args, levels, false, std::nullopt), "add_fact");
        }
        for (uint32_t k = 0; k < kFactsPerNode - 6; ++k) {
            NodeHandle other = nodes[i == 0 ? 0 : next_random(rng) % i];
            NodeHandle args[2] = {self, other};
            must(add_fact(state, kConcepts + (k + i) % kRoles, args, levels, false, std::nullopt), "add_fact");
        }
    }
    return seconds_since(start);
}

}  // namespace

int main() {
    TableauState state = new_tableau_state();
    std::vector<NodeHandle> nodes;
    nodes.reserve(kNodes);
    uint64_t rng = 0x9e3779b97f4a7c15ULL;

    double first_half = build(state, nodes, 0, kNodes / 2, {}, rng);
    uint64_t half_rows = state.core.facts.rows.size();
    must(replace_operation_root(state), "replace_operation_root");

    auto start = Clock::now();
    must(push_branch(state, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, tarnwick::lib::unlimited_control()), "push_branch");
    double push_seconds = seconds_since(start);

    double second_half = build(state, nodes, kNodes / 2, kNodes, {0}, rng);
    uint64_t rows = state.core.facts.rows.size();
    uint64_t live_bytes = core_allocated_bytes(state.core);

    start = Clock::now();
    must(check_tableau_state_invariants(state), "check_tableau_state_invariants");
    double check_seconds = seconds_since(start);

    start = Clock::now();
    auto alternative = backtrack_to_branch(state, 0, {});
    must(alternative, "backtrack_to_branch");
    double backtrack_seconds = seconds_since(start);
    if (state.core.facts.rows.size() != half_rows) {
        std::fprintf(stderr, "backtrack kept %zu rows, expected %llu\n", state.core.facts.rows.size(),
                     static_cast<unsigned long long>(half_rows));
        return 1;
    }

    start = Clock::now();
    must(rollback_to_committed_root(state), "rollback_to_committed_root");
    double rollback_seconds = seconds_since(start);
    if (state.core.facts.rows.size() != half_rows) {
        std::fprintf(stderr, "rollback to the root restored %zu rows, expected %llu\n", state.core.facts.rows.size(),
                     static_cast<unsigned long long>(half_rows));
        return 1;
    }

    double build_seconds = first_half + second_half;
    std::printf("nodes %u, fact rows %llu (%llu in the first half)\n", kNodes, static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(half_rows));
    std::printf("build: %.3f s (nodes and facts), %.0f facts/s\n", build_seconds, rows / build_seconds);
    std::printf("push_branch (copy of a %llu-row core): %.3f s\n", static_cast<unsigned long long>(half_rows),
                push_seconds);
    std::printf("full invariant check over %llu rows: %.3f s\n", static_cast<unsigned long long>(rows), check_seconds);
    std::printf("backtrack_to_branch (restore and check): %.3f s\n", backtrack_seconds);
    std::printf("rollback_to_committed_root (restore of a %llu-row root): %.3f s\n",
                static_cast<unsigned long long>(half_rows), rollback_seconds);
    std::printf("live core: %.1f MiB, %.1f bytes per fact row (nodes included)\n", live_bytes / 1048576.0,
                double(live_bytes) / rows);
    std::printf("store bytes_per_fact %.1f\n", double(live_bytes) / rows);
    return 0;
}
