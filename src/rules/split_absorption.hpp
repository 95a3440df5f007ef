// Disjunctions that every element would have to decide, narrowed to the
// elements where the decision can matter.
//
// A clause body -> G(x) v H, with G a class the compiler generated, makes
// every element that matches the body choose. But G is read only by the
// clauses whose bodies hold it (and by its complement): when none of them
// can fire at x, adding G(x) to a finished clash-free state fires nothing
// and clashes with nothing, so the state stays a model with the split left
// open there. Each such clause is therefore replaced by copies whose bodies
// also hold a trigger: for every clause that reads G, one other unary atom
// over G's variable, and G's complement. Where no trigger holds the
// element is left undecided; where one holds the split is made as before.
//
// The rewritten program is weaker than the original (each copy has a
// larger body) and every model of it becomes a model of the original by
// adding G wherever a rewritten split was left open, which changes no fact
// of a named class. No trigger is itself such a G, and no rewritten body
// holds one, so those additions fire nothing.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::rules {

using lib::NativeResult;

// The most triggers a split is rewritten over; a class read by more
// clauses is split everywhere as before.
inline constexpr size_t kMaxSplitTriggers = 8;

// Rewrites the splits of `program` as above, in place: a rewritten clause
// keeps its ID with its first trigger, and the copies for the other
// triggers follow the last clause with the next IDs. `named_concepts` holds
// the concept predicates of classes the ontology names, which are never
// rewritten: what a model holds of them is read as an answer. True when a
// split was rewritten.
NativeResult<bool> absorb_universal_splits(CheckedRuleProgram& program, const std::set<uint32_t>& named_concepts);

}  // namespace tarnwick::rules
