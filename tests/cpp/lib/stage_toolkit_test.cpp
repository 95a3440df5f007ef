// The shared pieces every compile stage uses: reserve helpers, the stage
// error with its propagation, the test-checkpoint rule, the lookup charge,
// the wire-invalid constructor and the little-endian writers.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/little_endian.hpp"
#include "lib/budget.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"

namespace tarnwick::lib {
namespace stage_toolkit_test {

// Exercises the building blocks of a compile stage, from growing lists under a byte budget to
// passing checkpoints and writing bytes. Failures come back as values, so the tests check ok()
// before reading error(). A stage error holds either a checkpoint's NativeError or the stage's own
// EncodedError, and to_native turns both into a NativeError at the end. Budgets, counters and the
// parked error belong to the caller and are updated in place, so the order of calls within a test
// matters.
TEST(ReserveHelpers, FailedGrowthBecomesTheAllocationFailedError) {
    const auto bad_alloc = guard_allocation("x allocation failed", [] { throw std::bad_alloc(); });
    const auto length = guard_allocation("x allocation failed", [] { throw std::length_error("too long"); });
    for (const EncodedStatus* status : {&bad_alloc, &length}) {
        ASSERT_FALSE(status->ok());
        EXPECT_EQ(status->error().message, "x allocation failed");
        EXPECT_EQ(status->error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    }
    std::vector<uint64_t> list;
    // One element more than any such vector can hold, so the request fails at once without using
    // up memory.
    auto too_many = reserve_exact(list, uint64_t{list.max_size()} + 1, "list allocation failed");
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().message, "list allocation failed");
    EXPECT_EQ(list.capacity(), 0u);

    // Growing an empty list for one element reserves room for 8, so the pushes that follow need
    // not reallocate each time.
    ASSERT_TRUE(reserve_one_more(list, "list allocation failed").ok());
    EXPECT_EQ(list.capacity(), 8u);
    ASSERT_TRUE(push_or_fail(list, uint64_t{7}, "list allocation failed").ok());
    EXPECT_EQ(list, std::vector<uint64_t>{7});
}

TEST(ReserveHelpers, ReserveChargedChargesBeforeItReserves) {
    std::vector<uint32_t> list;
    CompileBudget budget{.stage = &kNamedClassStage, .work_limit = 0, .owned_byte_limit = 100};
    // 10 items at 8 bytes charge 80 of the 100 allowed. The item size is the one passed in, not
    // the four bytes of a uint32_t.
    ASSERT_TRUE(reserve_charged(budget, list, 10, 8, "list allocation failed").ok());
    EXPECT_EQ(budget.owned_bytes, 80u);
    EXPECT_GE(list.capacity(), 10u);

    std::vector<uint32_t> refused;
    // 3 * 8 = 24 would bring the total to 104, over 100. The untouched capacity shows that the
    // charge is tested before memory is reserved, and the total stays at 80 because a refused
    // charge is not recorded.
    auto over = reserve_charged(budget, refused, 3, 8, "refused allocation failed");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(refused.capacity(), 0u);
    EXPECT_EQ(budget.owned_bytes, 80u);

    // The product of count and item size does not fit in 64 bits. This is reported as an overflow,
    // with a message different from that of an exceeded limit.
    auto overflow = reserve_charged(budget, refused, std::numeric_limits<uint64_t>::max(), 2, "x allocation failed");
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "named-class owned-byte count overflowed");
    EXPECT_EQ(budget.owned_bytes, 80u);
}

// For 5 items, log2 rounded up is 3, plus one gives 4; for 1024 it is 10 + 1 = 11. Zero has no
// logarithm and is charged 1, so even a lookup in an empty table costs something.
TEST(CompileBudget, LookupChargesCeilLog2PlusOne) {
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {1024, 11}};
    for (auto [n, units] : cases) EXPECT_EQ(lookup_work_units(n), units) << n;
}

// The phase detail lets the tests see that details survive the trip through a stage error.
NativeError interrupted() {
    auto error = make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED", "stop");
    return add_error_detail(std::move(error), "phase", "p");
}

// The checkpoint is tried first, so its error wins when both arguments have failed.
StageStatus stage_step(NativeStatus checkpoint, EncodedStatus own) {
    TW_TRY_STATUS(checkpoint);
    TW_TRY_STATUS(own);
    return {};
}

TEST(StageError, CheckpointErrorsTravelUnchangedAndEncodedOnesKeepTheirCode) {
    auto from_checkpoint = stage_step(common::fail(interrupted()), common::fail(encoded_invariant_error("own")));
    ASSERT_TRUE(std::holds_alternative<NativeError>(from_checkpoint.error()));
    EXPECT_EQ(from_checkpoint.error().message(), "stop");
    EXPECT_EQ(from_checkpoint.error().details().at("phase"), "p");
    // to_native is called on the moved result, so it has to come after the other reads.
    EXPECT_EQ(std::move(from_checkpoint).error().to_native().kind, ExceptionKind::ReasonerInterruptedError);

    // An empty status means success, so the step goes on to the stage's own error.
    auto own = stage_step({}, common::fail(encoded_resource_limit_error("own limit")));
    ASSERT_TRUE(std::holds_alternative<EncodedError>(own.error()));
    EXPECT_EQ(own.error().code(), "NATIVE_ENCODED_RESOURCE_LIMIT");
    const NativeError native = std::move(own).error().to_native();
    EXPECT_EQ(native.kind, ExceptionKind::ResourceLimitError);
    EXPECT_EQ(native.details.at("limit"), "encoded-structural-validation");
}

// stage_result prefers the parked error to the placeholder and empties the optional as it does so.
// The second call therefore returns its own error, and one interrupt cannot be reported twice.
TEST(StageError, AParkedCheckpointErrorReplacesThePlaceholderOnce) {
    std::optional<NativeError> parked = interrupted();
    EncodedResult<int> placeholder = common::fail(encoded_invariant_error("placeholder"));
    auto first = stage_result(parked, std::move(placeholder));
    ASSERT_TRUE(std::holds_alternative<NativeError>(first.error()));
    EXPECT_EQ(first.error().code(), "REASONER_INTERRUPTED");
    EXPECT_FALSE(parked.has_value());

    EncodedStatus again = common::fail(encoded_invariant_error("placeholder"));
    auto second = stage_result(parked, std::move(again));
    ASSERT_TRUE(std::holds_alternative<EncodedError>(second.error()));
    EXPECT_EQ(second.error().message(), "placeholder");

    // With nothing parked, a successful value passes through unchanged.
    auto value = stage_result(parked, EncodedResult<int>(5));
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 5);
}

TEST(TestCheckpoints, EachFamilyNumbersFromOneAndStopsWithItsOwnWords) {
    for (const TestCheckpointWords* words : {&kSessionConstructionCheckpoints, &kEncodedCompilationCheckpoints}) {
        uint64_t counter = 0;
        // Armed at 2, the first call moves the counter from 0 to 1 and passes. The second reaches
        // 2 and stops, reporting that number and the phase given to that call.
        EXPECT_TRUE(pass_test_checkpoint(counter, 2, "a", *words).ok());
        auto armed = pass_test_checkpoint(counter, 2, "b", *words);
        ASSERT_FALSE(armed.ok());
        EXPECT_EQ(armed.error().message, words->interrupted);
        EXPECT_EQ(armed.error().details.at("checkpoint"), "2");
        EXPECT_EQ(armed.error().details.at("phase"), "b");

        // Numbering starts at one, so 0 matches no checkpoint and means unarmed; the calls are
        // still counted.
        uint64_t unarmed = 0;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass_test_checkpoint(unarmed, 0, "c", *words).ok());
        EXPECT_EQ(unarmed, 3u);

        // Another step would wrap the counter to 0 and restart the numbering, so it fails as an
        // invariant error even when unarmed.
        uint64_t full = std::numeric_limits<uint64_t>::max();
        auto overflow = pass_test_checkpoint(full, 0, "d", *words);
        ASSERT_FALSE(overflow.ok());
        EXPECT_EQ(overflow.error().message, words->count_overflowed);
        EXPECT_EQ(overflow.error().code, "NATIVE_INVARIANT");
    }
}

// Code and kind are the same as those query_input_error gives to a query's program-shape error.
TEST(WireInvalidError, CarriesTheWireCodeAndKindZero) {
    const NativeError error = wire_invalid_error("query batch items must be exact bytes");
    EXPECT_EQ(error.code, "NATIVE_WIRE_INVALID");
    EXPECT_EQ(error.kind, ExceptionKind::BackendMismatchError);
    EXPECT_EQ(error.message, "query batch items must be exact bytes");
    EXPECT_TRUE(error.details.empty());
}

TEST(LittleEndian, AppendsAndStoresReadBackAsWritten) {
    std::vector<uint8_t> out;
    common::append_u16(out, 0x0102);
    common::append_u32(out, 0x03040506);
    common::append_u64(out, 0x0708090A0B0C0D0EULL);
    // The low byte comes first: 0x0102 is written as 02 01. The three values take 2 + 4 + 8 = 14
    // bytes.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09,
                                         0x08, 0x07}));
    EXPECT_EQ(common::load_u16(out.data()), 0x0102);
    // Offsets 2 and 6 are not multiples of the sizes read there, so the load and store functions
    // must not rely on aligned addresses.
    EXPECT_EQ(common::load_u32(out.data() + 2), 0x03040506u);
    EXPECT_EQ(common::load_u64(out.data() + 6), 0x0708090A0B0C0D0EULL);
    // Unlike the append functions, the store functions write in place, so the buffer needs its
    // full 14 bytes beforehand.
    std::vector<uint8_t> stored(14);
    common::store_u16(stored.data(), 0x0102);
    common::store_u32(stored.data() + 2, 0x03040506);
    common::store_u64(stored.data() + 6, 0x0708090A0B0C0D0EULL);
    EXPECT_EQ(stored, out);
}

}  // namespace stage_toolkit_test
}  // namespace tarnwick::lib
