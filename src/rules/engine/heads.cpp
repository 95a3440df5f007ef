// Canonical form, support and order of ground head atoms. Every atom the
// engine derives, tests or asserts is first rewritten over the active
// representatives of its arguments: facts are stored only about active nodes,
// so a test against an atom over a merged node would miss the fact that now
// holds about its survivor. The merge levels met on the way are returned, not
// dropped, because the conclusion depends on the merges that made it apply.
#include "rules/engine/heads.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "store/state.hpp"

namespace tarnwick::rules::engine {

using common::fail;

namespace {

// The declaration order is the sort order: the defaulted comparison looks at creation_id first,
// then slot, then generation, so moving a field changes both the argument order of symmetric atoms
// and the dispatch order of heads. For example (3, 9, 0) comes before (4, 1, 0), whatever the
// slots say.
struct NodeKey {
    uint32_t creation_id = 0;
    uint32_t slot = 0;
    uint32_t generation = 0;
    auto operator<=>(const NodeKey&) const = default;
};

// The key describes the handle as given. No representative is looked up here, so callers rewrite
// merged nodes first, and an error from the second lookup goes straight to them.
NativeResult<NodeKey> node_key(const TableauState& state, NodeHandle handle) {
    if (const store::TableauNode* node = store::find_live_node(state.core.nodes, handle);
        node && node->lifecycle == store::NodeLifecycle::active)
        return NodeKey{node->creation_id, handle.slot, handle.generation};
    TW_TRY_ASSIGN(const store::TableauNode* node, store::get_active_node(state.core.nodes, handle));
    return NodeKey{node->creation_id, handle.slot, handle.generation};
}

}  // namespace

NativeError dangling_predicate_error() { return wire_invalid_error("predicate ID is dangling"); }

NativeError positive_arity_error() { return wire_invalid_error("ground rule atoms must have positive arity"); }

SortFlag node_sort_flag(const store::TableauNode& node) {
    return node.sort == store::NodeSort::data ? SortFlag::data : SortFlag::object;
}

// A predicate ID is a position in the span: with three predicates, 2 is the last valid ID and 3
// fails. The returned pointer refers to the caller's storage and lasts only as long as that
// storage does.
NativeResult<const CheckedPredicate*> predicate_at(std::span<const CheckedPredicate> predicates,
                                                   uint32_t predicate_id) {
    if (predicate_id >= predicates.size()) return fail(dangling_predicate_error());
    return &predicates[predicate_id];
}

bool is_symmetric_kind(PredicateKind kind) {
    return kind == PredicateKind::equality || kind == PredicateKind::inequality ||
           kind == PredicateKind::annotated_equality || kind == PredicateKind::ordering_guard;
}

// Lower classes are dispatched first. Kinds sharing a class are then separated by their kind
// number in order_head_atoms, and a kind not named here falls into the last class.
uint8_t dispatch_class(PredicateKind kind) {
    switch (kind) {
        case PredicateKind::equality: return 0;
        case PredicateKind::annotated_equality: return 1;
        case PredicateKind::inequality: return 2;
        case PredicateKind::concept_:
        case PredicateKind::negated_concept:
        case PredicateKind::nominal:
        case PredicateKind::negated_nominal: return 3;
        default: return 4;
    }
}

// Works through the arguments from left to right, so an error can leave the atom partly rewritten
// and the levels already extended; callers must not use either after a failure. Levels are added
// to what the caller passes in, never cleared first.
NativeStatus canonicalize_ground_atom_in_place(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                              GroundRuleAtom& atom, DependencySet& merge_levels) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, atom.predicate_id));
    if (atom.arguments.size() != predicate->argument_sorts.size())
        return fail(wire_invalid_error("ground atom arity does not match its predicate"));
    for (size_t i = 0; i < atom.arguments.size(); ++i) {
        // A hit here means the handle already stands for itself: it stays as it is and contributes
        // no merge levels. Only a miss pays for the walk to the representative.
        const store::TableauNode* node = store::find_plain_active_node(state.core.nodes, atom.arguments[i]);
        if (!node) {
            TW_TRY_ASSIGN(store::ResolvedNode resolved,
                          store::resolve_node_representative(state.core.nodes, atom.arguments[i]));
            // Reassigning node matters as much as replacing the handle, because the sort check
            // below must look at the survivor and not at the node that was merged away.
            TW_TRY_ASSIGN(node, store::get_active_node(state.core.nodes, resolved.handle));
            atom.arguments[i] = resolved.handle;
            if (!resolved.dependency.empty())
                merge_levels = store::union_dependency_sets(merge_levels, resolved.dependency);
        }
        if (node_sort_flag(*node) != predicate->argument_sorts[i])
            return fail(lib::native_invariant_error("ground atom argument has the wrong node sort"));
    }
    // An empty list gets past the arity check when the predicate itself declares no arguments, so
    // it needs a check of its own.
    if (atom.arguments.empty()) return fail(positive_arity_error());
    if (is_symmetric_kind(predicate->kind) && atom.arguments.size() >= 2) {
        // Ordering has to follow the rewrite, since a survivor can have a different creation ID
        // from the node it replaces. If a was created as 7 and b as 3, both (a, b) and (b, a)
        // become (b, a), so one lookup finds the fact whichever way round it was derived.
        // Arguments after the second keep their places.
        TW_TRY_ASSIGN(NodeKey first, node_key(state, atom.arguments[0]));
        TW_TRY_ASSIGN(NodeKey second, node_key(state, atom.arguments[1]));
        if (second < first) std::swap(atom.arguments[0], atom.arguments[1]);
    }
    return {};
}

// Takes the atom by value, so the caller's copy keeps its original arguments, and starts from an
// empty set, so the levels returned are those of this atom's merges alone.
NativeResult<CanonicalAtom> canonicalize_ground_atom(std::span<const CheckedPredicate> predicates,
                                                     const TableauState& state, GroundRuleAtom atom) {
    DependencySet levels;
    TW_TRY_STATUS(canonicalize_ground_atom_in_place(predicates, state, atom, levels));
    return CanonicalAtom{std::move(atom), std::move(levels)};
}

NativeResult<std::optional<DependencySet>> find_fact_support(const TableauState& state, uint32_t predicate_id,
                                                             std::span<const NodeHandle> arguments) {
    if (arguments.size() > std::numeric_limits<uint32_t>::max())
        return fail(lib::native_invariant_error("ground atom arity exceeds u32"));
    // Every position is bound and a fact exists once per (arguments,
    // predicate), so the fact key index names the only row there can be.
    TW_TRY_ASSIGN(std::optional<uint32_t> found, store::find_active_fact(state, predicate_id, arguments));
    if (!found) return std::optional<DependencySet>();
    TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, *found));
    // A row without supports offers no levels to cite, so it is reported like a missing fact.
    if (row.supports.size() == 0) return std::optional<DependencySet>();
    TW_TRY_ASSIGN(DependencySet best, store::select_preferred_support(row.supports));
    return std::optional<DependencySet>(std::move(best));
}

NativeResult<bool> canonical_atom_holds(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                        const GroundRuleAtom& atom) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, atom.predicate_id));
    // Equality is decided by identity and not by a stored row: once b has merged into a, the atom
    // a = b is rewritten to (a, a) and holds. This works only on canonical arguments; on raw
    // handles a merged pair would look different.
    if (predicate->kind == PredicateKind::equality)
        return atom.arguments.size() >= 2 && atom.arguments[0] == atom.arguments[1];
    TW_TRY_ASSIGN(std::optional<uint32_t> row, store::find_active_fact(state, atom.predicate_id, atom.arguments));
    return row.has_value();
}

// An empty optional means nothing refutes the atom, while a present but empty set means it is
// refuted without depending on any level. Callers must therefore test the optional and not the
// size of the set.
NativeResult<std::optional<DependencySet>> canonical_atom_complement(std::span<const CheckedPredicate> predicates,
                                                                     const TableauState& state,
                                                                     const GroundRuleAtom& atom,
                                                                     std::span<const uint32_t> merge_levels) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, atom.predicate_id));
    const auto& arguments = atom.arguments;
    // An inequality between a node and itself needs no opposing fact. The merges that brought its
    // two sides together are the whole reason, so their levels are the answer.
    if (predicate->kind == PredicateKind::inequality && arguments.size() >= 2 && arguments[0] == arguments[1])
        return std::optional<DependencySet>(DependencySet(merge_levels.begin(), merge_levels.end()));
    if (predicate->opposite_predicate_id) {
        TW_TRY_ASSIGN(std::optional<DependencySet> support,
                      find_fact_support(state, *predicate->opposite_predicate_id, arguments));
        // The refutation rests both on the opposing fact and on the merges that made it apply to
        // this atom: support {1} with merge levels {2} gives {1, 2}.
        if (support) return std::optional<DependencySet>(store::union_dependency_sets(*support, merge_levels));
    }
    return std::optional<DependencySet>{};
}

// Only the truth of the atom is returned; the merge levels are dropped, so a caller that must cite
// them needs the canonical form itself.
NativeResult<bool> head_atom_holds(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                   const GroundRuleAtom& atom) {
    TW_TRY_ASSIGN(CanonicalAtom canonical, canonicalize_ground_atom(predicates, state, atom));
    return canonical_atom_holds(predicates, state, canonical.atom);
}

NativeResult<std::optional<DependencySet>> head_atom_complement(std::span<const CheckedPredicate> predicates,
                                                                const TableauState& state,
                                                                const GroundRuleAtom& atom) {
    TW_TRY_ASSIGN(CanonicalAtom canonical, canonicalize_ground_atom(predicates, state, atom));
    return canonical_atom_complement(predicates, state, canonical.atom, canonical.merge_levels);
}

// Sorts by dispatch class, kind number, predicate ID and then argument keys, so the result does
// not depend on the order in which the atoms arrive. A nominal atom, an inequality and an equality
// come out as equality, inequality, nominal. Duplicates are kept, and an argument that has no
// active node makes the whole call fail.
NativeResult<std::vector<GroundRuleAtom>> order_head_atoms(std::span<const CheckedPredicate> predicates,
                                                           const TableauState& state,
                                                           std::vector<GroundRuleAtom> atoms) {
    struct Keyed {
        uint8_t dispatch;
        uint16_t kind;
        uint32_t predicate_id;
        std::vector<NodeKey> nodes;
        size_t index;
    };
    if (atoms.size() == 1) {
        // Nothing to order; the checks a key would make still apply.
        TW_TRY_STATUS(predicate_at(predicates, atoms[0].predicate_id));
        for (NodeHandle argument : atoms[0].arguments) TW_TRY_STATUS(node_key(state, argument));
        return atoms;
    }
    std::vector<Keyed> keyed;
    keyed.reserve(atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
        TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, atoms[i].predicate_id));
        Keyed k{dispatch_class(predicate->kind), kind_number(predicate->kind), atoms[i].predicate_id, {}, i};
        for (NodeHandle argument : atoms[i].arguments) {
            TW_TRY_ASSIGN(NodeKey key, node_key(state, argument));
            k.nodes.push_back(key);
        }
        keyed.push_back(std::move(k));
    }
    // Equal keys already mean the same predicate and the same handles, so the last comparison
    // finds such atoms equal and the stable sort leaves them in input order.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        auto ka = std::tie(a.dispatch, a.kind, a.predicate_id, a.nodes);
        auto kb = std::tie(b.dispatch, b.kind, b.predicate_id, b.nodes);
        if (ka != kb) return ka < kb;
        return atoms[a.index] < atoms[b.index];
    });
    std::vector<GroundRuleAtom> out;
    out.reserve(atoms.size());
    // Atoms may be moved out only now, because the comparison above reads them through their
    // index. Each index occurs once, so no atom is moved twice.
    for (const Keyed& k : keyed) out.push_back(std::move(atoms[k.index]));
    return out;
}

NativeResult<bool> add_rule_fact(TableauState& state, const GroundRuleAtom& atom, std::span<const uint32_t> levels,
                                 bool core, std::span<const uint32_t> provenance_ids) {
    if (provenance_ids.size() <= 1) {
        // The common case, a clause with one provenance ID, needs no sorted copy.
        std::optional<uint32_t> only =
            provenance_ids.empty() ? std::nullopt : std::optional<uint32_t>(provenance_ids[0]);
        TW_TRY_ASSIGN(store::AddFactOutcome outcome,
                      store::add_fact(state, atom.predicate_id, atom.arguments, levels, core, only));
        return outcome.created || outcome.support_changed;
    }
    std::vector<uint32_t> ids(provenance_ids.begin(), provenance_ids.end());
    // Sorting comes first because unique drops only neighbouring repeats. With {7, 3, 7} the list
    // becomes {3, 7}: the first call below records 3 and the loop adds 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::optional<uint32_t> first = ids.empty() ? std::nullopt : std::optional<uint32_t>(ids[0]);
    TW_TRY_ASSIGN(store::AddFactOutcome outcome,
                  store::add_fact(state, atom.predicate_id, atom.arguments, levels, core, first));
    // Starts at 1 because ids[0] went in with the first call, whose outcome alone decides the
    // return value. An error here returns at once, and nothing in this function takes back the
    // earlier additions.
    for (size_t i = 1; i < ids.size(); ++i)
        TW_TRY_STATUS(store::add_fact(state, atom.predicate_id, atom.arguments, levels, core, ids[i]));
    return outcome.created || outcome.support_changed;
}

// Checks only that there is an argument; the predicate ID and the number and sorts of the
// arguments are left to canonicalization.
NativeResult<GroundRuleAtom> require_positive_arity(std::vector<NodeHandle> arguments, uint32_t predicate_id) {
    if (arguments.empty()) return fail(positive_arity_error());
    return GroundRuleAtom{predicate_id, std::move(arguments)};
}

// Vectors compare element by element, so these priorities sort exactly as NodeKey does, and every
// 32-bit value fits in int64_t without change.
NativeResult<std::vector<int64_t>> node_queue_priority(const TableauState& state, NodeHandle node) {
    TW_TRY_ASSIGN(NodeKey key, node_key(state, node));
    return std::vector<int64_t>{int64_t(key.creation_id), int64_t(key.slot), int64_t(key.generation)};
}

}  // namespace tarnwick::rules::engine
