// The four error records of the module and every conversion between them.
// Failures are values that travel up unchanged; only the Python boundary turns
// a NativeError into an exception. Four records exist because the session,
// the encoded compilers, the input-document readers and the engine components
// each fail differently (kind known, kind from code, message only, numbers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::lib {

// Selects the exception class in "tarnwick.exceptions"; the order is fixed.
enum class ExceptionKind : uint8_t {
    BackendMismatchError = 0,
    BackendVersionError = 1,
    DisposedReasonerError = 2,
    ConcurrentMutationError = 3,
    ReasonerInterruptedError = 4,
    ReasonerTimeoutError = 5,
    ResourceLimitError = 6,
    OntologyProfileError = 7,
    UnsupportedDatatypeError = 8,
    InconsistentOntologyError = 9,
    BackendPoisonedError = 10,
    ReasonerStateError = 11,
    FeatureNotImplementedError = 12,
    InternalInvariantError = 13,
};

inline constexpr int kExceptionKindCount = 14;

// Class name of a kind, as looked up in "tarnwick.exceptions".
const char* exception_class_name(ExceptionKind kind);

// std::string compares through char_traits<char>, which orders as unsigned
// bytes, so iteration is in byte order of the keys.
using ErrorDetails = std::map<std::string, std::string>;

struct NativeError {
    std::string message;
    std::string_view code;  // static text
    ErrorDetails details;
    ExceptionKind kind = ExceptionKind::BackendMismatchError;
    // Set where the engine meets a program it cannot run (`program_shape_error`):
    // the program is at fault, not the engine. Whoever knows where the program
    // came from decides what that makes the failure; conversions to other error
    // records drop the mark with the code it belongs to.
    bool program_shape = false;

    // "CODE: message", used when an error is embedded in another message.
    std::string text() const;
};

// Whether an engine that returned `error` must refuse every later operation:
// a contained panic or failed recovery (kind 10) and a broken invariant
// (kind 13) leave its state in doubt; every other failure leaves it usable.
inline bool poisons(const NativeError& error) {
    return error.kind == ExceptionKind::BackendPoisonedError || error.kind == ExceptionKind::InternalInvariantError;
}

// Why a literal canonicaliser refused a lexical form. It travels with the
// error so that a caller that turns refusals into findings (the profile
// check) classifies them by this, never by the wording of the message.
enum class LiteralRefusal : uint8_t { none = 0, lexical_space, value_space, xml_not_well_formed };

struct EncodedError {
    std::string message;
    std::string_view code;
    ErrorDetails details;
    LiteralRefusal literal_refusal = LiteralRefusal::none;
};

struct InputWireError {
    std::string message;
    std::string_view code;
};

// Family A: expansion, blocking, scheduler, dependency levels, other engine
// components.
enum class ComponentErrorKind : uint8_t { invalid, cancelled, resource_limit, invariant };
// Family B: role runtimes and datatype components (no invariant variant).
enum class RuntimeErrorKind : uint8_t { invalid, resource_limit, cancelled };

struct ComponentError {
    std::optional<uint64_t> observed;
    std::optional<uint64_t> allowed;
    std::string message;
    const char* limit = nullptr;  // static text; set only for resource limits
    std::variant<ComponentErrorKind, RuntimeErrorKind> kind = ComponentErrorKind::invalid;
    // A cancellation that was the operation's deadline passing. Converted
    // back it is a timeout again: otherwise the same deadline would reach
    // the caller as a timeout or as an interrupt depending on which
    // component happened to poll it.
    bool timed_out = false;
};

struct LimitReport {
    const char* limit;
    uint64_t observed;
    uint64_t allowed;
};

template <class T>
using NativeResult = common::Result<T, NativeError>;
using NativeStatus = common::Status<NativeError>;
template <class T>
using EncodedResult = common::Result<T, EncodedError>;
using EncodedStatus = common::Status<EncodedError>;
template <class T>
using InputWireResult = common::Result<T, InputWireError>;
using InputWireStatus = common::Status<InputWireError>;
template <class T>
using ComponentResult = common::Result<T, ComponentError>;
using ComponentStatus = common::Status<ComponentError>;

// ---- NativeError constructors -------------------------------------------

NativeError make_native_error(ExceptionKind kind, std::string_view code, std::string message);
NativeError encoded_view_invalid_native_error(std::string_view message);
NativeError native_invariant_error(std::string_view message);
NativeError unsupported_datatype_error(std::string message, std::string datatype_iri);
// "NATIVE_WIRE_INVALID", kind 0: malformed input or a request that does not
// fit the state it names. Every such error is built here.
NativeError wire_invalid_error(std::string_view message);
NativeError branch_dependency_level_error();
NativeError state_trace_version_error();
NativeError resource_limit_error(std::string_view message, std::string_view limit, uint64_t observed,
                                 uint64_t allowed);
NativeError native_error_with_limit_details(ExceptionKind kind, std::string_view code, std::string message,
                                            const char* limit, std::optional<uint64_t> observed,
                                            std::optional<uint64_t> allowed);
NativeError add_error_detail_copied(NativeError error, std::string_view key, std::string_view value);
// "native feature '{feature}' is not implemented by KLV0", FEATURE_NOT_IMPLEMENTED
// (kind 12) with the detail "feature_id"; `why`, when given, follows the
// text after a colon.
NativeError feature_not_implemented_error(std::string_view feature, std::string_view why = {});
NativeError add_error_detail(NativeError error, std::string_view key, std::string value);
// "<subject> allocation failed", RESOURCE_LIMIT without limit details: how a
// failed allocation is reported wherever no more specific error is named.
NativeError allocation_failed_error(std::string_view subject);
// RESOURCE_LIMIT "out of memory": the report of last resort when even an
// error record cannot be allocated (its text fits the string in place).
inline NativeError out_of_memory_error() {
    NativeError error;
    error.message = "out of memory";
    error.code = "RESOURCE_LIMIT";
    error.kind = ExceptionKind::ResourceLimitError;
    return error;
}
// The contained-panic error of a region ("native <region> panic was contained").
NativeError native_panic_error(std::string message);
// A NATIVE_INVARIANT error marked `program_shape`: the engine meets a program
// it has no rule for. Run for the session's own program it is the invariant
// it says; brought by a query's overlay it is that query's invalid input
// (`query_input_error`).
NativeError program_shape_error(std::string_view message);
// A program-shape failure of a query as the query's invalid input: the same
// message as NATIVE_WIRE_INVALID (kind 0), which leaves the engine usable.
NativeError query_input_error(const NativeError& program_shape);

// ---- EncodedError constructors ------------------------------------------

EncodedError encoded_view_invalid_error(std::string_view message);
EncodedError encoded_resource_limit_error(std::string_view message);
EncodedError encoded_invariant_error(std::string_view message);
// A canonicaliser's refusal of a literal: NATIVE_ENCODED_INVARIANT (for a
// compiler that only meets literals the profile check accepted) carrying
// the refusal's reason.
EncodedError literal_refusal_error(LiteralRefusal refusal, std::string_view message);
EncodedError add_encoded_error_detail(EncodedError error, std::string_view key, std::string value);
EncodedError data_quantifier_term_count_overflowed_error();

// ---- Compile-stage errors -------------------------------------------------

// How a compile stage fails: with its own encoded error, or with the native
// error of a checkpoint it polled (interruption, timeout, test checkpoint),
// which travels up unchanged. It is the variant of the two, so std::get and
// std::holds_alternative read it; the accessors read whichever it holds.
// Both records convert implicitly, so TW_TRY_STATUS and TW_TRY_ASSIGN pass an
// encoded error or a checkpoint's error up a stage unchanged.
struct StageError : std::variant<NativeError, EncodedError> {
    StageError(NativeError error) : variant(std::move(error)) {}   // NOLINT: implicit by design
    StageError(EncodedError error) : variant(std::move(error)) {}  // NOLINT: implicit by design
    const std::string& message() const;
    std::string_view code() const;
    const ErrorDetails& details() const;
    // The error as a session reports it: a checkpoint's as it is, an encoded
    // one converted by its code.
    NativeError to_native() &&;
};

template <class T>
using StageResult = common::Result<T, StageError>;
using StageStatus = common::Status<StageError>;

// Code that can only return an EncodedError (the canonical writer, whose
// budget may poll a checkpoint while it charges) parks the checkpoint's error
// in an optional and fails with a placeholder. The stage reports the parked
// error in the placeholder's place; the parked error is taken, so it is
// reported once.
StageError stage_error(std::optional<NativeError>& parked, EncodedError error);

// An encoded result as a stage result, with the same substitution: the one
// way a stage lifts the results of encoded code that may have parked a
// checkpoint error.
template <class T>
StageResult<T> stage_result(std::optional<NativeError>& parked, EncodedResult<T>&& result) {
    if (!result.ok()) return common::fail(stage_error(parked, std::move(result).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).value();
}

// ---- InputWireError constructors ----------------------------------------

InputWireError input_wire_error(std::string_view message);
InputWireError input_config_reserved_error();

// ---- NativeError -> ComponentError --------------------------------------

ComponentError component_error_from_native(NativeError error);
ComponentError scheduler_error_from_native(NativeError error);
ComponentError component_error_from_native_named_limit(const NativeError& poll_error);
ComponentError datatype_error_from_native(const NativeError& poll_error);
ComponentError role_error_from_poll(NativeError error);
ComponentError datatype_error_from_poll(NativeError error);

// ---- ComponentError -> NativeError --------------------------------------

NativeError native_error_from_expansion_error(ComponentError error);
NativeError native_error_from_blocking_error(ComponentError error);
NativeError native_error_from_role_error(ComponentError error);
NativeError native_error_from_datatype_error(ComponentError error);

// ---- EncodedError / InputWireError -> NativeError -----------------------

NativeError native_error_from_encoded(EncodedError error);
NativeError native_error_from_input_wire(InputWireError error);

// ---- Profile verdicts -----------------------------------------------------

// The verdict of an OWL 2 DL profile check as an error: success when the
// verdict and the error diagnostics agree on conformance, the profile
// violation naming the sorted distinct rule ids of the error issues
// otherwise. `Issues` is any sequence of records with `rule_id` and
// `severity` text fields.
NativeStatus profile_violation_from_rules(bool conforming, std::vector<std::string_view> error_rule_ids);

template <class Issues>
NativeStatus profile_violation_error(bool conforming, const Issues& issues) {
    std::vector<std::string_view> error_rule_ids;
    for (const auto& issue : issues)
        if (std::string_view(issue.severity) == "error") error_rule_ids.push_back(issue.rule_id);
    return profile_violation_from_rules(conforming, std::move(error_rule_ids));
}

// ---- Supporting operations ----------------------------------------------

uint64_t parse_detail_u64(const ErrorDetails& details, std::string_view key);
LimitReport limit_report_from_details(const ErrorDetails& details);
NativeError rebase_join_step_limit_error(NativeError error, uint64_t completed_steps, uint64_t allowed);

// Strictly ascending branch levels of a fact, clash or alternative.
class DependencyLevels {
public:
    DependencyLevels() = default;
    const std::vector<uint32_t>& levels() const { return levels_; }
    friend ComponentResult<DependencyLevels> dependency_levels_checked(const std::vector<uint32_t>& levels);

private:
    std::vector<uint32_t> levels_;
};

ComponentResult<DependencyLevels> dependency_levels_checked(const std::vector<uint32_t>& levels);

}  // namespace tarnwick::lib
