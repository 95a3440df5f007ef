// At-most matches that wait behind an open disjunction of the same clause at
// the same subject. Waiting is always safe, as nothing is given up: the
// engine remembers that a match waited (for good: a rewind can bring back
// a state in which it is unsatisfied), and the disjunction phase, before it
// lets the state go on to completion, joins the counting clauses over the
// whole store and applies every match again. The remembered disjunctions
// are only a hint: a rewind may drop one and give its ID to another, so an
// entry counts only while its record is live, undecided and about the
// subject.
#include "common/allocation_failure.hpp"
#include "lib/panic.hpp"
#include "rules/engine/counts.hpp"

#include <limits>
#include <stdexcept>

#include "rules/engine/apply.hpp"
#include "rules/engine/heads.hpp"
#include "rules/joins.hpp"

namespace tarnwick::rules::engine {

using common::fail;

namespace {

// A head of two or more annotated equalities, all about one subject: the
// waiting and the pass that looks at waiting matches again both go by this.
bool counting_clause(const HyperresolutionEngine& engine, const CheckedClause& clause) {
    if (clause.head.size() < 2) return false;
    for (const Atom& atom : clause.head) {
        if (atom.predicate_id >= engine.predicates().size()) return false;
        if (engine.predicates()[atom.predicate_id].kind != PredicateKind::annotated_equality) return false;
        if (atom.arguments.size() != 3 || atom.arguments[2] != clause.head[0].arguments[2]) return false;
    }
    return true;
}

}  // namespace

std::optional<NodeHandle> counted_subject(const HyperresolutionEngine& engine, const CheckedClause& clause,
                                          std::span<const GroundRuleAtom> head) {
    if (!counting_clause(engine, clause) || head.size() != clause.head.size()) return std::nullopt;
    return head[0].arguments[2];
}

namespace {

// Whether the remembered disjunction `id` is still an undecided one about
// the subject.
bool still_open(const HyperresolutionEngine& engine, const TableauState& state, uint32_t id, NodeHandle subject) {
    if (id >= state.core.disjunctions.size()) return false;
    const store::GroundDisjunctionRecord& record = state.core.disjunctions[id];
    if (!record.active || record.processed || record.disjunct_ids.empty()) return false;
    for (uint32_t atom_id : record.disjunct_ids) {
        if (atom_id >= engine.rule_atoms.size()) return false;
        const GroundRuleAtom& atom = engine.rule_atoms[atom_id];
        if (atom.arguments.size() != 3 || atom.arguments[2] != subject) return false;
    }
    return true;
}

}  // namespace

NativeResult<bool> wait_behind_open_count(HyperresolutionEngine& engine, const TableauState& state,
                                          uint32_t clause_id, NodeHandle subject,
                                          std::span<const GroundRuleAtom> head) {
    auto found = engine.open_counts.find(OpenCountKey{clause_id, subject});
    if (found == engine.open_counts.end() || !still_open(engine, state, found->second.id, subject)) return false;
    // A match the facts already decide (a merge it asks for is made, or at
    // most one is still possible) does not wait: what it forces, a merge or
    // a clash, is found now rather than under the choices made meanwhile.
    size_t possible = 0;
    for (const GroundRuleAtom& atom : head) {
        TW_TRY_ASSIGN(bool holds, canonical_atom_holds(engine.predicates(), state, atom));
        if (holds) return false;
        TW_TRY_ASSIGN(std::optional<DependencySet> refuted,
                      canonical_atom_complement(engine.predicates(), state, atom, {}));
        if (!refuted) ++possible;
    }
    if (possible < 2) return false;
    engine.counts_waited = true;
    found->second.waited = true;
    return true;
}

std::optional<uint32_t> crowded_count_at_nominal(HyperresolutionEngine& engine, const TableauState& state) {
    std::optional<uint32_t> open;
    for (auto it = engine.open_counts.begin(); it != engine.open_counts.end();) {
        const store::TableauNode* node = store::find_plain_active_node(state.core.nodes, it->first.subject);
        if (!node || !still_open(engine, state, it->second.id, it->first.subject)) {
            it = engine.open_counts.erase(it);
            continue;
        }
        const bool nominal = node->kind == store::NodeKind::root || node->kind == store::NodeKind::ni;
        if (!open && nominal && it->second.waited) open = it->second.id;
        ++it;
    }
    return open;
}

NativeStatus note_open_count(HyperresolutionEngine& engine, uint32_t clause_id, NodeHandle subject, uint32_t id) {
    try {
        engine.open_counts.insert_or_assign(OpenCountKey{clause_id, subject}, OpenCount{id, false});
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("rule engine"));
    }
    return {};
}

namespace {

// The plan of the clause whose delta predicate has the fewest rows: over the
// whole store every plan finds every match, and each delta row starts a join.
NativeResult<const JoinPlan*> cheapest_plan(const CompiledRules& rules, const TableauState& state,
                                            uint32_t clause_id, std::vector<uint32_t>& rows) {
    const JoinPlan* best = nullptr;
    size_t fewest = std::numeric_limits<size_t>::max();
    for (const JoinPlan& plan : rules.plans) {
        if (plan.clause_id != clause_id) continue;
        const CheckedClause& clause = rules.clauses[clause_id];
        if (plan.delta_index >= clause.body.size()) return fail(wire_invalid_error("delta body index is out of bounds"));
        TW_TRY_ASSIGN(std::vector<uint32_t> found,
                      store::find_fact_candidates(state, clause.body[plan.delta_index].predicate_id, {}));
        if (found.size() >= fewest) continue;
        fewest = found.size();
        best = &plan;
        rows = std::move(found);
    }
    return best;
}

}  // namespace

NativeResult<bool> recheck_waiting_counts(HyperresolutionEngine& engine, TableauState& state,
                                          const lib::CancellationRef& cancellation) {
    if (!engine.counts_waited) return false;
    const CompiledRules& rules = engine.rules;
    // One context for the whole pass: its step and match budgets bound the
    // pass as they bound one delta phase.
    TW_TRY_ASSIGN(JoinContext ctx, new_join_context(rules, state, cancellation, rules.limits));
    ctx.whole_store = true;
    JoinFrameLease frames;
    std::vector<uint32_t> rows;
    bool changed = false;
    for (uint32_t clause_id = 0; clause_id < rules.clauses.size(); ++clause_id) {
        if (!counting_clause(engine, rules.clauses[clause_id])) continue;
        TW_TRY_ASSIGN(const JoinPlan* plan, cheapest_plan(rules, state, clause_id, rows));
        if (!plan) continue;
        for (uint32_t row_id : rows) {
            if (row_id >= state.core.facts.rows.size() || !state.core.facts.rows[row_id].active) continue;
            JoinMatchSet matches;
            TW_TRY_STATUS(join_delta_row(ctx, *plan, row_id, matches, frames));
            for (const auto& entry : matches) {
                TW_TRY_ASSIGN(bool applied, apply_rule_match(engine, state, entry.second));
                changed = changed || applied;
                if (state.core.clash) return true;
            }
        }
    }
    return changed;
}

}  // namespace tarnwick::rules::engine
