// The input document container: header and directory rules, each shown by one
// change to a small valid document, plus the layout corner cases (empty
// container, optional unknown sections, zero-length sections, padding).
#include <gtest/gtest.h>

#include <functional>

#include "input_docs_support.hpp"
#include "input_wire/container.hpp"

namespace tarnwick::input_wire {
namespace input_wire_container_test {

using testing::EncodedDocument;
using testing::SectionDesc;

// The bytes are taken by value and moved on, so a caller can pass doc.bytes and keep its document.
// The defaults fit base_document; the limit tests pass their own.
InputWireResult<InputDocument> read(std::vector<uint8_t> bytes, InputDocumentKind kind = InputDocumentKind::Config,
                                    InputLimits limits = session_input_limits()) {
    return read_input_header(std::move(bytes), kind, limits);
}

// Config kind, one Config section and an optional unknown section after it.
EncodedDocument base_document() {
    SectionDesc unknown;
    // The reader does not know kind 27, and flag 1 marks the section optional, which is what lets
    // it pass. Its three one-byte records need no padding, so it sits directly behind the config
    // section.
    unknown.kind = 27;
    unknown.flags = 1;
    unknown.bytes = {0, 0, 0};
    unknown.records = 3;
    unknown.alignment = 1;
    SectionDesc config = testing::section(32, testing::encode_config_record({}));
    // The header and two directory entries end at 72 + 2 * 32 = 136, so the 64-byte alignment
    // moves this section to 192 and leaves 56 zero bytes before it. The padding_nonzero case needs
    // that gap.
    config.alignment = 64;  // leaves padding after the directory
    return testing::build_document(2, {config, unknown});
}

// Directory entry i, field at `field`.
size_t entry(size_t i, size_t field) { return 72 + 32 * i + field; }

// The hash is renewed after the write, so that a stale content hash cannot be what the reader
// reports instead of the altered field.
void set32(EncodedDocument& d, size_t at, uint32_t v) {
    testing::write_u32_at(d.bytes, at, v);
    d.rehash();
}
// The low byte goes first, as the format stores its numbers: 80 becomes 0x50 followed by seven
// zero bytes.
void set64(EncodedDocument& d, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) d.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    d.rehash();
}
void set16(EncodedDocument& d, size_t at, uint16_t v) {
    d.bytes[at] = static_cast<uint8_t>(v);
    d.bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    d.rehash();
}

struct Case {
    const char* name;
    // Changes the encoded bytes in place. A mutation that writes to d.bytes directly must call
    // rehash itself, unless the stale hash is the point or an earlier check is expected to fail.
    std::function<void(EncodedDocument&)> mutate;
    const char* message;
    const char* code;
};

class ContainerMutation : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerMutation, FailsWithItsMessageAndCode) {
    EncodedDocument doc = base_document();
    GetParam().mutate(doc);
    auto result = read(doc.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().code, GetParam().code);
}

// In the table below, W goes with a malformed layout, V with unsupported versions or kinds, flags,
// reserved bits and unknown or wrongly optional sections, and R with counts above a limit.
constexpr const char* W = "NATIVE_INPUT_WIRE";
constexpr const char* V = "NATIVE_INPUT_VERSION";
constexpr const char* R = "NATIVE_INPUT_RESOURCE_LIMIT";

// Several rows break more than one rule and so pin the order of the checks. A section count of 65
// would also push the directory outside the buffer, but the limit is reported. Moving the config
// section by 8 breaks its alignment before its end is looked at. In end_overflows, 192 + (2^64 -
// 1) wraps to 191, so the addition itself has to be checked. In past_end, 192 + 72 = 264 lies
// beyond the 259-byte document. Offset 64 in before_directory is a multiple of 64, so the position
// is what fails, not the alignment.
const Case kCases[] = {
    {"truncated_header", [](EncodedDocument& d) { d.bytes.resize(71); }, "input header is truncated", W},
    {"magic", [](EncodedDocument& d) { d.bytes[7] = 'X'; }, "input magic is invalid", W},
    {"schema_version", [](EncodedDocument& d) { set16(d, 8, 2); }, "input schema 2 is incompatible with 1", V},
    {"unsupported_kind", [](EncodedDocument& d) { set16(d, 10, 5); }, "input document kind 5 is unsupported", V},
    {"kind_mismatch", [](EncodedDocument& d) { set16(d, 10, 3); }, "input document kind does not match the operation", W},
    {"header_flags", [](EncodedDocument& d) { set32(d, 12, 1); }, "input header flags or reserved bits are nonzero", V},
    {"header_reserved", [](EncodedDocument& d) { set32(d, 36, 1); }, "input header flags or reserved bits are nonzero", V},
    {"total_length", [](EncodedDocument& d) { set64(d, 16, d.bytes.size() + 1); }, "input total length does not match its buffer", W},
    {"directory_offset", [](EncodedDocument& d) { set64(d, 24, 80); }, "input directory offset is noncanonical", W},
    {"section_count_limit", [](EncodedDocument& d) { set32(d, 32, 65); }, "input section count exceeds the configured limit", R},
    {"directory_outside", [](EncodedDocument& d) { set32(d, 32, 10); }, "input directory lies outside the buffer", W},
    {"content_hash", [](EncodedDocument& d) { d.bytes.back() ^= 1; }, "input content hash does not match", W},
    {"section_flags", [](EncodedDocument& d) { set16(d, entry(0, 2), 2); }, "input section flags or reserved bits are nonzero", V},
    {"section_reserved", [](EncodedDocument& d) { set32(d, entry(0, 4), 1); }, "input section flags or reserved bits are nonzero", V},
    {"unknown_required", [](EncodedDocument& d) { set16(d, entry(1, 2), 0); }, "required input section 27 is unknown", V},
    {"known_optional", [](EncodedDocument& d) { set16(d, entry(0, 2), 1); }, "known input section cannot be marked optional", V},
    {"unknown_record_limit", [](EncodedDocument& d) { set32(d, entry(1, 24), 16000001); }, "input None record count exceeds the configured limit", R},
    {"known_record_limit", [](EncodedDocument& d) { set32(d, entry(0, 24), 16000001); }, "input Some(Config) record count exceeds the configured limit", R},
    {"alignment_zero", [](EncodedDocument& d) { set32(d, entry(0, 28), 0); }, "input section alignment is invalid", W},
    {"alignment_not_power", [](EncodedDocument& d) { set32(d, entry(0, 28), 12); }, "input section alignment is invalid", W},
    {"alignment_too_large", [](EncodedDocument& d) { set32(d, entry(0, 28), 128); }, "input section alignment is invalid", W},
    {"misaligned", [](EncodedDocument& d) { set64(d, entry(0, 8), d.offsets.at(32) + 8); }, "input section offset is misaligned", W},
    {"end_overflows", [](EncodedDocument& d) { set64(d, entry(0, 16), ~0ull); }, "input section end overflows", W},
    {"before_directory", [](EncodedDocument& d) { set64(d, entry(0, 8), 64); }, "input section lies outside the payload", W},
    {"past_end", [](EncodedDocument& d) { set64(d, entry(0, 16), 72); }, "input section lies outside the payload", W},
    {"count_mismatch", [](EncodedDocument& d) { set32(d, entry(0, 24), 2); }, "input Some(Config) count does not match its byte length", W},
    {"overlap", [](EncodedDocument& d) { set64(d, entry(1, 8), d.offsets.at(32) + 63); }, "input sections overlap", W},
    {"padding_nonzero", [](EncodedDocument& d) { d.bytes[d.offsets.at(32) - 1] = 1; d.rehash(); }, "input alignment padding is nonzero", W},
    {"trailing_bytes", [](EncodedDocument& d) {
         // The new length is written as well, so the length and hash checks pass and the extra
         // byte is found as one that no section covers.
         d.bytes.push_back(0);
         set64(d, 16, d.bytes.size());
     }, "input document has unreferenced trailing bytes", W},
    {"duplicated_kind", [](EncodedDocument& d) {
         // Turns the unknown section into a second Config section. It must lose its optional flag,
         // which a known section cannot carry, and its count and length both become zero so that
         // they agree.
         set16(d, entry(1, 0), 32);
         set16(d, entry(1, 2), 0);
         set32(d, entry(1, 24), 0);
         set64(d, entry(1, 16), 0);
     }, "input section kind is duplicated", W},
};

INSTANTIATE_TEST_SUITE_P(InputWireContainer, ContainerMutation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputWireContainer, ValidLayoutsAreAccepted) {
    // The empty container: no sections, the hash of zero bytes.
    auto empty = read(testing::build_document(2, {}).bytes);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_TRUE(empty.value().sections.empty());

    // The unknown optional section is accepted but never reaches the map.
    auto base = read(base_document().bytes);
    ASSERT_TRUE(base.ok()) << base.error().message;
    EXPECT_EQ(base.value().sections.size(), 1u);
    auto config = require_input_section(base.value(), InputSectionKind::Config);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().size(), 64u);

    // Zero-length sections at the very end of the buffer and between others.
    SectionDesc tail;
    tail.kind = 2;
    // With alignment 1 and no bytes, the section starts exactly at the end of the buffer, so an
    // offset equal to the total length must count as inside.
    tail.alignment = 1;
    auto with_tail = read(testing::build_document(2, {testing::section(32, testing::encode_config_record({})), tail}).bytes);
    ASSERT_TRUE(with_tail.ok()) << with_tail.error().message;
    EXPECT_EQ(with_tail.value().sections.at(InputSectionKind::Strings).length, 0u);
}

TEST(InputWireContainer, StringPoolLimitAppliesOnlyToStrings) {
    InputLimits limits = session_input_limits();
    limits.max_string_pool_bytes = 4;
    // Both pool documents hold 5 bytes, above the limit of 4 string bytes and the limit of 2
    // records. Strings fails on the first; Blobs passes, so neither limit reaches it.
    limits.max_records = 2;
    auto pool = [&](uint16_t kind) {
        return read(testing::build_document(3, {testing::section(kind, std::vector<uint8_t>(5, 'a'))}).bytes,
                    InputDocumentKind::Query, limits);
    };
    auto strings = pool(2);
    ASSERT_FALSE(strings.ok());
    EXPECT_EQ(strings.error().message, "input string pool exceeds the configured limit");
    EXPECT_TRUE(pool(3).ok());  // Blobs: exempt from the record limit, not a string pool

    // The header and directory of base_document take 136 bytes by themselves, so a 100-byte limit
    // refuses it whatever its sections hold.
    limits.max_bytes = 100;
    auto big = read(base_document().bytes, InputDocumentKind::Config, limits);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message, "input document exceeds the configured byte limit");
}

TEST(InputWireContainer, SectionsAllowedAndRequired) {
    auto doc = read(base_document().bytes);
    ASSERT_TRUE(doc.ok());
    // Kinds are listed by number, and 2 is Strings. The one mapped section is Config, so the check
    // refuses it; the message names the document kind, not the section.
    const uint16_t only_strings[] = {2};
    auto refused = check_sections_allowed(doc.value(), only_strings);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "input Config document contains a section not valid for that document");
    EXPECT_EQ(refused.error().code, "NATIVE_INPUT_VERSION");
    auto missing = require_input_section(doc.value(), InputSectionKind::Program);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "input section Program is missing");
}

}  // namespace input_wire_container_test
}  // namespace tarnwick::input_wire
