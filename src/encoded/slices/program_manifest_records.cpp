/*
 * Turns rule-program records into JSON members of a manifest object that the caller has already
 * opened. The symbol, predicate and provenance writers read their records directly, while the
 * clause writer first converts its atoms through `manifest_atoms`, which calls `manifest_term` for
 * each argument. Records and their lists are written in stored order, so the caller's order
 * decides the bytes.
 */
#include "encoded/slices/program_manifest_records.hpp"

#include "common/sha256.hpp"
#include "encoded/slices/manifest.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::slices {

void write_symbol_domain_json(json::Writer& w, std::string_view key, const rules::SymbolDomain& domain) {
    w.key(key);
    w.begin_array();
    // The key's bytes are written as lowercase hex, so bytes that are not valid text still fit in
    // a JSON string: the two bytes 0x41 0x0a become "410a".
    for (const rules::SymbolValue& value : domain.values)
        permanent_program::write_symbol_value_json(
            w, value.identifier,
            common::hex_lower(std::span(reinterpret_cast<const uint8_t*>(value.key.data()), value.key.size())),
            value.display, value.generated, value.query_local);
    w.end_array();
}

void write_predicate_records_json(json::Writer& w, std::span<const rules::Predicate> predicates) {
    w.key("predicates");
    w.begin_array();
    for (const rules::Predicate& p : predicates) {
        w.begin_object();
        w.key("predicate_id");
        w.u64_value(p.predicate_id);
        w.key("kind");
        w.string_value(rules::predicate_kind_word(p.kind));
        w.key("argument_sorts");
        w.begin_array();
        for (rules::ProgramSort sort : p.argument_sorts) w.string_value(rules::sort_word(sort));
        w.end_array();
        write_optional_id_json(w, "symbol_id", p.symbol_id);
        write_optional_id_json(w, "role_id", p.role_id);
        write_optional_id_json(w, "cardinality", p.cardinality);
        write_optional_id_json(w, "filler_predicate_id", p.filler_predicate_id);
        w.key("annotation");
        write_id_array_json(w, std::span(p.annotation.data(), p.annotation.size()));
        // An absent internal key is written as null and not left out, so predicate records have
        // the same members either way.
        w.key("internal_key");
        if (p.internal_key)
            w.string_value(*p.internal_key);
        else
            w.null_value();
        w.end_object();
    }
    w.end_array();
}

void write_clause_records_json(json::Writer& w, std::span<const rules::DLClause> clauses) {
    w.key("clauses");
    w.begin_array();
    for (const rules::DLClause& clause : clauses) {
        w.begin_object();
        w.key("clause_id");
        w.u64_value(clause.clause_id);
        // The converted atoms are a temporary that lives until this call returns, so the writer
        // must not keep references to them.
        permanent_program::write_atoms_json_named_class(w, "body", manifest_atoms(clause.body));
        permanent_program::write_atoms_json_named_class(w, "head", manifest_atoms(clause.head));
        w.key("provenance_ids");
        write_id_array_json(w, std::span(clause.provenance_ids.data(), clause.provenance_ids.size()));
        w.key("join_order");
        write_id_array_json(w, std::span(clause.join_order.data(), clause.join_order.size()));
        w.end_object();
    }
    w.end_array();
}

void write_provenance_records_json(json::Writer& w, std::span<const rules::ProvenanceEntry> entries) {
    w.key("provenance");
    w.begin_array();
    for (const rules::ProvenanceEntry& entry : entries) {
        w.begin_object();
        w.key("provenance_id");
        w.u64_value(entry.provenance_id);
        w.key("source_sha256");
        w.begin_array();
        for (const rules::Digest& digest : entry.source_sha256) write_manifest_digest(w, digest);
        w.end_array();
        w.key("generated");
        w.bool_value(entry.generated);
        w.end_object();
    }
    w.end_array();
}

// Picks the manifest form by the alternative the term holds. A variable keeps its index and sort,
// an individual its id, and a data constant both its literal id and its identity id.
permanent_program::ManifestTerm manifest_term(const rules::Term& term) {
    using permanent_program::ManifestTerm;
    // Only the data sort maps to data; a variable of another sort is written as object.
    if (const auto* v = std::get_if<rules::Variable>(&term))
        return ManifestTerm::variable(v->index, v->sort == rules::ProgramSort::data
                                                    ? permanent_program::ManifestSort::data
                                                    : permanent_program::ManifestSort::object);
    if (const auto* i = std::get_if<rules::IndividualTerm>(&term)) return ManifestTerm::individual(i->individual_id);
    const auto& c = std::get<rules::DataConstant>(term);
    return ManifestTerm::data_value(c.source_literal_id, c.data_identity_id);
}

// Keeps the order of atoms and arguments, and returns an empty vector for an empty list. A failed
// allocation leaves as an exception for the caller to handle.
std::vector<permanent_program::ManifestAtom> manifest_atoms(const rules::AtomList& atoms) {
    std::vector<permanent_program::ManifestAtom> out;
    out.reserve(atoms.size());
    for (const rules::Atom& atom : atoms) {
        permanent_program::ManifestAtom m{atom.predicate_id, {}};
        m.arguments.reserve(atom.arguments.size());
        for (const rules::Term& term : atom.arguments) m.arguments.push_back(manifest_term(term));
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace tarnwick::encoded::slices
