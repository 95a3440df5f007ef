// Ground head atoms: their canonical form, the tests of whether an atom holds
// or is refuted, the support cited when an existing fact serves as evidence,
// the dispatch order of one head, and adding a derived fact once per
// provenance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

struct CanonicalAtom {
    GroundRuleAtom atom;
    DependencySet merge_levels;
};

// Kinds whose first two arguments are unordered.
bool is_symmetric_kind(PredicateKind kind);
// First key of the dispatch order: equalities, annotated equalities,
// inequalities, concept and nominal atoms, everything else.
uint8_t dispatch_class(PredicateKind kind);

NativeResult<CanonicalAtom> canonicalize_ground_atom(std::span<const CheckedPredicate> predicates,
                                                     const TableauState& state, GroundRuleAtom atom);
// The same rewrite in place, for callers that reuse one atom's storage from
// match to match; the merge levels met are added to `merge_levels`.
NativeStatus canonicalize_ground_atom_in_place(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                              GroundRuleAtom& atom, DependencySet& merge_levels);
NativeResult<std::optional<DependencySet>> find_fact_support(const TableauState& state, uint32_t predicate_id,
                                                             std::span<const NodeHandle> arguments);
NativeResult<bool> head_atom_holds(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                   const GroundRuleAtom& atom);
// The levels that refute the atom, or none when nothing refutes it.
NativeResult<std::optional<DependencySet>> head_atom_complement(std::span<const CheckedPredicate> predicates,
                                                                const TableauState& state,
                                                                const GroundRuleAtom& atom);
// The same two tests for an atom already in canonical form (as
// canonicalize_ground_atom returns it, the state unchanged since), which
// spares the copy and the second walk over its representatives; the
// complement takes the merge levels the canonical form came with.
NativeResult<bool> canonical_atom_holds(std::span<const CheckedPredicate> predicates, const TableauState& state,
                                        const GroundRuleAtom& atom);
NativeResult<std::optional<DependencySet>> canonical_atom_complement(std::span<const CheckedPredicate> predicates,
                                                                     const TableauState& state,
                                                                     const GroundRuleAtom& atom,
                                                                     std::span<const uint32_t> merge_levels);
NativeResult<std::vector<GroundRuleAtom>> order_head_atoms(std::span<const CheckedPredicate> predicates,
                                                           const TableauState& state,
                                                           std::vector<GroundRuleAtom> atoms);
NativeResult<bool> add_rule_fact(TableauState& state, const GroundRuleAtom& atom, std::span<const uint32_t> levels,
                                 bool core, std::span<const uint32_t> provenance_ids);
NativeResult<GroundRuleAtom> require_positive_arity(std::vector<NodeHandle> arguments, uint32_t predicate_id);

// (creation ID, slot, generation) of an active node: the canonical node order.
NativeResult<std::vector<int64_t>> node_queue_priority(const TableauState& state, NodeHandle node);

}  // namespace tarnwick::rules::engine
