/*
 * Turns a named-class program into the text of one JSON object. The entry function opens the text,
 * `write_program` streams the members into its writer, and `finish` closes the object and compares
 * its length with the limit the program carries. Signatures are laid out here, the other record
 * lists by shared writers, for which the ground facts are first copied into another record form.
 */
#include "encoded/slices/named_class_manifest.hpp"

#include <span>

#include "common/allocation_failure.hpp"
#include "encoded/permanent_program/manifest_records.hpp"
#include "encoded/slices/manifest.hpp"
#include "encoded/slices/program_manifest_records.hpp"

namespace tarnwick::encoded::slices {

namespace {

constexpr std::string_view kLabel = "named-class manifest";

// Builds the complete list before any of it is written, one atom per fact, with facts, terms and
// provenance ids in their given order. A fact without terms becomes an atom with an empty argument
// list.
std::vector<permanent_program::ManifestGroundAtom> manifest_ground_atoms(
    std::span<const named_classes::emission::GroundFact> facts) {
    std::vector<permanent_program::ManifestGroundAtom> out;
    out.reserve(facts.size());
    for (const named_classes::emission::GroundFact& fact : facts) {
        permanent_program::ManifestGroundAtom atom;
        atom.predicate_id = fact.predicate_id;
        atom.arguments.reserve(fact.terms.size());
        for (const rules::Term& term : fact.terms) atom.arguments.push_back(manifest_term(term));
        atom.provenance_ids.assign(fact.provenance_ids.begin(), fact.provenance_ids.end());
        out.push_back(std::move(atom));
    }
    return out;
}

// The two entry types keep their id in differently named fields, so the caller passes both the
// JSON key and a function that reads the id. An empty span still writes the key, with an empty
// array.
template <class Entry, class Id>
void write_signature(json::Writer& w, std::string_view key, std::string_view id_key, std::span<const Entry> entries,
                     Id id_of) {
    w.key(key);
    w.begin_array();
    for (const Entry& entry : entries) {
        w.begin_object();
        w.key(id_key);
        w.u64_value(id_of(entry));
        w.key("entity_id");
        w.u64_value(entry.entity_id);
        w.key("declared");
        w.bool_value(entry.declared);
        w.end_object();
    }
    w.end_array();
}

void write_program(json::Writer& w, const named_classes::emission::NamedClassProgram& program) {
    w.key("compiled_roots");
    w.u64_value(program.compiled_roots);
    w.key("deferred_roots");
    w.u64_value(program.deferred_roots);
    write_symbol_domain_json(w, "class_expression_symbols", program.classes.domain);
    // The span is spelled out because template deduction does not convert a container to
    // `std::span<const Entry>`.
    write_signature(w, "class_signature", "class_expression_id",
                    std::span<const named_classes::domains::ClassSignatureEntry>(program.classes.class_signature),
                    [](const named_classes::domains::ClassSignatureEntry& e) { return e.class_expression_id; });
    write_symbol_domain_json(w, "data_range_symbols", program.data_ranges);
    write_symbol_domain_json(w, "individual_symbols", program.individuals.domain);
    write_symbol_domain_json(w, "source_literal_symbols", program.literals.source_literals);
    write_symbol_domain_json(w, "data_value_symbols", program.literals.data_values);
    write_signature(w, "individual_signature", "individual_id",
                    std::span<const named_classes::IndividualSignatureEntry>(program.individuals.individual_signature),
                    [](const named_classes::IndividualSignatureEntry& e) { return e.individual_id; });
    w.key("named_individuals");
    write_id_array_json(w, program.named_individuals);
    write_predicate_records_json(w, program.predicates.predicates);
    write_clause_records_json(w, program.clauses);
    // Each converted list is a temporary that dies with its statement, so the positive copy is
    // gone before the negative one is built.
    permanent_program::write_ground_atoms_json(w, "positive_facts", manifest_ground_atoms(program.positive_facts));
    permanent_program::write_ground_atoms_json(w, "negative_facts", manifest_ground_atoms(program.negative_facts));
    write_provenance_records_json(w, program.provenance.entries);
}

}  // namespace

lib::EncodedResult<std::string> write_named_class_manifest(const named_classes::emission::NamedClassProgram& program) {
    try {
        ManifestText text(kLabel, "named_class_axioms");
        write_program(text.writer(), program);
        // `manifest_bytes` serves as the upper limit here, not as the length of the text.
        return std::move(text).finish(program.manifest_bytes);
    } catch (const std::exception& thrown) {
        // Only allocation failures become an encoded error; the bare `throw` passes anything else
        // on with its original type.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(manifest_serialization_failed(kLabel));
    }
}

}  // namespace tarnwick::encoded::slices
