// The budget, work charge and checkpoint hooks that every symbol-extraction
// run shares. Work is counted twice: against the run's limit, and in a
// pending counter that runs the run's checkpoint hook once per 1024 units, so
// a hook that polls cancellation costs the same however the work is split.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::symbols {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;
using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;

struct SymbolExtractionLimits {
    uint64_t source_entity_limit = 16000000;
    uint64_t owned_byte_limit = 536870912;
    uint64_t work_limit = 2000000000;
    uint64_t manifest_byte_limit = 536870912;
};

struct SymbolBudget {
    SymbolExtractionLimits limits;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
};

// A run fails with its own encoded error, or with the unchanged native error
// of its checkpoint hook (interruption, timeout, test checkpoint).
struct SymbolError {
    std::variant<EncodedError, NativeError> error;
    SymbolError(EncodedError e) : error(std::move(e)) {}  // NOLINT: implicit by design
    SymbolError(NativeError e) : error(std::move(e)) {}   // NOLINT: implicit by design
    const std::string& message() const;
    std::string_view code() const;
    const lib::ErrorDetails& details() const;
    NativeError to_native() &&;
};
template <class T>
using SymbolResult = common::Result<T, SymbolError>;
using SymbolStatus = common::Status<SymbolError>;

// Owned bytes go straight to the budget; they never touch the pending counter.
EncodedStatus charge_symbol_extraction_owned_bytes(SymbolBudget& budget, uint64_t n);
// Work charged outside the pending counter (the scalar copy of the readers).
EncodedStatus charge_symbol_work_direct(SymbolBudget& budget, uint64_t n);
EncodedStatus check_source_entity_count(uint64_t limit, uint64_t count);

uint64_t sort_cost(uint64_t n);
uint64_t lookup_cost(uint64_t n);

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

// Reserves exactly n slots, or fails with the caller's resource message.
template <class Container>
EncodedStatus reserve_exact(Container& c, uint64_t n, std::string_view message) {
    try {
        if (n > c.max_size()) return common::fail(lib::encoded_resource_limit_error(message));
        c.reserve(static_cast<typename Container::size_type>(n));
    } catch (const std::bad_alloc&) {
        return common::fail(lib::encoded_resource_limit_error(message));
    } catch (const std::length_error&) {
        return common::fail(lib::encoded_resource_limit_error(message));
    }
    return {};
}

// Makes room for one more element, growing geometrically so that a list
// built one element at a time is not copied on every append. The budget is
// charged per element by the callers, never for spare capacity.
template <class Container>
EncodedStatus reserve_one_more(Container& c, std::string_view message) {
    if (c.size() < c.capacity()) return {};
    const uint64_t size = c.size();
    const uint64_t want = size < 8 ? 8 : size + size / 2;
    if (!reserve_exact(c, want, message).ok()) return reserve_exact(c, size + 1, message);
    return {};
}

// Appends one element, or fails with the caller's resource message when the
// container cannot grow.
template <class Container, class T>
EncodedStatus push_or_fail(Container& c, T&& value, std::string_view message) {
    try {
        c.push_back(std::forward<T>(value));
    } catch (const std::bad_alloc&) {
        return common::fail(lib::encoded_resource_limit_error(message));
    } catch (const std::length_error&) {
        return common::fail(lib::encoded_resource_limit_error(message));
    }
    return {};
}

}  // namespace tarnwick::encoded::symbols
