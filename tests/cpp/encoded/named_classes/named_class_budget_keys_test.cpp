// The named-class budget (charges, sorts, depths, overflow events) and the
// structural-key primitives that charge it byte for byte.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "encoded/columns.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/structural_keys.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_class_budget_keys_test {

// It plays two parts below. As a limit it never refuses a charge, since no 64-bit total is
// greater; as a counter value it makes the next charge of one wrap.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Sets the two limits the charge tests care about and leaves the rest at their defaults, so the
// depth limit stays in force under a budget from here.
NamedClassBudget budget_with(uint64_t work_units, uint64_t owned_bytes) {
    NamedClassLimits limits;
    limits.work_units = work_units;
    limits.owned_bytes = owned_bytes;
    return NamedClassBudget(limits);
}

TEST(NamedClassBudget, ProbeDefaultsAreTheTwentyThreeWordsInOrder) {
    // The word-by-word read below covers the whole struct only if it is nothing but 64-bit words,
    // without padding. A field added without raising the count stops compilation here.
    static_assert(sizeof(NamedClassLimits) == kNamedClassLimitCount * sizeof(uint64_t));
    const NamedClassLimits limits;
    const auto* words = reinterpret_cast<const uint64_t*>(&limits);
    // Position matters as much as value: a field moved among neighbours with other defaults fails
    // at the index of the word that changed.
    const uint64_t expected[kNamedClassLimitCount] = {
        32769,     16000000,  16000000,  16000000,  16000000,  16000000, 16000000,  1000000,
        100000,    100000,    1000000,   256,       100000,    100000000, 100000000, 100000000,
        100000000, 100000000, 536870912, 2000000000, 536870912, 512,      32};
    for (size_t i = 0; i < kNamedClassLimitCount; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST(NamedClassBudget, LimitsPassAtEqualityAndFailuresKeepTheCounters) {
    auto budget = budget_with(10, 20);
    // 9 units and then 1 reach the limit of 10 exactly, and both charges pass. The third would
    // make 11 and is refused.
    ASSERT_TRUE(charge_named_class_work_units(budget, 9).ok());
    ASSERT_TRUE(charge_named_class_work(budget).ok());
    auto work = charge_named_class_work(budget);
    ASSERT_FALSE(work.ok());
    EXPECT_EQ(work.error().message, "named-class compilation exceeds its work limit");
    EXPECT_EQ(work.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_TRUE(work.error().details.empty());
    // A refused charge adds nothing: the counter stays at 10, not 11.
    EXPECT_EQ(budget.work, 10u);

    ASSERT_TRUE(charge_named_class_owned_bytes(budget, 20).ok());
    auto owned = charge_named_class_owned_bytes(budget, 1);
    EXPECT_EQ(owned.error().message, "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(budget.owned, 20u);

    // With a limit of zero, a charge of zero still passes because 0 does not exceed 0, while a
    // single byte is refused.
    auto empty = budget_with(kMax, 0);
    EXPECT_TRUE(charge_named_class_owned_bytes(empty, 0).ok());
    EXPECT_FALSE(charge_named_class_owned_bytes(empty, 1).ok());
}

TEST(NamedClassBudget, OverflowIsCheckedBeforeTheLimit) {
    // Both checks would fail; the overflow is the one reported.
    auto budget = budget_with(10, 10);
    // Adding 2 to kMax - 1 wraps to 0, which is under the limit of 10. A limit check on the
    // wrapped sum would accept the charge, so overflow has to be tested first.
    budget.work = kMax - 1;
    budget.owned = kMax - 1;
    EXPECT_EQ(charge_named_class_work_units(budget, 2).error().message, "named-class work overflowed");
    EXPECT_EQ(charge_named_class_owned_bytes(budget, 2).error().message, "named-class owned-byte count overflowed");
    EXPECT_EQ(budget.work, kMax - 1);
    EXPECT_EQ(budget.owned, kMax - 1);
    EXPECT_EQ(err_named_class_work_overflowed().message, "named-class work overflowed");
    EXPECT_EQ(err_named_class_owned_bytes_overflowed().message, "named-class owned-byte count overflowed");
}

TEST(NamedClassBudget, SortsLookupsCountsDepthsAndOverflowEvents) {
    struct SortCase {
        uint64_t items;
        uint64_t units;
    };
    // The costs fit items times the base-two logarithm rounded up, with a factor of at least one:
    // 20 items cost 20 * 5 = 100, 21 cost 21 * 5 = 105, and a single item still costs 1.
    for (const SortCase c : {SortCase{0, 0}, {1, 1}, {2, 2}, {20, 100}, {21, 105}}) {
        auto budget = budget_with(kMax, kMax);
        ASSERT_TRUE(charge_named_class_sort(budget, c.items).ok());
        EXPECT_EQ(budget.work, c.units) << c.items;
    }
    auto huge = budget_with(kMax, kMax);
    huge.work = 1;
    // By the same rule 2^62 items cost 62 * 2^62, which does not fit in 64 bits, so even a limit
    // of kMax cannot let the sort through.
    EXPECT_EQ(charge_named_class_sort(huge, uint64_t{1} << 62).error().message, "named-class work overflowed");

    auto lookups = budget_with(kMax, kMax);
    ASSERT_TRUE(charge_named_class_lookup(lookups, 1).ok());
    ASSERT_TRUE(charge_named_class_lookup(lookups, 1000).ok());
    // One entry costs 1 and a thousand cost 11, which fits a rounded-up logarithm of 10 plus one
    // final step.
    EXPECT_EQ(lookups.work, 1u + 11u);

    EXPECT_TRUE(check_named_class_limit(100000000, 100000000, "compiled root count").ok());
    // The label is spliced into the message after "named-class", so it has to read as a noun
    // phrase there. The check compares two numbers and touches no budget.
    auto count = check_named_class_limit(100000001, 100000000, "compiled root count");
    EXPECT_EQ(count.error().message, "named-class compiled root count exceeds its limit");
    EXPECT_EQ(count.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");

    // The budget can be const because entering a level changes only the caller's depth variable.
    // Depths are nested state kept by the caller, not a running total.
    const NamedClassBudget depth_budget{NamedClassLimits{}};
    uint64_t depth = 0;
    for (int level = 0; level < 512; ++level) ASSERT_TRUE(enter_named_class_depth(depth_budget, depth, "class-expression").ok());
    auto deeper = enter_named_class_depth(depth_budget, depth, "class-expression");
    EXPECT_EQ(deeper.error().message, "named-class class-expression depth exceeds its limit");
    // The 512 entries above all pass and the next is refused before the increment, so the depth
    // stays at 512.
    EXPECT_EQ(depth, 512u);
    // One more level would wrap to 0 and look shallow, so overflow is reported ahead of the depth
    // limit, as with the charges.
    depth = kMax;
    EXPECT_EQ(enter_named_class_depth(depth_budget, depth, "data-range").error().message, "data-range depth overflowed");

    auto events = budget_with(kMax, kMax);
    ASSERT_TRUE(count_cardinality_overflow_event(events).ok());
    EXPECT_EQ(events.overflow_events, 1u);
    // At the top value the event count reports an error and stays put rather than starting again
    // from 0.
    events.overflow_events = kMax;
    EXPECT_EQ(count_cardinality_overflow_event(events).error().message, "cardinality overflow event count overflowed");
    EXPECT_EQ(events.overflow_events, kMax);
}

TEST(StructuralKeys, FramesAreLeb128LengthsChargedPerByte) {
    auto budget = budget_with(kMax, kMax);
    StructuralKey key;
    // An empty payload still yields a frame: its length, 0, takes one byte, and that byte is
    // charged.
    ASSERT_TRUE(push_canonical_key_frame(key, {}, budget).ok());
    EXPECT_EQ(key, StructuralKey({0x00}));
    EXPECT_EQ(budget.owned, 1u);

    // 300 is 2 * 128 + 44, so its length takes two bytes: 44 with the continuation bit set gives
    // 0xAC, then 0x02. The frame is 2 + 300 = 302 bytes.
    const std::vector<uint8_t> payload(300, 0x5A);
    StructuralKey framed;
    // The first frame left one byte on this counter; clearing it makes the later total that of the
    // second frame alone.
    budget.owned = 0;
    ASSERT_TRUE(push_canonical_key_frame(framed, payload, budget).ok());
    ASSERT_EQ(framed.size(), 302u);
    EXPECT_EQ(framed[0], 0xAC);
    EXPECT_EQ(framed[1], 0x02);
    EXPECT_EQ(StructuralKey(framed.begin() + 2, framed.end()), payload);
    EXPECT_EQ(budget.owned, 302u);

    // One byte short of the frame: the limit error, the counter as it was
    // before the failing charge, the length bytes already appended.
    auto tight = budget_with(kMax, 301);
    StructuralKey partial;
    auto failed = push_canonical_key_frame(partial, payload, tight);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "named-class compilation exceeds its owned-byte limit");
    // The two length bytes were charged and fit; 300 more would make 302 against 301. A key whose
    // push failed holds an incomplete frame and cannot be used as a key.
    EXPECT_EQ(tight.owned, 2u);
    EXPECT_EQ(partial, StructuralKey({0xAC, 0x02}));

    auto bytes = budget_with(kMax, kMax);
    StructuralKey sequence;
    for (uint8_t b = 0; b < 20; ++b) ASSERT_TRUE(push_canonical_key_byte(sequence, b, bytes).ok());
    EXPECT_EQ(sequence.size(), 20u);
    EXPECT_EQ(sequence[19], 19);
    EXPECT_EQ(bytes.owned, 20u);
}

TEST(StructuralKeys, CardinalityScalarsAreLeb128WithOneUnitPerByte) {
    struct Case {
        uint32_t value;
        StructuralKey bytes;
    };
    // The values sit on the edges of the encoding: 127 is the last to fit seven bits, 128 the
    // first to need two bytes, 16384 = 2^14 the first to need three. The largest 32-bit value
    // fills four bytes and leaves four bits, 0x0F, for a fifth.
    const Case cases[] = {{0, {0x00}},
                          {127, {0x7F}},
                          {128, {0x80, 0x01}},
                          {16384, {0x80, 0x80, 0x01}},
                          {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
    for (const auto& c : cases) {
        auto budget = budget_with(kMax, kMax);
        auto scalar = encode_cardinality_scalar(c.value, budget);
        ASSERT_TRUE(scalar.ok());
        EXPECT_EQ(*scalar, c.bytes) << c.value;
        EXPECT_EQ(budget.work, c.bytes.size());
        EXPECT_EQ(budget.owned, c.bytes.size());
    }
    auto budget = budget_with(2, kMax);
    EXPECT_EQ(encode_cardinality_scalar(16384, budget).error().message,
              "named-class compilation exceeds its work limit");
    // 16384 needs three units. Two are charged before the third is refused, so the charge is made
    // byte by byte and a failure keeps what was already spent.
    EXPECT_EQ(budget.work, 2u);
}

TEST(StructuralKeys, AdjustedCardinalityBytesBorrowAndCarry) {
    // After the column, the initializers below give the start offset, the stored length, the
    // adjustment, the byte where a borrow or carry stops, and the adjusted length that bounds the
    // index.
    const uint8_t scalars[] = {0x99, 0x00, 0x01, 0xFF, 0x42};
    const ByteView::Handle column{scalars, sizeof scalars};
    auto read = [](const AdjustedCardinality<ByteView>& a, uint64_t i) { return adjusted_cardinality_byte(a, i); };

    // 256 minus one is 255: [0xFF, 0x00].
    AdjustedCardinality<ByteView> minus{column, 1, 2, CardinalityAdjustment::minus_one, 1, 2};
    // Bytes 1 and 2 hold 256 with the low byte first, [0x00, 0x01]. The borrow turns the low byte
    // into 0xFF and takes one from the next.
    EXPECT_EQ(*read(minus, 0), 0xFF);
    EXPECT_EQ(*read(minus, 1), 0x00);
    // 255 plus one is 256: [0x00, 0x01], the top byte carried out.
    AdjustedCardinality<ByteView> plus{column, 3, 1, CardinalityAdjustment::plus_one, 1, 2};
    EXPECT_EQ(*read(plus, 0), 0x00);
    EXPECT_EQ(*read(plus, 1), 0x01);
    // This is the same 255 plus one, but with an adjusted length of 1, so index 1 is refused even
    // though the carry would have a byte to put there.
    AdjustedCardinality<ByteView> short_plus{column, 3, 1, CardinalityAdjustment::plus_one, 1, 1};
    EXPECT_EQ(read(short_plus, 1).error().message, "adjusted cardinality byte index is out of range");
    AdjustedCardinality<ByteView> same{column, 4, 1, CardinalityAdjustment::unchanged, 0, 1};
    EXPECT_EQ(*read(same, 0), 0x42);

    // Index 1 is within the stated length, yet offset 4 + 1 is past the five bytes of the column.
    // That is a truncated scalar, not a bad index.
    AdjustedCardinality<ByteView> beyond{column, 4, 2, CardinalityAdjustment::unchanged, 0, 2};
    EXPECT_EQ(read(beyond, 1).error().message, "cardinality scalar became truncated");
    EXPECT_EQ(read(beyond, 1).error().code, "NATIVE_ENCODED_INVARIANT");
    // kMax + 1 wraps to offset 0, which exists in the column. Without an overflow check the read
    // would return the 0x99 there instead of failing.
    AdjustedCardinality<ByteView> wrapping{column, kMax, 2, CardinalityAdjustment::unchanged, 0, 2};
    EXPECT_EQ(read(wrapping, 1).error().message, "cardinality scalar became truncated");
    // The adjusted length claims two bytes where one is stored. Only a carry can supply a byte
    // beyond the stored ones, so minus one has nothing to return at index 1.
    AdjustedCardinality<ByteView> past_stored{column, 0, 1, CardinalityAdjustment::minus_one, 0, 2};
    EXPECT_EQ(read(past_stored, 1).error().message, "cardinality scalar became truncated");
}

TEST(StructuralKeys, JsonEscapedLengthAndDigestText) {
    struct Case {
        std::string text;
        uint64_t length;
    };
    const Case cases[] = {{"", 0},          {"a\"b", 4},       {"\xC3\xA9", 2}, {std::string(1, '\x01'), 6},
                          {"\x7F", 1},       {"\xE2\x80\xA8", 3}, {"\\\b\t\n\f\r", 12},
                          {"\xF0\x9F\x98\x80", 4}, {std::string(1, '\0'), 6}};
    for (const auto& c : cases) EXPECT_EQ(*json_escaped_length(c.text), c.length) << c.text;

    std::string text = "x";
    // The digest is appended, so the text already present has to survive in front of its 64
    // digits.
    append_hex_sha256(text, {});
    EXPECT_EQ(text, "x" + std::string(64, '0'));
    std::array<uint8_t, 32> digest{};
    // The first and last bytes differ from the rest to fix the digit order, the lower case and the
    // leading zero: byte 31 is written at offset 62 as "0f".
    digest[0] = 0xAB;
    digest[31] = 0x0F;
    std::string hex;
    append_hex_sha256(hex, digest);
    EXPECT_EQ(hex.substr(0, 2), "ab");
    EXPECT_EQ(hex.substr(62), "0f");
}

}  // namespace named_class_budget_keys_test
}  // namespace tarnwick::encoded::named_classes
