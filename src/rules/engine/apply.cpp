// Rule match application. The head is instantiated over the representatives
// the nodes have now, not those they had when the match was recorded: a merge
// between the join and the application would otherwise make the conclusion
// talk about a node that has left reasoning. The levels of every merge
// followed join the derivation, since the conclusion only holds because of it.
#include "lib/panic.hpp"
#include "rules/engine/apply.hpp"

#include <span>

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
