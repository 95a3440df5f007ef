// Result documents byte by byte: header fields, the check record layout, the
// digest of the payload (checked against the empty-input SHA-256 constant and
// a recomputation), the record-count rules and the realization row writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "common/sha256.hpp"
#include "result_wire/result_document.hpp"

using namespace tarnwick;
using namespace tarnwick::result_wire;

namespace result_wire_test {

// Reads little-endian, so bytes 05 00 give 5. Nothing here checks bounds, so the caller has to
// know that at + 1 lies inside the document.
uint16_t u16_at(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
// Starts at the highest address and shifts left, which leaves the byte at `at` in the low bits: 00
// 01 00 00 reads as 256.
uint32_t u32_at(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | d[at + i];
    return v;
}
uint64_t u64_at(const std::vector<uint8_t>& d, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[at + i];
    return v;
}

// SHA-256 of the empty string.
const uint8_t kEmptyDigest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                  0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                  0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

// A failed ASSERT in this helper returns only from the helper, and the calling test carries on.
// Tests that go on to index the payload therefore assert the document size themselves first.
void expect_header(const std::vector<uint8_t>& d, uint16_t kind, uint32_t records) {
    ASSERT_GE(d.size(), 64u);
    // The comparison length of 8 includes the zero byte after the seven letters.
    EXPECT_EQ(std::memcmp(d.data(), "TRNWTRS\0", 8), 0);
    EXPECT_EQ(u16_at(d, 8), 1);
    EXPECT_EQ(u16_at(d, 10), kind);
    EXPECT_EQ(u32_at(d, 12), 0u);
    // The length field counts the 64-byte header too, so a document without payload stores 64, not
    // 0.
    EXPECT_EQ(u64_at(d, 16), d.size());
    EXPECT_EQ(u32_at(d, 24), records);
    EXPECT_EQ(u32_at(d, 28), 0u);
    // The digest covers only the bytes from offset 64 on. For a header-only document this is a
    // zero-length span.
    auto digest = common::sha256_digest(std::span<const uint8_t>(d.data() + 64, d.size() - 64));
    EXPECT_EQ(std::memcmp(d.data() + 32, digest.data(), 32), 0);
}

TEST(ResultDocument, EmptyBatchIsAHeaderWithTheEmptyDigest) {
    auto doc = encode_check_results(ResultKind::batch_check, {});
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->size(), 64u);
    expect_header(doc.value(), 2, 0);
    // The constant does not depend on sha256_digest, so this still fails if the encoder and the
    // recomputation in expect_header are wrong in the same way.
    EXPECT_EQ(std::memcmp(doc->data() + 32, kEmptyDigest, 32), 0);
}

TEST(ResultDocument, CheckRecordsLayTheirFieldsOutInOrder) {
    // The nonzero values all differ, so two swapped fields show up, and the eight distinct bytes
    // of the first elapsed_ns expose a wrong byte order.
    std::vector<CheckResult> results = {
        {CheckOutcome::satisfiable, 0x1122334455667788ull, 0, 3, 4, 5, 6, 7},
        {CheckOutcome::unsatisfiable, 9, 0, 10, 11, 12, 13, 0xFFFFFFFFFFFFFFFFull},
    };
    auto doc = encode_check_results(ResultKind::batch_check, results);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->size(), 64u + 128u);
    expect_header(doc.value(), 2, 2);
    for (size_t r = 0; r < results.size(); ++r) {
        // A record is 64 bytes: the outcome byte, seven zero bytes and seven u64 values (8 + 56).
        // Record 1 thus starts at 64 + 64 = 128.
        const size_t base = 64 + 64 * r;
        const CheckResult& c = results[r];
        EXPECT_EQ((*doc)[base], c.outcome == CheckOutcome::satisfiable ? 1 : 0);
        for (size_t i = 1; i < 8; ++i) EXPECT_EQ((*doc)[base + i], 0) << "reserved byte " << i;
        // This array sets the wire order. The reserved field keeps its slot between elapsed_ns and
        // delta_rows, at record offset 16.
        const uint64_t expected[] = {c.elapsed_ns,  c.reserved,        c.delta_rows,         c.disjunction_actions,
                                     c.backtracks, c.nominal_actions, c.datatype_components};
        for (size_t f = 0; f < 7; ++f) EXPECT_EQ(u64_at(doc.value(), base + 8 + 8 * f), expected[f]) << "field " << f;
    }
}

TEST(ResultDocument, SingleCheckRequiresExactlyOneRecord) {
    std::vector<CheckResult> two(2);
    // Zero and two are the nearest counts on either side of the one that is accepted.
    for (size_t count : {size_t{0}, size_t{2}}) {
        auto doc = encode_check_results(ResultKind::check, std::span<const CheckResult>(two.data(), count));
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().message, "single-check result requires exactly one record");
        EXPECT_EQ(doc.error().code, "NATIVE_INVARIANT");
    }
    auto one = encode_check_results(ResultKind::check, std::span<const CheckResult>(two.data(), 1));
    ASSERT_TRUE(one.ok());
    expect_header(one.value(), 1, 1);
}

TEST(ResultDocument, PayloadAboveTheOutputCapIsRefusedBeforeReading) {
    // Mapped but never touched: the cap is checked before the payload is read.
    const size_t size = kResultMaxPayloadBytes + 1;
    void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto doc = encode_result_document(ResultKind::realization, 0,
                                      std::span<const uint8_t>(static_cast<const uint8_t*>(region), size));
    // Unmapped before the assertions, because a failing ASSERT returns at once and would leave the
    // region mapped.
    munmap(region, size);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message, "result document exceeds the native output cap");
}

TEST(ResultDocument, DeltaDocumentCarriesItsStatusByte) {
    for (uint8_t status : {uint8_t{1}, uint8_t{2}}) {
        auto doc = encode_delta_result_document(status);
        ASSERT_TRUE(doc.ok());
        // The payload is eight bytes, the status followed by seven zeros, hence 64 + 8 = 72.
        ASSERT_EQ(doc->size(), 72u);
        expect_header(doc.value(), 5, 1);
        EXPECT_EQ((*doc)[64], status);
        for (size_t i = 65; i < 72; ++i) EXPECT_EQ((*doc)[i], 0);
    }
}

TEST(ResultDocument, RealizationSizesAndRows) {
    auto empty = realization_payload_size({});
    ASSERT_TRUE(empty.ok());
    // 40 fixed bytes plus one word: n groups need n + 1 offsets, so zero groups still store one.
    EXPECT_EQ(empty.value(), 44u);

    RealizationCounts counts{2, 3, 1, 2, 1, 1, 0, 0, 1};
    auto size = realization_payload_size(counts);
    ASSERT_TRUE(size.ok());
    // The words add up to 18, giving 40 + 72 = 112 bytes.
    EXPECT_EQ(size.value(), 40u + 4u * (3 + 3 + 3 + 2 + 4 + 1 + 0 + 0 + 2));

    RealizationCounts huge;
    // At four bytes a word, this count cannot be sized in 64 bits, so the call has to fail rather
    // than return a wrapped, small size.
    huge.members = ~uint64_t{0};
    EXPECT_FALSE(realization_payload_size(huge).ok());

    std::vector<uint8_t> buffer;
    const std::vector<std::vector<uint32_t>> groups = {{4, 5}, {7}};
    ASSERT_TRUE(write_nested_rows(buffer, groups).ok());
    // Offsets 0, 2, 3 come first, then the joined members. Group g spans offset g up to offset g +
    // 1, so group 1 is members[2..3), which is 7.
    const std::vector<uint32_t> expected_nested = {0, 2, 3, 4, 5, 7};
    ASSERT_EQ(buffer.size(), expected_nested.size() * 4);
    for (size_t i = 0; i < expected_nested.size(); ++i) EXPECT_EQ(u32_at(buffer, 4 * i), expected_nested[i]);

    buffer.clear();
    const std::vector<DirectTypeRow> types = {{0, {10, 11}}, {1, {12}}};
    ASSERT_TRUE(encode_direct_type_values(buffer, types).ok());
    // Each row is three words, the id, the start and the count, and the values of all rows follow
    // in one pool. Row 1 is 1, 2, 1: one value from pool index 2, which is 12.
    const std::vector<uint32_t> expected_types = {0, 0, 2, 1, 2, 1, 10, 11, 12};
    ASSERT_EQ(buffer.size(), expected_types.size() * 4);
    for (size_t i = 0; i < expected_types.size(); ++i) EXPECT_EQ(u32_at(buffer, 4 * i), expected_types[i]);

    buffer.clear();
    const std::vector<PropertyTargetRow> targets = {{0, 8, {1}}, {1, 9, {2, 3}}};
    ASSERT_TRUE(encode_property_target_values(buffer, targets).ok());
    // Same scheme with two leading ids, so four words a row. Row 1 is 1, 9, 1, 2: two values from
    // pool index 1, namely 2 and 3.
    const std::vector<uint32_t> expected_targets = {0, 8, 0, 1, 1, 9, 1, 2, 1, 2, 3};
    ASSERT_EQ(buffer.size(), expected_targets.size() * 4);
    for (size_t i = 0; i < expected_targets.size(); ++i) EXPECT_EQ(u32_at(buffer, 4 * i), expected_targets[i]);
}

TEST(ResultDocument, RowOrderAndWireLimits) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        bool unordered;
    };
    // Order is strict and lexicographic: {2, 0} may follow {1, 3} because the first number grows,
    // while a repeated pair counts as unordered. The function returns true when the order is
    // broken.
    const Case cases[] = {
        {{}, false},
        {{{1, 2}}, false},
        {{{1, 2}, {1, 3}, {2, 0}}, false},
        {{{1, 2}, {1, 2}}, true},
        {{{2, 0}, {1, 9}}, true},
        {{{1, 3}, {1, 2}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(check_result_rows_ordered(c.pairs), c.unordered);

    // The largest u32 still passes and comes back unchanged; one more is refused, with the given
    // label opening the message.
    EXPECT_EQ(u32_wire_limit_error(0xFFFFFFFFull, "x").value(), 0xFFFFFFFFu);
    auto over = u32_wire_limit_error(0x100000000ull, "same-as group count");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "same-as group count exceeds the u32 wire limit");
}

}  // namespace result_wire_test
