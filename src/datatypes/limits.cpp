// Datatype limits, errors and polls. The conversions between datatype errors
// and NativeErrors live with the native error model (lib/errors); this file
// only builds the datatype records and decides which poll result survives.
#include "datatypes/limits.hpp"

#include <limits>
#include <utility>

namespace tarnwick::datatypes {

namespace {

// Marks the end of the counter range, where adding one would wrap to zero.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

DatatypeError plain(std::string_view message, lib::RuntimeErrorKind kind) {
    DatatypeError error;
    error.message = std::string(message);
    error.kind = kind;
    return error;
}

// The kind is a variant, so an error holding some other alternative gives a null pointer here and
// answers false instead of throwing.
bool has_kind(const DatatypeError& error, lib::RuntimeErrorKind kind) {
    auto runtime = std::get_if<lib::RuntimeErrorKind>(&error.kind);
    return runtime != nullptr && *runtime == kind;
}

}  // namespace

DatatypeLimits default_datatype_limits() { return DatatypeLimits{}; }

DatatypeError datatype_resource_limit_error(const char* limit, uint64_t observed, uint64_t allowed) {
    DatatypeError error;
    error.message = std::string("native datatype resource limit exceeded: ") + limit;
    error.limit = limit;
    error.observed = observed;
    error.allowed = allowed;
    error.kind = lib::RuntimeErrorKind::resource_limit;
    return error;
}

DatatypeError datatype_invalid_error(std::string_view message) {
    return plain(message, lib::RuntimeErrorKind::invalid);
}

DatatypeError datatype_cancelled_error(std::string_view message) {
    return plain(message, lib::RuntimeErrorKind::cancelled);
}

// The true position is not carried, so the largest 64-bit value is reported as the observed
// amount.
DatatypeError data_range_node_count_overflow_error(uint64_t allowed) {
    return datatype_resource_limit_error("max_data_range_nodes", kU64Max, allowed);
}

bool is_datatype_invalid(const DatatypeError& error) { return has_kind(error, lib::RuntimeErrorKind::invalid); }
bool is_datatype_resource_limit(const DatatypeError& error) {
    return has_kind(error, lib::RuntimeErrorKind::resource_limit);
}
bool is_datatype_cancelled(const DatatypeError& error) { return has_kind(error, lib::RuntimeErrorKind::cancelled); }

// Looks at the wire group alone; zeros in the literal, range evaluation or regex groups pass
// through in the returned copy.
DatatypeResult<DatatypeLimits> validate_data_range_wire_limits(const DatatypeLimits& limits) {
    const auto& wire = limits.data_range_wire;
    const std::pair<const char*, uint64_t> checks[] = {
        {"max_payload_bytes", wire.max_payload_bytes},
        {"max_json_nesting", wire.max_json_nesting},
        {"max_data_range_depth", wire.max_data_range_depth},
        {"max_data_range_nodes", wire.max_data_range_nodes},
        {"max_definitions", wire.max_definitions},
        {"max_dnf_clauses", wire.max_dnf_clauses},
        {"cancellation_poll_stride", wire.cancellation_poll_stride},
    };
    // The first zero ends the loop, so with both max_definitions and cancellation_poll_stride at 0
    // the message names max_definitions.
    for (const auto& [name, value] : checks)
        if (value == 0)
            return common::fail(datatype_invalid_error(std::string("native data-range wire limit must be positive: ") + name));
    return limits;
}

DatatypeStatus check_xsd_regex_limits(const XsdRegexLimits& limits) {
    const std::pair<const char*, uint64_t> checks[] = {
        {"max_lexical_characters", limits.max_lexical_characters},
        {"max_enumeration_values", limits.max_enumeration_values},
        {"max_pattern_states", limits.max_pattern_states},
        {"max_pattern_transitions", limits.max_pattern_transitions},
        {"max_pattern_depth", limits.max_pattern_depth},
        {"cancellation_poll_stride", limits.cancellation_poll_stride},
    };
    for (const auto& [name, value] : checks)
        if (value == 0)
            return common::fail(datatype_invalid_error(std::string("native XSD regex limit must be positive: ") + name));
    return {};
}

DatatypeStatus DatatypeControl::convert(lib::NativeStatus status) {
    if (status.ok()) return {};
    // The conversion reads the error before the next line may move it out of status. Only the
    // first failure fills the slot; later ones are still returned to the caller in converted form.
    auto converted = lib::datatype_error_from_native(status.error());
    if (!first_error_) first_error_ = std::move(status).error();
    return common::fail(std::move(converted));
}

DatatypeStatus DatatypeControl::poll() { return convert(control_.poll_operation_control()); }

DatatypeStatus DatatypeControl::observe_memory(uint64_t bytes) {
    return convert(control_.observe_memory_and_poll(bytes));
}

lib::NativeError DatatypeControl::finish_error(DatatypeError error) {
    // The kept error wins and the argument is dropped. The exchange also empties the slot, so a
    // second call converts its own argument.
    if (first_error_) return *std::exchange(first_error_, std::nullopt);
    return lib::native_error_from_datatype_error(std::move(error));
}

// The step is counted before it is judged, so a refused step stays in the counter. With limit 3,
// three calls pass the limit test and bring the counter to 3; the fourth sets it to 4 and reports
// 4 observed against 3 allowed.
DatatypeStatus charge_witness_step(uint64_t& counter, uint64_t limit, DatatypeControl& control) {
    if (counter == kU64Max) return common::fail(datatype_resource_limit_error("max_witness_steps", kU64Max, limit));
    uint64_t old = counter;
    counter = old + 1;
    if (old >= limit) return common::fail(datatype_resource_limit_error("max_witness_steps", old + 1, limit));
    // Polls on step 1 and then on steps 64, 128 and so on, so even a short search sees a
    // cancellation. The limit has been tested by now, so a step over it fails without polling.
    if (old == 0 || (old + 1) % kWitnessPollStride == 0) return control.poll();
    return {};
}

DatatypeStatus poll_at_interval(uint64_t counter, uint64_t stride, lib::CancellationState& handle) {
    // The stride test also keeps the remainder from dividing by zero: a stride of 0 polls on each
    // call. With stride 64, counters 0, 64 and 128 poll and 65 returns at once.
    if (counter != 0 && stride != 0 && counter % stride != 0) return {};
    return poll_datatype_cancellation(handle);
}

DatatypeStatus poll_datatype_cancellation(lib::CancellationState& handle) {
    auto polled = lib::poll_cancellation(handle);
    if (polled.ok()) return {};
    return common::fail(lib::datatype_error_from_poll(std::move(polled).error()));
}

}  // namespace tarnwick::datatypes
