// Datatype limits: defaults, validation order, the witness step counter, the
// poll rationing and which error leaves datatype work done under a control.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "datatypes/limits.hpp"

namespace tarnwick::datatypes {
namespace datatypes_limits_test {

// Pins the default limits, the order in which zero limits are reported, when polls happen, and how
// errors pass between the native and the datatype layer. ScriptedControl plays the operation below
// a DatatypeControl: it fails from a chosen poll on, the DatatypeControl turns that into a
// datatype error for the running work, and it keeps the first native error so that finish_error
// can hand it back at the end. The polling tests also use a real cancellation handle without a
// DatatypeControl.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Counts polls and fails from a chosen poll on with a chosen error.
class ScriptedControl final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override {
        // The count goes up before the comparison, so fail_from is one-based: 2 lets the first
        // poll pass and fails the second and later ones.
        ++polls;
        if (fail_from && polls >= *fail_from) return common::fail(failure);
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        // Recorded before polling, so the value is kept even when the poll fails. Both entry
        // points share one poll count.
        observed.push_back(bytes);
        return poll_operation_control();
    }
    uint64_t polls = 0;
    // When empty, no poll fails.
    std::optional<uint64_t> fail_from;
    // Read at the moment of failure, so a test can swap it between two polls to produce different
    // errors.
    lib::NativeError failure;
    std::vector<uint64_t> observed;
};

lib::NativeError timeout_error() {
    return lib::make_native_error(lib::ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT",
                                  "native reasoning operation timed out");
}

TEST(DatatypeLimits, DefaultsMatchTheFixedTable) {
    const DatatypeLimits d = default_datatype_limits();
    // The two lists are matched by position alone, so a new limit has to be inserted at the same
    // place in both. For example, the eighth entry of each is max_witness_steps with 1000000.
    const std::vector<uint64_t> got = {
        d.literal.max_payload_bytes, d.literal.max_numeric_hex_digits, d.literal.max_text_characters,
        d.literal.max_binary_bytes, d.range_evaluation.max_enumeration_values, d.range_evaluation.max_binary_bytes,
        d.range_evaluation.max_cardinality_bits, d.range_evaluation.max_witness_steps,
        d.xsd_regex.max_lexical_characters, d.xsd_regex.max_enumeration_values, d.xsd_regex.max_pattern_states,
        d.xsd_regex.max_pattern_transitions, d.xsd_regex.max_pattern_depth, d.xsd_regex.cancellation_poll_stride,
        d.data_range_wire.max_payload_bytes, d.data_range_wire.max_json_nesting,
        d.data_range_wire.max_data_range_depth, d.data_range_wire.max_data_range_nodes,
        d.data_range_wire.max_definitions, d.data_range_wire.max_dnf_clauses,
        d.data_range_wire.cancellation_poll_stride};
    const std::vector<uint64_t> want = {16000000, 100000, 1000000, 1000000, 100000, 1000000, 8000008,
                                        1000000,  1000000, 100000, 20000,   200000, 512,     64,
                                        16000000, 120,     64,     100000,  100000, 100000,  64};
    EXPECT_EQ(got, want);
}

TEST(DatatypeLimits, WireValidationNamesTheFirstZeroInRecordOrder) {
    struct Case {
        // Two fields are zeroed, and named is the one that must be reported. Rows that repeat a
        // member zero just that field, which shows that it is checked at all.
        uint64_t DataRangeWireLimits::*zeroed[2];
        const char* named;
    };
    using W = DataRangeWireLimits;
    const Case cases[] = {
        {{&W::max_payload_bytes, &W::cancellation_poll_stride}, "max_payload_bytes"},
        {{&W::max_json_nesting, &W::max_data_range_depth}, "max_json_nesting"},
        {{&W::max_data_range_depth, &W::max_dnf_clauses}, "max_data_range_depth"},
        {{&W::max_data_range_nodes, &W::max_definitions}, "max_data_range_nodes"},
        {{&W::max_definitions, &W::max_definitions}, "max_definitions"},
        {{&W::max_dnf_clauses, &W::cancellation_poll_stride}, "max_dnf_clauses"},
        {{&W::cancellation_poll_stride, &W::cancellation_poll_stride}, "cancellation_poll_stride"},
    };
    for (const auto& c : cases) {
        // A fresh record each round keeps zeros from earlier rows out of the result.
        DatatypeLimits limits;
        limits.data_range_wire.*(c.zeroed[0]) = 0;
        limits.data_range_wire.*(c.zeroed[1]) = 0;
        auto result = validate_data_range_wire_limits(limits);
        ASSERT_FALSE(result.ok()) << c.named;
        EXPECT_TRUE(is_datatype_invalid(result.error()));
        EXPECT_EQ(result.error().message, std::string("native data-range wire limit must be positive: ") + c.named);
    }
    // Other groups are not its business, and the copy is the whole record.
    DatatypeLimits limits;
    // A zero here passes, because the regex group has its own check, check_xsd_regex_limits, which
    // rejects it.
    limits.xsd_regex.max_pattern_states = 0;
    limits.literal.max_binary_bytes = 7;
    auto result = validate_data_range_wire_limits(limits);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->xsd_regex.max_pattern_states, 0u);
    EXPECT_EQ(result->literal.max_binary_bytes, 7u);
}

TEST(DatatypeLimits, PatternValidationNamesTheFirstZeroInRecordOrder) {
    using X = XsdRegexLimits;
    const std::pair<uint64_t X::*, const char*> fields[] = {
        {&X::max_lexical_characters, "max_lexical_characters"},
        {&X::max_enumeration_values, "max_enumeration_values"},
        {&X::max_pattern_states, "max_pattern_states"},
        {&X::max_pattern_transitions, "max_pattern_transitions"},
        {&X::max_pattern_depth, "max_pattern_depth"},
        {&X::cancellation_poll_stride, "cancellation_poll_stride"},
    };
    // The defaults must pass first; otherwise a failure in the loop could not be put down to the
    // zeroed fields.
    EXPECT_TRUE(check_xsd_regex_limits(XsdRegexLimits{}).ok());
    for (size_t i = 0; i < std::size(fields); ++i) {
        XsdRegexLimits limits;
        // Zero this field and every later one: the earliest must be named.
        for (size_t j = i; j < std::size(fields); ++j) limits.*(fields[j].first) = 0;
        // In round i = 2 the last four fields are zero and the first two are intact, so
        // max_pattern_states must be named.
        auto status = check_xsd_regex_limits(limits);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, std::string("native XSD regex limit must be positive: ") + fields[i].second);
    }
}

TEST(DatatypeErrors, ConstructorsCarryKindLimitAndCounts) {
    // The arguments are the limit name, then the observed count, then the allowed one; observed is
    // the first value over the limit.
    auto limit = datatype_resource_limit_error("max_witness_steps", 4, 3);
    EXPECT_TRUE(is_datatype_resource_limit(limit));
    EXPECT_EQ(limit.message, "native datatype resource limit exceeded: max_witness_steps");
    EXPECT_STREQ(limit.limit, "max_witness_steps");
    EXPECT_EQ(limit.observed, 4u);
    EXPECT_EQ(limit.allowed, 3u);

    auto overflow = data_range_node_count_overflow_error(100000);
    EXPECT_STREQ(overflow.limit, "max_data_range_nodes");
    // The caller passes only the allowed count, and the observed one is reported as the largest
    // uint64_t.
    EXPECT_EQ(overflow.observed, kMax);
    EXPECT_EQ(overflow.allowed, 100000u);

    auto invalid = datatype_invalid_error("bad");
    EXPECT_TRUE(is_datatype_invalid(invalid));
    EXPECT_FALSE(invalid.observed.has_value());
    // Only limit errors carry a name here, so limit must be tested for null before it is read as a
    // string.
    EXPECT_EQ(invalid.limit, nullptr);

    auto native = lib::native_error_from_datatype_error(limit);
    EXPECT_EQ(native.code, "RESOURCE_LIMIT");
    EXPECT_EQ(native.details.at("limit"), "max_witness_steps");
    // The counts become decimal text in the native details, so they are compared as strings.
    EXPECT_EQ(native.details.at("observed"), "4");
    EXPECT_EQ(native.details.at("allowed"), "3");
    EXPECT_EQ(lib::native_error_from_datatype_error(datatype_cancelled_error("x")).code, "NATIVE_DATATYPE_CANCELLED");
    EXPECT_EQ(lib::native_error_from_datatype_error(invalid).code, "NATIVE_DATATYPE_INVALID");
}

TEST(DatatypeWitnessSteps, LimitAdmitsExactlyThatManyStepsAndPollsAtTheFixedStride) {
    ScriptedControl scripted;
    DatatypeControl control(scripted);
    uint64_t counter = 0;
    // The counter belongs to the caller and is advanced by reference: it goes from 0 to 3 and the
    // limit of 3 is used up. The next call would be step 4, which is the observed value in the
    // error.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(charge_witness_step(counter, 3, control).ok());
    auto refused = charge_witness_step(counter, 3, control);
    ASSERT_FALSE(refused.ok());
    EXPECT_STREQ(refused.error().limit, "max_witness_steps");
    EXPECT_EQ(refused.error().observed, 4u);
    EXPECT_EQ(refused.error().allowed, 3u);

    // Polls: before-call counters 0, 63, 127, 191.
    ScriptedControl counting;
    DatatypeControl control2(counting);
    uint64_t steps = 0;
    std::vector<uint64_t> polled_at;
    // Each call adds one step, so i equals the counter before the call. A poll falls on the first
    // call and then where the step just taken completes a multiple of 64: 63 + 1, 127 + 1 and 191
    // + 1.
    for (uint64_t i = 0; i < 200; ++i) {
        uint64_t before = counting.polls;
        ASSERT_TRUE(charge_witness_step(steps, 1000, control2).ok());
        if (counting.polls != before) polled_at.push_back(i);
    }
    EXPECT_EQ(polled_at, (std::vector<uint64_t>{0, 63, 127, 191}));

    uint64_t saturated = kMax;
    // Another step would wrap the counter to zero and reopen the whole budget. It is refused
    // although the limit is also kMax, and the counter stays unchanged.
    auto at_max = charge_witness_step(saturated, kMax, control2);
    ASSERT_FALSE(at_max.ok());
    EXPECT_EQ(at_max.error().observed, kMax);
    EXPECT_EQ(saturated, kMax);
}

TEST(DatatypePolls, IntervalPollsAtZeroAndMultiplesOfTheStride) {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt).value();
    std::vector<uint64_t> polled_at;
    // Here the caller supplies the counter and the function tests it as given, so polls fall on 64
    // and 128, not on 63 and 127 as with witness steps.
    for (uint64_t counter = 0; counter <= 130; ++counter) {
        uint64_t before = handle->poll_count();
        ASSERT_TRUE(poll_at_interval(counter, 64, *handle).ok());
        if (handle->poll_count() != before) polled_at.push_back(counter);
    }
    EXPECT_EQ(polled_at, (std::vector<uint64_t>{0, 64, 128}));

    // The interrupt stays pending until a poll looks at it, so the stride bounds how much work
    // runs after a cancel request.
    ASSERT_TRUE(handle->interrupt(std::string("stop now")).ok());
    EXPECT_TRUE(poll_at_interval(5, 64, *handle).ok());  // between polls: not looked at
    auto cancelled = poll_at_interval(64, 64, *handle);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(is_datatype_cancelled(cancelled.error()));
    EXPECT_EQ(cancelled.error().message, "stop now");
    // A poll noticed outside an operation leaves as the datatype code's own.
    EXPECT_EQ(lib::native_error_from_datatype_error(cancelled.error()).code, "NATIVE_DATATYPE_CANCELLED");

    auto memory = lib::new_cancellation_handle(std::nullopt, 10).value();
    // Going over the memory limit of 10 is only noted at this point; the poll that follows turns
    // it into an error.
    memory->observe_memory(11);
    auto limited = poll_datatype_cancellation(*memory);
    ASSERT_FALSE(limited.ok());
    EXPECT_STREQ(limited.error().limit, "max_memory_bytes");
    EXPECT_EQ(limited.error().observed, 11u);
    EXPECT_EQ(limited.error().allowed, 10u);
}

TEST(DatatypeControlErrors, FirstNativeErrorSurvivesUnchangedThroughTheWork) {
    ScriptedControl scripted;
    scripted.fail_from = 2;
    scripted.failure = timeout_error();
    DatatypeControl control(scripted);
    ASSERT_TRUE(control.poll().ok());
    // This is the second poll, so the scripted timeout hits. The datatype layer sees a plain
    // cancellation, while the control keeps the timeout itself.
    auto failed = control.observe_memory(4096);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(is_datatype_cancelled(failed.error()));
    EXPECT_EQ(scripted.observed, (std::vector<uint64_t>{4096}));
    // A second failure does not replace the first.
    scripted.failure = lib::resource_limit_error("native reasoning memory limit exceeded", "max_memory_bytes", 9, 8);
    // The new error does decide what this call returns, but first_error is already filled and
    // keeps the timeout.
    auto second = control.poll();
    ASSERT_FALSE(second.ok());
    EXPECT_STREQ(second.error().limit, "max_memory_bytes");
    ASSERT_TRUE(control.first_error().has_value());
    EXPECT_EQ(control.first_error()->code, "REASONER_TIMEOUT");
    // Whatever datatype error the work ended with, the kept error leaves.
    auto leaving = control.finish_error(datatype_invalid_error("something else"));
    EXPECT_EQ(leaving.code, "REASONER_TIMEOUT");
    EXPECT_EQ(leaving.kind, lib::ExceptionKind::ReasonerTimeoutError);

    ScriptedControl quiet;
    DatatypeControl clean(quiet);
    // With no kept error, finish_error converts the datatype error it is given.
    auto own = clean.finish_error(datatype_resource_limit_error("max_enumeration_values", 5, 4));
    EXPECT_EQ(own.code, "RESOURCE_LIMIT");
    EXPECT_EQ(own.details.at("limit"), "max_enumeration_values");
}

TEST(DatatypeControlErrors, UnknownLimitNamesBecomeOperationControl) {
    ScriptedControl scripted;
    scripted.fail_from = 1;
    // The datatype error holds its limit name as a C string, and a name it does not recognise is
    // replaced by a general one. The counts still come through, so observed stays 3.
    scripted.failure = lib::resource_limit_error("something", "max_mystery", 3, 2);
    DatatypeControl control(scripted);
    auto failed = control.poll();
    ASSERT_FALSE(failed.ok());
    EXPECT_STREQ(failed.error().limit, "operation_control");
    EXPECT_EQ(failed.error().message, "native datatype resource limit exceeded: operation_control");
    EXPECT_EQ(failed.error().observed, 3u);
}

}  // namespace datatypes_limits_test
}  // namespace tarnwick::datatypes
