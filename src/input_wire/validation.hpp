// Whole-program validation: the single gate every clause program passes,
// whether read from a document, from a query overlay or assembled natively.
// It repeats the per-section rules because natively assembled programs never
// went through the section readers, and adds the rules that need the whole
// program (cross references, polarity partitions, expressivity).
#pragma once

#include "input_wire/clauses.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

// What the caller has already established of the program's clause and fact
// records. A program just read from a document has had every clause and fact
// record checked by the section readers (IDs, ranges, atom arguments,
// provenance, join orders), so validating it again checks only what those
// readers cannot: tautologies, fact polarity and the rest of the program.
// Either way the first failing rule is the same.
enum class RecordChecks { pending, done };

InputWireStatus validate_program_sections(const rules::ClauseProgram& program,
                                          RecordChecks records = RecordChecks::pending);

InputWireStatus check_role_model(const rules::RoleModelIR& model);
InputWireStatus check_datatype_model(const rules::DatatypeModelIR& model, const SymbolCounts& counts);
InputWireStatus check_predicate_references(const rules::PredicateRegistry& predicates, const rules::RoleModelIR& roles,
                                           size_t literal_count, uint32_t source_literal_count);
InputWireStatus check_expressivity(const rules::ClauseProgram& program);
// The same, given whether some clause has two or more head atoms (found by a
// caller that walks the clauses anyway, to save a pass over them).
InputWireStatus check_expressivity(const rules::ClauseProgram& program, bool non_horn_clause);

}  // namespace tarnwick::input_wire
