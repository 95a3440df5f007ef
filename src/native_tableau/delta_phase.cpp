// The delta (hyperresolution) phase: every fact row of the newest generation
// is joined as the delta atom of each clause body that can use it, and every
// new match is applied by the rule engine. Rows derived meanwhile belong to
// the next generation, so each derivation is joined once and the phase
// reaches a fixpoint when a generation brings no rows.
//
// Matches are deduplicated across the whole phase (not only within one join),
// because two supports or two plans can produce the same match and applying
// it twice would double its consequences' supports for nothing. Only the
// membership of that set matters, never its order, so it is a hash set over
// flat encodings of the keys: a long chain of small generations then costs
// no tree node, key copy or heap block per match.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/small_vector.hpp"
#include "native_tableau/dispatched_matches.hpp"
#include "native_tableau/phases.hpp"
#include "rules/engine/apply.hpp"
#include "rules/joins.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

// One join context serves every plan of a phase: the context a fresh one
// would be differs only in its per-run counters and step budget, which are
// set here, so the phase pays no shared-pointer copies per plan. The size
// check makes a new context field fail the build here until it is reset too.
static_assert(sizeof(rules::JoinContext) == 144, "reset every per-run field of a new join context member here");

NativeStatus reopen_join_context(rules::JoinContext& ctx, const rules::RuleLimits& limits) {
    // What a fresh context's construction polls.
    TW_TRY_STATUS(lib::poll_cancellation(*ctx.cancellation));
    ctx.max_join_steps = limits.max_join_steps;
    ctx.max_matches_per_generation = limits.max_matches_per_generation;
    ctx.join_poll_stride = limits.join_poll_stride;
    ctx.join_steps = 0;
    ctx.poll_units = 0;
    ctx.matches_recorded = 0;
    // A delta join reads one generation; only a pass over the whole store
    // sets this, on a context of its own.
    ctx.whole_store = false;
    // The first multiple of the stride, which the first poll unit would
    // compute: the join's first polls then only count.
    ctx.next_poll_unit = limits.join_poll_stride;
    return {};
}

NativeStatus check_plan(const rules::CompiledRules& rules, const rules::JoinPlan& plan) {
    if (plan.clause_id >= rules.clauses.size()) return fail(wire_invalid_error("clause ID is dangling"));
    const rules::CheckedClause& clause = rules.clauses[plan.clause_id];
    if (plan.delta_index >= clause.body.size())
        return fail(wire_invalid_error("delta body index is out of bounds"));
    const uint32_t predicate_id = clause.body[plan.delta_index].predicate_id;
    if (predicate_id >= rules.predicates.size() || rules.predicates[predicate_id].predicate_id != predicate_id)
        return fail(wire_invalid_error("predicate ID is dangling"));
    if (rules.predicates[predicate_id].kind == rules::PredicateKind::ordering_guard)
        return fail(wire_invalid_error("ordering guards cannot designate a delta atom"));
    if (plan.steps.size() + 1 != clause.body.size())
        return fail(wire_invalid_error("join plan must cover every body atom exactly once"));
    // Checked for every plan of every row: a flag per body atom, inline for
    // the short bodies of nearly every clause, instead of a tree per check.
    common::SmallVector<uint8_t, 32> seen(clause.body.size());
    seen[plan.delta_index] = 1;
    for (const rules::JoinStep& step : plan.steps) {
        if (step.body_index >= clause.body.size() || seen[step.body_index])
            return fail(wire_invalid_error("join plan contains a duplicate or dangling body index"));
        seen[step.body_index] = 1;
    }
    return {};
}

// The active rows of the read generation, in row order. Rows are only ever
// appended, each with the write generation current at its creation, and a
// rollback replaces the row table together with the generations, so row
// generations never decrease along the table: the generation's rows are a
// suffix, and a generation costs its own rows rather than a scan of the whole
// store (which would make a long chain of derivations quadratic). The suffix
// is short next to the table, so the search gallops back from the end and
// then bisects: it reads the rows the last pass wrote, still in cache, where
// a bisection of the whole table would miss the cache at nearly every step.
NativeStatus collect_generation_rows(const store::TableauState& tableau, uint64_t stride,
                                    const lib::CancellationRef& cancellation, std::vector<uint32_t>& out) {
    const std::vector<store::FactRowRecord>& rows = tableau.core.facts.rows;
    const uint32_t read = tableau.core.read_generation;
    auto older = [read](const store::FactRowRecord& row) { return row.generation < read; };
    // [rows.end() - reach, rows.end()) holds no older row once the loop ends,
    // or reach covers the table.
    size_t reach = 1, below = 0;
    while (reach <= rows.size() && !older(rows[rows.size() - reach])) {
        below = reach;
        reach = reach > rows.size() / 2 ? rows.size() + 1 : reach * 2;
    }
    auto first = std::partition_point(rows.end() - static_cast<std::ptrdiff_t>(std::min(reach, rows.size())),
                                      rows.end() - static_cast<std::ptrdiff_t>(below), older);
    out.clear();
    uint64_t scanned = 0;
    for (auto it = first; it != rows.end(); ++it, ++scanned) {
        if (scanned % stride == 0) TW_TRY_STATUS(poll_handle(cancellation));
        if (it->generation != read) {
            if (it->generation < read) return fail(scheduler_invariant("fact row generations are out of order"));
            continue;
        }
        if (it->active) out.push_back(static_cast<uint32_t>(it - rows.begin()));
    }
    return {};
}

// The row's record, or the error a view of a missing row reports. Only the
// active flag and the predicate are read, so no full view is built.
NativeResult<const store::FactRowRecord*> row_record(const store::TableauState& tableau, uint32_t row_id) {
    const std::vector<store::FactRowRecord>& rows = tableau.core.facts.rows;
    if (row_id >= rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
    return &rows[row_id];
}

NativeResult<DeltaPhaseResult> delta_phase_body(EngineState& state, const lib::CancellationRef& cancellation,
                                                DeltaPhaseScratch& scratch) {
    store::TableauState& tableau = state.tableau;
    rules::engine::HyperresolutionEngine& engine = state.engine;
    const rules::CompiledRules& rules = engine.rules;
    std::vector<uint32_t>& rows = scratch.rows;
    TW_TRY_STATUS(collect_generation_rows(tableau, rules.limits.join_poll_stride, cancellation, rows));
    DeltaPhaseResult result;
    result.rows = rows.size();
    uint64_t completed = 0;
    DispatchedMatches& dispatched = scratch.dispatched;
    dispatched.clear();
    std::optional<rules::JoinContext> ctx;
    // Every match of the phase goes to apply_rule_match, so bindings whose
    // head already holds are left out of the joins.
    rules::engine::SettledHeads settled(engine, tableau);
    // Held for the whole phase: a phase runs a join per plan of every row, and
    // each would otherwise lease the thread's frames for itself.
    rules::JoinFrameLease frames;
    // The compiled rules do not change during the phase, so a plan that
    // passed its check once passes it again: each is checked at its first use.
    std::vector<uint8_t>& plan_checked = scratch.plan_checked;
    plan_checked.clear();
    for (uint32_t row_id : rows) {
        TW_TRY_STATUS(poll_handle(cancellation));
        TW_TRY_ASSIGN(const store::FactRowRecord* row, row_record(tableau, row_id));
        if (!row->active) continue;
        auto plans = rules.plans_by_delta_predicate.find(row->predicate_id);
        if (plans == rules.plans_by_delta_predicate.end()) continue;
        for (uint32_t plan_index : plans->second) {
            // Read again: a dispatched match may have deactivated the row or
            // grown the row table.
            TW_TRY_ASSIGN(const store::FactRowRecord* current, row_record(tableau, row_id));
            if (!current->active || tableau.core.clash) break;
            if (plan_index >= rules.plans.size()) return fail(wire_invalid_error("join plan is dangling"));
            const rules::JoinPlan& plan = rules.plans[plan_index];
            TW_TRY_ASSIGN(rules::RuleLimits limits, rules::charge_join_steps(rules.limits, completed));
            if (ctx) {
                TW_TRY_STATUS(reopen_join_context(*ctx, limits));
            } else {
                TW_TRY_ASSIGN(ctx, rules::new_join_context(rules, tableau, cancellation, limits));
                ctx->settled_heads = &settled;
            }
            TW_TRY_STATUS(poll_handle(cancellation));
            if (plan_checked.empty()) plan_checked.assign(rules.plans.size(), 0);
            if (!plan_checked[plan_index]) {
                TW_TRY_STATUS(check_plan(rules, plan));
                plan_checked[plan_index] = 1;
            }
            rules::JoinMatchSet matches;
            auto joined = rules::join_delta_row(*ctx, plan, row_id, matches, frames);
            if (!joined.ok())
                return fail(lib::rebase_join_step_limit_error(std::move(joined).error(), completed,
                                                              rules.limits.max_join_steps));
            TW_TRY_STATUS(poll_handle(cancellation));
            auto total = common::checked_add(completed, ctx->join_steps);
            if (!total) return fail(scheduler_invariant("native join-step counter overflow"));
            completed = *total;
            // In key order, as take_join_matches would hand them out, but
            // without moving them into a list of their own.
            for (const auto& entry : matches) {
                const rules::JoinMatch& match = entry.second;
                TW_TRY_STATUS(poll_handle(cancellation));
                if (!dispatched.insert(match)) continue;
                if (result.matches == std::numeric_limits<uint64_t>::max())
                    return fail(scheduler_invariant("native rule-match counter overflow"));
                ++result.matches;
                const uint64_t allowed = rules.limits.max_matches_per_generation;
                if (result.matches > allowed)
                    return fail(lib::resource_limit_error("hyperresolution match limit exceeded",
                                                          "max_matches_per_generation", result.matches, allowed));
                auto applied = rules::engine::apply_rule_match(engine, tableau, match);
                if (!applied.ok()) return fail(std::move(applied).error());
                if (tableau.core.clash) return result;
            }
        }
    }
    TW_TRY_STATUS(poll_handle(cancellation));
    return result;
}

}  // namespace

NativeResult<DeltaPhaseResult> run_delta_phase(EngineState& state, const lib::CancellationRef& cancellation) {
    DeltaPhaseScratch scratch;
    return run_delta_phase(state, cancellation, scratch);
}

NativeResult<DeltaPhaseResult> run_delta_phase(EngineState& state, const lib::CancellationRef& cancellation,
                                               DeltaPhaseScratch& scratch) {
    if (!state.engine.initialized)
        return fail(wire_invalid_error("native hyperresolution engine must be initialized first"));
    TW_TRY_STATUS(store::begin_delta_generation(state.tableau));
    // Any failure goes back to the committed root.
    rules::engine::WholeRollbackScope covered(state.engine);
    NativeResult<DeltaPhaseResult> result = [&]() -> NativeResult<DeltaPhaseResult> {
        try {
            return delta_phase_body(state, cancellation, scratch);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(scheduler_invariant("delta phase allocation failed"));
        }
    }();
    if (result.ok()) return result;
    NativeError cause = std::move(result).error();
    auto rollback = store::rollback_to_committed_root(state.tableau);
    if (!rollback.ok()) return fail(recovery_failure_error("rule operation recovery", cause, rollback.error()));
    return fail(std::move(cause));
}

}  // namespace tarnwick::native_tableau
