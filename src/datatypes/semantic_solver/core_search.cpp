// Core search: depth-first with an explicit stack of frames, forward checking
// and a dynamic order (fewest remaining candidates, then most unassigned
// neighbours, then the smallest representative). The filtered lists are
// recomputed at every selection rather than maintained incrementally: the
// core is small by construction and the step budget bounds the search.
#include <algorithm>
#include <tuple>

#include "datatypes/semantic_solver/solver.hpp"

namespace tarnwick::datatypes::semantic_solver {

using common::fail;

namespace {

struct SearchFrame {
    std::vector<DataValue> candidates;
    uint64_t next = 0;
    uint32_t representative = 0;
};

bool neighbour_holds(const std::map<uint32_t, std::set<uint32_t>>& adjacency, const CoreAssignment& assignment,
                     uint32_t representative, const DataValue& value) {
    auto it = adjacency.find(representative);
    if (it == adjacency.end()) return false;
    for (uint32_t neighbour : it->second) {
        auto held = assignment.find(neighbour);
        if (held != assignment.end() && data_values_equal(held->second, value)) return true;
    }
    return false;
}

}  // namespace

DatatypeResult<std::optional<CoreAssignment>> search_core(const std::set<uint32_t>& core,
                                                          const std::map<uint32_t, std::vector<DataValue>>& candidates,
                                                          const std::map<uint32_t, std::set<uint32_t>>& adjacency,
                                                          SolverStepCounter& counter) {
    CoreAssignment assignment;
    std::vector<SearchFrame> stack;
    bool select = true;
    for (;;) {
        if (select) {
            // A new frame for the unassigned representative with the fewest
            // values its assigned neighbours leave, the most unassigned
            // neighbours, then the smallest ID.
            std::optional<std::tuple<uint64_t, uint64_t, uint32_t>> best;
            std::vector<DataValue> best_list;
            for (uint32_t r : core) {
                if (assignment.count(r)) continue;
                std::vector<DataValue> filtered;
                auto list = candidates.find(r);
                if (list != candidates.end())
                    for (const DataValue& x : list->second)
                        if (!neighbour_holds(adjacency, assignment, r, x)) filtered.push_back(clone_data_value(x));
                uint64_t unassigned_neighbours = 0;
                auto neighbours = adjacency.find(r);
                if (neighbours != adjacency.end())
                    for (uint32_t w : neighbours->second)
                        if (core.count(w) && !assignment.count(w)) ++unassigned_neighbours;
                std::tuple<uint64_t, uint64_t, uint32_t> key{filtered.size(), ~unassigned_neighbours, r};
                if (!best || key < *best) {
                    best = key;
                    best_list = std::move(filtered);
                }
            }
            if (!best) return fail(datatype_invalid_error("semantic solver lost an unassigned variable"));
            stack.push_back(SearchFrame{std::move(best_list), 0, std::get<2>(*best)});
            select = false;
        }
        // The top frame tries its next candidate; a frame with none left is
        // popped and its parent tries again.
        SearchFrame& frame = stack.back();
        assignment.erase(frame.representative);
        bool placed = false;
        while (frame.next < frame.candidates.size()) {
            const DataValue& x = frame.candidates[frame.next];
            ++frame.next;
            TW_TRY_STATUS(charge_solver_step(counter));
            if (neighbour_holds(adjacency, assignment, frame.representative, x)) continue;
            assignment.insert_or_assign(frame.representative, clone_data_value(x));
            placed = true;
            break;
        }
        if (placed) {
            if (assignment.size() == core.size()) return std::optional<CoreAssignment>(std::move(assignment));
            select = true;
            continue;
        }
        stack.pop_back();
        if (stack.empty()) return std::optional<CoreAssignment>();
    }
}

}  // namespace tarnwick::datatypes::semantic_solver
