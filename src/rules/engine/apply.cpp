// Rule match application. The head is instantiated over the representatives
// the nodes have now, not those they had when the match was recorded: a merge
// between the join and the application would otherwise make the conclusion
// talk about a node that has left reasoning. The levels of every merge
// followed join the derivation, since the conclusion only holds because of it.
#include "lib/panic.hpp"
#include "rules/engine/apply.hpp"

#include <algorithm>
#include <span>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

#include "rules/engine/counts.hpp"
#include "rules/engine/dispatch.hpp"
#include "rules/engine/heads.hpp"

namespace tarnwick::rules::engine {

using common::fail;
using lib::native_invariant_error;

namespace {

NativeResult<NodeHandle> term_node(const HyperresolutionEngine& engine, std::span<const JoinBinding> bindings,
                                   const Term& term) {
    if (const auto* variable = std::get_if<Variable>(&term)) {
        // A match binds a handful of variables: a scan beats building a map
        // per match. The last binding of a variable wins, as a map built
        // from the list in order would have it.
        const JoinVariable wanted{sort_flag(variable->sort), variable->index};
        for (size_t i = bindings.size(); i-- > 0;)
            if (bindings[i].variable == wanted) return bindings[i].node;
        return fail(native_invariant_error("head variable is absent from the join substitution"));
    }
    if (const auto* individual = std::get_if<IndividualTerm>(&term)) {
        const auto& map = engine.rules.source_individual_nodes;
        if (map) {
            auto found = map->find(individual->individual_id);
            if (found != map->end()) return found->second;
        }
        return fail(native_invariant_error("compiled individual has no tableau node"));
    }
    const auto& constant = std::get<DataConstant>(term);
    const auto& map = engine.rules.data_identity_nodes;
    if (map) {
        auto found = map->find(constant.data_identity_id);
        if (found != map->end()) return found->second;
    }
    return fail(native_invariant_error("compiled data identity has no tableau node"));
}

}  // namespace

namespace {

// Lists are made once asked for this often: a list costs a walk over its
// rows, which a node asked about only a few times never repays.
constexpr uint32_t kAsksBeforeHeldList = 8;
constexpr uint32_t kAsksBeforeVisibleList = 3;
// The nodes all lists of one phase may hold together.
constexpr uint64_t kMaxListedNodes = 16'000'000;

}  // namespace

size_t SettledHeads::ListKeyHash::operator()(const ListKey& key) const noexcept {
    uint64_t h = (uint64_t(key.node.slot) << 32 | key.node.generation) ^
                 ((uint64_t(key.predicate_id) << 3 | uint64_t(key.position) << 2 | static_cast<uint64_t>(key.kind)) *
                  0x9e3779b97f4a7c15ULL);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<size_t>(h ^ (h >> 32));
}

const SettledHeads::List* SettledHeads::list_of(const ListKey& key, uint32_t read_generation,
                                                uint32_t asks_before_listing) {
    List& list = lists_[key];
    if (list.listed) return &list;
    if (++list.asked < asks_before_listing) return nullptr;
    rows_.clear();
    const store::FactBinding binding[] = {{key.position, key.node}};
    if (!store::append_fact_candidates(state_, key.predicate_id, binding, rows_).ok()) return nullptr;
    auto total = common::checked_add(listed_nodes_, uint64_t{rows_.size()});
    if (!total || *total > kMaxListedNodes) {
        lists_off_ = true;
        return nullptr;
    }
    listed_nodes_ = *total;
    const store::FactStore& facts = state_.core.facts;
    list.others.reserve(rows_.size());
    const size_t other = key.position == 0 ? 1 : 0;
    for (uint32_t row_id : rows_) {
        if (row_id >= facts.rows.size()) return nullptr;
        const store::FactRowRecord& row = facts.rows[row_id];
        if (!row.active || row.predicate_id != key.predicate_id || row.arity != 2) continue;
        if (key.kind == ListKind::older && row.generation >= read_generation) continue;
        if (key.kind == ListKind::older_and_current && row.generation > read_generation) continue;
        const store::FactRowView view = store::fact_row_view(facts, row_id);
        if (view.arguments[key.position] == key.node) list.others.push_back(view.arguments[other]);
    }
    if (key.kind == ListKind::held) std::sort(list.others.begin(), list.others.end());
    list.listed = true;
    return &list;
}

bool SettledHeads::holds(const GroundRuleAtom& atom) {
    auto found = canonical_atom_holds(engine_.predicates(), state_, atom);
    return found.ok() && found.value();
}

bool SettledHeads::settled(const CheckedClause& clause, const JoinBindings& bindings) {
    std::span<const JoinBinding> bound = bindings.entries();
    for (const Atom& atom : clause.head) {
        atom_.predicate_id = atom.predicate_id;
        atom_.arguments.clear();
        bool grounded = true;
        for (const Term& term : atom.arguments) {
            auto node = term_node(engine_, bound, term);
            if (!node.ok()) {
                grounded = false;
                break;
            }
            atom_.arguments.push_back(node.value());
        }
        if (!grounded || atom_.arguments.empty()) continue;
        merge_levels_.clear();
        if (!canonicalize_ground_atom_in_place(engine_.predicates(), state_, atom_, merge_levels_).ok()) continue;
        const CheckedPredicate& predicate = engine_.predicates()[atom_.predicate_id];
        if (atom_.arguments.size() == 2 && predicate.kind != PredicateKind::equality && !lists_off_) {
            // A list that cannot be allocated is given up, not reported:
            // the direct probe answers the same. A fact added since the
            // list was made is absent from it, so "no" from the list is
            // asked of the store again.
            try {
                const List* held =
                    list_of(ListKey{atom_.predicate_id, atom_.arguments[0], 0, ListKind::held}, 0, kAsksBeforeHeldList);
                if (held && std::binary_search(held->others.begin(), held->others.end(), atom_.arguments[1]))
                    return true;
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                lists_.clear();
                lists_off_ = true;
            }
        }
        if (holds(atom_)) return true;
    }
    return false;
}

bool SettledHeads::settled_for_all(const CheckedClause& clause, const JoinBindings& bindings, const Atom& last,
                                   uint32_t read_generation, bool current) {
    if (lists_off_ || clause.head.size() != 1 || last.arguments.size() != 2) return false;
    const Atom& head = clause.head[0];
    if (head.arguments.size() != 2 || head.predicate_id >= engine_.predicates().size()) return false;
    const CheckedPredicate& predicate = engine_.predicates()[head.predicate_id];
    if (predicate.kind == PredicateKind::equality || is_symmetric_kind(predicate.kind)) return false;
    const auto key_of = [](const Term& term) -> std::optional<JoinVariable> {
        const auto* variable = std::get_if<Variable>(&term);
        if (!variable) return std::nullopt;
        return JoinVariable{sort_flag(variable->sort), variable->index};
    };
    // The last atom: one bound argument (at `fixed`) and one free variable.
    const std::optional<JoinVariable> a0 = key_of(last.arguments[0]), a1 = key_of(last.arguments[1]);
    if (!a0 || !a1 || *a0 == *a1) return false;
    const NodeHandle* b0 = bindings.find(*a0);
    const NodeHandle* b1 = bindings.find(*a1);
    if ((b0 == nullptr) == (b1 == nullptr)) return false;
    const uint8_t fixed = b0 ? 0 : 1;
    const NodeHandle from = b0 ? *b0 : *b1;
    const JoinVariable free = b0 ? *a1 : *a0;
    // The head: the free variable at `open`, a bound node u at the other place.
    const std::optional<JoinVariable> h0 = key_of(head.arguments[0]), h1 = key_of(head.arguments[1]);
    if (!h0 || !h1 || *h0 == *h1 || (*h0 != free && *h1 != free)) return false;
    const size_t open = *h0 == free ? 0 : 1;
    const NodeHandle* u = bindings.find(open == 0 ? *h1 : *h0);
    if (!u || !store::find_plain_active_node(state_.core.nodes, *u)) return false;
    try {
        const List* visible =
            list_of(ListKey{last.predicate_id, from, fixed, current ? ListKind::older_and_current : ListKind::older},
                    read_generation, kAsksBeforeVisibleList);
        if (!visible) return false;
        const List* held = list_of(ListKey{head.predicate_id, *u, static_cast<uint8_t>(1 - open), ListKind::held}, 0,
                                   kAsksBeforeHeldList);
        atom_.predicate_id = head.predicate_id;
        atom_.arguments.assign({*u, *u});
        for (NodeHandle z : visible->others) {
            // Each node as the head names it once its row binds v: a node
            // that has left reasoning cannot be answered for here.
            if (!store::find_plain_active_node(state_.core.nodes, z)) return false;
            if (held && std::binary_search(held->others.begin(), held->others.end(), z)) continue;
            atom_.arguments[open] = z;
            if (!holds(atom_)) return false;
        }
        return true;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        lists_.clear();
        lists_off_ = true;
        return false;
    }
}

static NativeResult<bool> apply_rule_match_unguarded(HyperresolutionEngine& engine, TableauState& state, const RuleMatch& match,
                                                     std::vector<GroundRuleAtom>& head) {
    if (match.clause_id >= engine.rules.clauses.size()) return fail(wire_invalid_error("clause ID is dangling"));
    // The compiled clauses never change after construction, so no copy is needed.
    const CheckedClause& clause = engine.rules.clauses[match.clause_id];
    std::span<const JoinBinding> bindings = match.bindings;
    // A merge made by a match applied before this one in the same phase may
    // have pruned a node this one binds. The body facts it read went with
    // the node, so the match no longer holds and is dropped.
    for (const JoinBinding& binding : bindings) {
        if (store::find_plain_active_node(state.core.nodes, binding.node)) continue;
        TW_TRY_ASSIGN(bool pruned, store::resolves_to_pruned_node(state.core.nodes, binding.node));
        if (pruned) return false;
    }

    // The levels of every merge followed go straight into the derivation:
    // it is a set, so adding them atom by atom gives the union at the end.
    DependencySet derivation = store::union_dependency_sets(match.levels, {});
    head.resize(clause.head.size());
    for (size_t k = 0; k < clause.head.size(); ++k) {
        const Atom& atom = clause.head[k];
        if (atom.arguments.empty()) return fail(positive_arity_error());
        GroundRuleAtom& ground = head[k];
        ground.predicate_id = atom.predicate_id;
        ground.arguments.clear();
        for (const Term& term : atom.arguments) {
            TW_TRY_ASSIGN(NodeHandle node, term_node(engine, bindings, term));
            if (store::find_plain_active_node(state.core.nodes, node)) {
                ground.arguments.push_back(node);
                continue;
            }
            TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(state.core.nodes, node));
            TW_TRY_STATUS(store::get_active_node(state.core.nodes, resolved.handle));
            ground.arguments.push_back(resolved.handle);
            if (!resolved.dependency.empty())
                derivation = store::union_dependency_sets(derivation, resolved.dependency);
        }
        TW_TRY_STATUS(canonicalize_ground_atom_in_place(engine.predicates(), state, ground, derivation));
    }
    const std::optional<NodeHandle> subject = counted_subject(engine, clause, head);
    if (subject) {
        TW_TRY_ASSIGN(bool waits, wait_behind_open_count(engine, state, match.clause_id, *subject, head));
        if (waits) return false;
    }
    const size_t before = state.core.disjunctions.size();
    TW_TRY_ASSIGN(bool changed, dispatch_canonical_rule_heads(engine, state, head, derivation, clause.provenance_ids,
                                                              match.support_rows));
    if (subject && state.core.disjunctions.size() > before)
        TW_TRY_STATUS(note_open_count(engine, match.clause_id, *subject, static_cast<uint32_t>(before)));
    return changed;
}

NativeResult<bool> apply_rule_match(HyperresolutionEngine& engine, TableauState& state, const RuleMatch& match) {
    // Taken out of the engine while in use: an application started inside
    // this one would find the scratch empty and use storage of its own.
    std::vector<GroundRuleAtom> head = std::move(engine.head_scratch);
    auto applied = lib::guard_allocation(
        [&] { return apply_rule_match_unguarded(engine, state, match, head); },
        [] { return lib::allocation_failed_error("rule engine"); });
    engine.head_scratch = std::move(head);
    return applied;
}

}  // namespace tarnwick::rules::engine
