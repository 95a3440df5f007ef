// The budget charges of the role stages, inline where they pass. Role
// compilation charges one unit per root, member, edge and appended byte, so
// the call into the budget module dominated tight loops; a charge that would
// overflow or exceed its limit still goes through that module, which keeps
// the counter and produces the stage's message exactly as before.
#pragma once

#include <cstdint>

#include "lib/budget.hpp"

namespace tarnwick::encoded::roles {

inline lib::EncodedStatus spend_work(lib::CompileBudget& budget, uint64_t n) {
    uint64_t sum = 0;
    if (!__builtin_add_overflow(budget.work, n, &sum) && sum <= budget.work_limit) [[likely]] {
        budget.work = sum;
        return {};
    }
    return lib::charge_work(budget, n);
}

inline lib::EncodedStatus spend_owned_bytes(lib::CompileBudget& budget, uint64_t n) {
    uint64_t sum = 0;
    if (!__builtin_add_overflow(budget.owned_bytes, n, &sum) && sum <= budget.owned_byte_limit) [[likely]] {
        budget.owned_bytes = sum;
        return {};
    }
    return lib::charge_owned_bytes(budget, n);
}

}  // namespace tarnwick::encoded::roles
