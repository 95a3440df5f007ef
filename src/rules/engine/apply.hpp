// Rule match application: one match of a clause body becomes the clause's
// ground head, with the dependency levels on which the conclusion rests.
#pragma once

#include "rules/engine/engine.hpp"
#include "rules/joins.hpp"

namespace tarnwick::rules::engine {

// A match as the join executor records it: the bindings of the body
// variables, the levels of the supports and merges it used, the fact rows it
// matched and the clause.
using RuleMatch = JoinMatch;

// Whether the tableau changed; clashes are installed, not returned as errors.
NativeResult<bool> apply_rule_match(HyperresolutionEngine& engine, TableauState& state, const RuleMatch& match);

}  // namespace tarnwick::rules::engine
