// The semantic solver: decides one compiled datatype component. Fixed values
// are assigned first; representatives whose domain holds more values than
// they can be made to avoid are set aside (variable elimination); the rest,
// the core, get finite candidate lists and an exhaustive search; the set-aside
// ones receive witnesses last, in reverse order of elimination, when every
// neighbour that could block them already holds its value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "datatypes/semantic_solver/compile.hpp"

namespace tarnwick::datatypes::semantic_solver {

using Assignment = std::map<uint32_t, SolverValue>;
using CoreAssignment = std::map<uint32_t, DataValue>;

DatatypeResult<SemanticSolution> solve_semantic_datatypes(const CompiledComponent& component,
                                                          const DatatypeLimits& limits, SolverStepCounter& counter);

DatatypeResult<SemanticSolution> unsatisfiable_core_solution(const CompiledComponent& component,
                                                             const std::set<uint32_t>& core);

// The exhaustive search over the core; absent when no assignment exists.
DatatypeResult<std::optional<CoreAssignment>> search_core(const std::set<uint32_t>& core,
                                                          const std::map<uint32_t, std::vector<DataValue>>& candidates,
                                                          const std::map<uint32_t, std::set<uint32_t>>& adjacency,
                                                          SolverStepCounter& counter);

// A group of pairwise-distinct core representatives with fewer candidate
// values among them than members; absent when the greedy cliques show none.
DatatypeResult<std::optional<std::set<uint32_t>>> find_overfull_distinct_group(
    const std::set<uint32_t>& core, const std::map<uint32_t, std::vector<DataValue>>& candidates,
    const std::map<uint32_t, std::set<uint32_t>>& adjacency, SolverStepCounter& counter);

// The digest that names a domain in its DomainWitnesses.
std::array<uint8_t, 32> domain_digest(const RangeDnf& domain);

// Gives each representative of `elimination_order`, last first, a value of
// its domain outside its assigned neighbours' values.
DatatypeStatus assign_eliminated_witnesses(const CompiledComponent& component, const DatatypeLimits& limits,
                                           SolverStepCounter& counter, const std::vector<uint32_t>& elimination_order,
                                           Assignment& assignment);

}  // namespace tarnwick::datatypes::semantic_solver
