// The semi-naive join executor: budgets and polls of a join context, term
// resolution through the representative chain, candidate rows through the
// fact indexes with the generation filter, equality atoms, ordering guards,
// inequality atoms in either argument order, and the match set.
//
// Every binding holds the live representative of its node, and every merge
// followed to reach one adds its levels to the match, so a match derived over
// merged nodes is retracted with the branch that did the merge.
#include "rules/joins.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/small_vector.hpp"
#include "rules/join_detail.hpp"

namespace tarnwick::rules {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;
using store::FactBinding;
using store::FactRowView;
using store::NodeSort;
using store::ResolvedNode;
using store::TableauNode;

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Most joins run without branches, where every level list is empty: a list
// of at most one level needs no sort.
void normalise_levels(DependencySet& levels) {
    if (levels.size() > 1) detail::sort_unique(levels);
}

// Appends `extra` to `into` and normalises to ascending without repeats.
void add_levels(DependencySet& into, std::span<const uint32_t> extra) {
    if (extra.empty()) return;
    into.insert(into.end(), extra.begin(), extra.end());
    normalise_levels(into);
}

NodeSort node_sort_of_flag(SortFlag flag) { return flag == SortFlag::object ? NodeSort::object : NodeSort::data; }

JoinVariable variable_key(const Variable& v) { return JoinVariable{sort_flag(v.sort), v.index}; }

// Whether a node of `sort` may stand at a position holding `term`.
bool sort_fits_term(const Term& term, NodeSort sort) {
    if (const auto* v = std::get_if<Variable>(&term)) return node_sort_of_flag(sort_flag(v->sort)) == sort;
    if (std::holds_alternative<IndividualTerm>(term)) return sort == NodeSort::object;
    return sort == NodeSort::data;
}

// (creation ID, slot, generation): the order of ordering guards and of the
// key of an inequality fact.
std::tuple<uint32_t, uint32_t, uint32_t> node_order_key(const TableauNode& node) {
    return {node.creation_id, node.handle.slot, node.handle.generation};
}

// Null for a dangling ID, which the caller reports as predicate_dangling().
const CheckedPredicate* find_predicate(const JoinContext& ctx, uint32_t predicate_id) {
    if (predicate_id >= ctx.predicates->size()) [[unlikely]]
        return nullptr;
    return &(*ctx.predicates)[predicate_id];
}

NativeError predicate_dangling() { return wire_invalid_error("predicate ID is dangling"); }

// The supports stay views into the store: a join run never changes it.
NativeStatus check_row_supported(const FactRowView& row) {
    if (row.supports.size() == 0) return fail(invariant("active fact row has no dependency support"));
    return {};
}

// Generation filter of the semi-naive split: atoms before the delta atom see
// only older rows, the others older and current ones.
bool generation_visible(const JoinContext& ctx, uint32_t generation, uint32_t delta_index, uint32_t body_index) {
    if (ctx.whole_store) return true;
    uint32_t read = ctx.state->core.read_generation;
    return body_index < delta_index ? generation < read : generation <= read;
}

}  // namespace

// ---- bindings -------------------------------------------------------------------

void JoinBindings::erase(JoinVariable variable) {
    auto it = position(variable);
    if (it != entries_.end() && it->variable == variable) entries_.erase(it);
}

// ---- error records --------------------------------------------------------------

NativeError join_poll_counter_overflow_error() { return invariant("join poll counter overflow"); }
NativeError join_step_counter_overflow_error() { return invariant("join-step counter overflow"); }
NativeError join_match_counter_overflow_error() { return invariant("join-match counter overflow"); }
NativeError unresolved_equality_constants_error() {
    return invariant("unresolved equality constants are absent from node maps");
}
NativeError inequality_left_term_lost_error() { return invariant("resolved inequality lost its left term"); }
NativeError inequality_right_term_lost_error() { return invariant("resolved inequality lost its right term"); }

std::vector<JoinAlternative> single_equality_alternative(JoinBindings bindings, DependencySet levels) {
    std::vector<JoinAlternative> out;
    out.push_back(JoinAlternative{std::move(bindings), std::move(levels)});
    return out;
}

// ---- contexts, budgets, polls -----------------------------------------------------

NativeError join_step_charge_error(const RuleLimits& limits, uint64_t completed) {
    if (limits.max_join_steps < completed) return invariant("completed join steps exceed the configured limit");
    if (limits.max_join_steps == completed)
        return lib::resource_limit_error("hyperresolution join-step limit exceeded", "max_join_steps",
                                         common::saturating_add(completed, 1), completed);
    return wire_invalid_error("rule limits must be strictly positive");
}

NativeResult<JoinContext> new_join_context(const std::vector<CheckedPredicate>& predicates,
                                           const std::vector<CheckedClause>& clauses,
                                           const store::TableauState& state, SharedRuleNodeMap source_individual_nodes,
                                           SharedRuleNodeMap data_identity_nodes, lib::CancellationRef cancellation,
                                           const RuleLimits& limits) {
    if (!cancellation) return fail(invariant("join context requires a cancellation state"));
    // A record built without maps (no individuals, no data values) joins
    // against empty ones rather than dereferencing nothing.
    static const SharedRuleNodeMap kEmptyMap = std::make_shared<const RuleNodeMap>();
    if (!source_individual_nodes) source_individual_nodes = kEmptyMap;
    if (!data_identity_nodes) data_identity_nodes = kEmptyMap;
    TW_TRY_STATUS(lib::poll_cancellation(*cancellation));
    JoinContext ctx;
    ctx.predicates = &predicates;
    ctx.clauses = &clauses;
    ctx.state = &state;
    ctx.source_individual_nodes = std::move(source_individual_nodes);
    ctx.data_identity_nodes = std::move(data_identity_nodes);
    ctx.cancellation = std::move(cancellation);
    ctx.max_join_steps = limits.max_join_steps;
    ctx.max_matches_per_generation = limits.max_matches_per_generation;
    ctx.join_poll_stride = limits.join_poll_stride;
    return ctx;
}

NativeResult<JoinContext> new_join_context(const CompiledRules& rules, const store::TableauState& state,
                                           lib::CancellationRef cancellation, const RuleLimits& limits) {
    return new_join_context(rules.predicates, rules.clauses, state, rules.source_individual_nodes,
                            rules.data_identity_nodes, std::move(cancellation), limits);
}

NativeStatus poll_join_cancellation_due(JoinContext& ctx) {
    if (ctx.poll_units == kMaxU64) return fail(join_poll_counter_overflow_error());
    ++ctx.poll_units;
    if (ctx.poll_units < ctx.next_poll_unit || ctx.join_poll_stride == 0) return {};
    uint64_t remainder = ctx.poll_units % ctx.join_poll_stride;
    ctx.next_poll_unit = common::saturating_add(ctx.poll_units - remainder, ctx.join_poll_stride);
    if (remainder == 0) TW_TRY_STATUS(lib::poll_cancellation(*ctx.cancellation));
    return {};
}

NativeStatus join_step_limit_error_status(JoinContext& ctx) {
    if (ctx.join_steps == kMaxU64) return fail(join_step_counter_overflow_error());
    ++ctx.join_steps;
    return fail(lib::resource_limit_error("hyperresolution join-step limit exceeded", "max_join_steps",
                                          ctx.join_steps, ctx.max_join_steps));
}

// ---- terms ------------------------------------------------------------------------

NativeResult<ResolvedNode> resolve_constant_term(JoinContext& ctx, const Term& term) {
    const RuleNodeMap* map = nullptr;
    uint32_t id = 0;
    bool want_object = false;
    if (std::holds_alternative<Variable>(term)) {
        return fail(invariant("unbound variables cannot resolve as constants"));
    } else if (const auto* individual = std::get_if<IndividualTerm>(&term)) {
        map = ctx.source_individual_nodes.get();
        id = individual->individual_id;
        want_object = true;
    } else {
        map = ctx.data_identity_nodes.get();
        id = std::get<DataConstant>(term).data_identity_id;
    }
    // Joins resolve constants at every match, so the constant is named only
    // when it fails.
    auto label = [&] { return (want_object ? "individual ID " : "data identity ID ") + common::decimal(id); };
    auto found = map->find(id);
    if (found == map->end()) return fail(invariant("compiled " + label() + " has no tableau node"));
    const store::NodeArena& arena = ctx.state->core.nodes;
    TW_TRY_ASSIGN(ResolvedNode resolved, store::resolve_node_representative(arena, found->second));
    TW_TRY_ASSIGN(const TableauNode* node, store::get_active_node(arena, resolved.handle));
    if ((node->sort == NodeSort::object) != want_object)
        return fail(invariant("compiled " + label() + " maps to the wrong node sort"));
    return resolved;
}

NativeResult<std::optional<ResolvedNode>> resolve_join_term(JoinContext& ctx, const Term& term,
                                                            const JoinBindings& bindings) {
    const auto* variable = std::get_if<Variable>(&term);
    if (!variable) {
        TW_TRY_ASSIGN(ResolvedNode constant, resolve_constant_term(ctx, term));
        return std::optional<ResolvedNode>(std::move(constant));
    }
    const NodeHandle* bound = bindings.find(variable_key(*variable));
    if (!bound) return std::optional<ResolvedNode>();
    const store::NodeArena& arena = ctx.state->core.nodes;
    if (store::find_plain_active_node(arena, *bound)) return std::optional<ResolvedNode>(ResolvedNode{*bound, {}});
    TW_TRY_ASSIGN(ResolvedNode resolved, store::resolve_node_representative(arena, *bound));
    TW_TRY_STATUS(store::get_active_node(arena, resolved.handle));
    return std::optional<ResolvedNode>(std::move(resolved));
}

namespace {

// bind_join_atom into caller-owned buffers, which keep their capacity from
// one candidate to the next; `out` must not be `bindings`. `bound` false: no
// binding.
NativeStatus bind_join_atom_into(JoinContext& ctx, std::span<const Term> terms, std::span<const NodeHandle> arguments,
                                 const JoinBindings& bindings, JoinBindings& out, DependencySet& levels,
                                 bool& bound) {
    bound = false;
    if (terms.size() != arguments.size()) return {};
    const store::NodeArena& arena = ctx.state->core.nodes;
    out.reserve(bindings.size() + terms.size());  // one allocation for the copy and every new binding
    out.assign(bindings);
    levels.clear();
    for (size_t i = 0; i < terms.size(); ++i) {
        // Most arguments are active and unmerged: they stand for themselves
        // and add no levels, which the checked walk below would only confirm.
        NodeHandle handle = arguments[i];
        const TableauNode* node = store::find_plain_active_node(arena, handle);
        if (!node) {
            TW_TRY_ASSIGN(ResolvedNode argument, store::resolve_node_representative(arena, arguments[i]));
            TW_TRY_ASSIGN(node, store::get_active_node(arena, argument.handle));
            handle = argument.handle;
            levels.insert(levels.end(), argument.dependency.begin(), argument.dependency.end());
        }
        if (!sort_fits_term(terms[i], node->sort)) return {};
        if (const auto* variable = std::get_if<Variable>(&terms[i])) {
            JoinVariable key = variable_key(*variable);
            if (const NodeHandle* earlier = out.find(key)) {
                if (*earlier != handle) return {};
            } else {
                out.bind(key, handle);
            }
        } else {
            TW_TRY_ASSIGN(ResolvedNode constant, resolve_constant_term(ctx, terms[i]));
            levels.insert(levels.end(), constant.dependency.begin(), constant.dependency.end());
            if (constant.handle != handle) return {};
        }
    }
    normalise_levels(levels);
    bound = true;
    return {};
}

// The predicates that lookups of one program found with rows. A predicate
// once seen with rows is looked up in full from then on: its rows may go, but
// the full lookup answers right either way, so only the predicates that have
// not had rows pay for the check that spares them the lookup.
class PredicatesWithRows {
public:
    bool seen(const JoinContext& ctx, uint32_t predicate_id) {
        if (program_ != ctx.predicates) {
            seen_.assign(ctx.predicates->size(), 0);
            program_ = ctx.predicates;
        }
        return predicate_id < seen_.size() && seen_[predicate_id];
    }
    // After seen(), for the same program.
    void mark(uint32_t predicate_id) {
        if (predicate_id < seen_.size()) seen_[predicate_id] = 1;
    }

private:
    // Compared, never read through: a program freed and another built at
    // its address only costs the other a few checks.
    const std::vector<CheckedPredicate>* program_ = nullptr;
    std::vector<uint8_t> seen_;
};

// The store's rows for `atom` under `bindings`, before the generation filter,
// and the candidate levels shared by all of them. Reads the state only and
// counts nothing, so the first lookup of a delta row's join can be made once
// for all of the row's supports. `with_rows` may be null.
NativeStatus look_up_join_rows(JoinContext& ctx, const Atom& atom, const JoinBindings& bindings,
                               PredicatesWithRows* with_rows, std::vector<uint32_t>& found,
                               DependencySet& levels) {
    common::SmallVector<FactBinding, 4> key;
    levels.clear();
    const store::NodeArena& arena = ctx.state->core.nodes;
    for (size_t i = 0; i < atom.arguments.size(); ++i) {
        // A variable bound to an active, unmerged node keys the lookup as it
        // is; resolve_join_term below would return it unchanged.
        if (const auto* variable = std::get_if<Variable>(&atom.arguments[i])) {
            const NodeHandle* bound = bindings.find(variable_key(*variable));
            if (!bound) continue;
            if (store::find_plain_active_node(arena, *bound) && i <= std::numeric_limits<uint32_t>::max()) {
                key.push_back(FactBinding{static_cast<uint32_t>(i), *bound});
                continue;
            }
        }
        TW_TRY_ASSIGN(std::optional<ResolvedNode> resolved, resolve_join_term(ctx, atom.arguments[i], bindings));
        if (!resolved) continue;
        auto position = common::narrow_u32(i);
        if (!position) return fail(wire_invalid_error("atom position exceeds the u32 IR limit"));
        key.push_back(FactBinding{*position, resolved->handle});
        levels.insert(levels.end(), resolved->dependency.begin(), resolved->dependency.end());
    }
    normalise_levels(levels);
    found.clear();
    const store::FactStore& facts = ctx.state->core.facts;
    // A predicate without rows has no candidates, which the lookup below
    // would find out only after hashing every bound position; in a wide
    // program most body atoms have no rows yet for most of the joins.
    if (!with_rows || !with_rows->seen(ctx, atom.predicate_id)) {
        TW_TRY_ASSIGN(std::optional<store::RowSet> predicate_rows,
                      store::find_row_set(facts, store::IndexKind::predicate, store::predicate_key(atom.predicate_id)));
        if (!predicate_rows) return {};
        if (with_rows) with_rows->mark(atom.predicate_id);
    }
    return store::append_fact_candidates(*ctx.state, atom.predicate_id,
                                         std::span<const FactBinding>(key.data(), key.size()), found);
}

// The looked-up rows that the generation filter lets through, one poll unit
// per row looked at.
NativeStatus filter_join_rows(JoinContext& ctx, std::span<const uint32_t> found, uint32_t delta_index,
                              uint32_t body_index, std::vector<uint32_t>& rows) {
    const store::FactStore& facts = ctx.state->core.facts;
    rows.clear();
    rows.reserve(found.size());
    for (uint32_t row_id : found) {
        TW_TRY_STATUS(poll_join_cancellation(ctx));
        if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
        if (!generation_visible(ctx, facts.rows[row_id].generation, delta_index, body_index)) continue;
        rows.push_back(row_id);
    }
    return {};
}

// find_join_candidates without the copies: the IDs of the candidate rows, in
// the store's order, and the candidate levels shared by all of them. A join
// never changes the store, so a row's arguments can be read from it whenever
// the candidate is bound. `found` is scratch space for the store's answer.
NativeStatus collect_join_rows(JoinContext& ctx, const Atom& atom, const JoinBindings& bindings,
                               PredicatesWithRows* with_rows, uint32_t delta_index, uint32_t body_index,
                               std::vector<uint32_t>& found, std::vector<uint32_t>& rows, DependencySet& levels) {
    TW_TRY_STATUS(look_up_join_rows(ctx, atom, bindings, with_rows, found, levels));
    return filter_join_rows(ctx, found, delta_index, body_index, rows);
}

}  // namespace

NativeResult<std::optional<BoundJoinAtom>> bind_join_atom(JoinContext& ctx, std::span<const Term> terms,
                                                          std::span<const NodeHandle> arguments,
                                                          const JoinBindings& bindings) {
    using Out = std::optional<BoundJoinAtom>;
    BoundJoinAtom out;
    bool bound = false;
    TW_TRY_STATUS(bind_join_atom_into(ctx, terms, arguments, bindings, out.bindings, out.levels, bound));
    if (!bound) return Out();
    return Out(std::move(out));
}

NativeResult<std::optional<JoinBindings>> bind_join_variable(const store::TableauState& state, const Term& term,
                                                             NodeHandle node, const JoinBindings& bindings) {
    TW_TRY_ASSIGN(const TableauNode* active, store::get_active_node(state.core.nodes, node));
    const auto* variable = std::get_if<Variable>(&term);
    if (!variable || node_sort_of_flag(sort_flag(variable->sort)) != active->sort) return std::optional<JoinBindings>();
    JoinBindings out = bindings;
    out.bind(variable_key(*variable), node);
    return std::optional<JoinBindings>(std::move(out));
}

// ---- candidates -------------------------------------------------------------------

NativeResult<std::vector<JoinCandidate>> find_join_candidates(JoinContext& ctx, const Atom& atom,
                                                              const JoinBindings& bindings, uint32_t delta_index,
                                                              uint32_t body_index) {
    std::vector<uint32_t> found, row_ids;
    DependencySet levels;
    TW_TRY_STATUS(
        collect_join_rows(ctx, atom, bindings, nullptr, delta_index, body_index, found, row_ids, levels));
    std::vector<JoinCandidate> out;
    out.reserve(row_ids.size());
    const store::FactStore& facts = ctx.state->core.facts;
    for (uint32_t row_id : row_ids) {
        TW_TRY_ASSIGN(FactRowView row, store::fact_row_at(facts, row_id));
        out.push_back(JoinCandidate{std::vector<NodeHandle>(row.arguments.begin(), row.arguments.end()), levels,
                                    row_id});
    }
    return out;
}

NativeResult<std::vector<JoinCandidate>> find_inequality_candidates(JoinContext& ctx, const Atom& atom,
                                                                    const JoinBindings& bindings,
                                                                    uint32_t delta_index, uint32_t body_index) {
    if (atom.arguments.size() != 2) return fail(invariant("inequality predicate does not have binary arity"));
    std::optional<ResolvedNode> resolved[2];
    DependencySet levels;
    for (size_t i = 0; i < 2; ++i) {
        TW_TRY_ASSIGN(resolved[i], resolve_join_term(ctx, atom.arguments[i], bindings));
        if (resolved[i]) levels.insert(levels.end(), resolved[i]->dependency.begin(), resolved[i]->dependency.end());
    }
    detail::sort_unique(levels);

    std::vector<std::vector<FactBinding>> keys;
    size_t resolved_count = (resolved[0] ? 1 : 0) + (resolved[1] ? 1 : 0);
    if (resolved_count == 0) {
        keys.emplace_back();
    } else if (resolved_count == 1) {
        const std::optional<ResolvedNode>& one = resolved[0] ? resolved[0] : resolved[1];
        if (!one) return fail(invariant("resolved inequality term disappeared"));
        keys.push_back({FactBinding{0, one->handle}});
        keys.push_back({FactBinding{1, one->handle}});
    } else {
        if (!resolved[0]) return fail(inequality_left_term_lost_error());
        if (!resolved[1]) return fail(inequality_right_term_lost_error());
        const store::NodeArena& arena = ctx.state->core.nodes;
        TW_TRY_ASSIGN(const TableauNode* left, store::get_active_node(arena, resolved[0]->handle));
        TW_TRY_ASSIGN(const TableauNode* right, store::get_active_node(arena, resolved[1]->handle));
        NodeHandle low = resolved[0]->handle, high = resolved[1]->handle;
        if (node_order_key(*right) < node_order_key(*left)) std::swap(low, high);
        keys.push_back({FactBinding{0, low}, FactBinding{1, high}});
        // Rows are written older node first, but a merge rewrites a row's
        // arguments to representatives without reordering them, so the other
        // order is looked up as well.
        if (low != high) keys.push_back({FactBinding{0, high}, FactBinding{1, low}});
    }

    const store::FactStore& facts = ctx.state->core.facts;
    std::set<uint32_t> kept;
    for (const auto& key : keys) {
        TW_TRY_ASSIGN(std::vector<uint32_t> row_ids, store::find_fact_candidates(*ctx.state, atom.predicate_id, key));
        for (uint32_t row_id : row_ids) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
            if (generation_visible(ctx, facts.rows[row_id].generation, delta_index, body_index)) kept.insert(row_id);
        }
    }

    std::vector<JoinCandidate> out;
    for (uint32_t row_id : kept) {
        TW_TRY_ASSIGN(FactRowView row, store::fact_row_at(facts, row_id));
        std::set<std::vector<NodeHandle>> tuples;
        std::vector<NodeHandle> forward(row.arguments.begin(), row.arguments.end());
        std::vector<NodeHandle> reversed(forward.rbegin(), forward.rend());
        tuples.insert(std::move(forward));
        tuples.insert(std::move(reversed));
        for (const auto& tuple : tuples) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            TW_TRY_ASSIGN(std::optional<BoundJoinAtom> bound, bind_join_atom(ctx, atom.arguments, tuple, bindings));
            if (bound) out.push_back(JoinCandidate{tuple, levels, row_id});
        }
    }
    return out;
}

NativeResult<std::vector<JoinAlternative>> match_equality_atom(JoinContext& ctx, std::span<const Term> terms,
                                                               const JoinBindings& bindings) {
    using Out = std::vector<JoinAlternative>;
    if (terms.size() != 2) return fail(invariant("equality predicate does not have binary arity"));
    TW_TRY_ASSIGN(std::optional<ResolvedNode> first, resolve_join_term(ctx, terms[0], bindings));
    TW_TRY_ASSIGN(std::optional<ResolvedNode> second, resolve_join_term(ctx, terms[1], bindings));
    const store::NodeArena& arena = ctx.state->core.nodes;
    if (!first && !second) {
        const auto* a = std::get_if<Variable>(&terms[0]);
        const auto* b = std::get_if<Variable>(&terms[1]);
        if (!a || !b) return fail(unresolved_equality_constants_error());
        TW_TRY_ASSIGN(std::vector<NodeHandle> nodes, store::collect_active_nodes(arena));
        Out out;
        NodeSort wanted = node_sort_of_flag(sort_flag(a->sort));
        for (NodeHandle handle : nodes) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            TW_TRY_ASSIGN(const TableauNode* node, store::get_active_node(arena, handle));
            if (node->sort != wanted) continue;
            JoinBindings next = bindings;
            next.bind(JoinVariable{sort_flag(a->sort), a->index}, handle);
            next.bind(JoinVariable{sort_flag(a->sort), b->index}, handle);
            out.push_back(JoinAlternative{std::move(next), {}});
        }
        return out;
    }
    if (!first || !second) {
        const Term& open = first ? terms[1] : terms[0];
        const ResolvedNode& known = first ? *first : *second;
        TW_TRY_ASSIGN(std::optional<JoinBindings> bound, bind_join_variable(*ctx.state, open, known.handle, bindings));
        if (!bound) return Out();
        return single_equality_alternative(std::move(*bound), known.dependency);
    }
    if (first->handle != second->handle) return Out();
    DependencySet levels = first->dependency;
    add_levels(levels, second->dependency);
    return single_equality_alternative(bindings, std::move(levels));
}

NativeResult<std::optional<JoinAlternative>> check_ordering_guard(JoinContext& ctx, std::span<const Term> terms,
                                                                  const JoinBindings& bindings) {
    using Out = std::optional<JoinAlternative>;
    if (terms.size() != 2) return fail(invariant("ordering guard does not have binary arity"));
    TW_TRY_ASSIGN(std::optional<ResolvedNode> first, resolve_join_term(ctx, terms[0], bindings));
    TW_TRY_ASSIGN(std::optional<ResolvedNode> second, resolve_join_term(ctx, terms[1], bindings));
    if (!first || !second) return fail(invariant("ordering guard was scheduled before its variables bound"));
    const store::NodeArena& arena = ctx.state->core.nodes;
    TW_TRY_ASSIGN(const TableauNode* left, store::get_active_node(arena, first->handle));
    TW_TRY_ASSIGN(const TableauNode* right, store::get_active_node(arena, second->handle));
    if (!(node_order_key(*left) < node_order_key(*right))) return Out();
    DependencySet levels = first->dependency;
    add_levels(levels, second->dependency);
    return Out(JoinAlternative{bindings, std::move(levels)});
}

// ---- matches ----------------------------------------------------------------------

NativeResult<JoinMatch> build_join_match(uint32_t clause_id, uint32_t delta_index, MatchBindings bindings,
                                         DependencySet levels, MatchRows support_rows) {
    for (size_t i = 1; i < bindings.size(); ++i)
        if (!(bindings[i - 1].variable < bindings[i].variable))
            return fail(wire_invalid_error("join bindings must be uniquely sorted by variable"));
    detail::sort_unique(support_rows);
    return JoinMatch{std::move(bindings), std::move(levels), std::move(support_rows), clause_id, delta_index};
}

NativeStatus record_join_match(JoinContext& ctx, JoinMatchSet& matches, JoinMatch match) {
    JoinMatchKey key{match.clause_id, match.bindings, std::vector<uint32_t>(match.levels.rbegin(), match.levels.rend())};
    // One descent finds the key or the place it goes.
    auto found = matches.lower_bound(key);
    if (found != matches.end() && !(key < found->first)) {
        if (match.support_rows < found->second.support_rows) found->second = std::move(match);
        return {};
    }
    if (ctx.matches_recorded == kMaxU64) return fail(join_match_counter_overflow_error());
    if (ctx.matches_recorded + 1 > ctx.max_matches_per_generation)
        return fail(lib::resource_limit_error("hyperresolution match limit exceeded", "max_matches_per_generation",
                                              ctx.matches_recorded + 1, ctx.max_matches_per_generation));
    ++ctx.matches_recorded;
    matches.emplace_hint(found, std::move(key), std::move(match));
    return {};
}

std::vector<JoinMatch> take_join_matches(JoinMatchSet& matches) {
    std::vector<JoinMatch> out;
    out.reserve(matches.size());
    for (auto& entry : matches) out.push_back(std::move(entry.second));
    matches.clear();
    return out;
}

NativeStatus check_rule_node_maps(const store::NodeArena& nodes, const RuleNodeMap& source_individual_nodes,
                                  const RuleNodeMap& data_identity_nodes) {
    for (const auto& [id, handle] : source_individual_nodes) {
        TW_TRY_ASSIGN(ResolvedNode resolved, store::resolve_node_representative(nodes, handle));
        TW_TRY_ASSIGN(const TableauNode* node, store::get_active_node(nodes, resolved.handle));
        if (node->sort != NodeSort::object)
            return fail(wire_invalid_error("source individual map contains a non-object node"));
    }
    for (const auto& [id, handle] : data_identity_nodes) {
        TW_TRY_ASSIGN(ResolvedNode resolved, store::resolve_node_representative(nodes, handle));
        TW_TRY_ASSIGN(const TableauNode* node, store::get_active_node(nodes, resolved.handle));
        if (node->sort != NodeSort::data) return fail(wire_invalid_error("data identity map contains a non-data node"));
    }
    return {};
}

// ---- the body join ------------------------------------------------------------

namespace {

// One body position of the join in progress: the state the recursive
// formulation would keep in its locals. The join runs on an explicit stack of
// these because a clause body may hold as many atoms as the input limits
// admit, far deeper than the machine stack allows.
//
// Frames are recycled rather than destroyed: a delta phase runs millions of
// small joins, and building each frame's lists afresh made the allocator the
// join's main cost. `reset` empties a frame but keeps what its lists hold.
//
// A frame stands for one binding of the atoms so far and carries every
// distinct union of levels that the supports of its rows give it: the rows'
// supports do not change what the atoms below can bind, so the join descends
// once per binding and never walks two support choices that give one union.
struct BodyFrame {
    size_t depth = 0;
    JoinBindings bindings;
    std::vector<DependencySet> level_sets;  // ascending, distinct
    // The row this frame's atom matched; the match's support rows are the
    // rows of every frame on the stack, so no frame copies the whole list.
    uint32_t added_row = 0;
    bool has_added_row = false;
    bool expanded = false;
    bool rows = false;  // candidates of a row-backed atom, else alternatives
    bool poll_alternatives = false;  // equality alternatives poll, a guard's does not
    // Inequality candidates carry their own argument order; other atoms keep
    // only row IDs (with one set of candidate levels) and read the arguments
    // from the store, which a join never changes.
    bool tuple_candidates = false;
    // The head was found unsettled under this frame's bindings when its row
    // was bound, so the leaf need not ask again.
    bool head_tested = false;
    std::vector<JoinAlternative> alternatives;
    std::vector<JoinCandidate> candidates;
    std::vector<uint32_t> candidate_rows;
    std::vector<uint32_t> found;  // scratch for the store's candidate lookup
    DependencySet candidate_levels;
    size_t next = 0;  // the next alternative or candidate
    JoinBindings bound_bindings;
    DependencySet bound_levels;
    FactRowView row{};
    DependencySet base;

    void reset(size_t new_depth) {
        depth = new_depth;
        has_added_row = false;
        expanded = false;
        rows = false;
        poll_alternatives = false;
        tuple_candidates = false;
        head_tested = false;
        alternatives.clear();
        candidates.clear();
        candidate_rows.clear();
        next = 0;
    }
};

}  // namespace

// The frames of the joins of one lease, with the delta row's scratch lists.
struct JoinFramePool {
    std::vector<BodyFrame> frames;
    // The delta atom's binding and the level unions of the delta row's supports.
    JoinBindings delta_bindings;
    DependencySet delta_binding_levels;
    std::vector<DependencySet> delta_level_sets;
    // The first step's lookup under the delta atom's binding: the same for
    // every support of the row, since a join only reads the state.
    std::vector<uint32_t> first_found;
    DependencySet first_levels;
    PredicatesWithRows with_rows;
    size_t used = 0;  // frames touched since the pool was leased
    bool in_use = false;
};

namespace {

thread_local JoinFramePool t_frame_pool;

constexpr size_t kKeptCandidates = 4096;
constexpr size_t kKeptFrames = 64;

}  // namespace

JoinFrameLease::JoinFrameLease() {
    JoinFramePool& shared = t_frame_pool;
    if (shared.in_use) {
        own_ = std::make_unique<JoinFramePool>();
        pool_ = own_.get();
    } else {
        pool_ = &shared;
    }
    pool_->in_use = true;
}

JoinFrameLease::~JoinFrameLease() {
    // A join over a huge candidate list must not pin that memory to the
    // thread for good.
    JoinFramePool& pool = *pool_;
    const size_t used = std::min(pool.used, pool.frames.size());
    for (size_t i = 0; i < used; ++i) {
        BodyFrame& frame = pool.frames[i];
        if (frame.found.capacity() > kKeptCandidates) std::vector<uint32_t>().swap(frame.found);
        if (frame.candidate_rows.capacity() > kKeptCandidates) std::vector<uint32_t>().swap(frame.candidate_rows);
        if (frame.candidates.capacity() > kKeptCandidates) std::vector<JoinCandidate>().swap(frame.candidates);
        if (frame.alternatives.capacity() > kKeptCandidates) std::vector<JoinAlternative>().swap(frame.alternatives);
    }
    if (pool.first_found.capacity() > kKeptCandidates) std::vector<uint32_t>().swap(pool.first_found);
    if (pool.frames.size() > kKeptFrames) pool.frames.resize(kKeptFrames);
    pool.used = 0;
    pool.in_use = false;
}

namespace {

void sort_unique_sets(std::vector<DependencySet>& sets) {
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
}

// Every union of one set of `from`, `extra` and one of `choices`, distinct,
// into `into`.
void cross_levels(const std::vector<DependencySet>& from, std::span<const uint32_t> extra,
                  const std::vector<std::span<const uint32_t>>& choices, std::vector<DependencySet>& into) {
    into.clear();
    for (const DependencySet& levels : from)
        for (std::span<const uint32_t> choice : choices) {
            DependencySet next = levels;
            next.insert(next.end(), extra.begin(), extra.end());
            next.insert(next.end(), choice.begin(), choice.end());
            normalise_levels(next);
            into.push_back(std::move(next));
        }
    sort_unique_sets(into);
}

// Expands the frame at `top`: counts its step and lists its alternatives or
// candidate rows. A frame past the last step records its match instead;
// `done` then tells the caller to pop it.
NativeStatus expand_body_frame(JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause,
                               std::span<const uint32_t> first_rows, JoinFramePool& pool, bool first_lookup,
                               size_t top, JoinMatchSet& matches, bool& done) {
    std::vector<BodyFrame>& stack = pool.frames;
    BodyFrame& frame = stack[top];
    TW_TRY_STATUS(count_join_step(ctx));
    frame.expanded = true;
    done = false;
    if (frame.depth >= plan.steps.size()) {
        done = true;
        if (ctx.settled_heads && !frame.head_tested && ctx.settled_heads->settled(clause, frame.bindings)) return {};
        MatchRows support_rows(first_rows.begin(), first_rows.end());
        for (size_t i = 0; i <= top; ++i)
            if (stack[i].has_added_row) support_rows.push_back(stack[i].added_row);
        const std::vector<JoinBinding>& bindings = frame.bindings.entries();
        for (const DependencySet& levels : frame.level_sets) {
            TW_TRY_ASSIGN(JoinMatch match, build_join_match(plan.clause_id, plan.delta_index,
                                                            MatchBindings(bindings.begin(), bindings.end()), levels,
                                                            support_rows));
            TW_TRY_STATUS(record_join_match(ctx, matches, std::move(match)));
        }
        return {};
    }
    const JoinStep& step = plan.steps[frame.depth];
    if (step.body_index >= clause.body.size()) return fail(join_body_index_out_of_bounds_error());
    const Atom& atom = clause.body[step.body_index];
    const CheckedPredicate* predicate = find_predicate(ctx, atom.predicate_id);
    if (!predicate) return fail(predicate_dangling());
    if (predicate->kind == PredicateKind::equality) {
        TW_TRY_ASSIGN(frame.alternatives, match_equality_atom(ctx, atom.arguments, frame.bindings));
        frame.poll_alternatives = true;
        return {};
    }
    if (predicate->kind == PredicateKind::ordering_guard) {
        TW_TRY_ASSIGN(std::optional<JoinAlternative> guard, check_ordering_guard(ctx, atom.arguments, frame.bindings));
        if (guard) frame.alternatives.push_back(std::move(*guard));
        return {};
    }
    frame.rows = true;
    // The last atom's rows, when none of them can unsettle the head, are
    // not walked at all: the frame ends with no candidate.
    if (ctx.settled_heads && !ctx.whole_store && frame.depth + 1 == plan.steps.size() &&
        predicate->kind != PredicateKind::inequality &&
        ctx.settled_heads->settled_for_all(clause, frame.bindings, atom, ctx.state->core.read_generation,
                                           step.body_index > plan.delta_index))
        return {};
    if (predicate->kind == PredicateKind::inequality) {
        frame.tuple_candidates = true;
        TW_TRY_ASSIGN(frame.candidates,
                      find_inequality_candidates(ctx, atom, frame.bindings, plan.delta_index, step.body_index));
        return {};
    }
    if (top == 0 && first_lookup) {
        frame.candidate_levels.assign(pool.first_levels.begin(), pool.first_levels.end());
        return filter_join_rows(ctx, pool.first_found, plan.delta_index, step.body_index, frame.candidate_rows);
    }
    return collect_join_rows(ctx, atom, frame.bindings, &pool.with_rows, plan.delta_index, step.body_index,
                             frame.found, frame.candidate_rows, frame.candidate_levels);
}

// Fills `child` with the next child of the expanded frame `frame`; `more`
// false when the frame is exhausted.
NativeStatus next_body_child(JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause, BodyFrame& frame,
                             BodyFrame& child, bool& more) {
    more = false;
    if (!frame.rows) {
        if (frame.next >= frame.alternatives.size()) return {};
        JoinAlternative& alternative = frame.alternatives[frame.next++];
        // A guard yields at most one alternative and is not polled per child.
        if (frame.poll_alternatives) TW_TRY_STATUS(poll_join_cancellation(ctx));
        child.reset(frame.depth + 1);
        child.bindings = std::move(alternative.bindings);
        cross_levels(frame.level_sets, alternative.levels, {std::span<const uint32_t>()}, child.level_sets);
        more = true;
        return {};
    }
    const Atom& atom = clause.body[plan.steps[frame.depth].body_index];
    const store::FactStore& facts = ctx.state->core.facts;
    while (true) {
        const size_t count = frame.tuple_candidates ? frame.candidates.size() : frame.candidate_rows.size();
        if (frame.next >= count) return {};
        const size_t index = frame.next++;
        TW_TRY_STATUS(poll_join_cancellation(ctx));
        uint32_t row_id = 0;
        std::span<const NodeHandle> arguments;
        std::span<const uint32_t> candidate_levels;
        if (frame.tuple_candidates) {
            const JoinCandidate& candidate = frame.candidates[index];
            row_id = candidate.row_id;
            arguments = candidate.arguments;
            candidate_levels = candidate.levels;
        } else {
            row_id = frame.candidate_rows[index];
            if (row_id >= facts.rows.size()) return fail(store::fact_row_unavailable_error());
            frame.row = store::fact_row_view(facts, row_id);
            arguments = frame.row.arguments;
            candidate_levels = frame.candidate_levels;
        }
        bool bound = false;
        TW_TRY_STATUS(bind_join_atom_into(ctx, atom.arguments, arguments, frame.bindings, frame.bound_bindings,
                                          frame.bound_levels, bound));
        if (!bound) continue;
        // The last atom binds every body variable: a settled head ends the
        // candidate here, before it costs a frame and a step.
        const bool last = frame.depth + 1 == plan.steps.size();
        if (last && ctx.settled_heads && ctx.settled_heads->settled(clause, frame.bound_bindings)) continue;
        // Binding reads the state only, so a view taken above is still current.
        if (frame.tuple_candidates) {
            TW_TRY_ASSIGN(frame.row, store::fact_row_at(facts, row_id));
        }
        TW_TRY_STATUS(check_row_supported(frame.row));
        // One poll unit per support, as when each was walked on its own.
        std::vector<std::span<const uint32_t>> supports;
        supports.reserve(frame.row.supports.size());
        for (std::span<const uint32_t> levels : frame.row.supports) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            supports.push_back(levels);
        }
        frame.base.assign(candidate_levels.begin(), candidate_levels.end());
        frame.base.insert(frame.base.end(), frame.bound_levels.begin(), frame.bound_levels.end());
        child.reset(frame.depth + 1);
        child.bindings = frame.bound_bindings;
        cross_levels(frame.level_sets, frame.base, supports, child.level_sets);
        child.added_row = row_id;
        child.has_added_row = true;
        child.head_tested = last && ctx.settled_heads != nullptr;
        more = true;
        return {};
    }
}

// The first frame's lists are lent to it rather than copied: a join only
// reads them, and a delta row runs one join per support with the same
// bindings. They are handed back however the join ends.
class LentFrameLists {
public:
    LentFrameLists(std::vector<BodyFrame>& stack, JoinBindings& bindings, std::vector<DependencySet>& levels)
        : stack_(stack), bindings_(bindings), levels_(levels) {
        std::swap(stack_[0].bindings, bindings_);
        std::swap(stack_[0].level_sets, levels_);
    }
    ~LentFrameLists() {
        std::swap(stack_[0].bindings, bindings_);
        std::swap(stack_[0].level_sets, levels_);
    }
    LentFrameLists(const LentFrameLists&) = delete;
    LentFrameLists& operator=(const LentFrameLists&) = delete;

private:
    std::vector<BodyFrame>& stack_;  // indexed on return: the join may have moved its frames
    JoinBindings& bindings_;
    std::vector<DependencySet>& levels_;
};

// `first_lookup`: the pool's first-step lookup holds for the first frame.
// `levels`: the distinct level unions the join starts from.
NativeStatus run_body_join(JoinFramePool& pool, JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause,
                           size_t depth, JoinBindings& bindings, std::vector<DependencySet>& levels,
                           std::span<const uint32_t> support_rows, bool first_lookup, JoinMatchSet& matches) {
    std::vector<BodyFrame>& stack = pool.frames;
    if (stack.empty()) stack.resize(std::min<size_t>(plan.steps.size() + 1, 64));
    size_t size = 1;
    pool.used = std::max<size_t>(pool.used, 1);
    stack[0].reset(depth);
    LentFrameLists lent(stack, bindings, levels);
    while (size > 0) {
        const size_t top = size - 1;
        if (!stack[top].expanded) {
            bool done = false;
            TW_TRY_STATUS(expand_body_frame(ctx, plan, clause, support_rows, pool, first_lookup, top, matches, done));
            if (done) {
                --size;
                continue;
            }
        }
        if (stack.size() <= size) stack.resize(size + 1);  // before taking references into the stack
        bool more = false;
        TW_TRY_STATUS(next_body_child(ctx, plan, clause, stack[top], stack[size], more));
        if (!more) {
            --size;
            continue;
        }
        ++size;
        pool.used = std::max(pool.used, size);
    }
    return {};
}

// The body atom of the plan's first step when it is matched against rows
// through a plain lookup (not an equality, a guard or an inequality), else
// null; also null when the step is malformed, which the join reports.
const Atom* first_row_atom(const JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause) {
    if (plan.steps.empty() || plan.steps[0].body_index >= clause.body.size()) return nullptr;
    const Atom& atom = clause.body[plan.steps[0].body_index];
    const CheckedPredicate* predicate = find_predicate(ctx, atom.predicate_id);
    if (!predicate || predicate->kind == PredicateKind::equality || predicate->kind == PredicateKind::ordering_guard ||
        predicate->kind == PredicateKind::inequality)
        return nullptr;
    return &atom;
}

const JoinBindings kNoBindings;

// The delta row bound to the delta atom in one argument order, then joined
// once with the distinct level unions of the row's supports.
NativeStatus join_delta_tuple(JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause, const Atom& delta,
                              const FactRowView& row, std::span<const NodeHandle> tuple, JoinMatchSet& matches,
                              JoinFramePool& pool) {
    bool binds = false;
    TW_TRY_STATUS(bind_join_atom_into(ctx, delta.arguments, tuple, kNoBindings, pool.delta_bindings,
                                      pool.delta_binding_levels, binds));
    if (!binds) return {};
    if (row.supports.size() == 0) return fail(invariant("active delta fact row has no dependency support"));
    // A lookup that fails is left to the join, which reports its error
    // where it always has, after the polls and the step before it.
    const Atom* first = first_row_atom(ctx, plan, clause);
    // A plan of one step whose rows cannot unsettle the head under this
    // binding ends as one whose first step has no candidate.
    const bool settled = first && plan.steps.size() == 1 && ctx.settled_heads && !ctx.whole_store &&
                         ctx.settled_heads->settled_for_all(clause, pool.delta_bindings, *first,
                                                            ctx.state->core.read_generation,
                                                            plan.steps[0].body_index > plan.delta_index);
    if (settled) {
        for (size_t s = 0; s < row.supports.size(); ++s) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            TW_TRY_STATUS(count_join_step(ctx));
        }
        return {};
    }
    const bool looked_up =
        first &&
        look_up_join_rows(ctx, *first, pool.delta_bindings, &pool.with_rows, pool.first_found, pool.first_levels).ok();
    if (looked_up && pool.first_found.empty()) {
        // The first step has no candidate: of each support's join there
        // remain its poll unit and the step of its first frame.
        for (size_t s = 0; s < row.supports.size(); ++s) {
            TW_TRY_STATUS(poll_join_cancellation(ctx));
            TW_TRY_STATUS(count_join_step(ctx));
        }
        return {};
    }
    const uint32_t first_rows[1] = {row.row_id};
    std::vector<std::span<const uint32_t>> supports;
    supports.reserve(row.supports.size());
    for (std::span<const uint32_t> levels : row.supports) {
        TW_TRY_STATUS(poll_join_cancellation(ctx));
        supports.push_back(levels);
    }
    cross_levels({DependencySet()}, pool.delta_binding_levels, supports, pool.delta_level_sets);
    return run_body_join(pool, ctx, plan, clause, 0, pool.delta_bindings, pool.delta_level_sets, first_rows, looked_up,
                         matches);
}

NativeStatus join_delta_row_unguarded(JoinContext& ctx, const JoinPlan& plan, uint32_t row_id, JoinMatchSet& matches,
                                      JoinFramePool& pool) {
    if (plan.clause_id >= ctx.clauses->size()) return fail(wire_invalid_error("clause ID is dangling"));
    const CheckedClause& clause = (*ctx.clauses)[plan.clause_id];
    if (plan.delta_index >= clause.body.size()) return fail(join_body_index_out_of_bounds_error());
    const Atom& delta = clause.body[plan.delta_index];
    const store::FactStore& facts = ctx.state->core.facts;
    if (row_id >= facts.rows.size()) return fail(store::fact_row_unavailable_error());
    // Most delta rows fail this test for most plans, so only the record is
    // read before it.
    const store::FactRowRecord& record = facts.rows[row_id];
    if (!record.active || (record.generation != ctx.state->core.read_generation && !ctx.whole_store) ||
        record.predicate_id != delta.predicate_id)
        return {};
    const FactRowView row = store::fact_row_view(facts, row_id);
    const CheckedPredicate* predicate = find_predicate(ctx, delta.predicate_id);
    if (!predicate) return fail(predicate_dangling());
    if (predicate->kind != PredicateKind::inequality) {
        if (row.arguments.empty()) return {};
        return join_delta_tuple(ctx, plan, clause, delta, row, row.arguments, matches, pool);
    }
    // An inequality row holds in both argument orders (its facts are stored
    // with the older node first), so a delta inequality atom binds either way,
    // exactly as the same atom does when it is not the delta atom.
    std::vector<NodeHandle> reversed(row.arguments.rbegin(), row.arguments.rend());
    if (std::equal(reversed.begin(), reversed.end(), row.arguments.begin())) reversed.clear();
    std::span<const NodeHandle> tuples[2] = {row.arguments, reversed};
    if (!reversed.empty() && reversed < std::vector<NodeHandle>(row.arguments.begin(), row.arguments.end()))
        std::swap(tuples[0], tuples[1]);
    for (std::span<const NodeHandle> tuple : tuples) {
        if (tuple.empty()) continue;
        TW_TRY_STATUS(join_delta_tuple(ctx, plan, clause, delta, row, tuple, matches, pool));
    }
    return {};
}

}  // namespace

// The entry points turn a failed allocation anywhere in a join (candidate
// lists, binding copies, the match set) into an error instead of letting it
// unwind through the caller.
NativeStatus join_clause_body(JoinContext& ctx, const JoinPlan& plan, const CheckedClause& clause, size_t depth,
                              JoinBindings bindings, DependencySet levels, std::vector<uint32_t> support_rows,
                              JoinMatchSet& matches) {
    try {
        JoinFrameLease lease;
        std::vector<DependencySet> level_sets{std::move(levels)};
        return run_body_join(lease.pool(), ctx, plan, clause, depth, bindings, level_sets, support_rows, false,
                             matches);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("join"));
    }
}

NativeStatus join_delta_row(JoinContext& ctx, const JoinPlan& plan, uint32_t row_id, JoinMatchSet& matches) {
    try {
        JoinFrameLease lease;
        return join_delta_row_unguarded(ctx, plan, row_id, matches, lease.pool());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("join"));
    }
}

NativeStatus join_delta_row(JoinContext& ctx, const JoinPlan& plan, uint32_t row_id, JoinMatchSet& matches,
                            JoinFrameLease& lease) {
    try {
        return join_delta_row_unguarded(ctx, plan, row_id, matches, lease.pool());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("join"));
    }
}

}  // namespace tarnwick::rules
