// Configuration documents: the decoded options, and each field rule shown by
// one change to a valid configuration, with the exception kind it maps to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "input_docs_support.hpp"
#include "input_wire/config.hpp"

namespace tarnwick::input_wire {
namespace input_wire_config_test {

using testing::ConfigDesc;

// Encodes the description into a complete document and decodes it under the session limits, so a
// test changes one field while the framing around it stays well formed.
lib::NativeResult<NativeConfig> read(const ConfigDesc& desc) {
    return read_config_document(testing::encode_config(desc).bytes, session_input_limits());
}

TEST(InputWireConfig, DecodesEveryField) {
    ConfigDesc desc;
    desc.timeout = 2.5;
    desc.max_memory_bytes = 1 << 20;
    // 63 sets all six flag bits. 16 marks the timeout as present and 32 the memory limit, as the
    // cases below show; the remaining four bits are the boolean options summed further down.
    desc.flags = 63;
    desc.passthrough = 0xDEADBEEF;
    desc.backend = 3;
    desc.fresh_entities = 1;
    desc.individual_grouping = 1;
    desc.unsupported_datatypes = 1;
    desc.blocking = 3;
    desc.existentials = 2;
    auto result = read(desc);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const NativeConfig& c = result.value();
    EXPECT_TRUE(c.timeout_present);
    EXPECT_EQ(c.timeout, 2.5);
    EXPECT_TRUE(c.max_memory_bytes_present);
    EXPECT_EQ(c.max_memory_bytes, 1u << 20);
    EXPECT_EQ(c.passthrough, 0xDEADBEEFu);
    // The four options are decoded as 0 or 1, so a sum of 4 means that each one is set.
    EXPECT_EQ(c.buffer_changes + c.disjunction_learning + c.force_quasi_order_classification + c.deterministic, 4);
    // The enum values used here are the highest accepted ones; the mutation cases below show the
    // next value being refused.
    EXPECT_STREQ(blocking_mode_name(c.blocking), "ancestor");
    EXPECT_STREQ(existential_strategy_name(c.existentials), "individual_reuse");
    EXPECT_STREQ(backend_name(c.backend), "verify");

    // Without its flag the timeout must be zero. Negative zero passes because the check compares
    // values, not bit patterns.
    ConfigDesc plain;
    plain.timeout = -0.0;  // compares equal to 0.0
    auto defaults = read(plain);
    ASSERT_TRUE(defaults.ok()) << defaults.error().message;
    EXPECT_FALSE(defaults.value().timeout_present);
    EXPECT_EQ(defaults.value().disjunction_learning, 0);

    // The smallest positive double is still a valid timeout: the rule is greater than zero and
    // finite, with no lower threshold.
    ConfigDesc subnormal;
    subnormal.flags = 16;
    subnormal.timeout = std::numeric_limits<double>::denorm_min();
    EXPECT_TRUE(read(subnormal).ok());
}

// One change to a default configuration and the error it must cause. The name becomes part of the
// test's name, so it must be unique and use only letters, digits and underscores. The kind
// defaults to the mismatch error, which the flags case overrides.
struct Case {
    const char* name;
    std::function<void(ConfigDesc&)> mutate;
    const char* message;
    lib::ExceptionKind kind = lib::ExceptionKind::BackendMismatchError;
};

class ConfigFieldMutation : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigFieldMutation, FailsWithItsMessageAndKind) {
    ConfigDesc desc;
    GetParam().mutate(desc);
    auto result = read(desc);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().kind, GetParam().kind);
}

// Presence flag and value must agree: a timeout without flag 16 must be zero, and with it positive
// and finite; memory follows the same pattern with flag 32. NaN fails even without the flag
// because it does not compare equal to zero. The enum cases use the first value past the valid
// range, for example 4 for the backend.
const Case kCases[] = {
    {"flags_above_63", [](ConfigDesc& c) { c.flags = 64; }, "config flags or reserved bytes are nonzero",
     lib::ExceptionKind::BackendVersionError},
    {"nan_timeout_absent", [](ConfigDesc& c) { c.timeout = std::nan(""); }, "config timeout encoding is invalid"},
    {"timeout_without_flag", [](ConfigDesc& c) { c.timeout = 1.0; }, "config timeout encoding is invalid"},
    {"infinite_timeout", [](ConfigDesc& c) { c.flags = 16; c.timeout = INFINITY; }, "config timeout encoding is invalid"},
    {"zero_timeout_present", [](ConfigDesc& c) { c.flags = 16; }, "config timeout encoding is invalid"},
    {"negative_timeout", [](ConfigDesc& c) { c.flags = 16; c.timeout = -1.0; }, "config timeout encoding is invalid"},
    {"memory_zero_present", [](ConfigDesc& c) { c.flags = 32; }, "config maximum-memory encoding is invalid"},
    {"memory_without_flag", [](ConfigDesc& c) { c.max_memory_bytes = 1; }, "config maximum-memory encoding is invalid"},
    {"backend", [](ConfigDesc& c) { c.backend = 4; }, "config backend enum is invalid"},
    {"fresh_entities", [](ConfigDesc& c) { c.fresh_entities = 2; }, "config fresh-entity enum is invalid"},
    {"individual_grouping", [](ConfigDesc& c) { c.individual_grouping = 2; }, "config individual-grouping enum is invalid"},
    {"unsupported_datatypes", [](ConfigDesc& c) { c.unsupported_datatypes = 2; }, "config unsupported-datatype enum is invalid"},
    {"blocking", [](ConfigDesc& c) { c.blocking = 4; }, "config blocking enum is invalid"},
    {"existentials", [](ConfigDesc& c) { c.existentials = 3; }, "config existential enum is invalid"},
};

INSTANTIATE_TEST_SUITE_P(InputWireConfig, ConfigFieldMutation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputWireConfig, ReservedBytesAndWrongSectionsAreVersionErrors) {
    auto doc = testing::encode_config({});
    // Writes 1 at offset 5 of section 32, the configuration record, which lies in its reserved
    // binding bytes.
    doc.set_u8(32, 5, 1);
    auto binding = read_config_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_FALSE(binding.ok());
    EXPECT_EQ(binding.error().message, "config reserved binding bytes are nonzero");
    EXPECT_EQ(binding.error().kind, lib::ExceptionKind::BackendVersionError);

    // Starts from a fresh document, since the byte changed above would otherwise fail first with
    // the binding message.
    doc = testing::encode_config({});
    doc.set_u8(32, 62, 1);
    auto tail = read_config_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_FALSE(tail.ok());
    EXPECT_EQ(tail.error().message, "config flags or reserved bytes are nonzero");

    // The configuration record itself is valid here, so the refusal comes from the additional
    // section alone.
    auto extra = testing::build_document(2, {testing::section(32, testing::encode_config_record({})),
                                             testing::section(2, {'x'})});
    auto refused = read_config_document(std::move(extra.bytes), session_input_limits());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "input Config document contains a section not valid for that document");
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::BackendVersionError);

    // The section is present but has no bytes, so decoding fails as a wire error and not as a
    // field rule.
    auto empty = testing::build_document(2, {testing::section(32, {})});
    auto truncated = read_config_document(std::move(empty.bytes), session_input_limits());
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().code, "NATIVE_INPUT_WIRE");
}

}  // namespace input_wire_config_test
}  // namespace tarnwick::input_wire
