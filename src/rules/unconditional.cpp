// Joins of clauses that no fact row can trigger (bodies of ordering guards
// only, or empty): every assignment of active nodes to the body's variables is
// tried once, when the rule engine is initialised.
//
// The body check is written for every atom kind, not only guards, so that the
// brute-force join doubles as a reference the delta joins can be compared
// against; for guard-only bodies the row scan never runs. A row option keeps
// the merge levels of its binding (a constant that resolved through a merge),
// so a match over merged nodes is retracted with the merge's branch, as a
// delta join's match is. Keeping those levels is deliberate: dropping them
// would leave such a match standing after its merge is undone (the
// comparison with the delta joins over merged nodes shows the difference).
#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "rules/join_detail.hpp"
#include "rules/joins.hpp"

namespace tarnwick::rules {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;
using store::FactRowView;
using store::NodeSort;

std::vector<JoinVariable> collect_clause_body_variables(const CheckedClause& clause) {
    std::vector<JoinVariable> out;
    for (const Atom& atom : clause.body)
        for (const Term& term : atom.arguments)
            if (const auto* v = std::get_if<Variable>(&term)) out.push_back(JoinVariable{sort_flag(v->sort), v->index});
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The choices below walk one position per atom, row or variable, as many as
// the input admits, so each is an odometer over an explicit index per position
// rather than a recursion the machine stack would have to hold.

NativeStatus choose_unconditional_supports(JoinContext& ctx, uint32_t clause_id, const JoinBindings& bindings,
                                           const std::vector<uint32_t>& chosen_rows, size_t row_index,
                                           const DependencySet& levels, std::vector<DependencySet>& chosen_supports,
                                           JoinMatchSet& matches) {
    const size_t base_size = chosen_supports.size();
    // Per open position: the row's supports and the next one to try.
    struct Position {
        std::vector<DependencySet> supports;
        size_t next = 0;
    };
    std::vector<Position> open;
    size_t index = row_index;
    bool entering = true;
    while (true) {
        if (entering) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            if (index >= chosen_rows.size()) {
                DependencySet all = levels;
                for (const DependencySet& support : chosen_supports)
                    all.insert(all.end(), support.begin(), support.end());
                detail::sort_unique(all);
                TW_TRY_ASSIGN(JoinMatch match,
                              build_join_match(clause_id, 0, bindings.entries(), std::move(all), chosen_rows));
                TW_TRY_STATUS(record_join_match(ctx, matches, std::move(match)));
            } else {
                TW_TRY_ASSIGN(FactRowView row, store::fact_row_at(ctx.state->core.facts, chosen_rows[index]));
                if (row.supports.size() == 0) return fail(invariant("active fact row has no dependency support"));
                open.push_back(Position{row.supports.to_vector(), 0});
            }
            entering = false;
            continue;
        }
        if (open.empty()) break;
        // Leaves the support the last visit chose, then tries the next one.
        Position& top = open.back();
        if (top.next > 0) chosen_supports.pop_back();
        if (top.next >= top.supports.size()) {
            open.pop_back();
            continue;
        }
        chosen_supports.push_back(std::move(top.supports[top.next++]));
        index = row_index + open.size();
        entering = true;
    }
    chosen_supports.resize(base_size);
    return {};
}

NativeStatus choose_unconditional_rows(JoinContext& ctx, uint32_t clause_id, const JoinBindings& bindings,
                                       const std::vector<std::vector<UnconditionalOption>>& options,
                                       size_t atom_index, std::vector<uint32_t>& chosen_rows,
                                       const DependencySet& levels, JoinMatchSet& matches) {
    const size_t base_rows = chosen_rows.size();
    // Per open atom: the next option, the row count before its choice and the
    // levels its choices start from.
    struct Position {
        size_t next = 0;
        size_t rows_before = 0;
        DependencySet levels;
    };
    std::vector<Position> open;
    DependencySet current = levels;
    size_t index = atom_index;
    bool entering = true;
    while (true) {
        if (entering) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            if (index >= options.size()) {
                std::vector<DependencySet> chosen_supports;
                TW_TRY_STATUS(choose_unconditional_supports(ctx, clause_id, bindings, chosen_rows, 0, current,
                                                            chosen_supports, matches));
            } else {
                open.push_back(Position{0, chosen_rows.size(), current});
            }
            entering = false;
            continue;
        }
        if (open.empty()) break;
        Position& top = open.back();
        chosen_rows.resize(top.rows_before);
        const size_t atom = atom_index + open.size() - 1;
        if (top.next >= options[atom].size()) {
            open.pop_back();
            continue;
        }
        const UnconditionalOption& option = options[atom][top.next++];
        if (option.row_id) chosen_rows.push_back(*option.row_id);
        current = top.levels;
        if (!option.levels.empty()) {
            current.insert(current.end(), option.levels.begin(), option.levels.end());
            detail::sort_unique(current);
        }
        index = atom + 1;
        entering = true;
    }
    chosen_rows.resize(base_rows);
    return {};
}

namespace {

// Checks the body under a complete assignment and records its matches.
NativeStatus check_assigned_body(JoinContext& ctx, const CheckedClause& clause, const JoinBindings& bindings,
                                 JoinMatchSet& matches) {
    std::vector<std::vector<UnconditionalOption>> options;
    options.reserve(clause.body.size());
    DependencySet levels;
    std::vector<uint32_t> active_rows;
    bool rows_collected = false;
    const store::FactStore& facts = ctx.state->core.facts;
    for (const Atom& atom : clause.body) {
        if (atom.predicate_id >= ctx.predicates->size()) return fail(wire_invalid_error("predicate ID is dangling"));
        PredicateKind kind = (*ctx.predicates)[atom.predicate_id].kind;
        if (kind == PredicateKind::equality) {
            TW_TRY_ASSIGN(std::vector<JoinAlternative> alternatives, match_equality_atom(ctx, atom.arguments, bindings));
            if (alternatives.empty()) return {};
            levels.insert(levels.end(), alternatives.front().levels.begin(), alternatives.front().levels.end());
            options.push_back({UnconditionalOption{}});
            continue;
        }
        if (kind == PredicateKind::ordering_guard) {
            TW_TRY_ASSIGN(std::optional<JoinAlternative> guard, check_ordering_guard(ctx, atom.arguments, bindings));
            if (!guard) return {};
            levels.insert(levels.end(), guard->levels.begin(), guard->levels.end());
            options.push_back({UnconditionalOption{}});
            continue;
        }
        if (!rows_collected) {
            TW_TRY_ASSIGN(active_rows, store::collect_active_fact_rows(facts));
            rows_collected = true;
        }
        std::vector<UnconditionalOption> atom_options;
        for (uint32_t row_id : active_rows) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
            if (facts.rows[row_id].predicate_id != atom.predicate_id) continue;
            TW_TRY_ASSIGN(FactRowView row, store::fact_row_at(facts, row_id));
            TW_TRY_ASSIGN(std::optional<BoundJoinAtom> bound, bind_join_atom(ctx, atom.arguments, row.arguments, bindings));
            if (!bound && kind == PredicateKind::inequality) {
                std::vector<NodeHandle> reversed(row.arguments.rbegin(), row.arguments.rend());
                TW_TRY_ASSIGN(bound, bind_join_atom(ctx, atom.arguments, reversed, bindings));
            }
            if (bound) atom_options.push_back(UnconditionalOption{row_id, std::move(bound->levels)});
        }
        if (atom_options.empty()) return {};
        options.push_back(std::move(atom_options));
    }
    detail::sort_unique(levels);
    std::vector<uint32_t> chosen_rows;
    return choose_unconditional_rows(ctx, clause.clause_id, bindings, options, 0, chosen_rows, levels, matches);
}

}  // namespace

namespace {

NativeStatus join_initial_facts_unguarded(JoinContext& ctx, const CheckedClause& clause,
                                          const std::vector<JoinVariable>& variables,
                                          const std::vector<std::vector<NodeHandle>>& candidates, size_t depth,
                                          JoinBindings& bindings, JoinMatchSet& matches) {
    // next[d - depth]: the next candidate of variable d, for every open variable.
    std::vector<size_t> next;
    size_t index = depth;
    bool entering = true;
    while (true) {
        if (entering) {
            TW_TRY_STATUS(count_join_step(ctx));
            entering = false;
            if (index < variables.size()) {
                if (index >= candidates.size()) return fail(invariant("unconditional join lost a variable's candidates"));
                next.push_back(0);
            } else {
                TW_TRY_STATUS(check_assigned_body(ctx, clause, bindings, matches));
            }
            continue;
        }
        if (next.empty()) break;
        const size_t variable = depth + next.size() - 1;
        size_t& position = next.back();
        if (position >= candidates[variable].size()) {
            bindings.erase(variables[variable]);
            next.pop_back();
            continue;
        }
        TW_TRY_STATUS(poll_join_cancellation(ctx));
        bindings.bind(variables[variable], candidates[variable][position++]);
        index = variable + 1;
        entering = true;
    }
    return {};
}

NativeStatus join_unconditional_clause_unguarded(JoinContext& ctx, uint32_t clause_id, JoinMatchSet& matches) {
    if (clause_id >= ctx.clauses->size()) return fail(wire_invalid_error("clause ID is dangling"));
    const CheckedClause& clause = (*ctx.clauses)[clause_id];
    std::vector<JoinVariable> variables = collect_clause_body_variables(clause);
    const store::NodeArena& arena = ctx.state->core.nodes;
    std::vector<std::vector<NodeHandle>> candidates;
    candidates.reserve(variables.size());
    for (const JoinVariable& variable : variables) {
        TW_TRY_ASSIGN(std::vector<NodeHandle> nodes, store::collect_active_nodes(arena));
        std::vector<NodeHandle> fitting;
        NodeSort wanted = variable.sort == SortFlag::object ? NodeSort::object : NodeSort::data;
        for (NodeHandle handle : nodes) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            TW_TRY_ASSIGN(const store::TableauNode* node, store::get_active_node(arena, handle));
            if (node->sort == wanted) fitting.push_back(handle);
        }
        candidates.push_back(std::move(fitting));
    }
    JoinBindings bindings;
    return join_initial_facts(ctx, clause, variables, candidates, 0, bindings, matches);
}

}  // namespace

NativeStatus join_initial_facts(JoinContext& ctx, const CheckedClause& clause,
                                const std::vector<JoinVariable>& variables,
                                const std::vector<std::vector<NodeHandle>>& candidates, size_t depth,
                                JoinBindings& bindings, JoinMatchSet& matches) {
    try {
        return join_initial_facts_unguarded(ctx, clause, variables, candidates, depth, bindings, matches);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("join"));
    }
}

NativeStatus join_unconditional_clause(JoinContext& ctx, uint32_t clause_id, JoinMatchSet& matches) {
    try {
        return join_unconditional_clause_unguarded(ctx, clause_id, matches);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("join"));
    }
}

}  // namespace tarnwick::rules
