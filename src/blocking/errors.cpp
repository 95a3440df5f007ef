// Builders of blocking-family component errors and the converted control
// calls; one place so that every message has one spelling.
#include "blocking/errors.hpp"

namespace tarnwick::blocking {

namespace {

// The fields limit, observed and allowed keep their defaults here; blocking_limit is the builder
// that fills them.
ComponentError with_kind(std::string message, lib::ComponentErrorKind kind) {
    ComponentError error;
    error.message = std::move(message);
    error.kind = kind;
    return error;
}

}  // namespace

ComponentError blocking_invalid(std::string message) {
    return with_kind(std::move(message), lib::ComponentErrorKind::invalid);
}

ComponentError blocking_invariant(std::string message) {
    return with_kind(std::move(message), lib::ComponentErrorKind::invariant);
}

ComponentError blocking_limit(std::string message, const char* limit, uint64_t observed, uint64_t allowed) {
    ComponentError error = with_kind(std::move(message), lib::ComponentErrorKind::resource_limit);
    error.limit = limit;
    error.observed = observed;
    error.allowed = allowed;
    return error;
}

ComponentError blocking_allocation_failed(const char* thing) {
    // A failed allocation is reported under the invariant kind, so a caller can tell it from a
    // broken invariant by its message alone, for example "blocking projection allocation failed".
    return blocking_invariant(std::string(thing) + " allocation failed");
}

ComponentStatus blocking_poll(lib::OperationControl& control) {
    auto polled = control.poll_operation_control();
    if (polled.ok()) return {};
    // The native error is converted here, so blocking code can pass the status on with its usual
    // macros.
    return common::fail(lib::component_error_from_native_named_limit(polled.error()));
}

// Reports the byte count and polls in one call, so an error here may come from either, and the
// caller must stop on both.
ComponentStatus blocking_observe_memory(lib::OperationControl& control, uint64_t bytes) {
    auto polled = control.observe_memory_and_poll(bytes);
    if (polled.ok()) return {};
    return common::fail(lib::component_error_from_native_named_limit(polled.error()));
}

}  // namespace tarnwick::blocking
