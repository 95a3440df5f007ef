// Error records of the blocking family and the two control calls every
// blocking operation polls through. Blocking code works with ComponentErrors
// (invalid, cancelled, resource limit, invariant); the scheduler converts
// them once with native_error_from_blocking_error. A poll error keeps the
// session limit it names, so a memory limit reached inside a pass still says
// "max_memory_bytes".
#pragma once

#include <cstdint>
#include <string>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"

namespace tarnwick::blocking {

using lib::ComponentError;
template <class T>
using ComponentResult = lib::ComponentResult<T>;
using ComponentStatus = lib::ComponentStatus;

ComponentError blocking_invalid(std::string message);
ComponentError blocking_invariant(std::string message);
ComponentError blocking_limit(std::string message, const char* limit, uint64_t observed, uint64_t allowed);
// A failed allocation inside a blocking operation ("<thing> allocation failed").
ComponentError blocking_allocation_failed(const char* thing);

ComponentStatus blocking_poll(lib::OperationControl& control);
ComponentStatus blocking_observe_memory(lib::OperationControl& control, uint64_t bytes);

}  // namespace tarnwick::blocking
