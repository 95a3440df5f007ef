// Charges and checkpoint of symbol extraction; every counter is checked
// before it is stored, so a failed charge leaves the budget as it was.
#include "encoded/symbols/budget.hpp"

#include "common/checked.hpp"

namespace tarnwick::encoded::symbols {

EncodedStatus charge_symbol_extraction_owned_bytes(SymbolBudget& budget, uint64_t n) {
    return lib::charge_stage_owned_bytes(lib::kSymbolExtractionStage, budget.owned_bytes_used,
                                         budget.limits.owned_byte_limit, n);
}

EncodedStatus charge_symbol_work_direct(SymbolBudget& budget, uint64_t n) {
    return lib::charge_stage_work(lib::kSymbolExtractionStage, budget.work_used, budget.limits.work_limit, n);
}

EncodedStatus check_source_entity_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "encoded source entity count exceeds its limit");
}

bool add_pending_work(uint64_t& pending, uint64_t units) {
    pending = common::saturating_add(pending, units);
    if (pending < 1024) return false;
    pending %= 1024;
    return true;
}

NativeStatus encoded_compilation_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase) {
    return lib::pass_test_checkpoint(counter, armed, phase, lib::kEncodedCompilationCheckpoints);
}

}  // namespace tarnwick::encoded::symbols
