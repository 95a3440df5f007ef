// Pattern work meter: charges are checked before the work they admit, and the
// poll counter keeps its remainder so a large charge polls once, not k times.
#include "datatypes/xsd_regex/work.hpp"

namespace tarnwick::datatypes::xsd_regex {

namespace {

// Meters the work of one pattern operation and polls its operation control. A caller begins with
// start_pattern_work and passes the returned meter to the charge functions, which meet in
// charge_counter and, once a nonzero charge is accepted, in poll_step. Derivative and transition
// charges keep separate totals but share one poll counter.
DatatypeStatus poll_step(PatternWork& work, uint64_t k) {
    uint64_t next;
    if (__builtin_add_overflow(work.poll_counter, k, &next))
        return common::fail(datatype_invalid_error("XSD regex work counter overflow"));
    work.poll_counter = next;
    if (work.poll_counter < work.limits.cancellation_poll_stride) return {};
    TW_TRY_STATUS(poll_control(*work.control));
    // With a stride of 1000, a counter at 900 charged 2500 reaches 3400, polls once and keeps 400.
    // A failed poll returns before this line, so the counter stays at or above the stride and the
    // next step polls again.
    work.poll_counter %= work.limits.cancellation_poll_stride;
    return {};
}

DatatypeStatus charge_counter(PatternWork& work, uint64_t& counter, uint64_t n, const char* overflow) {
    uint64_t next;
    if (__builtin_add_overflow(counter, n, &next)) return common::fail(datatype_invalid_error(overflow));
    // Both totals are held to this same limit, each on its own. A refused charge leaves its total
    // unchanged, but a charge whose poll fails has already been counted.
    if (next > work.limits.max_pattern_transitions)
        return common::fail(
            datatype_resource_limit_error("max_pattern_transitions", next, work.limits.max_pattern_transitions));
    counter = next;
    if (n == 0) return {};
    return poll_step(work, n);
}

}  // namespace

DatatypeStatus poll_control(lib::OperationControl& control) {
    auto polled = control.poll_operation_control();
    if (polled.ok()) return {};
    return common::fail(lib::datatype_error_from_native(polled.error()));
}

DatatypeStatus observe_and_poll(lib::OperationControl& control, uint64_t bytes) {
    auto polled = control.observe_memory_and_poll(bytes);
    if (polled.ok()) return {};
    return common::fail(lib::datatype_error_from_native(polled.error()));
}

DatatypeResult<PatternWork> start_pattern_work(const XsdRegexLimits& limits, lib::OperationControl& control) {
    TW_TRY_STATUS(poll_control(control));
    PatternWork work;
    // The meter borrows the control, which must outlive it.
    work.control = &control;
    work.limits = limits;
    return work;
}

DatatypeStatus charge_derivative_work(PatternWork& work) { return charge_derivative_work_units(work, 1); }

DatatypeStatus charge_derivative_work_units(PatternWork& work, uint64_t n) {
    return charge_counter(work, work.derivative_counter, n, "XSD regex derivative work counter overflow");
}

DatatypeStatus charge_pattern_transition(PatternWork& work) { return charge_pattern_transitions(work, 1); }

DatatypeStatus charge_pattern_transitions(PatternWork& work, uint64_t n) {
    return charge_counter(work, work.transition_counter, n, "XSD regex transition counter overflow");
}

DatatypeStatus check_pattern_state_count(PatternWork& work, uint64_t n) {
    // Here n is the whole state count, not an increment; nothing is accumulated except one poll
    // unit.
    if (n > work.limits.max_pattern_states)
        return common::fail(datatype_resource_limit_error("max_pattern_states", n, work.limits.max_pattern_states));
    return poll_step(work, 1);
}

}  // namespace tarnwick::datatypes::xsd_regex
