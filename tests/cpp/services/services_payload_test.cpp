// Byte-exact result payloads of classification (kind 3) and realization
// (kind 4), and the checks that refuse noncanonical realizations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "realization_bridge/bridge.hpp"

namespace tarnwick::realization_bridge {
namespace services_payload_test {

// Pins the two result encodings word by word and checks that malformed realizations are refused.
// The first two tests build a small result by hand, encode it and read the bytes back through a
// little-endian decoder, so the expected layout can be written as plain 32-bit numbers. The last
// test breaks the realization that the second one encodes successfully, one change at a time, and
// compares the error message.
std::vector<uint32_t> words(const std::vector<uint8_t>& bytes) {
    // Integer division leaves out a partial last word, so the hierarchy test also compares the
    // size in bytes.
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
                 uint32_t{bytes[4 * i + 3]} << 24;
    return out;
}

TEST(ServicesPayload, HierarchyPayloadIsByteExact) {
    ClassificationHierarchy h;
    h.nodes = {{1, 4}, {2}, {3}};
    h.edges = {{1, 0}, {2, 0}};
    h.top = 0;
    h.bottom = 1;
    auto payload = encode_hierarchy_payload(h);
    ASSERT_TRUE(payload.ok());
    // Seven header words take 28 bytes, then come one end offset per node, the four members and
    // two words per edge: 28 + 28 + 16 = 72 bytes, or 18 words.
    EXPECT_EQ(payload->size(), 28u + 4 * (3 + 4) + 8 * 2);
    // The header starts with 3 nodes, 4 members, 2 edges, top 0 and bottom 1. Ends are running
    // totals with no leading zero: node sizes 2, 1, 1 give 2, 3, 4.
    EXPECT_EQ(words(*payload), (std::vector<uint32_t>{3, 4, 2, 0, 1, 0, 0, /*ends*/ 2, 3, 4, /*members*/ 1, 4, 2, 3,
                                                      /*edges*/ 1, 0, 2, 0}));
}

TEST(ServicesPayload, RealizationPayloadIsByteExact) {
    services::realization::RealizationResult r;
    r.same_as_groups = {{1, 3}, {2}};
    r.direct_types = {{0, {1, 2}}, {1, {1}}};
    r.object_targets = {{0, 5, {0, 1}}};
    r.data_targets = {{1, 7, {4}}};
    r.different_from = {{0, 1}};
    auto payload = encode_realization_payload(r);
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    // Header counts come in pairs of rows and values: 2 groups with 3 members, 2 direct-type rows
    // with 3 values, and so on. Unlike the hierarchy's ends, the same-as offsets start with 0. A
    // row carries its start and length within its own value list, so {1, 2, 1} is group 1 with one
    // value from position 2.
    EXPECT_EQ(words(*payload), (std::vector<uint32_t>{
                                   2, 3, 2, 3, 1, 2, 1, 1, 1, 0,  // header
                                   0, 2, 3, 1, 3, 2,              // same-as offsets and members
                                   0, 0, 2, 1, 2, 1, 1, 2, 1,     // direct-type rows, then values
                                   0, 5, 0, 2, 0, 1,              // object-target row, values
                                   1, 7, 0, 1, 4,                 // data-target row, value
                                   0, 1}));                       // different-from pair
}

TEST(ServicesPayload, NoncanonicalRealizationsAreRefused) {
    using services::realization::RealizationResult;
    struct Case {
        void (*change)(RealizationResult&);
        const char* message;
    };
    // Each change breaks one rule: members out of order, individual 3 in two groups while 2 is in
    // none, two rows for group 0, group index 2 where the groups are 0 and 1, a repeated literal,
    // and a group paired with itself.
    const Case cases[] = {
        {[](RealizationResult& r) { r.same_as_groups[0] = {3, 1}; }, "same-as group is empty or noncanonical"},
        {[](RealizationResult& r) { r.same_as_groups[1] = {3}; }, "same-as groups do not partition named individuals"},
        {[](RealizationResult& r) { r.direct_types[1].group = 0; }, "direct-type rows or values are noncanonical"},
        {[](RealizationResult& r) { r.object_targets[0].values = {0, 2}; },
         "object-target row references an absent same-as group"},
        {[](RealizationResult& r) { r.data_targets[0].values = {4, 4}; }, "data-target rows or values are noncanonical"},
        {[](RealizationResult& r) { r.different_from[0] = {1, 1}; },
         "different-from group pairs are noncanonical or invalid"},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case so that changes do not add up; a refusal then comes from the one
        // change just made.
        RealizationResult r;
        r.same_as_groups = {{1, 3}, {2}};
        r.direct_types = {{0, {1, 2}}, {1, {1}}};
        r.object_targets = {{0, 5, {0, 1}}};
        r.data_targets = {{1, 7, {4}}};
        r.different_from = {{0, 1}};
        c.change(r);
        auto payload = encode_realization_payload(r);
        // Must stop the test here, since the next line reads an error that a successful result
        // does not hold.
        ASSERT_FALSE(payload.ok()) << c.message;
        EXPECT_EQ(payload.error().message, c.message);
    }
}

}  // namespace services_payload_test
}  // namespace tarnwick::realization_bridge
