// Mapping the ground atoms of a clause program (facts and disjuncts) onto the
// tableau nodes of their individuals and data identities. Kept apart from the
// model because it is the one model operation that needs the node maps built
// at instantiation.
#pragma once

#include <span>
#include <vector>

#include "rules/model.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace tarnwick::rules {

struct GroundedAtom {
    uint32_t predicate_id = 0;
    std::vector<store::NodeHandle> nodes;
};

// An individual through the individual nodes, a data constant (by its data
// identity) through the data-identity nodes; a variable, an unmapped ID or an
// atom without arguments is refused with "NATIVE_WIRE_INVALID". Instantiation
// gives every ID below the domain's size a node and no other, so the maps are
// tables indexed by ID: a program's facts are grounded by one read per
// argument instead of a tree search each.
NativeResult<GroundedAtom> ground_rule_atom(const GroundAtom& atom, std::span<const store::NodeHandle> individual_nodes,
                                            std::span<const store::NodeHandle> data_identity_nodes);

}  // namespace tarnwick::rules
