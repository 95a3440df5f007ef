// The ground head of one derivation entering the tableau: dropped when a
// disjunct holds, reduced by the disjuncts the tableau refutes, and then a
// clash, a single atom or a registered ground disjunction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

NativeResult<bool> dispatch_rule_heads(HyperresolutionEngine& engine, TableauState& state,
                                       std::vector<GroundRuleAtom> head, std::span<const uint32_t> levels,
                                       std::span<const uint32_t> provenance_ids,
                                       std::span<const uint32_t> participants);
// The same for a head whose atoms the caller has just canonicalised against
// this state: the atoms are taken as they are. The list is worked on in
// place and left with unspecified contents, so a caller can reuse its
// storage for the next head.
NativeResult<bool> dispatch_canonical_rule_heads(HyperresolutionEngine& engine, TableauState& state,
                                                 std::vector<GroundRuleAtom>& head, std::span<const uint32_t> levels,
                                                 std::span<const uint32_t> provenance_ids,
                                                 std::span<const uint32_t> participants);
NativeResult<store::ClashKind> head_clash_kind(std::span<const CheckedPredicate> predicates, uint32_t predicate_id);
NativeResult<bool> dispatch_ground_disjunction(HyperresolutionEngine& engine, TableauState& state,
                                               std::vector<GroundRuleAtom> atoms, std::span<const uint32_t> levels);

}  // namespace tarnwick::rules::engine
