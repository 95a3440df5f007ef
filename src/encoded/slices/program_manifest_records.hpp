// The program records the clause-bearing manifests share (role-graph clauses
// and named-class axioms): symbol domains, predicates, clauses and
// provenance, each appended as one member of the open manifest object with
// keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/permanent_program/manifest_records.hpp"
#include "json/canonical.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::slices {

// `key`: [{"identifier","key_hex","display","generated","query_local"}..].
void write_symbol_domain_json(json::Writer& w, std::string_view key, const rules::SymbolDomain& domain);
using permanent_program::write_id_array_json;
using permanent_program::write_optional_id_json;
// "predicates": [{"predicate_id","kind","argument_sorts","symbol_id","role_id",
// "cardinality","filler_predicate_id","annotation","internal_key"}..].
void write_predicate_records_json(json::Writer& w, std::span<const rules::Predicate> predicates);
// "clauses": [{"clause_id","body","head","provenance_ids","join_order"}..].
void write_clause_records_json(json::Writer& w, std::span<const rules::DLClause> clauses);
// "provenance": [{"provenance_id","source_sha256","generated"}..].
void write_provenance_records_json(json::Writer& w, std::span<const rules::ProvenanceEntry> entries);

permanent_program::ManifestTerm manifest_term(const rules::Term& term);
std::vector<permanent_program::ManifestAtom> manifest_atoms(const rules::AtomList& atoms);

}  // namespace tarnwick::encoded::slices
