// Delta documents: a valid delta read against the sample program, and each
// rule shown by one change to it.
#include <gtest/gtest.h>

#include <functional>

#include "input_docs_support.hpp"
#include "input_wire/delta.hpp"

namespace tarnwick::input_wire {
namespace input_wire_delta_test {

using testing::DeltaDesc;

// Built once on first use and kept until the process ends, so the returned reference stays valid
// for the tests that share it.
const rules::ClauseProgram& program() {
    static const rules::ClauseProgram p = testing::sample_program();
    return p;
}

// The last argument plays the session's program digest. The default base of DeltaDesc has to equal
// digest_of(0xAA), since valid_delta does not set it; the base_digest case uses 0xAB to differ.
lib::NativeResult<DeltaDocument> read_bytes(std::vector<uint8_t> bytes) {
    return read_delta_document(std::move(bytes), session_input_limits(), program(), testing::digest_of(0xAA));
}

// The lists already follow their rules: digests and reasons ascend, and the negative flag matches
// the predicate kind, 0 for kConceptB and 1 for kNotConceptA. A mutation can then break one rule
// at a time.
DeltaDesc valid_delta() {
    DeltaDesc d;
    d.additions = {testing::digest_of(1), testing::digest_of(2)};
    d.removals = {testing::digest_of(3)};
    d.fact_additions = {{testing::kConceptB, {testing::ind(0)}, 0}};
    d.fact_removals = {{testing::kNotConceptA, {testing::ind(1)}, 1}};
    d.reasons = {"added", "removed"};
    return d;
}

TEST(InputWireDelta, ReadsAValidDelta) {
    auto result = read_bytes(testing::encode_delta(valid_delta()).bytes);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const DeltaDocument& d = result.value();
    EXPECT_EQ(d.addition_digests.size(), 2u);
    EXPECT_EQ(d.removal_digests[0], testing::digest_of(3));
    ASSERT_EQ(d.fact_removals.size(), 1u);
    EXPECT_EQ(d.fact_removals[0].negative, 1);
    EXPECT_EQ(d.reasons[1], "removed");
    // valid_delta leaves the target digest alone, so this value is the default of DeltaDesc,
    // carried through encoding and reading.
    EXPECT_EQ(d.target_program_digest, testing::digest_of(0xCC));

    DeltaDesc compat;
    // This delta sets no fact rows, so the rule that refuses them for non-assertion deltas has
    // nothing to act on whatever this value means.
    compat.compatibility = 2;
    EXPECT_TRUE(read_bytes(testing::encode_delta(compat).bytes).ok());
}

struct Case {
    const char* name;
    std::function<void(DeltaDesc&)> mutate;
    const char* message;
};

class DeltaMutation : public ::testing::TestWithParam<Case> {};

TEST_P(DeltaMutation, FailsWithItsMessage) {
    DeltaDesc desc = valid_delta();
    GetParam().mutate(desc);
    auto result = read_bytes(testing::encode_delta(desc).bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
}

// In duplicate_rows the copy includes the flag, so the polarity still fits kConceptB and the
// repetition is what fails. Individual 2 is dangling because the sample program has individuals 0
// and 1. A compatibility of 1 is a valid value, unlike 4; it fails because valid_delta carries
// facts.
const Case kCases[] = {
    {"compatibility", [](DeltaDesc& d) { d.compatibility = 4; }, "delta compatibility enum is invalid"},
    {"addition_digests_unsorted", [](DeltaDesc& d) { std::swap(d.additions[0], d.additions[1]); },
     "delta addition digests is not sorted and unique"},
    {"removal_digests_repeated", [](DeltaDesc& d) { d.removals = {testing::digest_of(3), testing::digest_of(3)}; },
     "delta removal digests is not sorted and unique"},
    {"fact_with_variable", [](DeltaDesc& d) { d.fact_additions[0].terms = {testing::var(0)}; }, "delta fact contains a variable"},
    {"duplicate_rows", [](DeltaDesc& d) { d.fact_removals = d.fact_additions; },
     "delta fact rows are duplicated across additions/removals"},
    {"non_assertion_with_facts", [](DeltaDesc& d) { d.compatibility = 1; }, "non-assertion delta carries applicable fact rows"},
    {"reasons_unsorted", [](DeltaDesc& d) { d.reasons = {"b", "a"}; }, "delta reasons is not sorted and unique"},
    {"base_digest", [](DeltaDesc& d) { d.base = testing::digest_of(0xAB); }, "delta base-program digest does not match the session"},
    {"predicate_dangling", [](DeltaDesc& d) { d.fact_additions[0].predicate_id = 13; }, "delta predicate ID is dangling"},
    {"argument_dangling", [](DeltaDesc& d) { d.fact_additions[0].terms = {testing::ind(2)}; }, "atom individual ID is dangling"},
    {"argument_arity", [](DeltaDesc& d) { d.fact_additions[0].terms.push_back(testing::ind(1)); },
     "atom arity does not match its predicate"},
    {"negated_kind_positive_flag", [](DeltaDesc& d) { d.fact_removals[0].negative = 0; },
     "delta fact polarity disagrees with its predicate kind"},
    {"positive_kind_negative_flag", [](DeltaDesc& d) { d.fact_additions[0].negative = 1; },
     "delta fact polarity disagrees with its predicate kind"},
    {"negative_byte", [](DeltaDesc& d) { d.fact_additions[0].negative = 2; }, "delta fact flags or reserved bytes are invalid"},
};

INSTANTIATE_TEST_SUITE_P(InputWireDelta, DeltaMutation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputWireDelta, RecordFieldsAreChecked) {
    // The range rows ask for more than the delta holds: 4 against its three digests, 3 against its
    // two fact rows and its two reasons, 5 against its two terms. The value 0x00000100 leaves the
    // low byte zero and sets the next one, so in the first fact row the negative flag stays 0 and
    // a reserved byte is what fails. That failure has the WIRE code, while the one in the delta
    // record has the VERSION code.
    struct ByteCase {
        uint16_t kind;
        size_t field;
        uint32_t value;
        const char* message;
        const char* code;
    } cases[] = {
        {34, 64, 0x00000100, "delta reserved bytes are nonzero", "NATIVE_INPUT_VERSION"},
        {34, 72, 4, "delta addition digests range is dangling", "NATIVE_INPUT_WIRE"},
        {34, 88, 3, "delta fact additions range is dangling", "NATIVE_INPUT_WIRE"},
        {34, 104, 3, "string references range is dangling", "NATIVE_INPUT_WIRE"},
        {35, 8, 5, "delta fact terms range is dangling", "NATIVE_INPUT_WIRE"},
        {35, 12, 0x00000100, "delta fact flags or reserved bytes are invalid", "NATIVE_INPUT_WIRE"},
    };
    for (const auto& c : cases) {
        auto doc = testing::encode_delta(valid_delta());
        doc.set_u32(c.kind, c.field, c.value);
        auto result = read_bytes(doc.bytes);
        ASSERT_FALSE(result.ok()) << c.message;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().code, c.code);
    }
    // A partial DeltaFacts record is refused by the fact reader itself.
    DecodeBudget budget(session_input_limits());
    // Calling the reader directly bypasses the container's own comparison of record count and byte
    // length. 17 bytes cannot be divided into whole fact records, so the split fails before a
    // field is looked at.
    auto partial = read_delta_facts(std::vector<uint8_t>(17, 0), {}, budget);
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().message, "fixed-record section has a partial record");
}

}  // namespace input_wire_delta_test
}  // namespace tarnwick::input_wire
