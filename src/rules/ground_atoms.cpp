// Ground atoms onto nodes. Every refusal is an input fault (the program named
// something instantiation did not create), so all are wire errors, never
// invariant errors.
#include "rules/ground_atoms.hpp"

namespace tarnwick::rules {

namespace {
NativeError wire_invalid(std::string_view message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID", std::string(message));
}
}  // namespace

NativeResult<GroundedAtom> ground_rule_atom(const GroundAtom& atom, const RuleNodeMap& individual_nodes,
                                            const RuleNodeMap& data_identity_nodes) {
    if (atom.arguments.empty()) return common::fail(wire_invalid("ground rule atoms must have positive arity"));
    GroundedAtom out;
    out.predicate_id = atom.predicate_id;
    out.nodes.reserve(atom.arguments.size());
    for (const Term& t : atom.arguments) {
        if (std::holds_alternative<Variable>(t))
            return common::fail(wire_invalid("validated ground atom unexpectedly contains a variable"));
        if (const auto* i = std::get_if<IndividualTerm>(&t)) {
            auto it = individual_nodes.find(i->individual_id);
            if (it == individual_nodes.end()) return common::fail(wire_invalid("ground individual ID is dangling"));
            out.nodes.push_back(it->second);
        } else {
            auto it = data_identity_nodes.find(std::get<DataConstant>(t).data_identity_id);
            if (it == data_identity_nodes.end()) return common::fail(wire_invalid("ground data identity ID is dangling"));
            out.nodes.push_back(it->second);
        }
    }
    return out;
}

}  // namespace tarnwick::rules
