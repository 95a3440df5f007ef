// Single head atoms by predicate kind. A fact is always added before its
// complement is looked up, so a clash installed here cites a fact that exists
// in the store: backtracking and the clash's participants then agree on what
// the contradiction was. Equalities are the exception: an equality refuted by
// distinct literal values or by an inequality is never carried out, because a
// merge cannot be undone short of a rollback.
#include "lib/panic.hpp"
#include "rules/engine/single.hpp"

#include <algorithm>
#include <utility>

#include "rules/engine/checkpoints.hpp"
#include "rules/engine/heads.hpp"
#include "rules/engine/merges.hpp"

namespace tarnwick::rules::engine {

using common::fail;

namespace {

// Takes one ground atom into the tableau and reports whether that changed anything.
// assert_ground_atom first brings an atom to canonical form and adds the levels of the merges
// involved, then joins dispatch_head_atom, which expects canonical input and branches on the
// predicate's kind. Equalities leave through dispatch_equality, which queues, refutes or merges;
// annotated equalities are stored and queued; the remaining kinds are stored as facts and then
// checked for clashes and follow-up work. A data-role atom can re-enter through assert_ground_atom
// with inequalities, which do not propagate further. The dependency levels travel along each path
// and are joined with those of whatever a conclusion rests on.
std::optional<uint32_t> first_provenance(std::span<const uint32_t> provenance_ids) {
    if (provenance_ids.empty()) return std::nullopt;
    return provenance_ids[0];
}

// The clash refers to the atom by its interned id, so interning comes first and works even for an
// equality that was never stored as a fact. Only the first provenance id is recorded, or none when
// the list is empty.
NativeResult<bool> install_atom_clash(HyperresolutionEngine& engine, TableauState& state, const GroundRuleAtom& atom,
                                      store::ClashKind kind, std::span<const uint32_t> levels,
                                      std::span<const uint32_t> provenance_ids) {
    TW_TRY_ASSIGN(uint32_t id, intern_rule_atom(engine, atom));
    return store::install_clash(state, kind, levels, {id}, first_provenance(provenance_ids));
}

NativeError binary_arity_error() { return wire_invalid_error("ground atom arity does not match its predicate"); }

// The highest-numbered inequality predicate over two data arguments.
std::optional<uint32_t> data_inequality_predicate(const std::vector<CheckedPredicate>& predicates) {
    // The index is tested before it is decremented, so the unsigned counter stops at zero instead
    // of wrapping, and an empty registry simply yields nullopt.
    for (size_t i = predicates.size(); i-- > 0;) {
        const CheckedPredicate& p = predicates[i];
        if (p.kind == PredicateKind::inequality && p.argument_sorts.size() == 2 &&
            p.argument_sorts[0] == SortFlag::data && p.argument_sorts[1] == SortFlag::data)
            return p.predicate_id;
    }
    return std::nullopt;
}

// The checks run from cheapest to irreversible: queue if nested, compare literal values, look for
// a stored inequality, and only then merge. The result is true whenever the atom had an effect,
// including being queued or ending in a clash during the merge.
NativeResult<bool> dispatch_equality(HyperresolutionEngine& engine, TableauState& state, const GroundRuleAtom& atom,
                                     const CheckedPredicate& predicate, std::span<const uint32_t> levels, bool core,
                                     std::span<const uint32_t> provenance_ids) {
    if (atom.arguments.size() != 2) return fail(binary_arity_error());
    const NodeHandle a = atom.arguments[0], b = atom.arguments[1];
    // The exchange is evaluated last, so the flag is consumed only by a non-reflexive equality met
    // inside a merge. It lets exactly one such equality through and clears itself, so the next one
    // is queued again. A reflexive equality needs no merge and is never queued.
    if (a != b && engine.merge_depth > 0 && !std::exchange(engine.carry_out_next_equality, false)) {
        // Inside a merge: the outermost merge carries this one out later.
        engine.pending_equalities.push_back(HyperresolutionEngine::PendingEquality{
            atom, DependencySet(levels.begin(), levels.end()),
            std::vector<uint32_t>(provenance_ids.begin(), provenance_ids.end()), core});
        return true;
    }
    // The reference below needs something to bind to when the engine has no identity map. An empty
    // map means no node carries a literal, so the conflict test then answers false.
    static const RuleNodeMap kNoIdentities;
    const RuleNodeMap& identities =
        engine.rules.data_identity_nodes ? *engine.rules.data_identity_nodes : kNoIdentities;
    TW_TRY_ASSIGN(bool conflict, data_identities_conflict(identities, state, a, b));
    if (conflict)
        return install_atom_clash(engine, state, atom, store::ClashKind::equality_inequality, levels, provenance_ids);
    if (predicate.opposite_predicate_id) {
        // The refutation rests on both the equality and the stored inequality, so the clash takes
        // the union of their levels. With levels {1,3} and support {2} it depends on {1,2,3}.
        TW_TRY_ASSIGN(std::optional<DependencySet> support,
                      find_fact_support(state, *predicate.opposite_predicate_id, atom.arguments));
        if (support)
            return install_atom_clash(engine, state, atom, store::ClashKind::equality_inequality,
                                      store::union_dependency_sets(levels, *support), provenance_ids);
    }
    NodeHandle survivor = a;
    if (a != b) {
        TW_TRY_ASSIGN(MergeResult merge, merge_tableau_nodes(engine, state, a, b, levels, engine.operation_cancellation.get()));
        // The merge has already ended in a clash, so no reflexive fact is added for a survivor.
        if (merge.clash) return true;
        survivor = merge.survivor;
    }
    // After a merge the original pair no longer names two distinct nodes, so what is stored is the
    // survivor being equal to itself. For a reflexive input the survivor is simply a.
    TW_TRY_ASSIGN(GroundRuleAtom reflexive, require_positive_arity({survivor, survivor}, atom.predicate_id));
    TW_TRY_ASSIGN(bool added, add_rule_fact(state, reflexive, levels, core, provenance_ids));
    // A merge counts as a change even if the survivor's reflexive fact was already present;
    // without a merge only a new fact counts.
    return a != b ? true : added;
}

}  // namespace

static NativeResult<bool> dispatch_head_atom_unguarded(HyperresolutionEngine& engine, TableauState& state, const GroundRuleAtom& atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(engine.predicates(), atom.predicate_id));
    switch (predicate->kind) {
        case PredicateKind::equality:
            return dispatch_equality(engine, state, atom, *predicate, levels, core, provenance_ids);
        case PredicateKind::annotated_equality: {
            TW_TRY_ASSIGN(uint32_t id, intern_rule_atom(engine, atom));
            TW_TRY_ASSIGN(bool added, add_rule_fact(state, atom, levels, core, provenance_ids));
            // The atom's id also serves as its queue key. It is enqueued whether or not the fact
            // was new.
            TW_TRY_STATUS(store::enqueue_integer(state, store::IntegerQueue::annotated_equalities, id, {int64_t(id)}));
            return added;
        }
        case PredicateKind::ordering_guard:
            return fail(lib::program_shape_error("ordering guards cannot be dispatched as heads"));
        default: break;
    }
    // Guards the use of arguments[0] for at-least atoms further down.
    if (atom.arguments.empty()) return fail(positive_arity_error());
    TW_TRY_ASSIGN(bool added, add_rule_fact(state, atom, levels, core, provenance_ids));
    if (predicate->kind == PredicateKind::inequality) {
        if (atom.arguments.size() != 2) return fail(binary_arity_error());
        // An inequality of a node with itself is contradictory alone, so the clash needs no second
        // fact and carries only this atom's levels. Processing goes on afterwards, and the
        // complement lookup still runs.
        if (atom.arguments[0] == atom.arguments[1])
            TW_TRY_STATUS(install_atom_clash(engine, state, atom, store::ClashKind::equality_inequality, levels,
                                             provenance_ids));
    }
    if (predicate->opposite_predicate_id) {
        const uint32_t opposite = *predicate->opposite_predicate_id;
        TW_TRY_ASSIGN(std::optional<DependencySet> support, find_fact_support(state, opposite, atom.arguments));
        // A complement over the same arguments is a direct clash. Without one, a data role and its
        // negation on the same subject can still constrain each other: R(s,v) together with not
        // R(s,w) forces v and w to differ, which the propagation asserts.
        if (support) {
            TW_TRY_STATUS(install_atom_clash(engine, state, atom, store::ClashKind::positive_negative_atom,
                                             store::union_dependency_sets(levels, *support), provenance_ids));
        } else if (predicate->kind == PredicateKind::data_role ||
                   predicate->kind == PredicateKind::negated_data_role) {
            TW_TRY_STATUS(
                propagate_data_role_negation(engine, state, atom, opposite, levels, core, provenance_ids));
        }
    }
    // The obligation is marked on the node before the node is queued as a candidate, with a
    // priority computed from its current state. This also happens when the fact was already known.
    if (predicate->kind == PredicateKind::at_least_object || predicate->kind == PredicateKind::at_least_data) {
        const NodeHandle subject = atom.arguments[0];
        TW_TRY_STATUS(store::set_node_existential_pending(state, subject, atom.predicate_id, true));
        TW_TRY_ASSIGN(std::vector<int64_t> priority, node_queue_priority(state, subject));
        TW_TRY_STATUS(
            store::enqueue_node(state, store::NodeQueue::existential_candidates, subject, std::move(priority)));
    }
    // Tells only whether the fact was new. A clash installed above does not show in the result, so
    // callers must look for it in the state.
    return added;
}

NativeResult<bool> dispatch_head_atom(HyperresolutionEngine& engine, TableauState& state, const GroundRuleAtom& atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids) {
    return lib::guard_allocation(
        [&] { return dispatch_head_atom_unguarded(engine, state, atom, levels, core, provenance_ids); },
        [] { return lib::allocation_failed_error("rule engine"); });
}

static NativeResult<bool> assert_ground_atom_unguarded(HyperresolutionEngine& engine, TableauState& state, GroundRuleAtom atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids) {
    TW_TRY_ASSIGN(CanonicalAtom canonical, canonicalize_ground_atom(engine.predicates(), state, std::move(atom)));
    // Canonical form may replace a node by the one it was merged into, so the atom then also
    // depends on the levels of those merges. Dropping them would let a conclusion outlive the
    // merge it rests on.
    DependencySet all = store::union_dependency_sets(levels, canonical.merge_levels);
    return dispatch_head_atom(engine, state, canonical.atom, all, core, provenance_ids);
}

NativeResult<bool> assert_ground_atom(HyperresolutionEngine& engine, TableauState& state, GroundRuleAtom atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids) {
    return lib::guard_allocation(
        [&] { return assert_ground_atom_unguarded(engine, state, std::move(atom), levels, core, provenance_ids); },
        [] { return lib::allocation_failed_error("rule engine"); });
}

// Picks the last listed equality predicate whose first argument sort matches the node's sort and
// asserts it as a core fact without provenance. The node must be active. If no equality predicate
// fits the sort, nothing is asserted and the result is false.
NativeResult<bool> assert_reflexive_equality(HyperresolutionEngine& engine, TableauState& state, NodeHandle node,
                                             std::span<const uint32_t> levels) {
    TW_TRY_ASSIGN(const store::TableauNode* active, store::get_active_node(state.core.nodes, node));
    const SortFlag sort = node_sort_flag(*active);
    const auto& predicates = engine.predicates();
    for (size_t i = predicates.size(); i-- > 0;) {
        const CheckedPredicate& p = predicates[i];
        if (p.kind != PredicateKind::equality || p.argument_sorts.empty() || p.argument_sorts[0] != sort) continue;
        return assert_ground_atom(engine, state, GroundRuleAtom{p.predicate_id, {node, node}}, levels, true, {});
    }
    return false;
}

// Both nodes are resolved to their representatives first, because a node may have gathered several
// literals through merges. If a carries {3,7} and b carries {7,9}, they share 7 and do not
// conflict; {3} against {9} does.
NativeResult<bool> data_identities_conflict(const RuleNodeMap& data_identity_nodes, const TableauState& state,
                                            NodeHandle a, NodeHandle b) {
    TW_TRY_ASSIGN(store::ResolvedNode ra, store::resolve_active_representative(state.core.nodes, a));
    TW_TRY_ASSIGN(store::ResolvedNode rb, store::resolve_active_representative(state.core.nodes, b));
    // Literal values live on concrete nodes only; an equality between object
    // nodes must not pay a walk over every literal of the program. The walk
    // is also what would meet a stale map entry, so skipping it relies on the
    // maps being checked (check_rule_node_maps) when the engine initialises
    // and at the readiness check every engine operation begins with.
    TW_TRY_ASSIGN(const store::TableauNode* node_a, store::get_active_node(state.core.nodes, ra.handle));
    TW_TRY_ASSIGN(const store::TableauNode* node_b, store::get_active_node(state.core.nodes, rb.handle));
    if (node_a->sort != store::NodeSort::data || node_b->sort != store::NodeSort::data) return false;
    std::vector<uint32_t> in_a, in_b;  // ascending: the map is walked in identity order
    for (const auto& [identity, node] : data_identity_nodes) {
        TW_TRY_ASSIGN(store::ResolvedNode r, store::resolve_active_representative(state.core.nodes, node));
        // Two separate tests rather than an else: when a and b have the same representative, an
        // identity must land in both lists so that they share it.
        if (r.handle == ra.handle) in_a.push_back(identity);
        if (r.handle == rb.handle) in_b.push_back(identity);
    }
    // A node without a literal value can still take any, so it conflicts with nothing.
    if (in_a.empty() || in_b.empty()) return false;
    std::vector<uint32_t> shared;
    std::set_intersection(in_a.begin(), in_a.end(), in_b.begin(), in_b.end(), std::back_inserter(shared));
    return shared.empty();
}

// Works for either polarity: the atom's value must differ from the value of each stored opposite
// fact on the same subject. The caller has already ruled out an opposite fact on the same pair,
// which would be a clash instead.
NativeStatus propagate_data_role_negation(HyperresolutionEngine& engine, TableauState& state,
                                          const GroundRuleAtom& atom, uint32_t opposite_predicate_id,
                                          std::span<const uint32_t> levels, bool core,
                                          std::span<const uint32_t> provenance_ids) {
    if (atom.arguments.size() != 2) return fail(binary_arity_error());
    const NodeHandle subject = atom.arguments[0], value = atom.arguments[1];
    const std::optional<uint32_t> inequality = data_inequality_predicate(engine.predicates());
    const store::FactBinding key[] = {{0, subject}};
    // Only position 0 is bound, so the rows cover all values recorded for this subject under the
    // opposite predicate.
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, store::find_fact_candidates(state, opposite_predicate_id, key));
    // One opposite fact held by value: its second argument, each of its alternative support sets,
    // and whether it is a core fact.
    struct Candidate {
        NodeHandle other;
        std::vector<DependencySet> supports;
        bool core;
    };
    // Copied out first: the assertions below change the store the rows live in.
    std::vector<Candidate> candidates;
    for (uint32_t row_id : rows) {
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        if (row.arguments.size() != 2) return fail(binary_arity_error());
        candidates.push_back(Candidate{row.arguments[1], row.supports.to_vector(), row.core});
    }
    for (const Candidate& candidate : candidates) {
        // Without an inequality predicate the difference cannot be stored. That is acceptable only
        // if the two literal values already differ; any other pair fails as a program error.
        if (!inequality) {
            static const RuleNodeMap kNoIdentities;
            const RuleNodeMap& identities =
                engine.rules.data_identity_nodes ? *engine.rules.data_identity_nodes : kNoIdentities;
            TW_TRY_ASSIGN(bool conflict, data_identities_conflict(identities, state, value, candidate.other));
            if (!conflict)
                return fail(
                    lib::program_shape_error("non-fixed data-role negation requires a compiled inequality predicate"));
            continue;
        }
        for (const DependencySet& support : candidate.supports) {
            // Each alternative support gets its own assertion, so levels {2} with supports {1} and
            // {4} give {1,2} and {2,4}. The inequality is core if either fact is. It goes through
            // assert_ground_atom because the pair built here need not be canonical.
            TW_TRY_STATUS(assert_ground_atom(engine, state, GroundRuleAtom{*inequality, {value, candidate.other}},
                                             store::union_dependency_sets(levels, support), core || candidate.core,
                                             provenance_ids));
        }
    }
    return {};
}

}  // namespace tarnwick::rules::engine
