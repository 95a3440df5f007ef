// Fact terms and the GroundAtom text, written with the shared term writer so
// that a fact's arguments read exactly as the same terms in a clause.
#include "encoded/named_classes/ground_facts.hpp"

#include "encoded/clause_canonical.hpp"

namespace tarnwick::encoded::named_classes {

// The first individual leads for every kind, and the kind alone decides whether a second term
// follows and from which fields, so fields belonging to another kind are never read.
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
            // One term carries both the literal as written in the source and the data value it
            // denotes, so this kind still yields two terms, not three.
            terms.push_back(rules::DataConstant{arguments.source_literal, arguments.data_identity});
            break;
    }
    return terms;
}

// Keys are emitted in alphabetical order without whitespace, so equal inputs give identical text.
// Position 7 with provenance 3 and 5 ends in
// "predicate_id":7,"provenance_ids":[3,5],"schema_version":1,"type":"GroundAtom"}.
std::string render_ground_atom(uint32_t scalar_position, const FactArguments& arguments,
                               std::span<const uint32_t> provenance_ids) {
    std::string text = "{\"arguments\":[";
    const rules::TermList terms = fact_terms(arguments);
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i) text += ',';
        append_term_text(text, terms[i]);
    }
    text += "],\"predicate_id\":";
    append_decimal(text, scalar_position);
    text += ",\"provenance_ids\":[";
    // IDs are written in the order given, neither sorted nor deduplicated here; an empty span
    // leaves [].
    for (size_t i = 0; i < provenance_ids.size(); ++i) {
        if (i) text += ',';
        append_decimal(text, provenance_ids[i]);
    }
    text += "],\"schema_version\":1,\"type\":\"GroundAtom\"}";
    return text;
}

}  // namespace tarnwick::encoded::named_classes
