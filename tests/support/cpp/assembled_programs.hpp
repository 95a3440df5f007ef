// Permanent-program assembly over compiled named-class programs: the merged
// program of a document's slices, the role model and role clauses of the
// whole document, assembled the way session construction assembles them,
// and the texts by which two assemblies are compared. Shared by the tests
// and the fuzz target.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "encoded/permanent_program/named_class_input.hpp"
#include "encoded/slices/document_role_model.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::permanent_program::testing {

struct AssemblyOutcome {
    std::optional<AssembledProgram> assembled;
    std::string code;  // of the error, when there is one
    std::string message;
};

inline AssemblyOutcome assemble_named_class_program(named_classes::emission::NamedClassProgram program,
                                                    const roles::ObjectRoleSignature& objects,
                                                    const roles::DataPropertySignature& data,
                                                    const slices::DocumentRoleModel& role_part,
                                                    const AssemblyLimits& limits = {}) {
    PermanentProgramInput input;
    input.named_classes = named_class_assembly_input(std::move(program), objects, data);
    input.role_clauses = role_part.role_clauses;
    input.role_model = role_part.role_model;
    ParityCheckpoints checkpoints;
    auto result = assemble_permanent_program(std::move(input), limits, checkpoints);
    AssemblyOutcome out;
    if (result.ok()) {
        out.assembled = std::move(result).value();
    } else {
        out.code = std::string(result.error().code());
        out.message = result.error().message();
    }
    return out;
}

// The canonical JSON of the assembled program, the text its digest is of.
inline std::string assembled_program_text(const AssembledProgram& assembled) {
    std::string out;
    rules::IrJsonWriter(out).program(assembled.program, assembled.transition_orders);
    return out;
}

}  // namespace tarnwick::encoded::permanent_program::testing
