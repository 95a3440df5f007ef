// The budget, work charge and checkpoint hooks that every symbol-extraction
// run shares. The charges are the compile-stage charges of lib/budget.hpp in
// symbol extraction's words; the run keeps its counters beside its limits.
// Work is counted twice: against the run's limit, and in a pending counter
// that runs the run's checkpoint hook once per 1024 units, so a hook that
// polls cancellation costs the same however the work is split.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/limit_defaults.hpp"
#include "common/result.hpp"
#include "lib/budget.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::symbols {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;
using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;

using lib::push_or_fail;
using lib::reserve_exact;
using lib::reserve_one_more;

struct SymbolExtractionLimits {
    uint64_t source_entity_limit = common::kSourceEntities;
    uint64_t owned_byte_limit = common::kStageOwnedBytes;
    uint64_t work_limit = common::kStageWork;
    uint64_t manifest_byte_limit = common::kManifestBytes;
};

struct SymbolBudget {
    SymbolExtractionLimits limits;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
};

// A run fails with its own encoded error, or with the unchanged native error
// of its checkpoint hook (interruption, timeout, test checkpoint).
using SymbolError = lib::StageError;
template <class T>
using SymbolResult = lib::StageResult<T>;
using SymbolStatus = lib::StageStatus;

// Owned bytes go straight to the budget; they never touch the pending counter.
EncodedStatus charge_symbol_extraction_owned_bytes(SymbolBudget& budget, uint64_t n);
// Work charged outside the pending counter (the scalar copy of the readers).
EncodedStatus charge_symbol_work_direct(SymbolBudget& budget, uint64_t n);
EncodedStatus check_source_entity_count(uint64_t limit, uint64_t count);

// Symbol extraction's first names for the shared sort and lookup charges.
inline uint64_t sort_cost(uint64_t n) { return lib::sort_work_units(n); }
inline uint64_t lookup_cost(uint64_t n) { return lib::lookup_work_units(n); }

// Adds units to the pending counter; true when the hook is due (the counter
// reached 1024 and was reduced modulo 1024).
bool add_pending_work(uint64_t& pending, uint64_t units);

// The hook kind "none": the counter is still kept, nothing runs.
struct NoCheckpoint {
    NativeStatus operator()(std::string_view) { return {}; }
};

// The test checkpoint of the debug slice program: numbers every checkpoint
// and stops at the armed one.
NativeStatus encoded_compilation_test_checkpoint(uint64_t& counter, uint64_t armed, std::string_view phase);

struct TestCheckpoint {
    uint64_t* counter = nullptr;
    uint64_t armed = 0;
    NativeStatus operator()(std::string_view phase) { return encoded_compilation_test_checkpoint(*counter, armed, phase); }
};

template <class Hook>
SymbolStatus charge_symbol_work(SymbolBudget& budget, uint64_t& pending, uint64_t units, std::string_view phase,
                                Hook& hook) {
    TW_TRY_STATUS(charge_symbol_work_direct(budget, units));
    if (add_pending_work(pending, units)) TW_TRY_STATUS(hook(phase));
    return {};
}

// Adds work a reader already charged to the budget to the pending counter.
template <class Hook>
SymbolStatus add_scalar_pending_work(uint64_t& pending, uint64_t units, Hook& hook) {
    if (add_pending_work(pending, units)) TW_TRY_STATUS(hook("source-symbol-scalar"));
    return {};
}

}  // namespace tarnwick::encoded::symbols
