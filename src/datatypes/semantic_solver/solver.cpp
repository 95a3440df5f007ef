// The solver's entry: fixed values, variable elimination, core domains, then
// the core search and the witnesses. Elimination restarts its scan from the
// smallest representative after every removal, because a removal lowers its
// neighbours' degrees; the explanation of a failed core always names the
// whole core, so the clash does not depend on which representative the search
// happened to fail on.
#include "datatypes/semantic_solver/solver.hpp"

#include <limits>

#include "datatypes/clauses.hpp"

namespace tarnwick::datatypes::semantic_solver {

using common::fail;

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

bool poll_due(uint64_t index, uint64_t stride) { return index == 0 || (stride != 0 && index % stride == 0); }


}  // namespace

DatatypeResult<SemanticSolution> unsatisfiable_core_solution(const CompiledComponent& component,
                                                             const std::set<uint32_t>& core) {
    std::vector<uint32_t> variables;
    LevelSet levels;
    auto add = [&levels](const LevelSet& more) { levels.insert(more.begin(), more.end()); };
    auto members = [&](uint32_t r) {
        auto it = component.class_members.find(r);
        if (it != component.class_members.end()) variables.insert(variables.end(), it->second.begin(), it->second.end());
    };
    auto add_from = [&](const std::map<uint32_t, LevelSet>& map, uint32_t r) {
        auto it = map.find(r);
        if (it != map.end()) add(it->second);
    };
    for (uint32_t r : core) {
        members(r);
        add_from(component.range_levels, r);
        add_from(component.equality_levels, r);
        auto fixed = component.fixed_values.find(r);
        if (fixed != component.fixed_values.end()) add(fixed->second.levels);
        auto neighbours = component.adjacency.find(r);
        if (neighbours == component.adjacency.end()) continue;
        for (uint32_t w : neighbours->second) {
            auto w_fixed = component.fixed_values.find(w);
            const bool in_core = core.count(w) > 0;
            if (!in_core && w_fixed == component.fixed_values.end()) continue;
            auto pair = component.inequality_levels.find({std::min(r, w), std::max(r, w)});
            if (pair != component.inequality_levels.end()) add(pair->second);
            if (w_fixed != component.fixed_values.end()) {
                add(w_fixed->second.levels);
                add_from(component.equality_levels, w);
                members(w);
            }
        }
    }
    return unsatisfiable_solution(UnsatReason::inequality_conflict, levels, std::move(variables));
}

DatatypeResult<SemanticSolution> solve_semantic_datatypes(const CompiledComponent& component,
                                                          const DatatypeLimits& limits, SolverStepCounter& counter) {
    DatatypeControl& control = counter.control;
    // Classes with a fixed value are assigned first; they only constrain
    // their neighbours.
    Assignment assignment;
    for (const auto& [r, fixed] : component.fixed_values)
        assignment.emplace(r, SolverValue(std::in_place_index<0>, clone_data_value(fixed.value)));
    std::set<uint32_t> unassigned;
    for (uint32_t r : component.representatives)
        if (!component.fixed_values.count(r)) unassigned.insert(r);
    std::map<uint32_t, std::set<SolverValue, SolverValueLess>> neighbour_values;
    for (uint32_t r : unassigned) {
        auto& values = neighbour_values[r];
        auto neighbours = component.adjacency.find(r);
        if (neighbours == component.adjacency.end()) continue;
        for (uint32_t w : neighbours->second) {
            auto held = assignment.find(w);
            if (held != assignment.end()) values.insert(clone_solver_value(held->second));
        }
    }
    auto domain_of = [&](uint32_t r) -> DatatypeResult<const RangeDnf*> {
        auto it = component.domains.find(r);
        if (it == component.domains.end())
            return fail(datatype_invalid_error("semantic representative domain is absent"));
        return &it->second;
    };

    // A representative whose domain holds more values than its neighbours can
    // take is set aside: a value will always be left for it, so it is assigned
    // after the rest and never searched.
    std::vector<uint32_t> elimination_order;
    for (bool removed = true; removed && !unassigned.empty();) {
        removed = false;
        for (uint32_t r : unassigned) {
            TW_TRY_STATUS(charge_solver_step(counter));
            uint64_t u = 0;
            auto neighbours = component.adjacency.find(r);
            if (neighbours != component.adjacency.end())
                for (uint32_t w : neighbours->second)
                    if (unassigned.count(w)) ++u;
            const uint64_t held = neighbour_values[r].size();
            if (held > kU64Max - u || held + u == kU64Max)
                return fail(datatype_invalid_error("semantic datatype elimination degree overflow"));
            const uint64_t d = held + u;
            TW_TRY_ASSIGN(const RangeDnf* domain, domain_of(r));
            TW_TRY_ASSIGN(bool large, dnf_range_has_at_least(*domain, d + 1, limits, control));
            if (large) {
                unassigned.erase(r);
                elimination_order.push_back(r);
                removed = true;
                break;
            }
        }
    }
    const std::set<uint32_t> core = std::move(unassigned);

    // What is left (the core) is searched over enumerated candidates, less the
    // values fixed neighbours already hold.
    std::map<uint32_t, std::vector<DataValue>> candidates;
    for (uint32_t r : core) {
        TW_TRY_STATUS(charge_solver_step(counter));
        TW_TRY_ASSIGN(DatatypeLimits valid, validate_data_range_wire_limits(limits));
        const uint64_t stride = valid.data_range_wire.cancellation_poll_stride;
        const uint64_t max_values = valid.range_evaluation.max_enumeration_values;
        TW_TRY_ASSIGN(const RangeDnf* domain, domain_of(r));
        std::set<DataValue, DataValueLess> values;
        for (uint64_t i = 0; i < domain->clauses.size(); ++i) {
            if (poll_due(i, stride)) TW_TRY_STATUS(control.poll());
            TW_TRY_ASSIGN(std::vector<DataValue> clause_values,
                          enumerate_clause_values(domain->clauses[i], valid, control));
            for (DataValue& value : clause_values) values.insert(std::move(value));
            if (values.size() > max_values)
                return fail(datatype_resource_limit_error("max_enumeration_values", values.size(), max_values));
        }
        std::vector<DataValue> list;
        const auto& blocked = neighbour_values[r];
        for (const DataValue& value : values)
            if (!blocked.count(SolverValue(std::in_place_index<0>, clone_data_value(value))))
                list.push_back(clone_data_value(value));
        if (list.empty()) return unsatisfiable_core_solution(component, core);
        candidates.emplace(r, std::move(list));
    }

    // An empty core needs no search; the fixed values join the core's answer.
    Assignment full;
    if (!core.empty()) {
        // A pigeonhole is settled by counting; the search could only exhaust it.
        TW_TRY_ASSIGN(std::optional<std::set<uint32_t>> overfull,
                      find_overfull_distinct_group(core, candidates, component.adjacency, counter));
        if (overfull) return unsatisfiable_core_solution(component, *overfull);
        TW_TRY_ASSIGN(std::optional<CoreAssignment> found,
                      search_core(core, candidates, component.adjacency, counter));
        if (!found) return unsatisfiable_core_solution(component, core);
        for (auto& [r, value] : *found) full.emplace(r, SolverValue(std::in_place_index<0>, std::move(value)));
    }
    for (auto& [r, value] : assignment) full.insert_or_assign(r, std::move(value));

    // The set-aside representatives get their witnesses last, then every
    // variable takes its class's value.
    TW_TRY_STATUS(assign_eliminated_witnesses(component, limits, counter, elimination_order, full));
    SemanticSolution out;
    out.satisfiable = true;
    out.assignment.reserve(component.variables.size());
    for (uint32_t x : component.variables) {
        auto rep = component.representative_of.find(x);
        if (rep == component.representative_of.end())
            return fail(datatype_invalid_error("semantic solver assignment is incomplete"));
        auto value = full.find(rep->second);
        if (value == full.end()) return fail(datatype_invalid_error("semantic solver assignment is incomplete"));
        out.assignment.emplace_back(x, clone_solver_value(value->second));
    }
    return out;
}

}  // namespace tarnwick::datatypes::semantic_solver
