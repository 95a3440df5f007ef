// Tree nodes that must stay out of blocking because a node outside their
// subtree counts them. A blocked node stands for a copy of its blocker's
// subtree; when a node of that subtree is a counted neighbour of a node the
// copy does not duplicate (an individual, a nominal root, a tree node
// elsewhere reached by a merge), the copy adds a neighbour that the count
// never saw: two successors in one class, each pointing at one individual
// through an inverse-functional role, would be reported satisfiable. Such a
// neighbour, and every tree ancestor of it, is expanded in full instead: it
// is neither blocked nor a blocker. The count itself bounds how many of them
// survive the merges it forces, so expansion still ends.
#pragma once

#include <span>
#include <vector>

#include "blocking/plan.hpp"
#include "blocking/projection.hpp"

namespace tarnwick::blocking {

// The anchored tree nodes of a projection and their tree ancestors,
// ascending. A tree node is anchored when a rule's role links it to a center
// that is neither its parent nor its child, and both carry the labels the
// rule asks of them. `rules` must be ascending, as the plan makes them. May
// throw std::bad_alloc.
std::vector<NodeHandle> anchored_tree_nodes(const BlockingProjection& projection,
                                            std::span<const CountedNeighbourRule> rules);

}  // namespace tarnwick::blocking
