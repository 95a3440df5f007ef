// A data range nested 100,000 levels deep, intersections, unions and
// complements in turn, with the one faulty literal at the bottom. Every
// step of the profile that walks it (the range check, the definition's
// reference collection, the failure recorder's canonical key) must answer
// from heap it charged, or stop at a limit, never exhaust the native stack;
// the sanitizer build runs this too.
#include <gtest/gtest.h>

#include "encoded/profile/data_ranges/datatype_definitions.hpp"
#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded_docs_fixture.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_deep_data_ranges_test {

using encoded::testing::EncodedDocument;
using testing::RecordingHook;
using testing::roomy_literal_budget;

constexpr uint32_t kDepth = 100000;

// Written column by column: the test writer keeps every node's full bytes,
// which would be quadratic in the depth. Nodes 1 to 6 are xsd:string,
// xsd:integer, the literal "abc"^^xsd:integer and DataOneOf of it; level i
// is node 6 + i over level i - 1 (node 6 at level 0). The document is read
// through an unchecked view: its node order is not the canonical one, and
// nothing here depends on it.
struct DeepRange {
    EncodedDocument document;
    EncodedView<ByteView> view;
    uint32_t top = 0;
    uint64_t boolean_levels = 0;

    DeepRange() {
        auto le = [](std::vector<uint8_t>& out, uint64_t v, int width) {
            for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };
        EncodedDocument& d = document;
        uint64_t rows = 0;
        auto tag = [&](NodeTag t) {
            le(d[Column::node_tags], tag_value(t), 2);
            le(d[Column::node_field_offsets], rows, 8);
        };
        auto field = [&](ComponentKind kind, uint64_t value, uint64_t length) {
            d[Column::field_kinds].push_back(static_cast<uint8_t>(kind));
            le(d[Column::field_values], value, 8);
            le(d[Column::field_lengths], length, 8);
            ++rows;
        };
        uint64_t items = 0;
        auto item = [&](uint32_t node) {
            d[Column::item_kinds].push_back(static_cast<uint8_t>(ComponentKind::node));
            le(d[Column::item_values], node, 8);
            le(d[Column::item_lengths], 0, 8);
            ++items;
        };
        auto scalar = [&](std::string_view text) {
            const uint64_t offset = d[Column::scalar_bytes].size();
            d[Column::scalar_bytes].insert(d[Column::scalar_bytes].end(), text.begin(), text.end());
            return offset;
        };
        const std::string string_iri = "http://www.w3.org/2001/XMLSchema#string";
        const std::string integer_iri = "http://www.w3.org/2001/XMLSchema#integer";
        const uint64_t word = scalar("datatype");
        tag(NodeTag::IRI);  // 1
        field(ComponentKind::text, scalar(string_iri), string_iri.size());
        tag(NodeTag::Entity);  // 2
        field(ComponentKind::enumeration, word, 8);
        field(ComponentKind::node, 1, 0);
        tag(NodeTag::IRI);  // 3
        field(ComponentKind::text, scalar(integer_iri), integer_iri.size());
        tag(NodeTag::Entity);  // 4
        field(ComponentKind::enumeration, word, 8);
        field(ComponentKind::node, 3, 0);
        tag(NodeTag::Literal);  // 5
        field(ComponentKind::text, scalar("abc"), 3);
        field(ComponentKind::node, 4, 0);
        field(ComponentKind::none, 0, 0);
        tag(NodeTag::DataOneOf);  // 6
        field(ComponentKind::canonical_set, items, 1);
        item(5);
        for (uint32_t level = 1; level <= kDepth; ++level) {
            const uint32_t below = 6 + level - 1;
            switch (level % 3) {
                case 0:
                    tag(NodeTag::DataComplementOf);
                    field(ComponentKind::node, below, 0);
                    break;
                default:
                    tag(level % 3 == 1 ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf);
                    field(ComponentKind::canonical_set, items, 2);
                    item(2);  // valid, visited first
                    item(below);
                    ++boolean_levels;
                    break;
            }
        }
        le(d[Column::node_field_offsets], rows, 8);
        top = 6 + kDepth;
        view = encoded::testing::unchecked_view(document);
    }
};

const DeepRange& deep() {
    static const DeepRange range;
    return range;
}

TEST(ProfileDeepDataRanges, TheRangeCheckReachesTheBottom) {
    ProfileBudget budget;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    auto outcome = check_profile_data_range(deep().view, deep().top, budget, literal_budget, hook);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(**outcome, DatatypeFailureKind::invalid_lexical_form);
    // Every level once, every Boolean's valid operand once, and the bottom.
    EXPECT_EQ(hook.count("profile-datatype-range"), kDepth + deep().boolean_levels + 1);
    EXPECT_EQ(hook.count("profile-datatype-range-member"), 2 * deep().boolean_levels);
    // The open frames were charged as the stack grew.
    EXPECT_GE(budget.owned_bytes_used, deep().boolean_levels * sizeof(ProfileDataRangeFrame));
}

TEST(ProfileDeepDataRanges, ALimitStopsTheRangeCheckPartWay) {
    ProfileBudget budget;
    budget.limits.work_limit = 50000;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    auto outcome = check_profile_data_range(deep().view, deep().top, budget, literal_budget, hook);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "profile compilation exceeds its work limit");
    ProfileBudget bytes;
    bytes.limits.owned_byte_limit = 4096;
    auto refused = check_profile_data_range(deep().view, deep().top, bytes, literal_budget, hook);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "profile compilation exceeds its owned-byte limit");
}

TEST(ProfileDeepDataRanges, DefinitionReferencesAreCollectedOnTheHeap) {
    ProfileBudget budget;
    RecordingHook hook;
    auto references = collect_profile_datatype_definition_references(deep().view, deep().top, budget, hook);
    ASSERT_TRUE(references.ok()) << references.error().message();
    EXPECT_EQ(*references, std::vector<std::string>{"http://www.w3.org/2001/XMLSchema#string"});
    EXPECT_EQ(budget.datatype_references_used, deep().boolean_levels);
}

// The failure recorder keys a faulty range by its canonical bytes; the
// canonical writer stops at the profile's depth limit, and with that limit
// lifted, at the owned-byte limit that the quadratic key would pass.
TEST(ProfileDeepDataRanges, TheFailureKeyIsBoundedByDepthAndBytes) {
    std::vector<ProfileDatatypeFailure> rows;
    ProfileBudget budget;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    auto status = record_profile_datatype_failure(deep().view, deep().top, {}, rows, budget, literal_budget, hook);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "encoded provenance canonicalization exceeds its depth limit");
    EXPECT_TRUE(rows.empty());

    ProfileBudget lifted;
    lifted.limits.canonical_depth_limit = 2 * kDepth;
    lifted.limits.owned_byte_limit = 16u << 20;
    auto bounded = record_profile_datatype_failure(deep().view, deep().top, {}, rows, lifted, literal_budget, hook);
    ASSERT_FALSE(bounded.ok());
    EXPECT_EQ(bounded.error().message(), "profile compilation exceeds its owned-byte limit");
    EXPECT_TRUE(rows.empty());
}

}  // namespace profile_deep_data_ranges_test
}  // namespace tarnwick::encoded::profile::data_ranges
