// Join plans of hyperresolution: for every clause and every body atom that can
// carry a newly derived row (the delta atom), the order in which the other body
// atoms are matched, plus the clauses that no row can ever trigger.
//
// Plans are compiled once per program and never change. The planner prefers
// atoms that share the most bound variables and postpones guards and equalities
// until their variables are bound, because a guard or an equality over an
// unbound variable would have to enumerate every node of the tableau.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/flat_map.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "store/state.hpp"

namespace tarnwick::rules {

// One body atom of a plan, in join order.
struct JoinStep {
    // Argument positions whose term is a constant or an already bound variable
    // when the step is reached; strictly ascending.
    std::vector<uint32_t> bound_positions;
    uint32_t body_index = 0;
    friend bool operator==(const JoinStep&, const JoinStep&) = default;
};

struct JoinPlan {
    std::vector<JoinStep> steps;  // every body atom other than the delta atom
    uint32_t clause_id = 0;
    uint32_t delta_index = 0;  // body position of the delta atom, never an ordering guard
    friend bool operator==(const JoinPlan&, const JoinPlan&) = default;
};

// The fixed budgets of one program's joins; all strictly positive.
struct RuleLimits {
    uint64_t max_join_steps = 10'000'000;
    uint64_t max_matches_per_generation = 2'000'000;
    uint64_t join_poll_stride = 256;
    friend bool operator==(const RuleLimits&, const RuleLimits&) = default;
};

// Individual ID -> node, or data identity ID -> concrete node. Shared and
// read-only once built, so that every join context holds them without a copy.
using RuleNodeMap = common::FlatMap<uint32_t, store::NodeHandle>;
using SharedRuleNodeMap = std::shared_ptr<const RuleNodeMap>;

// What plan compilation adds to the program: the part of the hyperresolution
// engine record that never changes after construction. The engine takes it
// over whole (its operations own the registry, checkpoints and flags).
struct CompiledRules {
    std::vector<CheckedPredicate> predicates;
    std::vector<CheckedClause> clauses;
    std::vector<JoinPlan> plans;  // ascending by (clause_id, delta_index)
    std::vector<uint32_t> unconditional_clause_ids;  // strictly ascending
    // Clause position -> 1 for a complement split left without plans because
    // nothing reads one of its sides. Whatever checks a finished state
    // against the clauses must pass over these too: the state is a model
    // only once the unread side is added where neither side holds.
    std::vector<uint8_t> idle_splits;
    // Concept predicate ID -> 1 when its complement split tries the
    // complement first on an element told no count of the bounded roles:
    // the complement only bounds a count (every clause that reads it merges
    // fillers), which an element with fewer fillers meets at no cost, while
    // the class itself may imply anything. A nominal predicate is marked
    // too: its complement keeps the element apart from the individual.
    std::vector<uint8_t> complement_first;
    // Such a concept predicate ID -> the at-least predicates over a role its
    // complement bounds; an element holding one of them is split class first.
    std::map<uint32_t, std::vector<uint32_t>> told_counts;
    // Delta predicate -> ascending indices into `plans`.
    std::map<uint32_t, std::vector<uint32_t>> plans_by_delta_predicate;
    SharedRuleNodeMap source_individual_nodes;
    SharedRuleNodeMap data_identity_nodes;
    // The nodes of the individuals and data values that clause bodies name,
    // ascending: a merge that takes one of them away gives its name to the
    // survivor, whose facts then meet those bodies for the first time.
    std::vector<store::NodeHandle> body_constant_nodes;
    // First argument sort of the inequality predicate -> its predicate ID.
    std::map<SortFlag, uint32_t> inequality_predicates;
    RuleLimits limits;
    uint64_t owner_id = 0;
    bool disjunction_learning = false;
};

// The work of compiling plans: a clause of n body atoms has up to n plans of
// n steps each, so an input-sized body is charged and polled like a join.
inline constexpr uint64_t kDefaultMaxPlanWork = 400'000'000;
inline constexpr uint64_t kPlanPollStride = 4096;
struct PlanCompileWork {
    lib::CancellationState* cancellation = nullptr;  // polled every kPlanPollStride units when given
    uint64_t work_limit = kDefaultMaxPlanWork;
    uint64_t work = 0;
    uint64_t next_poll = 0;
};

// Adds `units` of planning work; "join plan compilation exceeds its work
// limit" (RESOURCE_LIMIT, limit "max_plan_work") past the limit.
NativeStatus charge_plan_work(PlanCompileWork& work, uint64_t units);

// Plans compiled before for the clauses a program starts with (a session's
// permanent clauses, under each query's overlay): `plans[i]` belongs to
// `clauses[i]`, in ascending delta index, and was planned over predicates
// of `kinds`. A plan depends only on its clause's ID, body and join order
// and on the kinds of the body's predicates, so a clause equal in those
// takes its plans from here instead of being planned again.
struct KnownPlans {
    std::vector<CheckedClause> clauses;
    std::vector<std::vector<JoinPlan>> plans;
    std::vector<PredicateKind> kinds;
};

// The known plans of a checked program.
NativeResult<KnownPlans> collect_known_plans(const CheckedRuleProgram& program);

// Builds the plans, the unconditional list, the delta index and the
// inequality map, checks them, and draws a fresh owner ID. Consumes the
// program's lists and both maps.
NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning);
NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning, PlanCompileWork& work);
// The same, taking the plans of the clauses `known` covers from it.
NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning, PlanCompileWork& work,
                                                          const KnownPlans* known);

// "rule limits must be strictly positive" when any limit is zero.
NativeStatus check_rule_limits(const RuleLimits& limits);

// The plan of one clause for one delta position (the delta atom must not be
// an ordering guard; that is checked by the caller of this planner).
NativeResult<JoinPlan> plan_clause_join(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause,
                                        uint32_t delta_index);
NativeResult<JoinPlan> plan_clause_join(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause,
                                        uint32_t delta_index, PlanCompileWork& work);

// Draws the next owner ID of the process-wide rule engine sequence (first 1).
NativeResult<uint64_t> next_rule_engine_owner_id();

NativeError join_body_index_out_of_bounds_error();

}  // namespace tarnwick::rules
