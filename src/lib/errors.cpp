// Constructors and conversions of the error records. Conversions never fail:
// malformed numbers in details read as 0 and unknown limit names become
// "operation_control", so an error about an error cannot arise here.
#include "lib/errors.hpp"

#include <algorithm>
#include <limits>

#include "common/checked.hpp"

namespace tarnwick::lib {

namespace {

// Builds the error records and translates between the native, component, encoded and input-wire
// forms. A failed poll starts as a native error, is narrowed to a component error for the engine
// part that polled, and can be widened again with that part's own codes. Limit names and numbers
// travel as text in the native details, so conversions in one direction parse what the other
// wrote. The functions keep no state between calls; most take the record by value and move its
// strings along. This table is indexed by the kind's number, so its order must match the
// enumeration.
constexpr const char* kClassNames[kExceptionKindCount] = {
    "BackendMismatchError",     "BackendVersionError",      "DisposedReasonerError",
    "ConcurrentMutationError",  "ReasonerInterruptedError", "ReasonerTimeoutError",
    "ResourceLimitError",       "OntologyProfileError",     "UnsupportedDatatypeError",
    "InconsistentOntologyError", "BackendPoisonedError",    "ReasonerStateError",
    "FeatureNotImplementedError", "InternalInvariantError",
};

// The number serves both as the index into the name table and as the case label in the family
// conversions, so renumbering the kinds would change both.
uint8_t kind_number(ExceptionKind kind) { return static_cast<uint8_t>(kind); }

// Unicode White_Space code points, for trimming the datatype IRI.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 scalar starting at `pos`; returns its length (1 for a
// malformed byte, which is never white space).
size_t utf8_scalar(std::string_view text, size_t pos, char32_t& out) {
    // The byte is made unsigned first, because a plain char may be negative and the shifts and
    // comparisons below would then go wrong.
    auto byte = static_cast<unsigned char>(text[pos]);
    // The leading bits give the length: 110 means two bytes, 1110 three and 11110 four. Anything
    // else from 0x80 up, such as a stray continuation byte, gives 0 and is treated as malformed.
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is handled here too, so the loop below never reads
    // past it. Returning 1 guarantees that callers advance.
    if (length == 0 || pos + length > text.size()) {
        out = 0xFFFD;
        return 1;
    }
    // The mask drops the length bits of the first byte, and each later byte adds six bits. For E2
    // 80 89 the value goes 0x2, 0x80, 0x2009, which is a thin space and is trimmed.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    out = value;
    return length;
}

std::string_view trim_white_space(std::string_view text) {
    // Leading.
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        size_t n = utf8_scalar(text, begin, c);
        if (!is_white_space(c)) break;
        begin += n;
    }
    // Trailing: scan forward, remembering the end of the last non-space scalar.
    size_t end = begin;
    // For " a b " the scan starts at 1; `a` moves the end to 2, `b` moves it to 4, and the last
    // space leaves it, so "a b" remains. Text that is all white space never enters the loop and
    // yields an empty view.
    for (size_t pos = begin; pos < text.size();) {
        char32_t c;
        size_t n = utf8_scalar(text, pos, c);
        pos += n;
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

ComponentError resource_limit_component(const NativeError& error, const char* limit, std::string message,
                                        bool family_b) {
    ComponentError out;
    // A detail that is missing or not a number arrives as 0, so the record has both numbers set
    // even when the source had none.
    out.observed = parse_detail_u64(error.details, "observed");
    out.allowed = parse_detail_u64(error.details, "allowed");
    out.message = std::move(message);
    // The pointer is stored as it is, so it must outlive the record; callers pass string literals
    // or an entry of the fixed name list.
    out.limit = limit;
    // The kind is a variant over two enumerations, and the one stored here tells later conversions
    // which family the record belongs to.
    if (family_b)
        out.kind = RuntimeErrorKind::resource_limit;
    else
        out.kind = ComponentErrorKind::resource_limit;
    return out;
}

ComponentError plain_component(std::string message, ComponentErrorKind kind) {
    ComponentError out;
    out.message = std::move(message);
    out.kind = kind;
    return out;
}

ComponentError plain_runtime(std::string message, RuntimeErrorKind kind) {
    ComponentError out;
    out.message = std::move(message);
    out.kind = kind;
    return out;
}

// Kinds 4 and 5 both cancel a component; which of the two it was is kept,
// so that a passed deadline converts back to a timeout.
ComponentError cancellation(const NativeError& error, ComponentError out) {
    out.timed_out = error.kind == ExceptionKind::ReasonerTimeoutError;
    return out;
}

// Family A conversions differ only in the kinds 2..12 column and how the limit
// name is chosen.
ComponentError family_a_from_native(const NativeError& error, bool named_limit, bool scheduler) {
    switch (kind_number(error.kind)) {
        case 0:
        case 1:
            return plain_component(error.message, ComponentErrorKind::invalid);
        case 4:
        case 5:
            return cancellation(error, plain_component(error.message, ComponentErrorKind::cancelled));
        case 6: {
            // Without `named_limit` the limit gets one generic name, whatever the details say;
            // with it, a name from the known list is carried over.
            const char* limit = named_limit ? limit_report_from_details(error.details).limit : "native_resource";
            return resource_limit_component(error, limit, error.message, false);
        }
        case 10:
        case 13:
            return plain_component(error.message, ComponentErrorKind::invariant);
        // Reached by kinds 2, 3, 7, 8, 9, 11 and 12. The scheduler reports them as a broken
        // invariant, the other components as invalid input.
        default:
            return plain_component(error.message,
                                   scheduler ? ComponentErrorKind::invariant : ComponentErrorKind::invalid);
    }
}

// Family B: kinds 4 and 5 cancel, 6 is a resource limit, everything else is
// invalid input as far as the runtime is concerned.
ComponentError family_b_from_native(const NativeError& error, const char* limit, const char* template_prefix) {
    switch (kind_number(error.kind)) {
        case 4:
        case 5:
            return cancellation(error, plain_runtime(error.message, RuntimeErrorKind::cancelled));
        case 6:
            // The original message is replaced by the prefix and the limit name, for example
            // "native role resource limit exceeded: max_memory_bytes".
            return resource_limit_component(error, limit, std::string(template_prefix) + limit, true);
        default:
            return plain_runtime(error.message, RuntimeErrorKind::invalid);
    }
}

// The family B variants are a subset of family A's; conversions to
// NativeError treat both alike.
ComponentErrorKind variant_of(const ComponentError& error) {
    if (auto a = std::get_if<ComponentErrorKind>(&error.kind)) return *a;
    switch (std::get<RuntimeErrorKind>(error.kind)) {
        case RuntimeErrorKind::invalid: return ComponentErrorKind::invalid;
        case RuntimeErrorKind::cancelled: return ComponentErrorKind::cancelled;
        case RuntimeErrorKind::resource_limit: return ComponentErrorKind::resource_limit;
    }
    // Reached only when the stored value is none of the enumerators; it then counts as invalid.
    return ComponentErrorKind::invalid;
}

struct FamilyCodes {
    std::string_view invalid;
    std::string_view cancelled;
    std::string_view invariant;  // empty for family B
};

NativeError native_from_component(ComponentError error, const FamilyCodes& codes) {
    ExceptionKind kind = ExceptionKind::BackendMismatchError;
    std::string_view code = codes.invalid;
    switch (variant_of(error)) {
        // Invalid input needs no work, since the kind and code were set to its values before the
        // switch.
        case ComponentErrorKind::invalid: break;
        case ComponentErrorKind::cancelled:
            // A timeout uses the same code for every component, so an expired deadline that passed
            // through a component comes out as REASONER_TIMEOUT, while an interruption takes the
            // component's own cancelled code.
            if (error.timed_out) {
                kind = ExceptionKind::ReasonerTimeoutError;
                code = "REASONER_TIMEOUT";
            } else {
                kind = ExceptionKind::ReasonerInterruptedError;
                code = codes.cancelled;
            }
            break;
        case ComponentErrorKind::resource_limit:
            kind = ExceptionKind::ResourceLimitError;
            code = "RESOURCE_LIMIT";
            break;
        case ComponentErrorKind::invariant:
            kind = ExceptionKind::InternalInvariantError;
            // Role and datatype conversions supply no invariant code, so the general one stands in
            // and the record never gets an empty code.
            code = codes.invariant.empty() ? std::string_view("NATIVE_INVARIANT") : codes.invariant;
            break;
    }
    // The limit fields are handed over for every kind, not just resource limits; those that are
    // unset leave no detail behind.
    return native_error_with_limit_details(kind, code, std::move(error.message), error.limit, error.observed,
                                           error.allowed);
}

bool is_invalid_variant(const ComponentError& error) { return variant_of(error) == ComponentErrorKind::invalid; }

}  // namespace

const char* exception_class_name(ExceptionKind kind) {
    auto index = kind_number(kind);
    // A number outside the table falls back to the internal invariant name instead of reading past
    // the end.
    return index < kExceptionKindCount ? kClassNames[index] : kClassNames[kind_number(ExceptionKind::InternalInvariantError)];
}

std::string NativeError::text() const {
    std::string out(code);
    out += ": ";
    out += message;
    return out;
}

NativeError make_native_error(ExceptionKind kind, std::string_view code, std::string message) {
    NativeError error;
    error.message = std::move(message);
    error.code = code;
    error.kind = kind;
    return error;
}

NativeError encoded_view_invalid_native_error(std::string_view message) {
    return make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_ENCODED_VIEW_INVALID", std::string(message));
}

NativeError native_invariant_error(std::string_view message) {
    return make_native_error(ExceptionKind::InternalInvariantError, "NATIVE_INVARIANT", std::string(message));
}

NativeError unsupported_datatype_error(std::string message, std::string datatype_iri) {
    auto error = make_native_error(ExceptionKind::UnsupportedDatatypeError, "UNSUPPORTED_DATATYPE", std::move(message));
    return add_error_detail(std::move(error), "datatype_iri", std::move(datatype_iri));
}

NativeError wire_invalid_error(std::string_view message) {
    return make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID", std::string(message));
}

NativeError branch_dependency_level_error() {
    return wire_invalid_error("branch dependency references its own or a future level");
}

NativeError state_trace_version_error() {
    return make_native_error(ExceptionKind::BackendVersionError, "NATIVE_WIRE_VERSION",
                             "state trace version is unsupported");
}

NativeError resource_limit_error(std::string_view message, std::string_view limit, uint64_t observed,
                                 uint64_t allowed) {
    auto error = make_native_error(ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT", std::string(message));
    // These three keys are the ones `limit_report_from_details` and `parse_detail_u64` look up
    // when the error is converted for a component, so their spelling must stay in step.
    error.details["limit"] = std::string(limit);
    error.details["observed"] = common::decimal(observed);
    error.details["allowed"] = common::decimal(allowed);
    return error;
}

NativeError allocation_failed_error(std::string_view subject) {
    // No limit details are set here, so a later component conversion reads both numbers as 0, and
    // a conversion that looks up the limit name gets "operation_control".
    return make_native_error(ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT",
                             std::string(subject) + " allocation failed");
}

NativeError native_error_with_limit_details(ExceptionKind kind, std::string_view code, std::string message,
                                            const char* limit, std::optional<uint64_t> observed,
                                            std::optional<uint64_t> allowed) {
    auto error = make_native_error(kind, code, std::move(message));
    // A null limit or an absent number leaves its key out, so a reader of the details can tell an
    // unknown value from a real 0.
    if (limit) error.details["limit"] = limit;
    if (observed) error.details["observed"] = common::decimal(*observed);
    if (allowed) error.details["allowed"] = common::decimal(*allowed);
    return error;
}

NativeError add_error_detail_copied(NativeError error, std::string_view key, std::string_view value) {
    // Assigning through the index replaces an earlier value under the same key, so the last detail
    // added wins.
    error.details[std::string(key)] = std::string(value);
    return error;
}

NativeError feature_not_implemented_error(std::string_view feature, std::string_view why) {
    std::string message = "native feature '" + std::string(feature) + "' is not implemented by KLV0";
    // The explanation is optional; when it is empty the message ends without a dangling colon.
    if (!why.empty()) message.append(": ").append(why);
    NativeError error =
        make_native_error(ExceptionKind::FeatureNotImplementedError, "FEATURE_NOT_IMPLEMENTED", std::move(message));
    return add_error_detail_copied(std::move(error), "feature_id", feature);
}

NativeError add_error_detail(NativeError error, std::string_view key, std::string value) {
    error.details[std::string(key)] = std::move(value);
    return error;
}

NativeError native_panic_error(std::string message) {
    // This kind has number 10, which the family A conversions turn into an invariant failure and
    // the family B ones into invalid input.
    return make_native_error(ExceptionKind::BackendPoisonedError, "NATIVE_PANIC", std::move(message));
}

NativeError program_shape_error(std::string_view message) {
    NativeError error = native_invariant_error(message);
    // The flag sets this record apart from other invariant errors that have the same kind and
    // code.
    error.program_shape = true;
    return error;
}

NativeError query_input_error(const NativeError& program_shape) {
    // Only the message is taken over. The new record blames the input rather than an internal
    // invariant, and the details and the shape flag are left behind.
    return make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID", program_shape.message);
}

EncodedError encoded_view_invalid_error(std::string_view message) {
    return EncodedError{std::string(message), "NATIVE_ENCODED_VIEW_INVALID", {}, LiteralRefusal::none};
}

EncodedError encoded_resource_limit_error(std::string_view message) {
    return EncodedError{std::string(message), "NATIVE_ENCODED_RESOURCE_LIMIT", {}, LiteralRefusal::none};
}

EncodedError encoded_invariant_error(std::string_view message) {
    return EncodedError{std::string(message), "NATIVE_ENCODED_INVARIANT", {}, LiteralRefusal::none};
}

EncodedError literal_refusal_error(LiteralRefusal refusal, std::string_view message) {
    // Shares its code with `encoded_invariant_error`, so callers that must recognise a refused
    // literal have to look at the refusal value and not at the code.
    return EncodedError{std::string(message), "NATIVE_ENCODED_INVARIANT", {}, refusal};
}

EncodedError add_encoded_error_detail(EncodedError error, std::string_view key, std::string value) {
    error.details[std::string(key)] = std::move(value);
    return error;
}

EncodedError data_quantifier_term_count_overflowed_error() {
    return encoded_resource_limit_error("data-quantifier constraint term count overflowed");
}

const std::string& StageError::message() const {
    // The visitor's return type is spelled out as a reference; a deduced one would copy the string
    // and return a reference to a temporary. The result points into this object and lives only as
    // long as it does.
    return std::visit([](const auto& e) -> const std::string& { return e.message; }, *this);
}

std::string_view StageError::code() const {
    return std::visit([](const auto& e) -> std::string_view { return e.code; }, *this);
}

const ErrorDetails& StageError::details() const {
    return std::visit([](const auto& e) -> const ErrorDetails& { return e.details; }, *this);
}

NativeError StageError::to_native() && {
    // Both branches move the held record out, so the stage error must not be read after this call.
    if (auto* encoded = std::get_if<EncodedError>(this)) return native_error_from_encoded(std::move(*encoded));
    return std::get<NativeError>(std::move(*this));
}

StageError stage_error(std::optional<NativeError>& parked, EncodedError error) {
    // A parked error comes from an earlier failure and takes precedence; the stage's own error is
    // then dropped.
    if (parked) {
        StageError checkpoint(std::move(*parked));
        // Moving from the value leaves the optional engaged, so without this reset a second call
        // would report the emptied error again.
        parked.reset();
        return checkpoint;
    }
    return StageError(std::move(error));
}

InputWireError input_wire_error(std::string_view message) {
    return InputWireError{std::string(message), "NATIVE_INPUT_WIRE"};
}

InputWireError input_config_reserved_error() {
    // The code names a version problem, so `native_error_from_input_wire` turns this into a
    // backend version error and not a mismatch.
    return InputWireError{"config flags or reserved bytes are nonzero", "NATIVE_INPUT_VERSION"};
}

ComponentError component_error_from_native(NativeError error) { return family_a_from_native(error, false, false); }

ComponentError scheduler_error_from_native(NativeError error) { return family_a_from_native(error, false, true); }

ComponentError component_error_from_native_named_limit(const NativeError& poll_error) {
    return family_a_from_native(poll_error, true, false);
}

ComponentError datatype_error_from_native(const NativeError& poll_error) {
    // The limit name comes from the poll error's details here, whereas `datatype_error_from_poll`
    // names the memory limit whatever the details say.
    return family_b_from_native(poll_error, limit_report_from_details(poll_error.details).limit,
                                "native datatype resource limit exceeded: ");
}

ComponentError role_error_from_poll(NativeError error) {
    return family_b_from_native(error, "max_memory_bytes", "native role resource limit exceeded: ");
}

ComponentError datatype_error_from_poll(NativeError error) {
    return family_b_from_native(error, "max_memory_bytes", "native datatype resource limit exceeded: ");
}

NativeError native_error_from_expansion_error(ComponentError error) {
    return native_from_component(std::move(error),
                                 {"NATIVE_EXPANSION_INVALID", "NATIVE_EXPANSION_CANCELLED", "NATIVE_EXPANSION_INVARIANT"});
}

NativeError native_error_from_blocking_error(ComponentError error) {
    return native_from_component(std::move(error),
                                 {"NATIVE_BLOCKING_INVALID", "NATIVE_BLOCKING_CANCELLED", "NATIVE_BLOCKING_INVARIANT"});
}

NativeError native_error_from_role_error(ComponentError error) {
    return native_from_component(std::move(error), {"NATIVE_ROLE_INVALID", "NATIVE_ROLE_CANCELLED", {}});
}

NativeError native_error_from_datatype_error(ComponentError error) {
    static constexpr std::string_view kPrefix = "opaque or unsupported datatype semantics cannot be evaluated:";
    // The size is compared first, and only an invalid record qualifies; a cancellation or limit
    // error whose message happens to start this way keeps its own kind.
    if (is_invalid_variant(error) && error.message.size() >= kPrefix.size() &&
        std::string_view(error.message).substr(0, kPrefix.size()) == kPrefix) {
        auto iri = trim_white_space(std::string_view(error.message).substr(kPrefix.size()));
        // With nothing but white space after the prefix there is no datatype to name, so the error
        // goes on to the ordinary invalid code.
        if (!iri.empty()) {
            // The trimmed view points into the message, so it is copied before the next line moves
            // the message away.
            std::string datatype_iri(iri);
            return unsupported_datatype_error(std::move(error.message), std::move(datatype_iri));
        }
    }
    return native_from_component(std::move(error), {"NATIVE_DATATYPE_INVALID", "NATIVE_DATATYPE_CANCELLED", {}});
}

NativeError native_error_from_encoded(EncodedError error) {
    // Codes other than the two tested below, including the encoded invariant code, keep this kind.
    ExceptionKind kind = ExceptionKind::InternalInvariantError;
    if (error.code == "NATIVE_ENCODED_RESOURCE_LIMIT")
        kind = ExceptionKind::ResourceLimitError;
    else if (error.code == "NATIVE_ENCODED_VIEW_INVALID")
        kind = ExceptionKind::BackendMismatchError;
    NativeError out = make_native_error(kind, error.code, std::move(error.message));
    out.details = std::move(error.details);
    // A limit that the encoder already named is kept; otherwise a general name is filled in, so a
    // resource error leaves here with a "limit" detail.
    if (kind == ExceptionKind::ResourceLimitError && !out.details.count("limit"))
        out.details["limit"] = "encoded-structural-validation";
    return out;
}

NativeError native_error_from_input_wire(InputWireError error) {
    // Any input-wire code not matched below counts as a mismatch.
    ExceptionKind kind = ExceptionKind::BackendMismatchError;
    if (error.code == "NATIVE_INPUT_RESOURCE_LIMIT")
        kind = ExceptionKind::ResourceLimitError;
    else if (error.code == "NATIVE_INPUT_VERSION")
        kind = ExceptionKind::BackendVersionError;
    return make_native_error(kind, error.code, std::move(error.message));
}

NativeStatus profile_violation_from_rules(bool conforming, std::vector<std::string_view> error_rule_ids) {
    // Counted before duplicates are removed: rules b, a, b give an issue count of 3 and the rule
    // list "a, b".
    const uint64_t error_count = error_rule_ids.size();
    // The flag and the list must agree. Either contradiction is reported as an internal invariant
    // error and not as a violation by the ontology.
    if (conforming) {
        if (error_count == 0) return {};
        return common::fail(native_invariant_error("conforming encoded profile contains error diagnostics"));
    }
    if (error_count == 0)
        return common::fail(native_invariant_error("nonconforming encoded profile contains no error diagnostics"));
    // `std::unique` drops only neighbouring duplicates, so sorting has to come first; it also
    // makes the text independent of the order of the diagnostics.
    std::sort(error_rule_ids.begin(), error_rule_ids.end());
    error_rule_ids.erase(std::unique(error_rule_ids.begin(), error_rule_ids.end()), error_rule_ids.end());
    std::string joined;
    for (auto id : error_rule_ids) {
        if (!joined.empty()) joined += ", ";
        joined += id;
    }
    auto error = make_native_error(ExceptionKind::OntologyProfileError, "OWL2DL_PROFILE_VIOLATION",
                                   "ontology is outside OWL 2 DL: " + joined);
    error.details["issue_count"] = common::decimal(error_count);
    // The message above has already copied the list, so it can be moved here; the two steps cannot
    // change places.
    error.details["rule_ids"] = std::move(joined);
    return common::fail(std::move(error));
}

uint64_t parse_detail_u64(const ErrorDetails& details, std::string_view key) {
    auto found = details.find(std::string(key));
    if (found == details.end()) return 0;
    // Text that does not parse as a 64-bit decimal gives 0, the same as a missing key.
    return common::parse_u64_decimal(found->second).value_or(0);
}

LimitReport limit_report_from_details(const ErrorDetails& details) {
    static constexpr const char* kKnown[] = {"max_event_queue", "max_memory_bytes", "max_batch_queries",
                                             "max_scheduler_steps", "max_batch_result_bytes"};
    const char* limit = "operation_control";
    auto found = details.find("limit");
    if (found != details.end()) {
        for (const char* name : kKnown)
            if (found->second == name) limit = name;
    }
    return LimitReport{limit, parse_detail_u64(details, "observed"), parse_detail_u64(details, "allowed")};
}

NativeError rebase_join_step_limit_error(NativeError error, uint64_t completed_steps, uint64_t allowed) {
    // Other errors, including resource errors for a different limit, pass through unchanged.
    if (error.kind != ExceptionKind::ResourceLimitError) return error;
    auto limit = error.details.find("limit");
    if (limit == error.details.end() || limit->second != "max_join_steps") return error;
    // A join that stopped without a readable count is taken to have used one step beyond those
    // completed.
    uint64_t observed = 1;
    if (auto found = error.details.find("observed"); found != error.details.end())
        observed = common::parse_u64_decimal(found->second).value_or(1);
    // The error counts steps of one part only, so the earlier steps are added: with 900 completed,
    // 101 observed and 1000 allowed it reports 1001 of 1000. Saturating keeps a huge sum from
    // wrapping to a small one.
    error.details["observed"] = common::decimal(common::saturating_add(completed_steps, observed));
    error.details["allowed"] = common::decimal(allowed);
    return error;
}

ComponentResult<DependencyLevels> dependency_levels_checked(const std::vector<uint32_t>& levels) {
    // Comparing neighbours is enough, since a strict rise at each step rules out duplicates
    // anywhere; {1, 3, 3} fails at index 2. Starting at 1 lets an empty or single-level list pass
    // without touching an element.
    for (size_t i = 1; i < levels.size(); ++i) {
        if (levels[i - 1] >= levels[i])
            return common::fail(plain_component("dependency levels must be ascending and unique",
                                                ComponentErrorKind::invalid));
    }
    DependencyLevels out;
    out.levels_ = levels;
    return out;
}

}  // namespace tarnwick::lib
