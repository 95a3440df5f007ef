// The root digests the class-bearing roots pass hands to the root loop:
// a remembered digest is taken only at its own root, with exactly the
// charges computing it cost, and never when those charges would not fit;
// and a whole compile fails at the same limits with the same words
// whether the loop took a digest or computed it.
#include <gtest/gtest.h>

#include <functional>

#include "encoded/named_classes/class_expressions/root_digests.hpp"
#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_root_digests_test {

using class_expressions::RootDigestMemo;
using encoded::testing::validate;
using W = DocumentWriter;

Digest digest_of(uint8_t fill) {
    Digest d{};
    d.fill(fill);
    return d;
}

NamedClassBudget budget_with(uint64_t work_limit, uint64_t owned_limit, uint64_t work, uint64_t owned) {
    NamedClassLimits limits;
    limits.work_units = work_limit;
    limits.owned_bytes = owned_limit;
    NamedClassBudget b(limits);
    b.work = work;
    b.owned = owned;
    return b;
}

TEST(RootDigestMemo, ReplaysExactlyTheChargesAtItsOwnRootOnly) {
    RootDigestMemo memo;
    // Computed from (10, 100) to (17, 140) at position 2, from (30, 200)
    // to (35, 260) at position 5.
    ASSERT_TRUE(memo.remember(2, 40, digest_of(1), 10, 100, budget_with(1000, 1000, 17, 140)).ok());
    ASSERT_TRUE(memo.remember(5, 41, digest_of(2), 30, 200, budget_with(1000, 1000, 35, 260)).ok());
    // A position met again keeps its first digest.
    ASSERT_TRUE(memo.remember(5, 41, digest_of(3), 0, 0, budget_with(1000, 1000, 1, 1)).ok());

    NamedClassBudget b = budget_with(1000, 1000, 50, 500);
    memo.reach(1);
    EXPECT_FALSE(memo.take(40, b));
    memo.reach(2);
    EXPECT_FALSE(memo.take(41, b));  // another root than the one at this position
    EXPECT_EQ(b.work, 50u);
    auto taken = memo.take(40, b);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, digest_of(1));
    EXPECT_EQ(b.work, 57u);
    EXPECT_EQ(b.owned, 540u);
    // Asked twice, it is charged twice, as computing it twice would be.
    ASSERT_TRUE(memo.take(40, b));
    EXPECT_EQ(b.work, 64u);
    EXPECT_EQ(b.owned, 580u);
    memo.reach(4);  // nothing remembered here
    EXPECT_FALSE(memo.take(41, b));
    memo.reach(5);
    taken = memo.take(41, b);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, digest_of(2));
    EXPECT_EQ(b.work, 69u);
    EXPECT_EQ(b.owned, 640u);
    memo.reach(6);
    EXPECT_FALSE(memo.take(41, b));
}

TEST(RootDigestMemo, ChargesThatWouldNotFitReplayNothing) {
    RootDigestMemo memo;
    ASSERT_TRUE(memo.remember(1, 7, digest_of(1), 0, 0, budget_with(1000, 1000, 5, 8)).ok());
    memo.reach(1);
    struct Case {
        uint64_t work_limit, owned_limit, work, owned;
        bool taken;
    };
    const Case cases[] = {
        {15, 28, 10, 20, true},             // both land exactly on their limits
        {14, 28, 10, 20, false},            // work one past
        {15, 27, 10, 20, false},            // owned one past
        {UINT64_MAX, UINT64_MAX, UINT64_MAX - 2, 0, false},  // work would overflow
        {UINT64_MAX, UINT64_MAX, 0, UINT64_MAX - 3, false},  // owned would overflow
    };
    for (const Case& c : cases) {
        NamedClassBudget b = budget_with(c.work_limit, c.owned_limit, c.work, c.owned);
        EXPECT_EQ(memo.take(7, b).has_value(), c.taken) << c.work_limit << " " << c.owned_limit;
        EXPECT_EQ(b.work, c.work + (c.taken ? 5 : 0));
        EXPECT_EQ(b.owned, c.owned + (c.taken ? 8 : 0));
    }
    // Counters that ran backwards are an internal fault, not a digest.
    EXPECT_FALSE(memo.remember(2, 8, digest_of(2), 9, 0, budget_with(1000, 1000, 5, 8)).ok());
}

const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

// Subclass roots with literal and complex operands (the pass digests all
// of them), an equivalence and a class assertion with a complex class.
void write_ontology(W& w) {
    auto cls = [&](const char* name) { return w.entity("class", std::string("http://x/") + name); };
    const uint32_t r = w.object_property("http://x/r");
    const uint32_t a = w.entity("named_individual", "http://x/a");
    const auto none = W::set({});
    w.axiom(w.sub_class_of(cls("A"), cls("B")));
    w.axiom(w.sub_class_of(cls("B"), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(r), W::node(cls("C"))})));
    w.axiom(w.sub_class_of(w.add(NodeTag::ObjectIntersectionOf, {W::set({cls("A"), cls("C")})}), cls("D")));
    w.axiom(w.add(NodeTag::EquivalentClasses,
                  {W::set({cls("E"), w.add(NodeTag::ObjectAllValuesFrom, {W::node(r), W::node(cls("A"))})}), none}));
    w.axiom(w.add(NodeTag::ClassAssertion,
                  {W::node(w.add(NodeTag::ObjectSomeValuesFrom, {W::node(r), W::node(cls("B"))})), W::node(a), none}));
}

CompiledSlice compile_with(const EncodedDocument& document, const NamedClassLimits& limits) {
    auto view = validate(document);
    if (!view.ok()) {
        CompiledSlice failed;
        failed.failure = "validate: " + view.error().message;
        return failed;
    }
    return compile_slice(*view, {}, kNamespace, limits);
}

// Every limit below what the compile spends fails with the limit's words,
// every limit at or above it succeeds with the same spending: a replayed
// digest neither slips past a limit nor charges differently from one
// computed where the loop needs it.
TEST(RootDigestMemo, ACompileFailsAtEveryLimitBelowItsSpending) {
    W w;
    write_ontology(w);
    const EncodedDocument document = w.finish();
    const CompiledSlice full = compile_with(document, {});
    ASSERT_TRUE(full.program) << full.failure;
    const uint64_t work = full.program->work_units, owned = full.program->owned_bytes;
    ASSERT_GT(full.program->compiled_roots, 4u);
    for (uint64_t limit = 0; limit <= work + 1; limit += (limit + 64 < work ? 7 : 1)) {
        NamedClassLimits limits;
        limits.work_units = limit;
        const CompiledSlice c = compile_with(document, limits);
        if (limit >= work) {
            ASSERT_TRUE(c.program) << limit << ": " << c.failure;
            EXPECT_EQ(c.program->work_units, work);
            EXPECT_EQ(c.program->owned_bytes, owned);
        } else {
            ASSERT_FALSE(c.program) << "work limit " << limit << " of " << work;
            EXPECT_EQ(c.failure, "named-class compilation exceeds its work limit") << limit;
        }
    }
    for (uint64_t limit = 0; limit <= owned + 1; limit += (limit + 256 < owned ? 31 : 1)) {
        NamedClassLimits limits;
        limits.owned_bytes = limit;
        const CompiledSlice c = compile_with(document, limits);
        if (limit >= owned) {
            ASSERT_TRUE(c.program) << limit << ": " << c.failure;
            EXPECT_EQ(c.program->work_units, work);
        } else {
            ASSERT_FALSE(c.program) << "owned-byte limit " << limit << " of " << owned;
            EXPECT_EQ(c.failure, "named-class compilation exceeds its owned-byte limit") << limit;
        }
    }
}

}  // namespace named_class_root_digests_test
}  // namespace tarnwick::encoded::named_classes::testing
