// Component range compilation: variables joined by equalities become classes
// (union-find, the smallest variable as representative), each class gets the
// conjunction of its range constraints as one DNF, forced values and
// inequalities are attached to classes, and everything decidable class by
// class is refuted here with an explanation. What is left for the solver is
// choosing values for unforced classes under the inequalities.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/ranges.hpp"
#include "datatypes/semantic_solver/solution.hpp"

namespace tarnwick::datatypes::semantic_solver {

struct RangeConstraint {
    std::vector<uint32_t> levels;
    uint32_t variable = 0;
    uint32_t range_id = 0;
    bool positive = true;
};
struct ValueConstraint {
    std::vector<uint32_t> levels;
    DataValue value;
    uint32_t variable = 0;
};
struct PairConstraint {
    std::vector<uint32_t> levels;
    uint32_t left = 0;
    uint32_t right = 0;
};
struct CountConstraint {
    std::vector<uint32_t> levels;
    uint64_t count = 0;
    uint32_t variable = 0;
};

struct DatatypeComponent {
    std::vector<uint32_t> variables;  // strictly ascending
    std::vector<RangeConstraint> range_constraints;
    std::vector<ValueConstraint> value_constraints;
    std::vector<PairConstraint> equalities;
    std::vector<PairConstraint> inequalities;
    std::vector<CountConstraint> count_constraints;
    std::map<uint32_t, RangeDnf> compiled_ranges;
};

struct FixedValue {
    DataValue value;
    LevelSet levels;
};

struct CompiledComponent {
    std::vector<uint32_t> variables;
    std::vector<uint32_t> representatives;
    std::map<uint32_t, uint32_t> representative_of;
    std::map<uint32_t, std::vector<uint32_t>> class_members;
    std::map<uint32_t, LevelSet> equality_levels;
    std::map<uint32_t, RangeDnf> domains;
    std::map<uint32_t, LevelSet> range_levels;
    std::map<uint32_t, FixedValue> fixed_values;
    std::map<uint32_t, std::set<uint32_t>> adjacency;
    std::map<std::pair<uint32_t, uint32_t>, LevelSet> inequality_levels;
};

using CompileOutcome = std::variant<SemanticSolution, CompiledComponent>;

// Union-find find with full path compression.
DatatypeResult<uint32_t> find_representative(std::map<uint32_t, uint32_t>& parent, uint32_t variable);

DatatypeResult<CompileOutcome> compile_semantic_ranges(const DatatypeComponent& component,
                                                       const DatatypeLimits& limits, SolverStepCounter& budget);

// Whether one clause of a domain admits some value (the emptiness test of a
// class's domain, clause by clause).
DatatypeResult<bool> clause_admits_value(const RangeClause& clause, const DatatypeLimits& limits,
                                         DatatypeControl& control);

}  // namespace tarnwick::datatypes::semantic_solver
