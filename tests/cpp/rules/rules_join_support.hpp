// Builders shared by the plan and join tests: checked predicates and clauses
// written in one line each, and a semi-naive saturation loop over the store
// that drives the join executor the way the scheduler does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "lib/cancellation.hpp"
#include "rules/joins.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace rules_test {

using namespace tarnwick::rules;
using tarnwick::store::NodeHandle;
using tarnwick::store::TableauState;

inline CheckedPredicate pred(uint32_t id, PredicateKind kind, size_t arity, SortFlag sort = SortFlag::object) {
    CheckedPredicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts.assign(arity, sort);
    return p;
}

inline Term V(uint32_t index) { return Variable{index, ProgramSort::object}; }
inline Term DV(uint32_t index) { return Variable{index, ProgramSort::data}; }
inline Term I(uint32_t individual) { return IndividualTerm{individual}; }

inline Atom atom(uint32_t predicate, std::vector<Term> arguments) { return Atom{predicate, std::move(arguments)}; }

// Join order defaults to the body order.
inline CheckedClause clause(uint32_t id, std::vector<Atom> body, std::vector<Atom> head,
                            std::vector<uint32_t> join_order = {}) {
    CheckedClause c;
    c.clause_id = id;
    if (join_order.empty())
        for (uint32_t i = 0; i < body.size(); ++i) join_order.push_back(i);
    c.body = std::move(body);
    c.head = std::move(head);
    c.join_order = std::move(join_order);
    c.provenance_ids = {0};
    return c;
}

inline tarnwick::lib::CancellationRef running_handle() {
    return std::make_shared<tarnwick::lib::CancellationState>(0, 0);
}

inline CompiledRules compile(std::vector<CheckedPredicate> predicates, std::vector<CheckedClause> clauses,
                             RuleNodeMap individuals = {}, RuleLimits limits = {}) {
    auto made = compile_hyperresolution_rules(CheckedRuleProgram{std::move(predicates), std::move(clauses)},
                                              std::move(individuals), {}, limits, false);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
    return made.ok() ? std::move(made).value() : CompiledRules{};
}

// Every match of a saturation, in the order the generations produced them.
struct SaturationRun {
    std::vector<JoinMatch> matches;
    uint32_t generations = 0;
};

// Semi-naive loop: each generation joins every plan against every row of the
// read generation, then asserts the heads of the distinct matches with the
// match's levels. Stops when a generation derives no new row.
// `held_frames`: every join runs on one frame lease held for the whole
// saturation, as the delta phase holds it, instead of leasing its own.
inline tarnwick::lib::NativeResult<SaturationRun> saturate(const CompiledRules& rules, TableauState& state,
                                                           const tarnwick::lib::CancellationRef& cancellation,
                                                           bool held_frames = false) {
    using namespace tarnwick;
    SaturationRun run;
    uint64_t completed = 0;
    std::optional<JoinFrameLease> frames;
    if (held_frames) frames.emplace();
    while (true) {
        TW_TRY_STATUS(store::begin_delta_generation(state));
        std::vector<uint32_t> delta_rows;
        for (uint32_t r = 0; r < state.core.facts.rows.size(); ++r)
            if (state.core.facts.rows[r].active && state.core.facts.rows[r].generation == state.core.read_generation)
                delta_rows.push_back(r);
        if (delta_rows.empty()) return run;
        ++run.generations;
        JoinMatchSet set;
        {
            TW_TRY_ASSIGN(RuleLimits limits, charge_join_steps(rules.limits, completed));
            TW_TRY_ASSIGN(JoinContext ctx, new_join_context(rules, state, cancellation, limits));
            for (uint32_t row : delta_rows) {
                auto found = rules.plans_by_delta_predicate.find(state.core.facts.rows[row].predicate_id);
                if (found == rules.plans_by_delta_predicate.end()) continue;
                for (uint32_t plan : found->second) {
                    if (frames) {
                        TW_TRY_STATUS(join_delta_row(ctx, rules.plans[plan], row, set, *frames));
                    } else {
                        TW_TRY_STATUS(join_delta_row(ctx, rules.plans[plan], row, set));
                    }
                }
            }
            completed += ctx.join_steps;
        }
        for (JoinMatch& match : take_join_matches(set)) {
            const CheckedClause& c = rules.clauses[match.clause_id];
            for (const Atom& head : c.head) {
                std::vector<NodeHandle> arguments;
                for (const Term& term : head.arguments) {
                    const auto& v = std::get<Variable>(term);
                    for (const JoinBinding& b : match.bindings)
                        if (b.variable == JoinVariable{sort_flag(v.sort), v.index}) arguments.push_back(b.node);
                }
                TW_TRY_STATUS(store::add_fact(state, head.predicate_id, arguments, match.levels, false, std::nullopt));
            }
            run.matches.push_back(std::move(match));
        }
    }
}

}  // namespace rules_test
