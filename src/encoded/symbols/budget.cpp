// Charges and checkpoint of symbol extraction; every counter is checked
// before it is stored, so a failed charge leaves the budget as it was.
#include "encoded/symbols/budget.hpp"

#include <bit>
#include <stdexcept>

#include "common/checked.hpp"

namespace tarnwick::encoded::symbols {

const std::string& SymbolError::message() const {
    return std::visit([](const auto& e) -> const std::string& { return e.message; }, error);
}

std::string_view SymbolError::code() const {
    return std::visit([](const auto& e) -> std::string_view { return e.code; }, error);
}

const lib::ErrorDetails& SymbolError::details() const {
    return std::visit([](const auto& e) -> const lib::ErrorDetails& { return e.details; }, error);
}

NativeError SymbolError::to_native() && {
    if (auto* encoded = std::get_if<EncodedError>(&error)) return lib::native_error_from_encoded(std::move(*encoded));
    return std::get<NativeError>(std::move(error));
}

EncodedStatus charge_symbol_extraction_owned_bytes(SymbolBudget& budget, uint64_t n) {
    auto sum = common::checked_add(budget.owned_bytes_used, n);
    if (!sum) return common::fail(lib::encoded_resource_limit_error("encoded symbol owned-byte count overflowed"));
    if (*sum > budget.limits.owned_byte_limit)
        return common::fail(lib::encoded_resource_limit_error("encoded symbol extraction exceeds its owned-byte limit"));
    budget.owned_bytes_used = *sum;
    return {};
}

EncodedStatus charge_symbol_work_direct(SymbolBudget& budget, uint64_t n) {
    auto sum = common::checked_add(budget.work_used, n);
    if (!sum) return common::fail(lib::encoded_resource_limit_error("encoded symbol work overflowed"));
    if (*sum > budget.limits.work_limit)
        return common::fail(lib::encoded_resource_limit_error("encoded symbol extraction exceeds its work limit"));
    budget.work_used = *sum;
    return {};
}

EncodedStatus check_source_entity_count(uint64_t limit, uint64_t count) {
    if (count > limit)
        return common::fail(lib::encoded_resource_limit_error("encoded source entity count exceeds its limit"));
    return {};
}

static uint64_t ceil_log2(uint64_t n) { return n <= 1 ? 0 : static_cast<uint64_t>(std::bit_width(n - 1)); }

uint64_t sort_cost(uint64_t n) {
    if (n < 2) return n;
    auto product = common::checked_mul(n, ceil_log2(n));
    return product ? *product : UINT64_MAX;
}

uint64_t lookup_cost(uint64_t n) { return n <= 1 ? 1 : ceil_log2(n) + 1; }

bool add_pending_work(uint64_t& pending, uint64_t units) {
    pending = common::saturating_add(pending, units);
    if (pending < 1024) return false;
    pending %= 1024;
    return true;
}

NativeStatus encoded_compilation_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase) {
    if (counter == UINT64_MAX)
        return common::fail(NativeError{"encoded checkpoint count overflowed", "NATIVE_INVARIANT", {},
                                        lib::ExceptionKind::InternalInvariantError});
    ++counter;
    if (counter != armed) return {};
    NativeError error{"native encoded compilation was interrupted at a test checkpoint", "REASONER_INTERRUPTED", {},
                      lib::ExceptionKind::ReasonerInterruptedError};
    error = lib::add_error_detail(std::move(error), "checkpoint", common::decimal(counter));
    error = lib::add_error_detail_copied(std::move(error), "phase", phase);
    return common::fail(std::move(error));
}

}  // namespace tarnwick::encoded::symbols
