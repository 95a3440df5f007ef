/*
 * Repackages a finished named-class program and the two role signatures into the single input that
 * permanent-program assembly takes. Tables owned by the program are moved out, while the role
 * symbol domains are copied because their signatures are read-only here. The program is therefore
 * spent after the call, and its moved members must not be read again.
 */
#include "encoded/permanent_program/named_class_input.hpp"

#include <utility>

namespace tarnwick::encoded::permanent_program {

namespace {

// Turns emitted facts into rule atoms, row for row in the same order. It takes the vector as an
// rvalue because it empties the terms and provenance ids of each fact.
std::vector<rules::GroundAtom> ground_atoms(std::vector<named_classes::emission::GroundFact>&& facts) {
    std::vector<rules::GroundAtom> out;
    out.reserve(facts.size());
    for (named_classes::emission::GroundFact& f : facts)
        out.push_back(rules::GroundAtom{f.predicate_id, std::move(f.terms), std::move(f.provenance_ids)});
    return out;
}

}  // namespace

NamedClassAssemblyInput named_class_assembly_input(named_classes::emission::NamedClassProgram&& program,
                                                   const roles::ObjectRoleSignature& objects,
                                                   const roles::DataPropertySignature& data) {
    NamedClassAssemblyInput out;
    // class_expression, data_property, data_range, data_value, entity,
    // individual, object_role, source_literal.
    out.symbol_domains.reserve(8);
    // The position of each push matters: domains are appended in the byte order of their kind
    // names, so a new kind has to go in at its sorted place.
    out.symbol_domains.push_back(std::move(program.classes.domain));
    out.symbol_domains.push_back(data.symbols);
    out.symbol_domains.push_back(std::move(program.data_ranges));
    out.symbol_domains.push_back(std::move(program.literals.data_values));
    out.symbol_domains.push_back(std::move(program.entities.domain));
    out.symbol_domains.push_back(std::move(program.individuals.domain));
    out.symbol_domains.push_back(objects.symbols);
    out.symbol_domains.push_back(std::move(program.literals.source_literals));
    DatatypeSources& sources = out.datatype_sources;
    sources.definitions.reserve(program.defined_datatypes.size());
    // Only the pair of ids is kept, the defined datatype first and its range second.
    for (const named_classes::data_ranges::DefinedDatatypePair& pair : program.defined_datatypes)
        sources.definitions.emplace_back(pair.defined, pair.range);
    sources.literal_identities = std::move(program.literals.data_identity);
    sources.literal_semantics = std::move(program.literals.seeds);
    out.declared_entities.reserve(program.declared_entities.size());
    for (named_classes::emission::PublishedDeclaredEntity& e : program.declared_entities)
        out.declared_entities.push_back(input_wire::DeclaredEntity{std::move(e.kind), std::move(e.iri), e.entity_id});
    out.named_individuals = std::move(program.named_individuals);
    // Evidence arrives as bytes; any non-zero byte becomes true.
    const auto flags = program.evidence.bytes();
    for (size_t i = 0; i < kNamedClassEvidenceCount; ++i) out.evidence[i] = flags[i] != 0;
    out.over_wide_cardinality = std::move(program.retained_overflow_magnitude);
    out.uncompiled_root_count = program.deferred_roots;
    out.program.predicates = std::move(program.predicates.predicates);
    out.program.clauses = std::move(program.clauses);
    out.program.positive_facts = ground_atoms(std::move(program.positive_facts));
    out.program.negative_facts = ground_atoms(std::move(program.negative_facts));
    out.program.provenance = std::move(program.provenance.entries);
    return out;
}

}  // namespace tarnwick::encoded::permanent_program
