// Whole-program validation: the single gate every clause program passes,
// whether read from a document, from a query overlay or assembled natively.
// It repeats the per-section rules because natively assembled programs never
// went through the section readers, and adds the rules that need the whole
// program (cross references, polarity partitions, expressivity).
#pragma once

#include "input_wire/clauses.hpp"
#include "input_wire/container.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

// Checks every rule, the clause and fact records included.
InputWireStatus validate_program_sections(const rules::ClauseProgram& program);

// A program whose clause and fact records the section readers have checked
// (IDs, ranges, atom arguments, provenance, join orders). Only the document
// reader makes one, so no other caller can switch those checks off.
class RecordCheckedProgram {
public:
    const rules::ClauseProgram& program() const { return program_; }

private:
    explicit RecordCheckedProgram(const rules::ClauseProgram& program) : program_(program) {}
    friend InputWireResult<rules::ClauseProgram> read_program_sections(const InputDocument& document,
                                                                      DecodeBudget& budget);
    friend struct RecordCheckedProgramTestAccess;  // tests show what the reduced validation still finds

    const rules::ClauseProgram& program_;
};

// Validates a read program, checking only what the section readers cannot:
// tautologies, fact polarity and the rest of the program. The first failing
// rule is the same as for the full validation.
InputWireStatus validate_program_sections(const RecordCheckedProgram& checked);

InputWireStatus check_role_model(const rules::RoleModelIR& model);
InputWireStatus check_datatype_model(const rules::DatatypeModelIR& model, const SymbolCounts& counts);
InputWireStatus check_predicate_references(const rules::PredicateRegistry& predicates, const rules::RoleModelIR& roles,
                                           size_t literal_count, uint32_t source_literal_count);
InputWireStatus check_expressivity(const rules::ClauseProgram& program);
// The same, given whether some clause has two or more head atoms (found by a
// caller that walks the clauses anyway, to save a pass over them).
InputWireStatus check_expressivity(const rules::ClauseProgram& program, bool non_horn_clause);

}  // namespace tarnwick::input_wire
