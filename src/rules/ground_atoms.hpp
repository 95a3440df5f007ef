// Mapping the ground atoms of a clause program (facts and disjuncts) onto the
// tableau nodes of their individuals and data identities. Kept apart from the
// model because it is the one model operation that needs the node maps built
// at instantiation.
#pragma once

#include <vector>

#include "rules/model.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace tarnwick::rules {

struct GroundedAtom {
    uint32_t predicate_id = 0;
    std::vector<store::NodeHandle> nodes;
};

// An individual through the individual map, a data constant (by its data
// identity) through the data-identity map; a variable, an unmapped ID or an
// atom without arguments is refused with "NATIVE_WIRE_INVALID".
NativeResult<GroundedAtom> ground_rule_atom(const GroundAtom& atom, const RuleNodeMap& individual_nodes,
                                            const RuleNodeMap& data_identity_nodes);

}  // namespace tarnwick::rules
