// The work meter of one pattern operation and the polls of the operation
// control. Every pattern routine charges here, so the limit errors and the
// poll cadence are decided in one place.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "datatypes/limits.hpp"
#include "lib/cancellation.hpp"

namespace tarnwick::datatypes::xsd_regex {

inline constexpr uint64_t kU64Max = ~uint64_t{0};

struct PatternWork {
    lib::OperationControl* control = nullptr;
    XsdRegexLimits limits;
    uint64_t poll_counter = 0;
    uint64_t derivative_counter = 0;
    uint64_t transition_counter = 0;
};

// The operation control's poll and memory report, converted to datatype errors.
DatatypeStatus poll_control(lib::OperationControl& control);
DatatypeStatus observe_and_poll(lib::OperationControl& control, uint64_t bytes);

DatatypeResult<PatternWork> start_pattern_work(const XsdRegexLimits& limits, lib::OperationControl& control);
DatatypeStatus charge_derivative_work(PatternWork& work);
DatatypeStatus charge_derivative_work_units(PatternWork& work, uint64_t n);
DatatypeStatus charge_pattern_transition(PatternWork& work);
DatatypeStatus charge_pattern_transitions(PatternWork& work, uint64_t n);
DatatypeStatus check_pattern_state_count(PatternWork& work, uint64_t n);

// Runs the body of a public pattern operation so that no C++ exception leaves
// it: an allocation failure or any other throw becomes an invalid error.
template <class F>
auto contain_pattern_failure(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return common::fail(datatype_invalid_error("XSD regex allocation failed"));
    } catch (const std::length_error&) {
        return common::fail(datatype_invalid_error("XSD regex allocation failed"));
    } catch (...) {
        return common::fail(datatype_invalid_error("native XSD regex panic was contained"));
    }
}

inline uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? kU64Max : out;
}

}  // namespace tarnwick::datatypes::xsd_regex
