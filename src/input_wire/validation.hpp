// Whole-program validation: the single gate every clause program passes,
// whether read from a document, from a query overlay or assembled natively.
// It repeats the per-section rules because natively assembled programs never
// went through the section readers, and adds the rules that need the whole
// program (cross references, polarity partitions, expressivity).
#pragma once

#include "input_wire/clauses.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

InputWireStatus validate_program_sections(const rules::ClauseProgram& program);

InputWireStatus check_role_model(const rules::RoleModelIR& model);
InputWireStatus check_datatype_model(const rules::DatatypeModelIR& model, const SymbolCounts& counts);
InputWireStatus check_predicate_references(const rules::PredicateRegistry& predicates, const rules::RoleModelIR& roles,
                                           size_t literal_count, uint32_t source_literal_count);
InputWireStatus check_expressivity(const rules::ClauseProgram& program);
// The same, given whether some clause has two or more head atoms (found by a
// caller that walks the clauses anyway, to save a pass over them).
InputWireStatus check_expressivity(const rules::ClauseProgram& program, bool non_horn_clause);
InputWireStatus check_clause_atom(const rules::Atom& atom, const rules::PredicateRegistry& predicates,
                                  const SymbolCounts& counts);
InputWireStatus check_ground_atom(const rules::GroundAtom& atom, const rules::PredicateRegistry& predicates,
                                  const SymbolCounts& counts, uint32_t provenance_count);
InputWireStatus check_provenance_list(std::span<const uint32_t> ids, uint32_t provenance_count,
                                      std::string_view label);

}  // namespace tarnwick::input_wire
