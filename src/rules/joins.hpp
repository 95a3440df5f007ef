// The join executor of hyperresolution: matches the body of one clause against
// the fact rows of a tableau, one plan and one delta row at a time, and the
// brute-force join of clauses that no row can trigger.
//
// Evaluation is semi-naive by delta generation: the delta atom binds only rows
// of the current read generation, atoms before it in the body only older rows,
// atoms after it older and current rows. Every combination of rows holding at
// least one current row is then found by exactly one plan, the one whose delta
// atom is the lowest body position holding such a row, so no match is found
// twice and none is lost. The executor only reads the state; the caller
// dispatches the matches.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/small_vector.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace tarnwick::rules {

using store::DependencySet;
using store::NodeHandle;

// A clause variable: sort flag (data before object, which is the term
// order), then index.
struct JoinVariable {
    SortFlag sort = SortFlag::object;
    uint32_t index = 0;
    auto operator<=>(const JoinVariable&) const = default;
};

struct JoinBinding {
    JoinVariable variable;
    NodeHandle node;
    auto operator<=>(const JoinBinding&) const = default;
};

// Variable -> node, kept sorted by variable. Bodies bind a handful of
// variables, so a sorted vector beats a tree on every operation, and a short
// list is scanned rather than bisected. Inline, because a join looks up every
// argument of every candidate it binds.
class JoinBindings {
public:
    const NodeHandle* find(JoinVariable variable) const {
        auto it = position(variable);
        if (it == entries_.end() || it->variable != variable) return nullptr;
        return &it->node;
    }
    // Binds or rebinds.
    void bind(JoinVariable variable, NodeHandle node) {
        // Atoms mostly name their variables in ascending order.
        if (entries_.empty() || entries_.back().variable < variable) {
            // Written field by field: a binding built aside and copied in
            // whole is read back before its halves have left the store
            // buffer, which stalls every bind.
            JoinBinding& added = entries_.emplace_back();
            added.variable = variable;
            added.node = node;
            return;
        }
        auto it = position(variable);
        if (it != entries_.end() && it->variable == variable)
            it->node = node;
        else
            entries_.insert(it, JoinBinding{variable, node});
    }
    void erase(JoinVariable variable);
    void reserve(size_t count) { entries_.reserve(count); }
    // A copy of `other` in this list's storage; an empty source, which every
    // delta atom binds from, costs no copy call.
    void assign(const JoinBindings& other) {
        if (other.entries_.empty())
            entries_.clear();
        else
            entries_.assign(other.entries_.begin(), other.entries_.end());
    }
    const std::vector<JoinBinding>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool operator==(const JoinBindings&) const = default;

private:
    static constexpr size_t kScannedBindings = 8;
    // The first entry not below `variable`.
    std::vector<JoinBinding>::const_iterator position(JoinVariable variable) const {
        if (entries_.size() > kScannedBindings)
            return std::lower_bound(entries_.begin(), entries_.end(), variable,
                                    [](const JoinBinding& b, JoinVariable v) { return b.variable < v; });
        auto it = entries_.begin();
        while (it != entries_.end() && it->variable < variable) ++it;
        return it;
    }
    std::vector<JoinBinding>::iterator position(JoinVariable variable) {
        return entries_.begin() + (std::as_const(*this).position(variable) - entries_.cbegin());
    }

    std::vector<JoinBinding> entries_;
};

// Whether a clause's head already holds in the state under a binding of its
// body, so that the match would change nothing where it is applied. A join
// given one leaves such bindings out before they become frames or matches:
// a relation closed by a chain or a transitive role is derived again through
// every intermediate node, and nearly all of those derivations conclude
// facts that are already there. "No" is always a safe answer.
class SettledHeadTest {
public:
    virtual ~SettledHeadTest() = default;
    virtual bool settled(const CheckedClause& clause, const JoinBindings& bindings) = 0;
    // Whether the head is settled under every binding that matching the
    // body's last atom `last` against its visible rows adds to `bindings`:
    // the rows of generations before `read_generation`, and with `current`
    // those of that generation too. A delta phase never makes a row of
    // either, so the rows a join may still meet are among those there when
    // the question is first asked.
    virtual bool settled_for_all(const CheckedClause& clause, const JoinBindings& bindings, const Atom& last,
                                 uint32_t read_generation, bool current) = 0;
};

struct JoinContext {
    const std::vector<CheckedPredicate>* predicates = nullptr;
    const std::vector<CheckedClause>* clauses = nullptr;
    const store::TableauState* state = nullptr;
    SharedRuleNodeMap source_individual_nodes;
    SharedRuleNodeMap data_identity_nodes;
    lib::CancellationRef cancellation;
    uint64_t max_join_steps = 0;  // the steps this context may still take
    uint64_t max_matches_per_generation = 0;
    uint64_t join_poll_stride = 0;
    uint64_t join_steps = 0;
    uint64_t poll_units = 0;
    uint64_t matches_recorded = 0;
    // The next multiple of the stride, so the hot path compares instead of
    // dividing; 0 makes the next poll unit recompute it.
    uint64_t next_poll_unit = 0;
    // Set for a join over the whole store instead of one generation: every
    // active row is visible and any may stand as the delta row.
    bool whole_store = false;
    // Set only by a caller whose every match goes to rule application, which
    // a settled head leaves unchanged. Bindings it calls settled are not
    // recorded (nor counted against the match limit), and those it answers
    // for before their frame is made cost no join step.
    SettledHeadTest* settled_heads = nullptr;
};

struct JoinCandidate {
    std::vector<NodeHandle> arguments;
    DependencySet levels;
    uint32_t row_id = 0;
};

// The outcome of an equality atom or an ordering guard.
struct JoinAlternative {
    JoinBindings bindings;
    DependencySet levels;
};

// Bindings of an atom matched against a row, with the merge levels followed.
struct BoundJoinAtom {
    JoinBindings bindings;
    DependencySet levels;
};

// A match's lists hold a body's few variables and rows: kept inline, so
// recording and dispatching a match allocates nothing for them.
using MatchBindings = common::SmallVector<JoinBinding, 4>;
using MatchRows = common::SmallVector<uint32_t, 4>;

struct JoinMatch {
    MatchBindings bindings;  // strictly ascending by variable
    DependencySet levels;
    MatchRows support_rows;  // ascending, distinct
    uint32_t clause_id = 0;
    uint32_t delta_index = 0;  // 0 for unconditional clauses
    bool operator==(const JoinMatch&) const = default;
};

// Clause, bindings, then the levels in descending order; vectors compare
// lexicographically with a proper prefix first. The clause leads the key so
// that a set shared by the runs of several clauses never lets the match of
// one clause stand in for another's with equal bindings.
struct JoinMatchKey {
    uint32_t clause_id = 0;
    MatchBindings bindings;
    std::vector<uint32_t> levels_descending;
    bool operator==(const JoinMatchKey&) const = default;
    // One pass over the bindings: sets of keys compare them on every step
    // of a tree descent.
    friend bool operator<(const JoinMatchKey& a, const JoinMatchKey& b) {
        if (a.clause_id != b.clause_id) return a.clause_id < b.clause_id;
        const auto order = std::lexicographical_compare_three_way(a.bindings.begin(), a.bindings.end(),
                                                                  b.bindings.begin(), b.bindings.end());
        if (order != 0) return order < 0;
        return a.levels_descending < b.levels_descending;
    }
};

// Distinct matches of one generation, taken out in key order.
using JoinMatchSet = std::map<JoinMatchKey, JoinMatch>;

// ---- contexts, budgets, polls ---------------------------------------------------

// Why `completed` steps cannot be charged to `limits`: its error record.
NativeError join_step_charge_error(const RuleLimits& limits, uint64_t completed);
// Inline: the delta phase charges the steps before every plan it joins.
inline NativeResult<RuleLimits> charge_join_steps(const RuleLimits& limits, uint64_t completed) {
    if (completed < limits.max_join_steps && limits.max_matches_per_generation != 0 && limits.join_poll_stride != 0)
        [[likely]] {
        RuleLimits out = limits;
        out.max_join_steps = limits.max_join_steps - completed;
        return out;
    }
    return common::fail(join_step_charge_error(limits, completed));
}
NativeResult<JoinContext> new_join_context(const std::vector<CheckedPredicate>& predicates,
                                           const std::vector<CheckedClause>& clauses,
                                           const store::TableauState& state, SharedRuleNodeMap source_individual_nodes,
                                           SharedRuleNodeMap data_identity_nodes, lib::CancellationRef cancellation,
                                           const RuleLimits& limits);
NativeResult<JoinContext> new_join_context(const CompiledRules& rules, const store::TableauState& state,
                                           lib::CancellationRef cancellation, const RuleLimits& limits);
// The counted part of a poll unit that reaches the next multiple of the
// stride (or recomputes it): the only unit that may poll the cancellation.
NativeStatus poll_join_cancellation_due(JoinContext& ctx);
NativeStatus join_step_limit_error_status(JoinContext& ctx);

// Inline: a join polls per candidate, support and step, and all but one unit
// per stride only count.
inline NativeStatus poll_join_cancellation(JoinContext& ctx) {
    // Written so that a counter at its maximum cannot pass: it takes the
    // checked path, which reports the overflow.
    if (ctx.next_poll_unit != 0 && ctx.poll_units < ctx.next_poll_unit - 1) [[likely]] {
        ++ctx.poll_units;
        return {};
    }
    return poll_join_cancellation_due(ctx);
}

inline NativeStatus count_join_step(JoinContext& ctx) {
    if (ctx.join_steps < ctx.max_join_steps) [[likely]] {
        ++ctx.join_steps;
        return poll_join_cancellation(ctx);
    }
    return join_step_limit_error_status(ctx);
}

// ---- the body join ----------------------------------------------------------------

NativeStatus join_clause_body(JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause, size_t depth,
                              JoinBindings bindings, DependencySet levels, std::vector<uint32_t> support_rows,
                              JoinMatchSet& matches);

// Everything a scheduler does for one delta row and one plan: checks the row
// (active, of the read generation, of the delta predicate), binds the delta
// atom and runs the body join once per support of the row. A row that does not
// qualify or does not bind yields nothing. An inequality row is bound in both
// argument orders, as an inequality atom elsewhere in a body is matched, so a
// scheduler must join delta rows through this call rather than binding the
// delta atom itself.
NativeStatus join_delta_row(JoinContext& ctx, const JoinPlan& plan, uint32_t row_id, JoinMatchSet& matches);

// The frames a join runs on, held by a caller that runs many joins in a row
// so that each join finds them ready: one pool per thread serves every lease
// taken on it, and a lease taken while another is held gets a pool of its own.
// Lists a join grew past their usual size are freed when the lease ends.
struct JoinFramePool;
class JoinFrameLease {
public:
    JoinFrameLease();  // may throw std::bad_alloc
    ~JoinFrameLease();
    JoinFrameLease(const JoinFrameLease&) = delete;
    JoinFrameLease& operator=(const JoinFrameLease&) = delete;
    JoinFramePool& pool() { return *pool_; }

private:
    std::unique_ptr<JoinFramePool> own_;  // only a nested lease pays for a pool of its own
    JoinFramePool* pool_ = nullptr;
};

// join_delta_row on the frames of `lease`.
NativeStatus join_delta_row(JoinContext& ctx, const JoinPlan& plan, uint32_t row_id, JoinMatchSet& matches,
                            JoinFrameLease& lease);

NativeResult<std::optional<BoundJoinAtom>> bind_join_atom(JoinContext& ctx, std::span<const Term> terms,
                                                          std::span<const NodeHandle> arguments,
                                                          const JoinBindings& bindings);
// None for an unbound variable; otherwise the live representative and the
// merge levels followed to reach it.
NativeResult<std::optional<store::ResolvedNode>> resolve_join_term(JoinContext& ctx, const Term& term,
                                                                   const JoinBindings& bindings);
NativeResult<store::ResolvedNode> resolve_constant_term(JoinContext& ctx, const Term& term);

NativeResult<std::vector<JoinCandidate>> find_join_candidates(JoinContext& ctx, const Atom& atom,
                                                              const JoinBindings& bindings, uint32_t delta_index,
                                                              uint32_t body_index);
NativeResult<std::vector<JoinCandidate>> find_inequality_candidates(JoinContext& ctx, const Atom& atom,
                                                                    const JoinBindings& bindings,
                                                                    uint32_t delta_index, uint32_t body_index);
NativeResult<std::vector<JoinAlternative>> match_equality_atom(JoinContext& ctx, std::span<const Term> terms,
                                                               const JoinBindings& bindings);
NativeResult<std::optional<JoinAlternative>> check_ordering_guard(JoinContext& ctx, std::span<const Term> terms,
                                                                  const JoinBindings& bindings);
NativeResult<std::optional<JoinBindings>> bind_join_variable(const store::TableauState& state, const Term& term,
                                                             NodeHandle node, const JoinBindings& bindings);

// ---- matches --------------------------------------------------------------------

NativeResult<JoinMatch> build_join_match(uint32_t clause_id, uint32_t delta_index, MatchBindings bindings,
                                         DependencySet levels, MatchRows support_rows);
NativeStatus record_join_match(JoinContext& ctx, JoinMatchSet& matches, JoinMatch match);
// Empties the set, returning its matches in key order.
std::vector<JoinMatch> take_join_matches(JoinMatchSet& matches);

NativeStatus check_rule_node_maps(const store::NodeArena& nodes, const RuleNodeMap& source_individual_nodes,
                                  const RuleNodeMap& data_identity_nodes);

// ---- clauses without a delta atom ------------------------------------------------

// The distinct variables of a clause body, ascending.
std::vector<JoinVariable> collect_clause_body_variables(const CheckedClause& clause);

NativeStatus join_initial_facts(JoinContext& ctx, const CheckedClause& clause,
                                const std::vector<JoinVariable>& variables,
                                const std::vector<std::vector<NodeHandle>>& candidates, size_t depth,
                                JoinBindings& bindings, JoinMatchSet& matches);
// One way to satisfy a body atom: no row (a guard or equality that holds) or
// one fact row, with the merge levels its binding followed.
struct UnconditionalOption {
    std::optional<uint32_t> row_id;
    DependencySet levels;
};
NativeStatus choose_unconditional_rows(JoinContext& ctx, uint32_t clause_id, const JoinBindings& bindings,
                                       const std::vector<std::vector<UnconditionalOption>>& options,
                                       size_t atom_index, std::vector<uint32_t>& chosen_rows,
                                       const DependencySet& levels, JoinMatchSet& matches);
NativeStatus choose_unconditional_supports(JoinContext& ctx, uint32_t clause_id, const JoinBindings& bindings,
                                           const std::vector<uint32_t>& chosen_rows, size_t row_index,
                                           const DependencySet& levels, std::vector<DependencySet>& chosen_supports,
                                           JoinMatchSet& matches);
// Everything the engine's initialisation does for one clause ID once its
// context exists: checks the ID, collects the variables and, per variable,
// the active nodes of its sort (one poll unit per node examined), then joins.
NativeStatus join_unconditional_clause(JoinContext& ctx, uint32_t clause_id, JoinMatchSet& matches);

// ---- error records ----------------------------------------------------------------

NativeError join_poll_counter_overflow_error();
NativeError join_step_counter_overflow_error();
NativeError join_match_counter_overflow_error();
NativeError unresolved_equality_constants_error();
NativeError inequality_left_term_lost_error();
NativeError inequality_right_term_lost_error();
std::vector<JoinAlternative> single_equality_alternative(JoinBindings bindings, DependencySet levels);

}  // namespace tarnwick::rules
