// Compilation of join plans: one plan per clause and delta position, the list
// of clauses without a delta atom, the index by delta predicate and the
// inequality predicate of each term sort.
//
// The atom order is chosen greedily from what is bound so far rather than from
// statistics, because plans are compiled before any fact exists and must be
// the same for every run of the program; the clause's own join order only
// breaks ties.
#include "rules/plans.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "rules/join_detail.hpp"

namespace tarnwick::rules {

using detail::invariant;
using lib::wire_invalid_error;

namespace {

std::atomic<uint64_t> g_rule_engine_owner_sequence{1};

using VariableId = std::pair<SortFlag, uint32_t>;

// Predicate ID, then arguments term by term; a proper prefix is smaller.
int compare_atoms(const Atom& a, const Atom& b) {
    if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id ? -1 : 1;
    size_t n = std::min(a.arguments.size(), b.arguments.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = compare_terms_flag_encoded(a.arguments[i], b.arguments[i]); c != 0) return c;
    if (a.arguments.size() == b.arguments.size()) return 0;
    return a.arguments.size() < b.arguments.size() ? -1 : 1;
}

struct Selection {
    uint32_t position = 0;
    uint32_t not_ready = 0;
    uint64_t shared = 0;
    uint64_t unbound = 0;
    uint64_t rank = 0;
};

// True when `c` beats `best` on the first key that differs.
bool better(const Selection& c, const Selection& best, const CheckedClause& clause) {
    if (c.not_ready != best.not_ready) return c.not_ready < best.not_ready;
    if (c.shared != best.shared) return c.shared > best.shared;
    if (c.unbound != best.unbound) return c.unbound < best.unbound;
    if (c.rank != best.rank) return c.rank < best.rank;
    return compare_atoms(clause.body[c.position], clause.body[best.position]) < 0;
}

}  // namespace

NativeError join_body_index_out_of_bounds_error() { return wire_invalid_error("join body index is out of bounds"); }

NativeStatus check_rule_limits(const RuleLimits& limits) {
    if (limits.max_join_steps == 0 || limits.max_matches_per_generation == 0 || limits.join_poll_stride == 0)
        return common::fail(wire_invalid_error("rule limits must be strictly positive"));
    return {};
}

NativeResult<uint64_t> next_rule_engine_owner_id() {
    uint64_t current = g_rule_engine_owner_sequence.load(std::memory_order_acquire);
    while (true) {
        if (current == std::numeric_limits<uint64_t>::max())
            return common::fail(invariant("rule engine owner sequence exhausted"));
        if (g_rule_engine_owner_sequence.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                                               std::memory_order_acquire))
            return current;
    }
}

NativeStatus charge_plan_work(PlanCompileWork& work, uint64_t units) {
    if (units > work.work_limit || work.work > work.work_limit - units)
        return common::fail(lib::resource_limit_error("join plan compilation exceeds its work limit", "max_plan_work",
                                                      common::saturating_add(work.work, units), work.work_limit));
    work.work += units;
    if (work.cancellation && work.work >= work.next_poll) {
        TW_TRY_STATUS(lib::poll_cancellation(*work.cancellation));
        work.next_poll = common::saturating_add(work.work, kPlanPollStride);
    }
    return {};
}

NativeResult<JoinPlan> plan_clause_join(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause,
                                        uint32_t delta_index) {
    PlanCompileWork work;
    return plan_clause_join(predicates, clause, delta_index, work);
}

// The greedy choice keeps every remaining atom in an ordered set by its
// selection key and, when an atom's variables become bound, re-keys only the
// atoms that share one of them (found through a variable -> atoms index), so
// a plan costs the body's variable occurrences times a logarithm instead of
// a scan of the remaining atoms per step.
NativeResult<JoinPlan> plan_clause_join(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause,
                                        uint32_t delta_index, PlanCompileWork& work) {
    if (delta_index >= clause.body.size()) return common::fail(wire_invalid_error("delta body index is out of bounds"));
    if (clause.body.size() > std::numeric_limits<uint32_t>::max())
        return common::fail(wire_invalid_error("clause body exceeds u32 positions"));
    const uint32_t body_length = static_cast<uint32_t>(clause.body.size());
    TW_TRY_STATUS(charge_plan_work(work, body_length));

    constexpr uint64_t kNoRank = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> rank(body_length, kNoRank);
    for (size_t k = 0; k < clause.join_order.size(); ++k)
        if (clause.join_order[k] < body_length && rank[clause.join_order[k]] == kNoRank)
            rank[clause.join_order[k]] = k;

    // Dense variable numbers, the distinct variables of each atom and the
    // atoms of each variable.
    std::vector<VariableId> all_variables;
    for (const Atom& atom : clause.body)
        for (const Term& term : atom.arguments)
            if (const auto* v = std::get_if<Variable>(&term)) all_variables.emplace_back(sort_flag(v->sort), v->index);
    TW_TRY_STATUS(charge_plan_work(work, all_variables.size()));
    std::sort(all_variables.begin(), all_variables.end());
    all_variables.erase(std::unique(all_variables.begin(), all_variables.end()), all_variables.end());
    auto dense = [&](const Variable& v) {
        return static_cast<uint32_t>(std::lower_bound(all_variables.begin(), all_variables.end(),
                                                      VariableId(sort_flag(v.sort), v.index)) -
                                     all_variables.begin());
    };
    std::vector<std::vector<uint32_t>> atom_variables(body_length);
    std::vector<std::vector<uint32_t>> variable_atoms(all_variables.size());
    for (uint32_t j = 0; j < body_length; ++j) {
        std::vector<uint32_t>& vars = atom_variables[j];
        for (const Term& term : clause.body[j].arguments)
            if (const auto* v = std::get_if<Variable>(&term)) vars.push_back(dense(*v));
        std::sort(vars.begin(), vars.end());
        vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
        for (uint32_t v : vars) variable_atoms[v].push_back(j);
    }

    std::vector<uint8_t> bound(all_variables.size(), 0);
    for (uint32_t v : atom_variables[delta_index]) bound[v] = 1;

    std::vector<Selection> selection(body_length);
    std::vector<uint8_t> postponed(body_length, 0);  // guards and equalities wait for their variables
    for (uint32_t j = 0; j < body_length; ++j) {
        if (j == delta_index) continue;
        const Atom& atom = clause.body[j];
        if (atom.predicate_id >= predicates.size()) return common::fail(wire_invalid_error("predicate ID is dangling"));
        PredicateKind kind = predicates[atom.predicate_id].kind;
        postponed[j] = kind == PredicateKind::ordering_guard || kind == PredicateKind::equality;
        if (rank[j] == kNoRank) return common::fail(invariant("validated join order lost one body index"));
        Selection& sel = selection[j];
        sel.position = j;
        sel.rank = rank[j];
        for (uint32_t v : atom_variables[j]) (bound[v] ? sel.shared : sel.unbound) += 1;
        sel.not_ready = postponed[j] && sel.unbound > 0 ? 1 : 0;
    }
    auto before = [&](uint32_t a, uint32_t b) {
        if (better(selection[a], selection[b], clause)) return true;
        if (better(selection[b], selection[a], clause)) return false;
        return a < b;  // equal keys: the earlier body position, as a scan in body order picks
    };
    std::set<uint32_t, decltype(before)> remaining(before);
    for (uint32_t j = 0; j < body_length; ++j)
        if (j != delta_index) remaining.insert(j);

    JoinPlan plan;
    plan.clause_id = clause.clause_id;
    plan.delta_index = delta_index;
    plan.steps.reserve(remaining.size());
    while (!remaining.empty()) {
        const uint32_t chosen = *remaining.begin();
        remaining.erase(remaining.begin());
        const Atom& atom = clause.body[chosen];
        TW_TRY_STATUS(charge_plan_work(work, 1 + atom.arguments.size()));
        JoinStep step;
        step.body_index = chosen;
        for (size_t i = 0; i < atom.arguments.size(); ++i) {
            const auto* v = std::get_if<Variable>(&atom.arguments[i]);
            if (v && !bound[dense(*v)]) continue;
            auto position = common::narrow_u32(i);
            if (!position) return common::fail(wire_invalid_error("atom position exceeds the u32 IR limit"));
            if (!step.bound_positions.empty() && step.bound_positions.back() >= *position)
                return common::fail(wire_invalid_error("join-step bound positions must be sorted and unique"));
            step.bound_positions.push_back(*position);
        }
        for (uint32_t v : atom_variables[chosen]) {
            if (bound[v]) continue;
            bound[v] = 1;
            TW_TRY_STATUS(charge_plan_work(work, variable_atoms[v].size()));
            for (uint32_t other : variable_atoms[v]) {
                if (other == delta_index || other == chosen) continue;
                auto found = remaining.find(other);
                if (found == remaining.end()) continue;
                remaining.erase(found);
                Selection& sel = selection[other];
                sel.shared += 1;
                sel.unbound -= 1;
                sel.not_ready = postponed[other] && sel.unbound > 0 ? 1 : 0;
                remaining.insert(other);
            }
        }
        plan.steps.push_back(std::move(step));
    }

    std::vector<uint32_t> used{delta_index};
    for (const JoinStep& step : plan.steps) used.push_back(step.body_index);
    std::sort(used.begin(), used.end());
    if (std::adjacent_find(used.begin(), used.end()) != used.end())
        return common::fail(wire_invalid_error("join-plan body indices must be unique"));
    return plan;
}

NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning) {
    PlanCompileWork work;
    return compile_hyperresolution_rules(std::move(program), std::move(source_individual_nodes),
                                         std::move(data_identity_nodes), limits, disjunction_learning, work);
}

NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning, PlanCompileWork& work) {
    return compile_hyperresolution_rules(std::move(program), std::move(source_individual_nodes),
                                         std::move(data_identity_nodes), limits, disjunction_learning, work, nullptr);
}

namespace {

bool plans_are_known(const KnownPlans& known, size_t position, const CheckedClause& clause,
                     const std::vector<CheckedPredicate>& predicates) {
    if (position >= known.clauses.size() || position >= known.plans.size()) return false;
    // A clause left without plans in the known program (an idle split there)
    // may be needed by the program at hand, which can read more.
    if (known.plans[position].empty()) return false;
    const CheckedClause& before = known.clauses[position];
    if (before.clause_id != clause.clause_id || !(before.join_order == clause.join_order) ||
        !(before.body == clause.body))
        return false;
    for (const Atom& atom : clause.body)
        if (atom.predicate_id >= known.kinds.size() || atom.predicate_id >= predicates.size() ||
            known.kinds[atom.predicate_id] != predicates[atom.predicate_id].kind)
            return false;
    return true;
}

}  // namespace

NativeResult<KnownPlans> collect_known_plans(const CheckedRuleProgram& program) {
    try {
        KnownPlans known;
        known.clauses = program.clauses;
        known.plans.resize(program.clauses.size());
        known.kinds.reserve(program.predicates.size());
        for (const CheckedPredicate& p : program.predicates) known.kinds.push_back(p.kind);
        TW_TRY_ASSIGN(CompiledRules compiled, compile_hyperresolution_rules(program, {}, {}, RuleLimits{}, false));
        for (JoinPlan& plan : compiled.plans) {
            if (plan.clause_id >= known.plans.size()) return common::fail(wire_invalid_error("clause ID is dangling"));
            known.plans[plan.clause_id].push_back(std::move(plan));
        }
        return known;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plans"));
    }
}

namespace {

// The two head atoms of `clause` when it splits one term between a class and
// its complement: body -> C(t) v not-C(t), C first.
std::optional<std::pair<const Atom*, const Atom*>> complement_split_heads(const std::vector<CheckedPredicate>& predicates,
                                                                         const CheckedClause& clause) {
    if (clause.head.size() != 2) return std::nullopt;
    const Atom* a = &clause.head[0];
    const Atom* b = &clause.head[1];
    if (a->predicate_id >= predicates.size() || b->predicate_id >= predicates.size()) return std::nullopt;
    if (predicates[a->predicate_id].kind != PredicateKind::concept_) std::swap(a, b);
    const CheckedPredicate& positive = predicates[a->predicate_id];
    const CheckedPredicate& negative = predicates[b->predicate_id];
    if (positive.kind != PredicateKind::concept_ || negative.kind != PredicateKind::negated_concept ||
        positive.opposite_predicate_id != b->predicate_id || a->arguments.size() != 1 || !(a->arguments == b->arguments))
        return std::nullopt;
    return std::pair(a, b);
}

// Whether `clause` is the clash of a predicate with its opposite on one
// term: C(t) and not-C(t) -> nothing.
bool is_complement_clash(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause) {
    if (!clause.head.empty() || clause.body.size() != 2) return false;
    const Atom& a = clause.body[0];
    const Atom& b = clause.body[1];
    if (a.predicate_id >= predicates.size() || a.arguments.size() != 1 || !(a.arguments == b.arguments)) return false;
    return predicates[a.predicate_id].opposite_predicate_id == b.predicate_id;
}

// Whether a row can trigger `clause`: some body atom is not an ordering
// guard, and every body predicate exists (a dangling one is left to the
// planner, which reports it).
bool is_triggerable(const std::vector<CheckedPredicate>& predicates, const CheckedClause& clause) {
    bool triggerable = false;
    for (const Atom& atom : clause.body) {
        if (atom.predicate_id >= predicates.size()) return false;
        if (predicates[atom.predicate_id].kind != PredicateKind::ordering_guard) triggerable = true;
    }
    return triggerable;
}

// Who reads each predicate, apart from the clash of a class with its
// complement: nothing, only clauses whose heads merge fillers (at-most
// clauses), or anything else (a counted filler among them).
enum class PredicateReaders : uint8_t { none, merges_only, others };

struct SplitReaders {
    std::vector<PredicateReaders> readers;
    // Predicate read by an at-most clause -> the roles that clause bounds.
    std::map<uint32_t, std::set<uint32_t>> bounded_roles;
};

NativeResult<SplitReaders> split_readers(const std::vector<CheckedPredicate>& predicates,
                                         const std::vector<CheckedClause>& clauses) {
    auto merges_only = [&](const CheckedClause& clause) {
        if (clause.head.empty()) return false;
        for (const Atom& atom : clause.head) {
            if (atom.predicate_id >= predicates.size()) return false;
            const PredicateKind kind = predicates[atom.predicate_id].kind;
            if (kind != PredicateKind::equality && kind != PredicateKind::annotated_equality) return false;
        }
        return true;
    };
    try {
        SplitReaders out;
        out.readers.assign(predicates.size(), PredicateReaders::none);
        for (const CheckedPredicate& p : predicates)
            if (p.filler_predicate_id && *p.filler_predicate_id < out.readers.size())
                out.readers[*p.filler_predicate_id] = PredicateReaders::others;
        for (const CheckedClause& clause : clauses) {
            if (is_complement_clash(predicates, clause)) continue;
            const bool merges = merges_only(clause);
            for (const Atom& atom : clause.body) {
                if (atom.predicate_id >= out.readers.size()) continue;
                out.readers[atom.predicate_id] = std::max(out.readers[atom.predicate_id],
                                                          merges ? PredicateReaders::merges_only : PredicateReaders::others);
                if (!merges) continue;
                for (const Atom& other : clause.body)
                    if (other.predicate_id < predicates.size() &&
                        predicates[other.predicate_id].kind == PredicateKind::object_role &&
                        predicates[other.predicate_id].role_id)
                        out.bounded_roles[atom.predicate_id].insert(*predicates[other.predicate_id].role_id);
            }
        }
        return out;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plan"));
    }
}

// A split body -> C(t) v not-C(t) makes every element decide C, but the
// decision matters only to what reads one of the two sides. When nothing
// reads a side (no clause body apart from the clash of the pair, no counted
// filler), a completed clash-free state that left the split open stays a
// model once that side is added wherever neither holds: no clause fires on
// it and it clashes with nothing. Such a split is never grounded, which
// spares a branch per class and element; a program that reads both sides
// (a query's overlay among them) keeps it.
NativeResult<std::vector<uint8_t>> idle_complement_splits(const std::vector<CheckedPredicate>& predicates,
                                                          const std::vector<CheckedClause>& clauses,
                                                          const std::vector<PredicateReaders>& readers) {
    try {
        std::vector<uint8_t> idle(clauses.size(), 0);
        for (size_t at = 0; at < clauses.size(); ++at) {
            if (!is_triggerable(predicates, clauses[at])) continue;
            auto heads = complement_split_heads(predicates, clauses[at]);
            if (heads && (readers[heads->first->predicate_id] == PredicateReaders::none ||
                          readers[heads->second->predicate_id] == PredicateReaders::none))
                idle[at] = 1;
        }
        return idle;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plan"));
    }
}

// A class whose complement is read only by at-most clauses (a minimum
// counted on the left is compiled so: "not G has at most n - 1 fillers")
// is split complement first, unless the element is told a count of a role
// the at-most bounds (then it may well have the fillers, and the complement
// would make it merge them every way it can before the class is tried).
// Most elements have fewer fillers than any such bound, so the complement
// holds there without a merge, while the class first would make each of
// them take on what the class implies. The order changes no answer: both
// sides stay alternatives of the one branch.
NativeStatus complement_first_splits(CompiledRules& rules, const SplitReaders& split) {
    const std::vector<CheckedPredicate>& predicates = rules.predicates;
    const std::vector<CheckedClause>& clauses = rules.clauses;
    try {
        rules.complement_first.assign(predicates.size(), 0);
        std::map<uint32_t, std::vector<uint32_t>> at_least_by_role;
        for (const CheckedPredicate& p : predicates)
            if (p.kind == PredicateKind::at_least_object && p.role_id)
                at_least_by_role[*p.role_id].push_back(p.predicate_id);
        // An element split on whether it is a named individual o is kept
        // apart from o first. Being o merges the element with o and with
        // everything o is, and every element split so would otherwise be
        // tried as o before anything else: where o's own facts refute only
        // a combination of such identities, the search went through the
        // identities of every individual before it kept one apart.
        for (const CheckedPredicate& p : predicates)
            if (p.kind == PredicateKind::nominal && p.opposite_predicate_id &&
                *p.opposite_predicate_id < predicates.size() &&
                predicates[*p.opposite_predicate_id].kind == PredicateKind::negated_nominal)
                rules.complement_first[p.predicate_id] = 1;
        for (size_t at = 0; at < clauses.size(); ++at) {
            if (rules.idle_splits[at] || !is_triggerable(predicates, clauses[at])) continue;
            auto heads = complement_split_heads(predicates, clauses[at]);
            if (!heads || split.readers[heads->second->predicate_id] != PredicateReaders::merges_only) continue;
            const uint32_t positive = heads->first->predicate_id;
            if (rules.complement_first[positive]) continue;
            rules.complement_first[positive] = 1;
            std::vector<uint32_t>& told = rules.told_counts[positive];
            auto roles = split.bounded_roles.find(heads->second->predicate_id);
            if (roles == split.bounded_roles.end()) continue;
            for (uint32_t role : roles->second)
                if (auto counts = at_least_by_role.find(role); counts != at_least_by_role.end())
                    told.insert(told.end(), counts->second.begin(), counts->second.end());
            std::sort(told.begin(), told.end());
        }
        return {};
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plan"));
    }
}

}  // namespace

NativeResult<CompiledRules> compile_hyperresolution_rules(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                          RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                          bool disjunction_learning, PlanCompileWork& work,
                                                          const KnownPlans* known) {
    TW_TRY_STATUS(check_rule_limits(limits));
    CompiledRules rules;
    rules.predicates = std::move(program.predicates);
    rules.clauses = std::move(program.clauses);
    const auto& predicates = rules.predicates;
    const auto& clauses = rules.clauses;
    TW_TRY_ASSIGN(SplitReaders split, split_readers(predicates, clauses));
    TW_TRY_ASSIGN(rules.idle_splits, idle_complement_splits(predicates, clauses, split.readers));
    const std::vector<uint8_t>& idle = rules.idle_splits;
    TW_TRY_STATUS(complement_first_splits(rules, split));

    try {
        for (size_t at = 0; at < clauses.size(); ++at) {
            const CheckedClause& clause = clauses[at];
            if (idle[at]) continue;
            std::vector<uint32_t> deltas;
            for (size_t i = 0; i < clause.body.size(); ++i) {
                const Atom& atom = clause.body[i];
                if (atom.predicate_id >= predicates.size())
                    return common::fail(wire_invalid_error("predicate ID is dangling"));
                if (predicates[atom.predicate_id].kind == PredicateKind::ordering_guard) continue;
                auto position = common::narrow_u32(i);
                if (!position) return common::fail(wire_invalid_error("clause body index exceeds the u32 IR limit"));
                deltas.push_back(*position);
            }
            if (deltas.empty()) {
                rules.unconditional_clause_ids.push_back(clause.clause_id);
                continue;
            }
            if (known && plans_are_known(*known, at, clause, predicates)) {
                rules.plans.insert(rules.plans.end(), known->plans[at].begin(), known->plans[at].end());
                continue;
            }
            for (uint32_t d : deltas) {
                TW_TRY_ASSIGN(JoinPlan plan, plan_clause_join(predicates, clause, d, work));
                rules.plans.push_back(std::move(plan));
            }
        }

        // Plans come in clause order, each clause's by delta position, so
        // they are mostly sorted already; sorting them anyway moved every
        // plan of every query again.
        const auto plan_before = [](const JoinPlan& a, const JoinPlan& b) {
            return std::pair(a.clause_id, a.delta_index) < std::pair(b.clause_id, b.delta_index);
        };
        if (!std::is_sorted(rules.plans.begin(), rules.plans.end(), plan_before))
            std::sort(rules.plans.begin(), rules.plans.end(), plan_before);
        for (size_t i = 1; i < rules.plans.size(); ++i)
            if (std::pair(rules.plans[i - 1].clause_id, rules.plans[i - 1].delta_index) >=
                std::pair(rules.plans[i].clause_id, rules.plans[i].delta_index))
                return common::fail(wire_invalid_error("join plans must be uniquely sorted"));
        for (size_t i = 1; i < rules.unconditional_clause_ids.size(); ++i)
            if (rules.unconditional_clause_ids[i - 1] >= rules.unconditional_clause_ids[i])
                return common::fail(wire_invalid_error("unconditional clause IDs must be sorted and unique"));

        std::vector<uint8_t> seen;
        // (delta predicate, plan index) in plan order; grouped by predicate
        // below, each group's list is made once at its final size instead of
        // growing in a tree lookup per plan.
        std::vector<std::pair<uint32_t, uint32_t>> by_delta;
        by_delta.reserve(rules.plans.size());
        for (size_t i = 0; i < rules.plans.size(); ++i) {
            const JoinPlan& plan = rules.plans[i];
            if (plan.clause_id >= clauses.size()) return common::fail(wire_invalid_error("clause ID is dangling"));
            const CheckedClause& clause = clauses[plan.clause_id];
            if (plan.delta_index >= clause.body.size())
                return common::fail(wire_invalid_error("delta body index is out of bounds"));
            const Atom& delta = clause.body[plan.delta_index];
            if (delta.predicate_id >= predicates.size())
                return common::fail(wire_invalid_error("predicate ID is dangling"));
            if (predicates[delta.predicate_id].kind == PredicateKind::ordering_guard)
                return common::fail(wire_invalid_error("ordering guards cannot designate a delta atom"));
            if (plan.steps.size() + 1 != clause.body.size())
                return common::fail(wire_invalid_error("join plan must cover every body atom exactly once"));
            seen.assign(clause.body.size(), 0);
            seen[plan.delta_index] = 1;
            for (const JoinStep& step : plan.steps) {
                if (step.body_index < seen.size() && seen[step.body_index])
                    return common::fail(wire_invalid_error("join-plan body indices must be unique"));
                if (step.body_index >= clause.body.size()) return common::fail(join_body_index_out_of_bounds_error());
                seen[step.body_index] = 1;
                for (uint32_t position : step.bound_positions)
                    if (position >= clause.body[step.body_index].arguments.size())
                        return common::fail(wire_invalid_error("join-step bound position is out of bounds"));
            }
            auto index = common::narrow_u32(i);
            if (!index) return common::fail(wire_invalid_error("join plan count exceeds u32"));
            by_delta.emplace_back(delta.predicate_id, *index);
        }
        std::stable_sort(by_delta.begin(), by_delta.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t first = 0; first < by_delta.size();) {
            size_t last = first;
            while (last < by_delta.size() && by_delta[last].first == by_delta[first].first) ++last;
            std::vector<uint32_t> indices;
            indices.reserve(last - first);
            for (size_t k = first; k < last; ++k) indices.push_back(by_delta[k].second);
            rules.plans_by_delta_predicate.emplace_hint(rules.plans_by_delta_predicate.end(), by_delta[first].first,
                                                        std::move(indices));
            first = last;
        }

        for (uint32_t clause_id : rules.unconditional_clause_ids) {
            if (clause_id >= clauses.size()) return common::fail(wire_invalid_error("clause ID is dangling"));
            for (const Atom& atom : clauses[clause_id].body) {
                if (atom.predicate_id >= predicates.size())
                    return common::fail(wire_invalid_error("predicate ID is dangling"));
                if (predicates[atom.predicate_id].kind != PredicateKind::ordering_guard)
                    return common::fail(wire_invalid_error("triggerable clause cannot be marked unconditional"));
            }
        }

        for (const CheckedPredicate& predicate : predicates) {
            if (predicate.kind != PredicateKind::inequality) continue;
            if (predicate.argument_sorts.empty()) return common::fail(invariant("inequality predicate has no sort"));
            if (!rules.inequality_predicates.emplace(predicate.argument_sorts[0], predicate.predicate_id).second)
                return common::fail(wire_invalid_error("a rule program cannot contain two inequalities for one term sort"));
        }

        for (const CheckedClause& clause : clauses)
            for (const Atom& atom : clause.body)
                for (const Term& term : atom.arguments) {
                    const RuleNodeMap* map = nullptr;
                    uint32_t id = 0;
                    if (const auto* individual = std::get_if<IndividualTerm>(&term)) {
                        map = &source_individual_nodes;
                        id = individual->individual_id;
                    } else if (const auto* value = std::get_if<DataConstant>(&term)) {
                        map = &data_identity_nodes;
                        id = value->data_identity_id;
                    }
                    if (!map) continue;
                    if (auto found = map->find(id); found != map->end())
                        rules.body_constant_nodes.push_back(found->second);
                }
        std::sort(rules.body_constant_nodes.begin(), rules.body_constant_nodes.end());
        rules.body_constant_nodes.erase(
            std::unique(rules.body_constant_nodes.begin(), rules.body_constant_nodes.end()),
            rules.body_constant_nodes.end());
        rules.source_individual_nodes = std::make_shared<const RuleNodeMap>(std::move(source_individual_nodes));
        rules.data_identity_nodes = std::make_shared<const RuleNodeMap>(std::move(data_identity_nodes));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plan"));
    }

    TW_TRY_ASSIGN(rules.owner_id, next_rule_engine_owner_id());
    rules.limits = limits;
    rules.disjunction_learning = disjunction_learning;
    return rules;
}

}  // namespace tarnwick::rules
