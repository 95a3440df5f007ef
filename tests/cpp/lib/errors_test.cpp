// Constructors and conversions of the error records.
#include <gtest/gtest.h>

#include <limits>

#include "lib/errors.hpp"

namespace tarnwick::lib {
namespace errors_test {

// Pins how error records are built, converted between the native and the component form, and
// rewritten. of_kind and component make the inputs, and variant_name flattens the kind variant
// into one string, so that a conversion can be checked against a plain table. The tests feed these
// inputs through the conversions, one way or there and back, and compare code, kind, message and
// details. Each test builds its own data and shares nothing with the others, so they can run in
// any order.
NativeError of_kind(int kind, ErrorDetails details = {}) {
    auto error = make_native_error(static_cast<ExceptionKind>(kind), "SOME_CODE", "msg");
    error.details = std::move(details);
    return error;
}

// Both enums have enumerators called invalid, cancelled and resource_limit, so the prefix records
// which alternative the variant holds: "A." for ComponentErrorKind, "B." for RuntimeErrorKind.
// Without it a conversion that picked the wrong enum would still match its table entry.
std::string variant_name(const ComponentError& error) {
    if (auto a = std::get_if<ComponentErrorKind>(&error.kind)) {
        switch (*a) {
            case ComponentErrorKind::invalid: return "A.invalid";
            case ComponentErrorKind::cancelled: return "A.cancelled";
            case ComponentErrorKind::resource_limit: return "A.resource_limit";
            case ComponentErrorKind::invariant: return "A.invariant";
        }
    }
    // Reached when get_if returned null, so the variant holds the other alternative. A
    // ComponentErrorKind outside the four enumerators would also fall through to here, and
    // std::get would then throw std::bad_variant_access.
    switch (std::get<RuntimeErrorKind>(error.kind)) {
        case RuntimeErrorKind::invalid: return "B.invalid";
        case RuntimeErrorKind::cancelled: return "B.cancelled";
        case RuntimeErrorKind::resource_limit: return "B.resource_limit";
    }
    // Left only for a RuntimeErrorKind outside the three enumerators; "?" matches no table entry,
    // so the comparison fails visibly.
    return "?";
}

// Text that is refused reads as 0, the same result as a genuine "0", so a caller cannot tell the
// two apart from the value alone. One leading plus and leading zeros are accepted; a minus, a
// second plus or trailing characters are not.
TEST(ParseDetailU64, AcceptsOnlyUnsignedDecimal) {
    struct Case {
        const char* text;
        uint64_t value;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. The number one above it gives
    // 0, not the clamped maximum.
    const Case cases[] = {{"007", 7},  {"+5", 5}, {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                          {"", 0},     {"+", 0},  {"-", 0},
                          {"-5", 0},   {"5x", 0}, {"18446744073709551616", 0},
                          {"0", 0},    {"++1", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_detail_u64({{"k", c.text}}, "k"), c.value) << c.text;
    // A missing key gives the same 0 as unreadable text.
    EXPECT_EQ(parse_detail_u64({}, "k"), 0u);
}

TEST(LimitReport, KnownNamesOnlyOtherwiseOperationControl) {
    EXPECT_STREQ(limit_report_from_details({{"limit", "max_memory_bytes"}}).limit, "max_memory_bytes");
    EXPECT_STREQ(limit_report_from_details({{"limit", "max_batch_result_bytes"}}).limit, "max_batch_result_bytes");
    // max_join_steps is used as a limit name by other tests here, but the report does not keep it
    // and gives operation_control in its place.
    EXPECT_STREQ(limit_report_from_details({{"limit", "max_join_steps"}}).limit, "operation_control");
    // The trailing space is deliberate: names are matched exactly, without trimming.
    EXPECT_STREQ(limit_report_from_details({{"limit", "max_memory_bytes "}}).limit, "operation_control");
    EXPECT_STREQ(limit_report_from_details({}).limit, "operation_control");
    // The two numbers are read independently: "x" makes allowed 0 and leaves observed at 4. With
    // no limit key present they are still filled in.
    auto report = limit_report_from_details({{"observed", "4"}, {"allowed", "x"}});
    EXPECT_EQ(report.observed, 4u);
    EXPECT_EQ(report.allowed, 0u);
}

// A row is the numeric kind and a column is one conversion. Row 2, for example, is invalid for the
// component conversion but invariant for the scheduler one, which keeps invalid for kinds 0 and 1
// alone.
TEST(NativeToComponent, EveryKindGivesTheVariantOfEachConversion) {
    // Per kind 0..13: component, scheduler, named-limit, datatype, role poll, datatype poll.
    const char* expected[14][6] = {
        {"A.invalid", "A.invalid", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invalid", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.cancelled", "A.cancelled", "A.cancelled", "B.cancelled", "B.cancelled", "B.cancelled"},
        {"A.cancelled", "A.cancelled", "A.cancelled", "B.cancelled", "B.cancelled", "B.cancelled"},
        {"A.resource_limit", "A.resource_limit", "A.resource_limit", "B.resource_limit", "B.resource_limit",
         "B.resource_limit"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invariant", "A.invariant", "A.invariant", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invalid", "A.invariant", "A.invalid", "B.invalid", "B.invalid", "B.invalid"},
        {"A.invariant", "A.invariant", "A.invariant", "B.invalid", "B.invalid", "B.invalid"},
    };
    for (int kind = 0; kind < 14; ++kind) {
        // The order must match the table's columns, because op indexes both arrays.
        const ComponentError got[6] = {component_error_from_native(of_kind(kind)),
                                       scheduler_error_from_native(of_kind(kind)),
                                       component_error_from_native_named_limit(of_kind(kind)),
                                       datatype_error_from_native(of_kind(kind)),
                                       role_error_from_poll(of_kind(kind)),
                                       datatype_error_from_poll(of_kind(kind))};
        for (int op = 0; op < 6; ++op) {
            EXPECT_EQ(variant_name(got[op]), expected[kind][op]) << "kind " << kind << " conversion " << op;
            // of_kind adds no details here, so the limit name and the observed number of kind 6
            // come from the conversion itself. Other kinds must leave both unset, so that their
            // presence marks a resource limit.
            bool limit = kind == 6;
            EXPECT_EQ(got[op].observed.has_value(), limit);
            EXPECT_EQ(got[op].limit != nullptr, limit);
        }
    }
}

// The conversions differ in which part of a limit error they keep. The input has observed 10 and
// allowed 5, two different numbers, so swapping them would be noticed.
TEST(NativeToComponent, ResourceLimitsCarryNumbersAndTheirLimitName) {
    auto limit_error = resource_limit_error("too much", "max_memory_bytes", 10, 5);
    struct Case {
        ComponentError error;
        const char* limit;
        const char* message;
    };
    // The component and scheduler conversions keep the message but replace the name
    // max_memory_bytes with native_resource. The datatype and role conversions do the opposite:
    // they keep that name and build a new message from it. The last two rows show names being
    // replaced: the datatype poll reports max_scheduler_steps as max_memory_bytes, and the
    // datatype conversion reports max_join_steps as operation_control.
    const Case cases[] = {
        {component_error_from_native(limit_error), "native_resource", "too much"},
        {scheduler_error_from_native(limit_error), "native_resource", "too much"},
        {component_error_from_native_named_limit(limit_error), "max_memory_bytes", "too much"},
        {datatype_error_from_native(limit_error), "max_memory_bytes",
         "native datatype resource limit exceeded: max_memory_bytes"},
        {role_error_from_poll(limit_error), "max_memory_bytes", "native role resource limit exceeded: max_memory_bytes"},
        {datatype_error_from_poll(resource_limit_error("x", "max_scheduler_steps", 1, 1)), "max_memory_bytes",
         "native datatype resource limit exceeded: max_memory_bytes"},
        {datatype_error_from_native(resource_limit_error("x", "max_join_steps", 1, 1)), "operation_control",
         "native datatype resource limit exceeded: operation_control"},
    };
    for (const auto& c : cases) {
        // limit is a C string, so its characters are compared; plain equality would compare
        // pointers.
        EXPECT_STREQ(c.error.limit, c.limit);
        EXPECT_EQ(c.error.message, c.message);
    }
    // A limit error without details still gets both numbers. An empty optional never equals 0u, so
    // these checks prove that the values are present as well as zero.
    auto bare = component_error_from_native(of_kind(6));
    EXPECT_EQ(bare.observed, 0u);
    EXPECT_EQ(bare.allowed, 0u);
    EXPECT_EQ(component_error_from_native(limit_error).observed, 10u);
    EXPECT_EQ(component_error_from_native(limit_error).allowed, 5u);
}

// Fills the limit fields for resource_limit of either enum and leaves them at their defaults for
// the other kinds, the same split that the native conversions keep.
ComponentError component(std::variant<ComponentErrorKind, RuntimeErrorKind> kind, std::string message = "m") {
    ComponentError error;
    error.kind = kind;
    error.message = std::move(message);
    // Variant comparison needs the same variant type on both sides, so the enumerator is wrapped
    // first. It compares the alternative before the value, so equal numbers in the two enums are
    // not confused.
    if (kind == decltype(kind)(ComponentErrorKind::resource_limit) ||
        kind == decltype(kind)(RuntimeErrorKind::resource_limit)) {
        error.limit = "max_join_steps";
        error.observed = 3;
        error.allowed = 2;
    }
    return error;
}

// The family chooses the code, while the variant chooses the kind: cancelled gives four different
// codes across the families, all of kind 4. A resource limit is the exception, with the shared
// code RESOURCE_LIMIT in each family tested for it.
TEST(ComponentToNative, FamiliesMapVariantsToTheirCodesAndKinds) {
    struct Case {
        NativeError error;
        const char* code;
        int kind;
    };
    const Case cases[] = {
        {native_error_from_expansion_error(component(ComponentErrorKind::invalid)), "NATIVE_EXPANSION_INVALID", 0},
        {native_error_from_expansion_error(component(ComponentErrorKind::cancelled)), "NATIVE_EXPANSION_CANCELLED", 4},
        {native_error_from_expansion_error(component(ComponentErrorKind::resource_limit)), "RESOURCE_LIMIT", 6},
        {native_error_from_expansion_error(component(ComponentErrorKind::invariant)), "NATIVE_EXPANSION_INVARIANT", 13},
        {native_error_from_blocking_error(component(ComponentErrorKind::invalid)), "NATIVE_BLOCKING_INVALID", 0},
        {native_error_from_blocking_error(component(ComponentErrorKind::cancelled)), "NATIVE_BLOCKING_CANCELLED", 4},
        {native_error_from_blocking_error(component(ComponentErrorKind::invariant)), "NATIVE_BLOCKING_INVARIANT", 13},
        {native_error_from_role_error(component(RuntimeErrorKind::invalid)), "NATIVE_ROLE_INVALID", 0},
        {native_error_from_role_error(component(RuntimeErrorKind::cancelled)), "NATIVE_ROLE_CANCELLED", 4},
        {native_error_from_role_error(component(RuntimeErrorKind::resource_limit)), "RESOURCE_LIMIT", 6},
        {native_error_from_datatype_error(component(RuntimeErrorKind::invalid)), "NATIVE_DATATYPE_INVALID", 0},
        {native_error_from_datatype_error(component(RuntimeErrorKind::cancelled)), "NATIVE_DATATYPE_CANCELLED", 4},
        {native_error_from_datatype_error(component(RuntimeErrorKind::resource_limit)), "RESOURCE_LIMIT", 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(static_cast<int>(c.error.kind), c.kind) << c.code;
        EXPECT_EQ(c.error.message, "m");
        // Kind 6 is the one kind here that carries details. The numbers 3 and 2 set by component
        // come back as decimal strings beside the limit name.
        if (c.kind == 6)
            EXPECT_EQ(c.error.details,
                      (ErrorDetails{{"allowed", "2"}, {"limit", "max_join_steps"}, {"observed", "3"}}));
        else
            EXPECT_TRUE(c.error.details.empty()) << c.code;
    }
}

// A deadline polled inside a component must reach the caller as the same
// timeout the scheduler's own poll gives, whichever family carried it; an
// interrupt stays the family's cancellation.
TEST(ComponentToNative, ATimeoutStaysATimeoutThroughEveryFamily) {
    using ToComponent = ComponentError (*)(NativeError);
    using ToNative = NativeError (*)(ComponentError);
    // Each pair is one route out to the component form and back. Captureless lambdas convert to
    // ToComponent, which lets all the routes share one pointer type. The blocking and datatype
    // families appear twice because two conversions lead into each.
    const std::pair<ToComponent, ToNative> families[] = {
        {component_error_from_native, native_error_from_expansion_error},
        {scheduler_error_from_native, native_error_from_blocking_error},
        {[](NativeError e) { return component_error_from_native_named_limit(e); }, native_error_from_blocking_error},
        {[](NativeError e) { return datatype_error_from_native(e); }, native_error_from_datatype_error},
        {role_error_from_poll, native_error_from_role_error},
        {datatype_error_from_poll, native_error_from_datatype_error},
    };
    const NativeError timeout =
        make_native_error(ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT", "exceeded its timeout");
    const NativeError interrupt =
        make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED", "stop");
    // The index is printed on failure, as the route has no name of its own.
    for (size_t i = 0; i < std::size(families); ++i) {
        const auto [to_component, to_native] = families[i];
        // The timeout must come back with its own code, not the family's cancelled code, so the
        // component form has to preserve the difference between the two kinds of stop.
        const NativeError timed = to_native(to_component(timeout));
        EXPECT_EQ(timed.kind, ExceptionKind::ReasonerTimeoutError) << i;
        EXPECT_EQ(timed.code, "REASONER_TIMEOUT") << i;
        EXPECT_EQ(timed.message, "exceeded its timeout") << i;
        const NativeError stopped = to_native(to_component(interrupt));
        EXPECT_EQ(stopped.kind, ExceptionKind::ReasonerInterruptedError) << i;
        // The exact code depends on the family, so the test only rules out the timeout's code.
        EXPECT_NE(stopped.code, "REASONER_TIMEOUT") << i;
        EXPECT_EQ(stopped.message, "stop") << i;
    }
}

// Kinds 10 and 13 are the same two that component_error_from_native turns into an invariant error.
// A change to one rule should be checked against the other.
TEST(Poisoning, OnlyPanicsRecoveryFailuresAndInvariantsPoison) {
    // Runs to kExceptionKindCount and not a fixed number, so a newly added kind is expected not to
    // poison until it is listed here.
    for (int kind = 0; kind < kExceptionKindCount; ++kind)
        EXPECT_EQ(poisons(of_kind(kind)), kind == 10 || kind == 13) << kind;
}

TEST(ProgramShape, TheMarkDecidesAndAQueryTurnsItIntoInvalidInput) {
    // The same text is used for the marked and the unmarked error, so any difference between them
    // must come from the mark.
    const std::string message = "ordering guards cannot be dispatched as heads";
    const NativeError shape = program_shape_error(message);
    EXPECT_EQ(shape.code, "NATIVE_INVARIANT");
    EXPECT_EQ(shape.kind, ExceptionKind::InternalInvariantError);
    EXPECT_EQ(shape.message, message);
    EXPECT_TRUE(shape.program_shape);
    EXPECT_TRUE(poisons(shape)) << "run for the session's own program it is an invariant";
    // The same text without the mark is an ordinary invariant: the text decides nothing.
    EXPECT_FALSE(native_invariant_error(message).program_shape);

    // Only the message survives. Code and kind are replaced and the mark is dropped, and with the
    // new kind the error no longer poisons.
    const NativeError input = query_input_error(shape);
    EXPECT_EQ(input.code, "NATIVE_WIRE_INVALID");
    EXPECT_EQ(input.kind, ExceptionKind::BackendMismatchError);
    EXPECT_EQ(input.message, message);
    EXPECT_TRUE(input.details.empty());
    EXPECT_FALSE(input.program_shape);
    EXPECT_FALSE(poisons(input));

    // A component error carries no mark, and its code changes with it.
    const NativeError converted = native_error_from_expansion_error(component_error_from_native(shape));
    EXPECT_EQ(converted.code, "NATIVE_EXPANSION_INVARIANT");
    EXPECT_FALSE(converted.program_shape);
}

// The code becomes UNSUPPORTED_DATATYPE only if something is left after the prefix once the
// surrounding whitespace is removed; otherwise the error stays the ordinary invalid one.
TEST(ComponentToNative, UnsupportedDatatypeNeedsAnIriAfterThePrefix) {
    const std::string prefix = "opaque or unsupported datatype semantics cannot be evaluated:";
    // ASSERT ends the test here if the text was edited to another length, before the rows built
    // from it can fail in confusing ways.
    ASSERT_EQ(prefix.size(), 61u);
    struct Case {
        std::string message;
        const char* code;
        const char* iri;
    };
    // Trimming covers Unicode spaces too: U+3000 and a tab alone count as blank. Only the ends are
    // trimmed, so "urn:a b" between U+00A0 and U+2003 keeps its inner space. The last row lacks
    // the end of the prefix and therefore does not match.
    const Case cases[] = {
        {prefix, "NATIVE_DATATYPE_INVALID", nullptr},
        {prefix + "   ", "NATIVE_DATATYPE_INVALID", nullptr},
        {prefix + " \u3000\t", "NATIVE_DATATYPE_INVALID", nullptr},
        {prefix + " http://x/y ", "UNSUPPORTED_DATATYPE", "http://x/y"},
        {prefix + "\u00a0urn:a b\u2003", "UNSUPPORTED_DATATYPE", "urn:a b"},
        {"opaque or unsupported datatype semantics", "NATIVE_DATATYPE_INVALID", nullptr},
    };
    for (const auto& c : cases) {
        auto error = native_error_from_datatype_error(component(RuntimeErrorKind::invalid, c.message));
        EXPECT_EQ(error.code, c.code) << c.message;
        // The message keeps its prefix and spacing even when the IRI has been copied into the
        // details.
        EXPECT_EQ(error.message, c.message);
        // A null iri stands for a row that must have no details at all.
        if (c.iri)
            EXPECT_EQ(error.details.at("datatype_iri"), c.iri);
        else
            EXPECT_TRUE(error.details.empty());
    }
}

TEST(EncodedAndInputWire, KindFollowsTheCode) {
    auto limit = native_error_from_encoded(encoded_resource_limit_error("x"));
    EXPECT_EQ(limit.kind, ExceptionKind::ResourceLimitError);
    EXPECT_EQ(limit.details.at("limit"), "encoded-structural-validation");
    // A limit detail that is already present wins over the default name checked above.
    auto named = native_error_from_encoded(add_encoded_error_detail(encoded_resource_limit_error("x"), "limit", "own"));
    EXPECT_EQ(named.details.at("limit"), "own");
    EXPECT_EQ(native_error_from_encoded(encoded_view_invalid_error("x")).kind, ExceptionKind::BackendMismatchError);
    // Built by hand with this code to show that it gets the same kind as an encoded invariant
    // error.
    EXPECT_EQ(native_error_from_encoded(EncodedError{"x", "NATIVE_ENCODED_CONTEXT_UNAVAILABLE", {}, lib::LiteralRefusal::none}).kind,
              ExceptionKind::InternalInvariantError);
    EXPECT_EQ(native_error_from_encoded(encoded_invariant_error("x")).kind, ExceptionKind::InternalInvariantError);

    EXPECT_EQ(native_error_from_input_wire(input_wire_error("x")).kind, ExceptionKind::BackendMismatchError);
    EXPECT_EQ(native_error_from_input_wire(input_config_reserved_error()).kind, ExceptionKind::BackendVersionError);
    // Unlike an encoded resource limit, an input-wire one gets no default limit detail.
    auto resource = native_error_from_input_wire(InputWireError{"x", "NATIVE_INPUT_RESOURCE_LIMIT"});
    EXPECT_EQ(resource.kind, ExceptionKind::ResourceLimitError);
    EXPECT_TRUE(resource.details.empty());
}

// Two conditions must hold before anything is rewritten: the kind is ResourceLimitError and the
// limit detail is max_join_steps.
TEST(RebaseJoinStepLimit, OnlyJoinStepLimitsAreRewritten) {
    auto without_observed = make_native_error(ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT", "m");
    without_observed.details["limit"] = "max_join_steps";
    // With base 10 and no observed detail, the result is 10 + 1 = 11, so a missing count is
    // treated as one step past the base. The last argument replaces allowed.
    auto rebased = rebase_join_step_limit_error(without_observed, 10, 99);
    EXPECT_EQ(rebased.details.at("observed"), "11");
    EXPECT_EQ(rebased.details.at("allowed"), "99");

    // The maximum plus 5 would wrap around to 4; the sum stops at the maximum instead.
    auto huge = resource_limit_error("m", "max_join_steps", 5, 1);
    EXPECT_EQ(rebase_join_step_limit_error(huge, std::numeric_limits<uint64_t>::max(), 1).details.at("observed"),
              "18446744073709551615");

    auto other = resource_limit_error("m", "max_memory_bytes", 5, 1);
    EXPECT_EQ(rebase_join_step_limit_error(other, 10, 99).details, other.details);
    // The limit name matches but the kind does not. A size of 1 shows that neither observed nor
    // allowed was added.
    auto not_limit = native_invariant_error("m");
    not_limit.details["limit"] = "max_join_steps";
    EXPECT_EQ(rebase_join_step_limit_error(not_limit, 10, 99).details.size(), 1u);
}

TEST(DependencyLevels, StrictlyAscending) {
    // An empty list and a single level have no neighbours to compare, so both pass.
    EXPECT_TRUE(dependency_levels_checked({}).ok());
    EXPECT_TRUE(dependency_levels_checked({4}).ok());
    EXPECT_EQ(dependency_levels_checked({1, 3, 9}).value().levels(), (std::vector<uint32_t>{1, 3, 9}));
    // The bad lists cover an equal pair, a descending pair, and a repeat that comes after a valid
    // start, so checking just the first pair would not be enough.
    for (auto bad : {std::vector<uint32_t>{1, 1}, std::vector<uint32_t>{2, 1}, std::vector<uint32_t>{0, 5, 5}}) {
        auto result = dependency_levels_checked(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "dependency levels must be ascending and unique");
        EXPECT_EQ(variant_name(result.error()), "A.invalid");
    }
}

// zeta is set to 1, alpha to 2, then zeta to 3: the result holds two entries, with the later value
// for zeta.
TEST(NativeErrorDetails, AddingAKeyAgainReplacesItAndKeysStayOrdered) {
    auto error = add_error_detail(native_invariant_error("m"), "zeta", "1");
    error = add_error_detail_copied(std::move(error), "alpha", "2");
    error = add_error_detail(std::move(error), "zeta", "3");
    EXPECT_EQ(error.details, (ErrorDetails{{"alpha", "2"}, {"zeta", "3"}}));
    EXPECT_EQ(error.text(), "NATIVE_INVARIANT: m");
    // A null limit name and an empty allowed are left out, whereas observed 0 is written as "0":
    // zero is a real value, not a missing one.
    auto with_limit = native_error_with_limit_details(ExceptionKind::ResourceLimitError, "RESOURCE_LIMIT", "m", nullptr,
                                                      0, std::nullopt);
    EXPECT_EQ(with_limit.details, (ErrorDetails{{"observed", "0"}}));
}

// Issue has just rule_id and severity, so the function can depend on no other field of an issue.
TEST(ProfileViolation, ErrorIssuesDecideAgainstTheVerdict) {
    struct Issue {
        std::string rule_id;
        std::string severity;
    };
    // Three of the four issues are errors. issue_count counts the repeated B and gives 3, while
    // rule_ids lists each rule once in sorted order, "A, B". The warning appears in neither.
    const std::vector<Issue> issues = {{"B", "error"}, {"A", "error"}, {"B", "error"}, {"W", "warning"}};
    auto violation = profile_violation_error(false, issues);
    ASSERT_FALSE(violation.ok());
    EXPECT_EQ(violation.error().message, "ontology is outside OWL 2 DL: A, B");
    EXPECT_EQ(violation.error().kind, ExceptionKind::OntologyProfileError);
    EXPECT_EQ(violation.error().details, (ErrorDetails{{"issue_count", "3"}, {"rule_ids", "A, B"}}));

    // Warnings do not contradict a conforming verdict, so both calls succeed.
    EXPECT_TRUE(profile_violation_error(true, std::vector<Issue>{}).ok());
    EXPECT_TRUE(profile_violation_error(true, std::vector<Issue>{{"W", "warning"}}).ok());
    // When verdict and issues disagree, in either direction, the result is an error about the
    // contradiction and not a list of rules.
    EXPECT_EQ(profile_violation_error(true, issues).error().message,
              "conforming encoded profile contains error diagnostics");
    EXPECT_EQ(profile_violation_error(false, std::vector<Issue>{{"W", "warning"}}).error().message,
              "nonconforming encoded profile contains no error diagnostics");
}

}  // namespace errors_test
}  // namespace tarnwick::lib
