// Ground atoms onto nodes. Every refusal is an input fault (the program named
// something instantiation did not create), so all are wire errors, never
// invariant errors.
#include "rules/ground_atoms.hpp"

namespace tarnwick::rules {

namespace {
using lib::wire_invalid_error;
}  // namespace

NativeResult<GroundedAtom> ground_rule_atom(const GroundAtom& atom, std::span<const store::NodeHandle> individual_nodes,
                                            std::span<const store::NodeHandle> data_identity_nodes) {
    if (atom.arguments.empty()) return common::fail(wire_invalid_error("ground rule atoms must have positive arity"));
    GroundedAtom out;
    out.predicate_id = atom.predicate_id;
    out.nodes.reserve(atom.arguments.size());
    for (const Term& t : atom.arguments) {
        if (std::holds_alternative<Variable>(t))
            return common::fail(wire_invalid_error("validated ground atom unexpectedly contains a variable"));
        if (const auto* i = std::get_if<IndividualTerm>(&t)) {
            if (i->individual_id >= individual_nodes.size())
                return common::fail(wire_invalid_error("ground individual ID is dangling"));
            out.nodes.push_back(individual_nodes[i->individual_id]);
        } else {
            const uint32_t id = std::get<DataConstant>(t).data_identity_id;
            if (id >= data_identity_nodes.size())
                return common::fail(wire_invalid_error("ground data identity ID is dangling"));
            out.nodes.push_back(data_identity_nodes[id]);
        }
    }
    return out;
}

}  // namespace tarnwick::rules
