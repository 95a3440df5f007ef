// Work and owned-byte budgets of the encoded compile stages. A stage charges
// before it does the work or makes the allocation, so an oversized ontology
// fails with a stable error instead of exhausting time or memory. The stages
// differ only in the words of their messages, so one budget type carries a
// pointer to its stage's message table.
#pragma once

#include <cstdint>

#include "lib/errors.hpp"

namespace tarnwick::lib {

struct BudgetStage {
    const char* work_overflow;    // "<stage> work overflowed"
    const char* owned_overflow;   // "<stage> owned-byte count overflowed"
    const char* work_limit;       // "<stage> compilation exceeds its work limit"
    const char* owned_limit;      // "<stage> compilation exceeds its owned-byte limit"
    const char* count_template;   // "<stage> {} exceeds its limit", or nullptr
};

// The stages that charge through this module.
extern const BudgetStage kObjectRoleStage;
extern const BudgetStage kRoleClauseStage;
extern const BudgetStage kSimpleRoleStage;
extern const BudgetStage kComplexRoleStage;
extern const BudgetStage kRoleSemanticsStage;
extern const BudgetStage kDataPropertyInclusionStage;
extern const BudgetStage kDataPropertyHierarchyStage;
extern const BudgetStage kRoleCharacteristicStage;
extern const BudgetStage kObjectRoleHierarchyStage;
extern const BudgetStage kRoleNfaStage;
extern const BudgetStage kProfileStage;
extern const BudgetStage kSymbolExtractionStage;
extern const BudgetStage kNamedClassStage;

struct CompileBudget {
    const BudgetStage* stage;
    uint64_t work_limit;
    uint64_t owned_byte_limit;
    uint64_t work = 0;
    uint64_t owned_bytes = 0;
};

// Adds n work units; a limit of L admits exactly L units in total.
EncodedStatus charge_work(CompileBudget& budget, uint64_t n);
// Adds n owned bytes under the owned-byte limit.
EncodedStatus charge_owned_bytes(CompileBudget& budget, uint64_t n);
// The plain count check: fails with `message` when observed exceeds limit.
EncodedStatus check_count(uint64_t limit, uint64_t observed, const char* message);
// The named count check of a stage with a count template.
EncodedStatus check_named_limit(const BudgetStage& stage, uint64_t observed, uint64_t allowed, std::string_view name);

// Work units charged before sorting n items: n * max(1, ceil(log2 n)).
uint64_t sort_work_units(uint64_t n);

// Permanent-program assembly keeps live and peak bytes instead of a running
// total, because assembly frees its inputs as it builds its outputs.
struct PermanentProgramLimits {
    uint64_t work_limit;
    uint64_t peak_owned_byte_limit;
};

struct PermanentProgramBudget {
    PermanentProgramLimits limits;
    uint64_t work = 0;
    uint64_t live_bytes = 0;
    uint64_t peak_bytes = 0;
};

EncodedResult<PermanentProgramBudget> check_permanent_program_input_peak_bytes(PermanentProgramLimits limits,
                                                                             uint64_t input_bytes);
EncodedStatus charge_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t n);
EncodedStatus release_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t n);
EncodedStatus resize_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t old_bytes, uint64_t new_bytes);
EncodedStatus charge_permanent_program_work(PermanentProgramBudget& budget, uint64_t n);
EncodedStatus check_permanent_program_limit(uint64_t observed, uint64_t allowed, std::string_view name);

}  // namespace tarnwick::lib
