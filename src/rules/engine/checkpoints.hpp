// Rule checkpoints, atom interning and the byte estimates reported against
// the engine's checkpoint limits and the operation's memory limit.
#pragma once

#include <cstdint>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

// Copies the registry and registers it under a new sequence, charged against
// `max_checkpoints` and `max_total_checkpoint_bytes`; returns the sequence.
// Nothing changes unless it succeeds.
NativeResult<uint64_t> take_rule_checkpoint(HyperresolutionEngine& engine, lib::OperationControl& control);
NativeStatus check_rule_checkpoint_accounting(const HyperresolutionEngine& engine);
NativeResult<uint32_t> intern_rule_atom(HyperresolutionEngine& engine, GroundRuleAtom atom);

NativeResult<uint64_t> estimate_rule_checkpoint(const HyperresolutionEngine& engine);
// Estimate of one engine state: its tableau and its rule engine.
NativeResult<uint64_t> estimate_tableau_memory(const TableauState& state, const HyperresolutionEngine& engine);
// The same in its two parts: the tableau's, which reads every fact, and the
// total with the rule engine's, which reads only its tables' sizes.
NativeResult<uint64_t> estimate_tableau_part(const TableauState& state);
NativeResult<uint64_t> estimate_with_rule_engine(uint64_t tableau, const HyperresolutionEngine& engine);

}  // namespace tarnwick::rules::engine
