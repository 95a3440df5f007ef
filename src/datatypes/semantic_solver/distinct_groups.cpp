// Groups of pairwise-distinct representatives whose candidates are too few to
// go round. The core search proves such a group unsatisfiable only by trying
// every assignment, which for n variables over n - 1 values is (n - 1)! steps;
// counting the values the group can take decides it at once. The groups are
// the greedy cliques of the inequality graph, one grown from each core
// representative, and a clique is tested on each prefix of its members taken
// fewest candidates first, where a shortage shows soonest (Hall's condition
// on those prefixes).
#include <algorithm>

#include "datatypes/semantic_solver/solver.hpp"

namespace tarnwick::datatypes::semantic_solver {

namespace {

bool adjacent(const std::map<uint32_t, std::set<uint32_t>>& adjacency, uint32_t x, uint32_t y) {
    auto it = adjacency.find(x);
    return it != adjacency.end() && it->second.count(y) > 0;
}

uint64_t candidate_count(const std::map<uint32_t, std::vector<DataValue>>& candidates, uint32_t r) {
    auto it = candidates.find(r);
    return it == candidates.end() ? 0 : it->second.size();
}

}  // namespace

DatatypeResult<std::optional<std::set<uint32_t>>> find_overfull_distinct_group(
    const std::set<uint32_t>& core, const std::map<uint32_t, std::vector<DataValue>>& candidates,
    const std::map<uint32_t, std::set<uint32_t>>& adjacency, SolverStepCounter& counter) {
    for (uint32_t start : core) {
        TW_TRY_STATUS(charge_solver_step(counter));
        std::vector<uint32_t> clique{start};
        auto neighbours = adjacency.find(start);
        if (neighbours == adjacency.end()) continue;
        for (uint32_t w : neighbours->second) {
            if (!core.count(w)) continue;
            TW_TRY_STATUS(charge_solver_step(counter));
            if (std::ranges::all_of(clique, [&](uint32_t member) { return adjacent(adjacency, member, w); }))
                clique.push_back(w);
        }
        if (clique.size() < 2) continue;
        std::ranges::sort(clique, [&](uint32_t a, uint32_t b) {
            return std::pair(candidate_count(candidates, a), a) < std::pair(candidate_count(candidates, b), b);
        });
        std::set<DataValue, DataValueLess> values;
        for (size_t k = 0; k < clique.size(); ++k) {
            auto list = candidates.find(clique[k]);
            if (list != candidates.end())
                for (const DataValue& value : list->second) {
                    TW_TRY_STATUS(charge_solver_step(counter));
                    values.insert(clone_data_value(value));
                }
            if (values.size() < k + 1)
                return std::optional<std::set<uint32_t>>(std::set<uint32_t>(clique.begin(), clique.begin() + static_cast<std::ptrdiff_t>(k + 1)));
        }
    }
    return std::optional<std::set<uint32_t>>();
}

}  // namespace tarnwick::datatypes::semantic_solver
