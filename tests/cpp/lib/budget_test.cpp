// Work and owned-byte budgets, named count checks and assembly accounting.
#include <gtest/gtest.h>

#include <limits>

#include "lib/budget.hpp"

namespace tarnwick::lib {
namespace budget_test {

// Runs the budget helpers up to and past their edges and compares exact error texts and codes. A
// CompileBudget only adds to its work and byte counters, and its stage supplies the wording of
// failures; the permanent-program budget also releases and resizes live bytes and remembers their
// peak. Counters carry over from one call to the next, so the order of charges inside a test
// matters, while each test builds its own budgets.
TEST(CompileBudget, LimitAdmitsExactlyItsValueAndFailuresLeaveCountersUnchanged) {
    CompileBudget budget{.stage = &kNamedClassStage, .work_limit = 10, .owned_byte_limit = 100};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(charge_work(budget, 1).ok());
    auto over = charge_work(budget, 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class compilation exceeds its work limit");
    EXPECT_EQ(over.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_EQ(budget.work, 10u);
    // A zero charge passes even at the limit, because 10 + 0 still does not exceed 10.
    EXPECT_TRUE(charge_work(budget, 0).ok());

    // Bytes have a counter of their own, so the used-up work does not block them.
    EXPECT_TRUE(charge_owned_bytes(budget, 100).ok());
    auto bytes = charge_owned_bytes(budget, 1);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message, "named-class compilation exceeds its owned-byte limit");
    EXPECT_EQ(budget.owned_bytes, 100u);
}

TEST(CompileBudget, OverflowIsReportedBeforeTheLimit) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const BudgetStage* stage;
        const char* work_overflow;
        const char* owned_overflow;
    };
    const Case cases[] = {
        {&kObjectRoleStage, "object-role work overflowed", "object-role owned-byte count overflowed"},
        {&kRoleCharacteristicStage, "role-characteristic work overflowed", "role-characteristic owned bytes overflowed"},
        {&kDataPropertyInclusionStage, "data-property inclusion work overflowed",
         "data-property inclusion owned bytes overflowed"},
        {&kSymbolExtractionStage, "encoded symbol work overflowed", "encoded symbol owned-byte count overflowed"},
    };
    for (const auto& c : cases) {
        // With max as the limit no representable sum can exceed it, so only the overflow check can
        // fail: max - 1 plus 2 does not fit in uint64_t.
        CompileBudget budget{.stage = c.stage, .work_limit = max, .owned_byte_limit = max, .work = max - 1,
                             .owned_bytes = max - 1};
        EXPECT_EQ(charge_work(budget, 2).error().message, c.work_overflow);
        EXPECT_EQ(charge_owned_bytes(budget, 2).error().message, c.owned_overflow);
        EXPECT_EQ(budget.work, max - 1);
    }
    CompileBudget symbols{.stage = &kSymbolExtractionStage, .work_limit = 0, .owned_byte_limit = 0};
    EXPECT_EQ(charge_work(symbols, 1).error().message, "encoded symbol extraction exceeds its work limit");
}

TEST(CompileBudget, NamedCountChecksFillTheFamilyTemplate) {
    // The count comes before the limit: 5 of 5 passes, 6 of 5 fails.
    EXPECT_TRUE(check_named_limit(kNamedClassStage, 5, 5, "class-expression depth").ok());
    EXPECT_EQ(check_named_limit(kNamedClassStage, 6, 5, "class-expression depth").error().message,
              "named-class class-expression depth exceeds its limit");
    EXPECT_EQ(check_named_limit(kRoleClauseStage, 2, 1, "clause count").error().message,
              "role-clause clause count exceeds its limit");
    EXPECT_EQ(check_permanent_program_limit(2, 1, "fact count").error().message,
              "permanent-program fact count exceeds its limit");
    // The caller passes the whole message here, and the failing call has its larger number second,
    // unlike the checks above.
    EXPECT_EQ(check_count(3, 4, "profile axiom count exceeds its limit").error().message,
              "profile axiom count exceeds its limit");
    EXPECT_TRUE(check_count(3, 3, "x").ok());
}

TEST(CompileBudget, SortChargesNTimesCeilLog2) {
    // One element still costs one unit although log2(1) is 0. Otherwise the logarithm is rounded
    // up: 3 gives 3 * 2 = 6 and 5 gives 5 * 3 = 15.
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 6}, {4, 8}, {5, 15}, {1024, 10240}};
    for (auto [n, units] : cases) EXPECT_EQ(sort_work_units(n), units) << n;
}

TEST(PermanentProgramBudget, LiveAndPeakAccounting) {
    PermanentProgramLimits limits{.work_limit = 100, .peak_owned_byte_limit = 1000};
    EXPECT_EQ(check_permanent_program_input_peak_bytes(limits, 1001).error().message,
              "permanent-program input exceeds its peak owned-byte limit");
    // The accepted input size becomes the starting live count.
    auto budget = check_permanent_program_input_peak_bytes(limits, 50).value();
    EXPECT_EQ(budget.live_bytes, 50u);
    ASSERT_TRUE(charge_permanent_program_bytes(budget, 100).ok());
    ASSERT_TRUE(release_permanent_program_bytes(budget, 100).ok());
    ASSERT_TRUE(charge_permanent_program_bytes(budget, 100).ok());
    // Live bytes go 50, 150, 50, 150, so the peak is 150 and not 250: released bytes no longer
    // count.
    EXPECT_EQ(budget.peak_bytes, 150u);

    auto underflow = release_permanent_program_bytes(budget, 151);
    EXPECT_EQ(underflow.error().message, "permanent-program live-byte accounting underflowed");
    EXPECT_EQ(underflow.error().code, "NATIVE_ENCODED_INVARIANT");

    // The refused release left 150 live, so replacing 100 by 40 gives 90.
    ASSERT_TRUE(resize_permanent_program_bytes(budget, 100, 40).ok());
    EXPECT_EQ(budget.live_bytes, 90u);
    // 90 - 40 + 1000 = 1050, above the peak limit of 1000.
    auto over = resize_permanent_program_bytes(budget, 40, 1000);
    EXPECT_EQ(over.error().message, "permanent-program assembly exceeds its peak owned-byte limit");
    EXPECT_EQ(budget.live_bytes, 1050u);  // recorded even though the check failed
    EXPECT_EQ(budget.peak_bytes, 1050u);

    ASSERT_TRUE(charge_permanent_program_work(budget, 100).ok());
    EXPECT_EQ(charge_permanent_program_work(budget, 1).error().message,
              "permanent-program assembly exceeds its work limit");
    // The overflow is reported here, not the peak limit, which this count is also far above.
    budget.live_bytes = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(charge_permanent_program_bytes(budget, 1).error().message,
              "permanent-program live-byte count overflowed");
}

}  // namespace budget_test
}  // namespace tarnwick::lib
