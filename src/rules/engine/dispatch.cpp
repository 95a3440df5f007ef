// Head dispatch and ground disjunctions. A disjunction is registered once per
// distinct atom list, so deriving it again can only improve it: a strictly
// preferred dependency set replaces the registered one and the base of every
// branch opened on it, and each branch's chosen disjunct is asserted again
// under the better set. Without that, a clash under such a branch would
// backjump only as far as the first, worse derivation allowed.
#include "common/allocation_failure.hpp"
#include "lib/panic.hpp"
#include "rules/engine/dispatch.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "rules/engine/checkpoints.hpp"
#include "rules/engine/heads.hpp"
#include "rules/engine/pending.hpp"
#include "rules/engine/single.hpp"

namespace tarnwick::rules::engine {

using common::fail;

namespace {

// Whether the live record `id` is the disjunction of `atoms`. The registry
// is the engine's, the records the tableau's: a backtrack that drops a
// record can leave its entry behind and give its ID to another disjunction,
// whose base an entry must never be read as.
bool registered_as(const HyperresolutionEngine& engine, const TableauState& state, uint32_t id,
                   const std::vector<GroundRuleAtom>& atoms) {
    if (id >= state.core.disjunctions.size()) return false;
    const store::GroundDisjunctionRecord& record = state.core.disjunctions[id];
    if (!record.active || record.disjunct_ids.size() != atoms.size()) return false;
    // The record keeps the order of its first derivation, which the state
    // may since have changed.
    for (uint32_t atom_id : record.disjunct_ids)
        if (atom_id >= engine.rule_atoms.size() ||
            std::find(atoms.begin(), atoms.end(), engine.rule_atoms[atom_id]) == atoms.end())
            return false;
    return true;
}

NativeResult<std::vector<GroundRuleAtom>> ordered_unique(std::span<const CheckedPredicate> predicates,
                                                         const TableauState& state, std::vector<GroundRuleAtom> atoms) {
    TW_TRY_ASSIGN(std::vector<GroundRuleAtom> ordered, order_head_atoms(predicates, state, std::move(atoms)));
    // Equal atoms share every sort key, so they end up adjacent.
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    return ordered;
}

}  // namespace

NativeResult<store::ClashKind> head_clash_kind(std::span<const CheckedPredicate> predicates, uint32_t predicate_id) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, predicate_id));
    if (predicate->kind == PredicateKind::equality || predicate->kind == PredicateKind::inequality)
        return store::ClashKind::equality_inequality;
    if (predicate->opposite_predicate_id) return store::ClashKind::positive_negative_atom;
    return store::ClashKind::empty_head;
}

static NativeResult<bool> dispatch_rule_heads_unguarded(HyperresolutionEngine& engine, TableauState& state,
                                       std::vector<GroundRuleAtom>& atoms, std::span<const uint32_t> levels,
                                       std::span<const uint32_t> provenance_ids,
                                       std::span<const uint32_t> participants, bool canonical_head) {
    const auto& predicates = engine.predicates();
    if (!canonical_head) {
        for (GroundRuleAtom& atom : atoms) {
            DependencySet dropped;
            TW_TRY_STATUS(canonicalize_ground_atom_in_place(predicates, state, atom, dropped));
        }
    }
    // A single canonical atom passes every check its sort key would make, so
    // only longer heads are ordered.
    if (atoms.size() > 1) {
        std::sort(atoms.begin(), atoms.end());
        atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
        TW_TRY_ASSIGN(atoms, order_head_atoms(predicates, state, std::move(atoms)));
    }
    const size_t distinct = atoms.size();

    // Most heads are new facts: the index slots the new row will need start
    // loading now, alongside the fact key lookup below.
    for (const GroundRuleAtom& atom : atoms) store::prefetch_fact(state, atom.predicate_id, atom.arguments);
    for (const GroundRuleAtom& atom : atoms) {
        // The atoms are canonical and the state has not changed since.
        TW_TRY_ASSIGN(bool holds, canonical_atom_holds(predicates, state, atom));
        if (holds) return false;
    }
    // The atoms nothing refutes are the candidates; they are gathered at the
    // front of the list in order. When every atom is refuted nothing moves,
    // so the clash below still sees the first atom.
    DependencySet derivation(levels.begin(), levels.end());
    bool refuted_any = false;
    size_t candidates = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        TW_TRY_ASSIGN(std::optional<DependencySet> refuted,
                      canonical_atom_complement(predicates, state, atoms[i], {}));
        if (refuted) {
            derivation = store::union_dependency_sets(derivation, *refuted);
            refuted_any = true;
        } else {
            if (candidates != i) atoms[candidates] = std::move(atoms[i]);
            ++candidates;
        }
    }
    // The union of a sorted list with nothing still normalises the input
    // levels; an empty list is normal already.
    if (refuted_any || !levels.empty()) derivation = store::union_dependency_sets(derivation, {});

    if (candidates == 1) return dispatch_head_atom(engine, state, atoms[0], derivation, false, provenance_ids);
    if (candidates >= 2) {
        atoms.resize(candidates);
        return dispatch_ground_disjunction(engine, state, std::move(atoms), derivation);
    }

    store::ClashKind kind = store::ClashKind::empty_head;
    if (distinct == 1) {
        TW_TRY_ASSIGN(kind, head_clash_kind(predicates, atoms[0].predicate_id));
    }
    std::vector<uint32_t> rows(participants.begin(), participants.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::optional<uint32_t> provenance;
    if (!provenance_ids.empty()) provenance = provenance_ids[0];
    return store::install_clash(state, kind, derivation, std::move(rows), provenance);
}

static NativeResult<bool> dispatch_rule_heads_guarded(HyperresolutionEngine& engine, TableauState& state,
                                                      std::vector<GroundRuleAtom>& head,
                                                      std::span<const uint32_t> levels,
                                                      std::span<const uint32_t> provenance_ids,
                                                      std::span<const uint32_t> participants, bool canonical) {
    return lib::guard_allocation(
        [&] {
            return dispatch_rule_heads_unguarded(engine, state, head, levels, provenance_ids, participants, canonical);
        },
        [] { return lib::allocation_failed_error("rule engine"); });
}

NativeResult<bool> dispatch_rule_heads(HyperresolutionEngine& engine, TableauState& state,
                                       std::vector<GroundRuleAtom> head, std::span<const uint32_t> levels,
                                       std::span<const uint32_t> provenance_ids,
                                       std::span<const uint32_t> participants) {
    return dispatch_rule_heads_guarded(engine, state, head, levels, provenance_ids, participants, false);
}

NativeResult<bool> dispatch_canonical_rule_heads(HyperresolutionEngine& engine, TableauState& state,
                                                 std::vector<GroundRuleAtom>& head, std::span<const uint32_t> levels,
                                                 std::span<const uint32_t> provenance_ids,
                                                 std::span<const uint32_t> participants) {
    return dispatch_rule_heads_guarded(engine, state, head, levels, provenance_ids, participants, true);
}

static NativeResult<bool> dispatch_ground_disjunction_unguarded(HyperresolutionEngine& engine, TableauState& state,
                                               std::vector<GroundRuleAtom> atoms, std::span<const uint32_t> levels) {
    TW_TRY_ASSIGN(std::vector<GroundRuleAtom> ordered, ordered_unique(engine.predicates(), state, std::move(atoms)));
    const DependencySet n = store::union_dependency_sets(levels, {});

    auto found = engine.ground_disjunction_ids.find(ordered);
    if (found != engine.ground_disjunction_ids.end()) {
        const uint32_t id = found->second;
        if (registered_as(engine, state, id, ordered)) {
            TW_TRY_ASSIGN(bool improved, store::improve_ground_disjunction_base(state, id, n));
            if (!improved) return false;
            for (const store::BranchChoice& choice : store::collect_branch_choices(state.branches, id)) {
                if (choice.alternative >= engine.rule_atoms.size())
                    return fail(lib::native_invariant_error("ground disjunction references an absent atom"));
                GroundRuleAtom alternative = engine.rule_atoms[choice.alternative];
                TW_TRY_STATUS(assert_ground_atom(engine, state, std::move(alternative),
                                                 store::dependency_set_with_level(n, choice.level), false, {}));
            }
            return true;
        }
        engine.ground_disjunction_ids.erase(found);
    }

    std::vector<uint32_t> ids;
    ids.reserve(ordered.size());
    for (const GroundRuleAtom& atom : ordered) {
        TW_TRY_ASSIGN(uint32_t id, intern_rule_atom(engine, atom));
        ids.push_back(id);
    }
    TW_TRY_ASSIGN(uint32_t record_id, store::add_ground_disjunction(state, std::move(ids), n));
    try {
        engine.ground_disjunction_ids.emplace(std::move(ordered), record_id);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("ground disjunction registry"));
    }
    TW_TRY_STATUS(watch_pending_disjunction(engine, record_id, state.core.disjunctions[record_id].disjunct_ids));
    return true;
}

NativeResult<bool> dispatch_ground_disjunction(HyperresolutionEngine& engine, TableauState& state,
                                               std::vector<GroundRuleAtom> atoms, std::span<const uint32_t> levels) {
    return lib::guard_allocation(
        [&] { return dispatch_ground_disjunction_unguarded(engine, state, std::move(atoms), levels); },
        [] { return lib::allocation_failed_error("rule engine"); });
}

}  // namespace tarnwick::rules::engine
