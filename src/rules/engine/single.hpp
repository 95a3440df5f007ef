// One ground atom entering the tableau, by the kind of its predicate: facts,
// merges for equalities, the nominal queue for annotated equalities,
// existential obligations for at-least atoms, clashes against complements.
#pragma once

#include <cstdint>
#include <span>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

// The atom must be canonical. Clashes are installed, not returned as errors.
NativeResult<bool> dispatch_head_atom(HyperresolutionEngine& engine, TableauState& state, const GroundRuleAtom& atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids);
// Entry for atoms asserted rather than derived by a match; need not be canonical.
NativeResult<bool> assert_ground_atom(HyperresolutionEngine& engine, TableauState& state, GroundRuleAtom atom,
                                      std::span<const uint32_t> levels, bool core,
                                      std::span<const uint32_t> provenance_ids);
NativeResult<bool> assert_reflexive_equality(HyperresolutionEngine& engine, TableauState& state, NodeHandle node,
                                             std::span<const uint32_t> levels);
// Whether two nodes carry literal values and share none of them.
NativeResult<bool> data_identities_conflict(const RuleNodeMap& data_identity_nodes, const TableauState& state,
                                            NodeHandle a, NodeHandle b);
NativeStatus propagate_data_role_negation(HyperresolutionEngine& engine, TableauState& state,
                                          const GroundRuleAtom& atom, uint32_t opposite_predicate_id,
                                          std::span<const uint32_t> levels, bool core,
                                          std::span<const uint32_t> provenance_ids);

}  // namespace tarnwick::rules::engine
