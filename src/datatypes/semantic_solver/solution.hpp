// What the component compiler, the semantic solver and the datatype phase
// share: the value a solver assigns, the answer for one component and the
// step budget of one component. The budget is a plain counter record handed
// from the compiler to the solver, so compiling and solving one component
// draw on one allowance and poll at one stride.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/limits.hpp"
#include "datatypes/ranges.hpp"
#include "datatypes/values.hpp"

namespace tarnwick::datatypes::semantic_solver {

// A value the witness phase could not construct: the ordinal-th value of the
// domain named by its digest, distinct from every other witness of the same
// domain and family.
struct DomainWitness {
    ValueSpaceFamily family = ValueSpaceFamily::numeric;
    std::array<uint8_t, 32> domain_digest{};
    uint64_t ordinal = 0;
    auto operator<=>(const DomainWitness&) const = default;
};

using SolverValue = std::variant<DataValue, DomainWitness>;

// Every DataValue before every DomainWitness.
std::strong_ordering compare_solver_values(const SolverValue& a, const SolverValue& b);
bool solver_values_equal(const SolverValue& a, const SolverValue& b);
SolverValue clone_solver_value(const SolverValue& value);

struct SolverValueLess {
    bool operator()(const SolverValue& a, const SolverValue& b) const { return compare_solver_values(a, b) < 0; }
};

enum class UnsatReason : uint8_t {
    inequality_within_class = 0,
    conflicting_values = 1,
    empty_domain = 2,
    value_outside_domain = 3,
    too_few_values = 4,
    inequality_conflict = 5,
};

struct SemanticSolution {
    std::vector<std::pair<uint32_t, SolverValue>> assignment;
    std::vector<uint32_t> dependency_levels;  // strictly ascending
    std::vector<uint32_t> variables;          // ascending, unique
    UnsatReason reason = UnsatReason::inequality_within_class;
    bool satisfiable = false;
};

using LevelSet = std::set<uint32_t>;

DatatypeResult<SemanticSolution> unsatisfiable_solution(UnsatReason reason, const LevelSet& levels,
                                                        std::vector<uint32_t> variables);

struct SolverStepCounter {
    SolverStepCounter(const char* name, DatatypeControl& datatype_control, uint64_t steps_allowed, uint64_t stride)
        : limit_name(name), control(datatype_control), max_steps(steps_allowed), poll_stride(stride) {}
    const char* limit_name;  // static text
    DatatypeControl& control;
    uint64_t steps = 0;
    uint64_t polls = 0;
    uint64_t max_steps;
    uint64_t poll_stride;
};

inline constexpr uint64_t kSolverPollStride = 64;

[[nodiscard]] DatatypeStatus charge_solver_step(SolverStepCounter& counter);

}  // namespace tarnwick::datatypes::semantic_solver
