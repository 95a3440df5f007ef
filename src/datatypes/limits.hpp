// The limits every datatype routine runs under, the datatype error family and
// the small counting and polling routines shared by the datatype code. The
// limits are one plain record with fixed defaults because no caller may tune
// them: every user builds the default anew, so two sessions can never differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"

namespace tarnwick::datatypes {

struct LiteralLimits {
    uint64_t max_payload_bytes = 16'000'000;
    uint64_t max_numeric_hex_digits = 100'000;
    uint64_t max_text_characters = 1'000'000;
    uint64_t max_binary_bytes = 1'000'000;
};

struct RangeEvaluationLimits {
    uint64_t max_enumeration_values = 100'000;
    uint64_t max_binary_bytes = 1'000'000;
    uint64_t max_cardinality_bits = 8'000'008;
    uint64_t max_witness_steps = 1'000'000;
};

struct XsdRegexLimits {
    uint64_t max_lexical_characters = 1'000'000;
    uint64_t max_enumeration_values = 100'000;
    uint64_t max_pattern_states = 20'000;
    uint64_t max_pattern_transitions = 200'000;
    uint64_t max_pattern_depth = 512;
    uint64_t cancellation_poll_stride = 64;
};

struct DataRangeWireLimits {
    uint64_t max_payload_bytes = 16'000'000;
    uint64_t max_json_nesting = 120;
    uint64_t max_data_range_depth = 64;
    uint64_t max_data_range_nodes = 100'000;
    uint64_t max_definitions = 100'000;
    uint64_t max_dnf_clauses = 100'000;
    uint64_t cancellation_poll_stride = 64;
};

// A value-initialised record holds the defaults.
struct DatatypeLimits {
    LiteralLimits literal;
    RangeEvaluationLimits range_evaluation;
    XsdRegexLimits xsd_regex;
    DataRangeWireLimits data_range_wire;
};

// The default record, built anew for each user.
DatatypeLimits default_datatype_limits();

// Fixed limits of the datatype phase and the semantic solver; not fields of
// the record.
inline constexpr uint64_t kMaxSemanticCompileSteps = 5'000'000;
inline constexpr uint64_t kMaxCompiledRanges = 1'000'000;
inline constexpr uint64_t kMaxSemanticSolverSteps = 1'000'000;
inline constexpr uint64_t kMaxVariables = 1'000'000;
inline constexpr uint64_t kMaxConstraints = 5'000'000;
// Witness and solver steps poll at this fixed stride.
inline constexpr uint64_t kWitnessPollStride = 64;

// A datatype error is a ComponentError whose kind is a RuntimeErrorKind
// (invalid, resource limit, cancelled).
using DatatypeError = lib::ComponentError;
template <class T>
using DatatypeResult = common::Result<T, DatatypeError>;
using DatatypeStatus = common::Status<DatatypeError>;

// ---- Constructors ---------------------------------------------------------

// "native datatype resource limit exceeded: {limit}"; `limit` is static text.
DatatypeError datatype_resource_limit_error(const char* limit, uint64_t observed, uint64_t allowed);
DatatypeError datatype_invalid_error(std::string_view message);
DatatypeError datatype_cancelled_error(std::string_view message);
// max_data_range_nodes exceeded by a position that does not fit 32 bits.
DatatypeError data_range_node_count_overflow_error(uint64_t allowed);

bool is_datatype_invalid(const DatatypeError& error);
bool is_datatype_resource_limit(const DatatypeError& error);
bool is_datatype_cancelled(const DatatypeError& error);

// ---- Validation -----------------------------------------------------------

// The seven wire limits must be positive, checked in record order; returns a
// copy of the whole record.
DatatypeResult<DatatypeLimits> validate_data_range_wire_limits(const DatatypeLimits& limits);
// The six pattern limits must be positive, checked in record order.
DatatypeStatus check_xsd_regex_limits(const XsdRegexLimits& limits);

// ---- Control --------------------------------------------------------------

// The control of datatype work inside a tableau operation: the operation's
// control plus a slot for the first NativeError it reported, so the creator
// can return a timeout, interrupt or memory limit with its own code however
// deep in the datatype code it struck.
class DatatypeControl {
public:
    explicit DatatypeControl(lib::OperationControl& control) : control_(control) {}
    DatatypeControl(const DatatypeControl&) = delete;
    DatatypeControl& operator=(const DatatypeControl&) = delete;

    DatatypeStatus poll();
    DatatypeStatus observe_memory(uint64_t bytes);

    lib::OperationControl& operation_control() { return control_; }
    const std::optional<lib::NativeError>& first_error() const { return first_error_; }

    // What leaves the work: the kept NativeError unchanged when there is one,
    // else the datatype error converted.
    lib::NativeError finish_error(DatatypeError error);

private:
    DatatypeStatus convert(lib::NativeStatus status);

    lib::OperationControl& control_;
    std::optional<lib::NativeError> first_error_;
};

// ---- Counting and polling -------------------------------------------------

// One step of a witness search; a search may take `limit` steps.
DatatypeStatus charge_witness_step(uint64_t& counter, uint64_t limit, DatatypeControl& control);
// Polls at counter 0 and at every multiple of `stride` (never 0).
DatatypeStatus poll_at_interval(uint64_t counter, uint64_t stride, lib::CancellationState& handle);
DatatypeStatus poll_datatype_cancellation(lib::CancellationState& handle);

}  // namespace tarnwick::datatypes
