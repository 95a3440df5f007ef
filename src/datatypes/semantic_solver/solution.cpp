// Solver values, answers and the step budget. The counter checks its own
// overflow before the limit so a corrupted counter is reported as such and
// never wraps into a fresh allowance.
#include "datatypes/semantic_solver/solution.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::datatypes::semantic_solver {

namespace {
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
}

// Both sides hold the same alternative once the indexes match, so the std::get calls below cannot
// throw. Two witnesses order by family, then digest, then ordinal.
std::strong_ordering compare_solver_values(const SolverValue& a, const SolverValue& b) {
    // The alternatives' order is the values' order across kinds.
    if (a.index() != b.index()) return a.index() <=> b.index();
    if (const auto* value = std::get_if<DataValue>(&a)) return compare_data_values(*value, std::get<DataValue>(b));
    return std::get<DomainWitness>(a) <=> std::get<DomainWitness>(b);
}

// Values of different kinds are never equal, so a DomainWitness does not block a DataValue
// candidate in the solver.
bool solver_values_equal(const SolverValue& a, const SolverValue& b) {
    if (a.index() != b.index()) return false;
    if (const auto* value = std::get_if<DataValue>(&a)) return data_values_equal(*value, std::get<DataValue>(b));
    return std::get<DomainWitness>(a) == std::get<DomainWitness>(b);
}

SolverValue clone_solver_value(const SolverValue& value) {
    if (const auto* data = std::get_if<DataValue>(&value))
        return SolverValue(std::in_place_type<DataValue>, clone_data_value(*data));
    return SolverValue(std::in_place_type<DomainWitness>, std::get<DomainWitness>(value));
}

// Builds the refutation answer, leaving its assignment empty. Callers may pass variables unsorted
// and repeated: the core explanation appends a fixed neighbour's members once for each core class
// next to it.
DatatypeResult<SemanticSolution> unsatisfiable_solution(UnsatReason reason, const LevelSet& levels,
                                                        std::vector<uint32_t> variables) {
    std::sort(variables.begin(), variables.end());
    // std::unique drops only adjacent repeats, so the sort must come first: {7, 3, 7} becomes {3,
    // 7, 7}, then {3, 7}.
    variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
    std::vector<uint32_t> level_list(levels.begin(), levels.end());
    for (size_t i = 1; i < level_list.size(); ++i)
        if (level_list[i - 1] >= level_list[i])
            return common::fail(datatype_invalid_error("dependency levels must be ascending and unique"));
    SemanticSolution out;
    out.dependency_levels = std::move(level_list);
    out.variables = std::move(variables);
    out.reason = reason;
    out.satisfiable = false;
    return out;
}

// Callers charge before doing the work and must pass a failure on.
DatatypeStatus charge_solver_step(SolverStepCounter& counter) {
    if (counter.steps == kU64Max)
        return common::fail(datatype_invalid_error("semantic solver step counter overflow"));
    const uint64_t before = counter.steps;
    counter.steps = before + 1;
    // The step is counted before the test, so with max_steps 2 the third call fails and reports 3
    // against 2, and later calls keep failing.
    if (before >= counter.max_steps)
        return common::fail(datatype_resource_limit_error(counter.limit_name, counter.steps, counter.max_steps));
    if (counter.polls == kU64Max)
        return common::fail(datatype_invalid_error("semantic solver cancellation counter overflow"));
    counter.polls += 1;
    // With stride 64 the 64th charge polls and polls returns to 0. A stride of 0 polls on every
    // charge, and the test below avoids a modulo by zero.
    if (counter.polls >= counter.poll_stride) {
        TW_TRY_STATUS(counter.control.poll());
        counter.polls = counter.poll_stride == 0 ? 0 : counter.polls % counter.poll_stride;
    }
    return {};
}

}  // namespace tarnwick::datatypes::semantic_solver
