// The toolkit every encoded compile stage charges through. A stage charges
// before it does the work or makes the allocation, so an oversized ontology
// fails with a stable error instead of exhausting time or memory. The stages
// differ only in the words of their messages, so one budget type carries a
// pointer to its stage's message table.
//
// A stage uses, in this order of need:
// - a `CompileBudget` naming its `BudgetStage`, charged with `charge_work`
//   and `charge_owned_bytes` (a stage that keeps its counters in a record of
//   its own charges them with `charge_stage_work` / `charge_stage_owned_bytes`);
// - `sort_work_units` before it sorts and `lookup_work_units` before each
//   binary search, so equal work costs equal units in every stage;
// - the reserve helpers for every buffer growth: `reserve_charged` charges
//   n items of a fixed accounted size and reserves them; `reserve_exact`,
//   `reserve_one_more`, `push_or_fail` and `guard_allocation` turn
//   std::bad_alloc and std::length_error into the stage's "... allocation
//   failed" resource error, which is passed whole; `try_allocation` only
//   says whether the growth happened;
// - `poll_compile_checkpoint` or `pass_test_checkpoint` (lib/checkpoint.hpp)
//   at its named phases;
// - `StageError` / `StageResult` (lib/errors.hpp) as its result when it polls
//   a checkpoint: its own encoded error or the checkpoint's error unchanged,
//   propagated by TW_TRY_STATUS / TW_TRY_ASSIGN, and by `stage_result` for
//   encoded code that parked a checkpoint error.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/allocation_failure.hpp"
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
extern const BudgetStage kDataPropertyStage;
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
extern const BudgetStage kFingerprintStage;

struct CompileBudget {
    const BudgetStage* stage;
    uint64_t work_limit;
    uint64_t owned_byte_limit;
    uint64_t work = 0;
    uint64_t owned_bytes = 0;
};

// The error of a charge that fails: `overflow` when counter + n overflows,
// else `exceeded`. Out of line, so that a charge inlines to an addition and
// a comparison.
[[gnu::cold, gnu::noinline]] EncodedStatus refused_charge(uint64_t counter, uint64_t n, const char* overflow,
                                                          const char* exceeded);

// Adds n to `used` when the sum stays within `limit`; false otherwise, with
// `used` as it was.
inline bool add_within_limit(uint64_t& used, uint64_t limit, uint64_t n) {
    if (used <= limit && n <= limit - used) [[likely]] {
        used += n;
        return true;
    }
    return false;
}

// Adds n to a counter under its limit, or fails by refused_charge and leaves
// the counter unchanged.
inline EncodedStatus charge_counter(uint64_t& counter, uint64_t limit, uint64_t n, const char* overflow,
                                    const char* exceeded) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(counter, n, &sum) || sum > limit) [[unlikely]]
        return refused_charge(counter, n, overflow, exceeded);
    counter = sum;
    return {};
}

// The same two charges for a stage whose counters and limits live in a
// record of its own.
inline EncodedStatus charge_stage_work(const BudgetStage& stage, uint64_t& work, uint64_t work_limit, uint64_t n) {
    return charge_counter(work, work_limit, n, stage.work_overflow, stage.work_limit);
}
inline EncodedStatus charge_stage_owned_bytes(const BudgetStage& stage, uint64_t& owned_bytes,
                                              uint64_t owned_byte_limit, uint64_t n) {
    return charge_counter(owned_bytes, owned_byte_limit, n, stage.owned_overflow, stage.owned_limit);
}
// Adds n work units; a limit of L admits exactly L units in total. A charge
// that fails (overflow first, then the limit) leaves the counter unchanged.
inline EncodedStatus charge_work(CompileBudget& budget, uint64_t n) {
    return charge_stage_work(*budget.stage, budget.work, budget.work_limit, n);
}
// Adds n owned bytes under the owned-byte limit, by the same rule.
inline EncodedStatus charge_owned_bytes(CompileBudget& budget, uint64_t n) {
    return charge_stage_owned_bytes(*budget.stage, budget.owned_bytes, budget.owned_byte_limit, n);
}
// The owned bytes of `count` items accounted at `bytes_each`; a product that
// overflows is the stage's owned-byte overflow.
EncodedResult<uint64_t> owned_bytes_of(const BudgetStage& stage, uint64_t count, uint64_t bytes_each);
// The plain count check: fails with `message` when observed exceeds limit.
EncodedStatus check_count(uint64_t limit, uint64_t observed, const char* message);
// The named count check of a stage with a count template.
EncodedStatus check_named_limit(const BudgetStage& stage, uint64_t observed, uint64_t allowed, std::string_view name);

// ceil(log2 n), 0 for n <= 1.
uint64_t ceil_log2(uint64_t n);
// Work units charged before sorting n items: n * max(1, ceil(log2 n)),
// saturating.
uint64_t sort_work_units(uint64_t n);
// Work units charged before one binary search among n sorted items:
// ceil(log2 n) + 1, and 1 for n <= 1.
uint64_t lookup_work_units(uint64_t n);

// ---- Reserve helpers ------------------------------------------------------

// Runs `grow` (a reserve, push or append); false when it met std::bad_alloc
// or std::length_error. For memory a stage can do without (a memo whose
// absence costs only time) and for growth whose failure the caller reports
// in its own words; anything else thrown passes on.
template <class Grow>
[[gnu::always_inline]] inline bool try_allocation(Grow&& grow) {
    try {
        std::forward<Grow>(grow)();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return false;
    }
    return true;
}

// Runs `grow`, turning std::bad_alloc and std::length_error into the
// resource error `message`.
template <class Grow>
EncodedStatus guard_allocation(std::string_view message, Grow&& grow) {
    if (!try_allocation(std::forward<Grow>(grow))) return common::fail(encoded_resource_limit_error(message));
    return {};
}

// Reserves exactly n slots, or fails with `message`.
template <class Container>
EncodedStatus reserve_exact(Container& c, uint64_t n, std::string_view message) {
    if (n > c.max_size()) return common::fail(encoded_resource_limit_error(message));
    return guard_allocation(message, [&] { c.reserve(static_cast<typename Container::size_type>(n)); });
}

// Makes room for one more element, growing geometrically so that a list
// built one element at a time is not copied on every append; when the
// geometric step cannot be had, exactly one more. The budget is charged per
// element by the callers, never for spare capacity.
template <class Container>
EncodedStatus reserve_one_more(Container& c, std::string_view message) {
    if (c.size() < c.capacity()) return {};
    const uint64_t size = c.size();
    const uint64_t want = size < 8 ? 8 : size + size / 2;
    if (!reserve_exact(c, want, message).ok()) return reserve_exact(c, size + 1, message);
    return {};
}

// Appends one element, or fails with `message` when the container cannot
// grow.
template <class Container, class T>
EncodedStatus push_or_fail(Container& c, T&& value, std::string_view message) {
    return guard_allocation(message, [&] { c.push_back(std::forward<T>(value)); });
}

// Charges `count` items of `bytes_each` owned bytes, then reserves exactly
// `count` slots: the charge-then-reserve of every output list.
template <class Container>
EncodedStatus reserve_charged(CompileBudget& budget, Container& c, uint64_t count, uint64_t bytes_each,
                              std::string_view message) {
    TW_TRY_ASSIGN(uint64_t bytes, owned_bytes_of(*budget.stage, count, bytes_each));
    TW_TRY_STATUS(charge_owned_bytes(budget, bytes));
    return reserve_exact(c, count, message);
}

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
