// Fact terms and the GroundAtom text, written by the one canonical writer of
// the program records, so that a fact reads exactly as it will in the program.
#include "encoded/named_classes/emission/ground_facts.hpp"

#include "rules/ir_json.hpp"

namespace tarnwick::encoded::named_classes::emission {

rules::TermList fact_terms(const FactArguments& arguments) {
    rules::TermList terms;
    terms.push_back(rules::IndividualTerm{arguments.individual});
    switch (arguments.kind) {
        case FactArgumentsKind::individual:
            break;
        case FactArgumentsKind::individual_pair:
            terms.push_back(rules::IndividualTerm{arguments.second_individual});
            break;
        case FactArgumentsKind::individual_data:
            terms.push_back(rules::DataConstant{arguments.source_literal, arguments.data_identity});
            break;
    }
    return terms;
}

void append_ground_atom(std::string& out, uint32_t scalar_position, const FactArguments& arguments,
                        std::span<const uint32_t> provenance_ids) {
    rules::GroundAtom fact;
    fact.predicate_id = scalar_position;
    fact.arguments = fact_terms(arguments);
    for (uint32_t id : provenance_ids) fact.provenance_ids.push_back(id);
    rules::IrJsonWriter(out).ground_atom(fact);
}

std::string render_ground_atom(uint32_t scalar_position, const FactArguments& arguments,
                               std::span<const uint32_t> provenance_ids) {
    std::string text;
    append_ground_atom(text, scalar_position, arguments, provenance_ids);
    return text;
}

}  // namespace tarnwick::encoded::named_classes::emission
