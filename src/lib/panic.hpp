// Panic containment. What would otherwise take the interpreter down (a thrown
// C++ exception, a broken invariant reported by throwing) is caught at the
// region boundary and becomes the region's "NATIVE_PANIC" error; the payload
// is discarded because it may carry internal state.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "lib/errors.hpp"

namespace tarnwick::lib {

// Thrown by code that detects a state it cannot continue from.
struct Panic : std::exception {
    const char* what() const noexcept override { return "native panic"; }
};

// Runs `body` (returning NativeResult<T> or NativeStatus) and turns any
// escaping exception into `native_panic_error(message)`.
template <class F>
auto contain_panic(const char* message, F&& body) -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        try {
            return common::fail(native_panic_error(message));
        } catch (...) {
            std::terminate();
        }
    }
}

// Runs `body` (returning a result) and turns a failed allocation escaping it
// into `on_failure()`. Entry points of the subsystems wrap their bodies in it,
// so no standard-library allocation deep inside can unwind past a function
// that promises to report failures as values.
// A size beyond what a container can hold (`std::length_error`) is a failed
// allocation too.
template <class F, class E>
auto guard_allocation(F&& body, E&& on_failure) -> std::invoke_result_t<F> {
    auto report = [&]() -> std::invoke_result_t<F> {
        try {
            return common::fail(std::forward<E>(on_failure)());
        } catch (const std::bad_alloc&) {
            // Building the report needed memory too; this one needs none.
            return common::fail(out_of_memory_error());
        }
    };
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        return report();
    } catch (const std::length_error&) {
        return report();
    }
}

}  // namespace tarnwick::lib
