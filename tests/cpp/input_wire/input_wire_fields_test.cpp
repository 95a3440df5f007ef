// Shared field readers: pool references at their boundaries, the ordering
// checks, UTF-8 and canonical-JSON texts.
#include <gtest/gtest.h>

#include "input_wire/canonical_json.hpp"
#include "input_wire/fields.hpp"

namespace tarnwick::input_wire {
namespace input_wire_fields_test {

// The result is a pointer and a length into s, so s must stay alive as long as the view is used.
Bytes bytes_of(const std::string& s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Success becomes the empty string, so comparing with "" asserts acceptance, and comparing with a
// text asserts both the failure and its message.
std::string message_of(const InputWireStatus& s) { return s.ok() ? "" : s.error().message; }
template <class T>
std::string message_of(const InputWireResult<T>& r) {
    return r.ok() ? "" : r.error().message;
}

// Every copy through a pool reference is paid from the read's budget, which
// each reader must be given: twice the document byte limit in all.
TEST(InputWireFields, CopiesArePaidFromTheDecodeBudget) {
    InputLimits limits;
    // The budget starts at 8. Reading "abc" takes 3 and one u32 takes 4, which leaves 1. The
    // 2-byte read then fails without spending that last byte, and the 1-byte read of "f" still
    // gets it. A view of a u32 range is charged like a copy, so its 4 bytes fail against 0.
    limits.max_bytes = 4;  // eight bytes of copies
    DecodeBudget budget(limits);
    const std::string pool = "abcdef";
    const std::vector<uint8_t> u32s = {1, 0, 0, 0};
    EXPECT_EQ(read_pool_string(bytes_of(pool), 0, 3, budget).value(), "abc");
    EXPECT_EQ(read_u32_pool_range(u32s, 0, 1, budget).value(), std::vector<uint32_t>{1});
    EXPECT_EQ(budget.remaining(), 1u);
    EXPECT_EQ(message_of(read_pool_string(bytes_of(pool), 0, 2, budget)),
              "input document decodes beyond the configured byte limit");
    EXPECT_EQ(read_pool_string(bytes_of(pool), 5, 1, budget).value(), "f");
    EXPECT_EQ(message_of(view_u32_pool_range(u32s, 0, 1, budget)),
              "input document decodes beyond the configured byte limit");
}

TEST(InputWireFields, PoolReferencesAtTheirBoundaries) {
    DecodeBudget budget(session_input_limits());
    const std::string pool = "abc";
    EXPECT_EQ(read_pool_string(bytes_of(pool), 1, 2, budget).value(), "bc");
    // Offset 3 is the end of the pool and still in range, so the complaint is emptiness. Offset 4
    // is past the end and is refused for its position even with length 0.
    EXPECT_EQ(message_of(read_pool_string(bytes_of(pool), 3, 0, budget)), "referenced string is empty");
    EXPECT_EQ(message_of(read_pool_string(bytes_of(pool), 4, 0, budget)), "byte-pool reference is outside the section");
    EXPECT_EQ(message_of(read_pool_string(bytes_of(pool), 2, 2, budget)), "byte-pool reference is outside the section");
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end in a 3-byte pool.
    EXPECT_EQ(message_of(read_pool_string(bytes_of(pool), 0xFFFFFFFFu, 2, budget)), "byte-pool reference is outside the section");
    const std::string bad = "a\xC0\xAF";
    EXPECT_EQ(message_of(read_pool_string(bytes_of(bad), 0, 3, budget)), "referenced string is not UTF-8");

    const std::vector<uint8_t> u32s = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(read_u32_pool_range(u32s, 1, 1, budget).value(), std::vector<uint32_t>{2});
    // An empty u32 range at the very end is accepted, unlike an empty string.
    EXPECT_TRUE(read_u32_pool_range(u32s, 2, 0, budget).value().empty());
    EXPECT_EQ(message_of(read_u32_pool_range(u32s, 3, 0, budget)), "u32-pool reference is outside the section");
    // The start and count add up to 2^32, which wraps to 0 in 32 bits, so the bound has to be
    // tested in a way that cannot wrap.
    EXPECT_EQ(message_of(read_u32_pool_range(u32s, 0x40000000u, 0xC0000000u, budget)), "u32-pool reference is outside the section");
    EXPECT_EQ(message_of(read_u32_array(std::vector<uint8_t>(5), "named individuals")),
              "named individuals byte length is not divisible by four");

    const std::vector<uint8_t> record(7, 0);
    EXPECT_EQ(message_of(read_u32_field(record, 4)), "u32 field is truncated");
    EXPECT_TRUE(read_u32_field(record, 3).ok());
    // ~0ull - 2 is 2^64 - 3; adding the field's 4 bytes wraps to 1, which would seem to lie inside
    // the 7-byte record.
    EXPECT_EQ(message_of(read_u32_field(record, ~0ull - 2)), "u32 field is truncated");
    EXPECT_EQ(message_of(read_u64_field(record, 0)), "u64 field is truncated");
    EXPECT_EQ(message_of(read_digest_field(record, 0)), "32-byte field is truncated");
    EXPECT_EQ(message_of(split_fixed_records(record, 4)), "fixed-record section has a partial record");
}

TEST(InputWireFields, Utf8Validation) {
    // Decoded without checks, C1 BF would give U+007F and E0 80 AF would give U+002F, which both
    // have shorter forms. ED A0 80 would give U+D800, and F4 90 80 80 would give U+110000, one
    // past the last code point.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"plain ascii text longer than eight bytes", true},
        {"\xC3\xA9", true},           // é
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"abcdefgh\xE2\x82", false},  // truncated after an ASCII run
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(InputWireFields, OrderingChecks) {
    EXPECT_TRUE(check_u32_sorted_unique({}, "x").ok());
    EXPECT_EQ(message_of(check_u32_sorted_unique({1, 1}, "nominal annotation")),
              "nominal annotation is not sorted and unique");
    EXPECT_EQ(message_of(check_u32_pairs_sorted_unique({{1, 2}, {1, 2}}, "datatype definitions")),
              "datatype definitions is not sorted and unique");
    EXPECT_TRUE(check_u32_pairs_sorted_unique({{1, 3}, {2, 0}}, "x").ok());

    // The list decides before the number beside it: {1, 2} is a prefix of {1, 2, 0} and sorts
    // first although 5 is greater than 0. The rows hold pointers, so the lists must outlive the
    // call.
    std::vector<uint32_t> a = {1, 2}, b = {1, 2, 0}, c = {1};
    EXPECT_TRUE(check_u32_list_rows_sorted_unique({{&a, 5}, {&b, 0}}, "x").ok());
    EXPECT_FALSE(check_u32_list_rows_sorted_unique({{&c, 5}, {&c, 5}}, "x").ok());
    EXPECT_FALSE(check_u32_list_rows_sorted_unique({{&b, 0}, {&a, 5}}, "x").ok());

    Digest low{}, high{};
    // As a signed value 0x80 would be -128 and sort before 0, which would reverse both
    // expectations below.
    high[31] = 0x80;  // bytes compare unsigned
    EXPECT_TRUE(check_digests_sorted_unique({low, high}, "x").ok());
    EXPECT_FALSE(check_digests_sorted_unique({high, low}, "x").ok());
    EXPECT_TRUE(check_byte_strings_sorted_unique({"a", "ab", "b", "\xC3"}, "x").ok());
    EXPECT_EQ(message_of(check_byte_strings_sorted_unique({"ab", "a"}, "delta reasons")),
              "delta reasons is not sorted and unique");
}

TEST(InputWireFields, CanonicalJsonTexts) {
    // The texts -0 and 1.50 parse as JSON but are not in canonical form, whereas nul does not
    // parse at all and so gets the other message.
    struct Case {
        const char* text;
        const char* message;  // empty: accepted
    } cases[] = {
        {"{\"a\":1}", ""},
        {"{\"a\": 1}", "payload is not canonical JSON"},
        {"{\"b\":1,\"a\":2}", "payload is not canonical JSON"},
        // A repeated key breaks the strict key order, as an unsorted key does.
        {"{\"a\":1,\"a\":2}", "payload is not canonical JSON"},
        {"{\"a\":2,\"a\":2}", "payload is not canonical JSON"},
        {"-0", "payload is not canonical JSON"},
        {"0", ""},
        {"nul", "payload is not valid JSON"},
        {"1.50", "payload is not canonical JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(check_canonical_json(c.text, "payload")), c.message) << c.text;

    const std::string pool = "{\"k\":[]}";
    DecodeBudget budget(session_input_limits());
    EXPECT_EQ(read_canonical_json_string(bytes_of(pool), 0, 8, "literal semantic payload", budget).value(), pool);
    EXPECT_EQ(message_of(read_canonical_json_string(bytes_of(pool), 0, 0, "literal semantic payload", budget)),
              "referenced string is empty");
}

}  // namespace input_wire_fields_test
}  // namespace tarnwick::input_wire
