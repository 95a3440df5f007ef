// Cardinalities beyond 32 bits: the adjustment table by tag, data flag,
// polarity and reading; the smallest adjusted magnitude retained; the event
// counter and the charges of the first and later events.
#include <gtest/gtest.h>

#include <vector>

#include "encoded/columns.hpp"
#include "encoded/named_classes/class_expressions/cardinality_overflow.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
namespace named_classes_cardinality_overflow_test {

// Both limits sit at half the 64-bit range, far above the few bytes a test charges, so a failure
// under this budget comes from the overflow logic and not from a limit.
NamedClassBudget roomy_budget() {
    NamedClassLimits limits;
    limits.work_units = UINT64_MAX / 2;
    limits.owned_bytes = UINT64_MAX / 2;
    return NamedClassBudget(limits);
}

// Records `magnitude` stored after two unrelated scalar bytes.
EncodedStatus record(NamedClassBudget& budget, const std::vector<uint8_t>& magnitude, NodeTag tag, bool data,
                     bool polarity_bit, bool positive_reading) {
    // The handle holds a raw pointer into this vector. Being static, the bytes outlive the call,
    // but the next call rewrites them, so a handle from an earlier call must not be reused.
    static std::vector<uint8_t> arena;
    arena = {0xEE, 0xEE};
    arena.insert(arena.end(), magnitude.begin(), magnitude.end());
    // Built only after the insert, which may reallocate and move the data.
    ByteView::Handle handle{arena.data(), arena.size()};
    // Offset 2 skips the two 0xEE bytes; a reader that ignored the offset would pull them into the
    // magnitude and the retained value would differ.
    return record_cardinality_overflow<ByteView>(handle, 2, magnitude.size(), budget, data,
                                                 static_cast<uint16_t>(tag), polarity_bit, positive_reading);
}

// Magnitudes are little-endian with the lowest byte first, so the fifth byte weighs 2^32 and {1,
// 0, 0, 0, 1} is 2^32 + 1.
const std::vector<uint8_t> k2to32 = {0, 0, 0, 0, 1};
const std::vector<uint8_t> k2to32plus1 = {1, 0, 0, 0, 1};
const std::vector<uint8_t> k2to40 = {0, 0, 0, 0, 0, 1};

TEST(NamedClassCardinalityOverflow, AdjustmentTable) {
    struct Case {
        NodeTag tag;
        bool data, polarity, reading;
        std::vector<uint8_t> magnitude;
        std::vector<uint8_t> retained;
    };
    // An object maximum goes up by one when polarity and reading agree and stays put when they
    // differ. Object minimum and exact go down by one when both are true. The data maximum row
    // carries through every byte, so five 0xFF bytes become the six-byte 2^40; the exact row
    // borrows the other way, and 2^40 shrinks to five 0xFF bytes with no leading zero byte kept.
    const std::vector<Case> cases = {
        {NodeTag::DataMinCardinality, true, true, true, k2to32plus1, k2to32plus1},
        {NodeTag::DataExactCardinality, true, false, false, k2to32plus1, k2to32plus1},
        {NodeTag::DataMaxCardinality, true, false, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 0, 1}},
        {NodeTag::ObjectMaxCardinality, false, false, true, k2to32plus1, k2to32plus1},
        {NodeTag::ObjectMaxCardinality, false, true, true, k2to32plus1, {2, 0, 0, 0, 1}},
        {NodeTag::ObjectMaxCardinality, false, false, false, k2to32plus1, {2, 0, 0, 0, 1}},
        {NodeTag::ObjectMinCardinality, false, true, true, k2to32, k2to32},  // 2^32 is not greater than 2^32
        {NodeTag::ObjectMinCardinality, false, true, true, k2to32plus1, k2to32},
        {NodeTag::ObjectExactCardinality, false, true, true, k2to40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {NodeTag::ObjectExactCardinality, false, true, false, k2to40, k2to40},
        {NodeTag::ObjectMinCardinality, false, false, true, k2to32plus1, k2to32plus1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Each row needs its own budget: a minimum carried over from an earlier row would hide a
        // larger result.
        auto budget = roomy_budget();
        auto status = record(budget, c.magnitude, c.tag, c.data, c.polarity, c.reading);
        ASSERT_TRUE(status.ok()) << i << ": " << status.error().message;
        ASSERT_TRUE(budget.retained_overflow_magnitude.has_value()) << i;
        EXPECT_EQ(*budget.retained_overflow_magnitude, c.retained) << i;
        EXPECT_EQ(budget.overflow_events, 1u);
        // The charge follows the stored length, not the adjusted one: 2^40 costs 6 units even
        // where the retained value has 5 bytes.
        EXPECT_EQ(budget.work, c.magnitude.size()) << i;
    }
    // Two tags that contradict their data flag, and one that is no cardinality at all. The refusal
    // comes before any counting or charging, so the budget stays untouched.
    for (auto [tag, data] : {std::pair{NodeTag::ObjectMinCardinality, true}, std::pair{NodeTag::DataMaxCardinality, false},
                             std::pair{NodeTag::ObjectSomeValuesFrom, false}}) {
        auto budget = roomy_budget();
        auto status = record(budget, k2to40, tag, data, false, false);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "cardinality overflow changed constructor domain");
        EXPECT_EQ(budget.overflow_events, 0u);
        EXPECT_EQ(budget.work, 0u);
        EXPECT_EQ(budget.owned, 0u);
    }
}

TEST(NamedClassCardinalityOverflow, TheSmallestMagnitudeIsRetainedAndEveryEventCounted) {
    auto budget = roomy_budget();
    const std::vector<uint8_t> k2to33 = {0, 0, 0, 0, 2};
    // A data minimum is retained unadjusted, so the values compared below are exactly those passed
    // in.
    ASSERT_TRUE(record(budget, k2to40, NodeTag::DataMinCardinality, true, false, false).ok());
    EXPECT_EQ(budget.owned, 6u);
    // Bytes compared from the front would rank 2^40 below 2^33, since its fifth byte is 0 against
    // 2. The order has to be numeric, with the longer magnitude larger.
    ASSERT_TRUE(record(budget, k2to33, NodeTag::DataMinCardinality, true, false, false).ok());
    EXPECT_EQ(*budget.retained_overflow_magnitude, k2to33);
    ASSERT_TRUE(record(budget, k2to40, NodeTag::DataMinCardinality, true, false, false).ok());
    // An equal magnitude leaves the minimum alone but still counts as an event and costs its 5
    // units.
    ASSERT_TRUE(record(budget, k2to33, NodeTag::DataMinCardinality, true, false, false).ok());
    EXPECT_EQ(*budget.retained_overflow_magnitude, k2to33);
    EXPECT_EQ(budget.overflow_events, 4u);
    // Only the first event owns bytes; every event costs a unit per byte.
    EXPECT_EQ(budget.owned, 6u);
    EXPECT_EQ(budget.work, 6u + 5 + 6 + 5);

    // The incremented 32-bit cardinality lowers the minimum to 2^32 and
    // never raises it.
    ASSERT_TRUE(push_incremented_cardinality(budget).ok());
    EXPECT_EQ(*budget.retained_overflow_magnitude, k2to32);
    EXPECT_EQ(budget.overflow_events, 5u);
    // 2^33 is above the retained 2^32, so it is counted without replacing it.
    ASSERT_TRUE(record(budget, k2to33, NodeTag::DataMinCardinality, true, false, false).ok());
    EXPECT_EQ(*budget.retained_overflow_magnitude, k2to32);

    // With nothing retained yet, the first push owns the five bytes of 2^32; the second adds an
    // event but no bytes.
    auto fresh = roomy_budget();
    ASSERT_TRUE(push_incremented_cardinality(fresh).ok());
    ASSERT_TRUE(push_incremented_cardinality(fresh).ok());
    EXPECT_EQ(fresh.overflow_events, 2u);
    EXPECT_EQ(fresh.owned, 5u);
    EXPECT_EQ(*fresh.retained_overflow_magnitude, k2to32);
}

TEST(NamedClassCardinalityOverflow, FailuresNameTheirCause) {
    auto budget = roomy_budget();
    // The counter is already full, so the next event fails instead of wrapping to 0, and it fails
    // before a magnitude is retained.
    budget.overflow_events = UINT64_MAX;
    auto counted = record(budget, k2to40, NodeTag::DataMinCardinality, true, false, false);
    EXPECT_EQ(counted.error().message, "cardinality overflow event count overflowed");
    EXPECT_EQ(counted.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_FALSE(budget.retained_overflow_magnitude.has_value());

    auto zero = roomy_budget();
    // Six zero bytes leave the decrement nothing to borrow from. The event is counted before the
    // adjustment, so the count is 1 despite the error.
    auto underflow = record(zero, {0, 0, 0, 0, 0, 0}, NodeTag::ObjectMinCardinality, false, true, true);
    EXPECT_EQ(underflow.error().message, "positive cardinality decrement underflowed");
    EXPECT_EQ(zero.overflow_events, 1u);

    auto truncated = roomy_budget();
    std::vector<uint8_t> arena = {0, 0, 1};
    // Asks for 6 bytes from an arena of 3; the read must fail without retaining a partial
    // magnitude.
    auto status = record_cardinality_overflow<ByteView>(ByteView::Handle{arena.data(), arena.size()}, 0, 6, truncated,
                                                        true, static_cast<uint16_t>(NodeTag::DataMaxCardinality),
                                                        false, false);
    EXPECT_EQ(status.error().message, "cardinality scalar became truncated");
    EXPECT_FALSE(truncated.retained_overflow_magnitude.has_value());

    NamedClassLimits limits;
    // The first event needs 6 owned bytes for 2^40, two more than this limit. It has been counted
    // by the time the charge fails.
    limits.owned_bytes = 4;
    NamedClassBudget small(limits);
    auto owned = record(small, k2to40, NodeTag::DataMinCardinality, true, false, false);
    EXPECT_EQ(owned.error().message, "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(small.overflow_events, 1u);
}

}  // namespace named_classes_cardinality_overflow_test
}  // namespace tarnwick::encoded::named_classes::class_expressions
