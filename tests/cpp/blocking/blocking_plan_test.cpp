// The blocking plan and the initial blocking state: the checker configuration
// of every mode under each program property, the vocabularies, and the
// refusals.
#include <gtest/gtest.h>

#include "blocking/plan.hpp"
#include "blocking/state.hpp"

namespace blocking_plan_test {

using namespace tarnwick::blocking;
using tarnwick::rules::CheckedPredicate;
using tarnwick::rules::ClauseProgram;
using tarnwick::rules::PredicateKind;

// Each predicate's ID is its position in kinds, so the vocabularies a test expects can be read
// straight off the list it passes in.
std::vector<CheckedPredicate> predicates_of(std::vector<PredicateKind> kinds) {
    std::vector<CheckedPredicate> out;
    for (uint32_t i = 0; i < kinds.size(); ++i) {
        CheckedPredicate p;
        p.predicate_id = i;
        p.kind = kinds[i];
        out.push_back(p);
    }
    return out;
}

// Inverse roles and nominals are set as expressivity flags, while query_local sits on the single
// individual "a" in the program's one symbol domain. The plan builder therefore has to look
// through the symbol values to find it.
ClauseProgram program_with(bool inverse, bool nominals, bool query_local) {
    ClauseProgram program;
    program.expressivity.inverse_roles = inverse;
    program.expressivity.nominals = nominals;
    tarnwick::rules::SymbolDomain domain;
    domain.kind = tarnwick::rules::SymbolDomainKind::individual;
    tarnwick::rules::SymbolValue value;
    value.key = "a";
    value.query_local = query_local;
    domain.values.push_back(value);
    program.symbol_domains.push_back(domain);
    return program;
}

// Runs the plan builder over a table of modes and program properties and compares the whole flag
// set, so a change to one flag cannot slip past.
TEST(BlockingPlan, CheckerConfigurationFollowsModeAndProgram) {
    using K = DirectCheckerKind;
    struct Case {
        BlockingMode mode;
        bool inverse, nominals, query_local;
        BlockingPlanFlags flags;
    };
    // The first flag is 1 only in auto_ and ancestor rows with neither nominals nor a query-local
    // individual. Inverse roles alone leave it at 1 and turn single into pairwise. The validated
    // rows keep validated_single even with inverse roles.
    const Case cases[] = {
        {BlockingMode::auto_, false, false, false, {1, 1, 0, K::single}},
        {BlockingMode::auto_, true, false, false, {1, 1, 0, K::pairwise}},
        {BlockingMode::auto_, false, true, false, {0, 1, 0, K::single}},
        {BlockingMode::anywhere, false, false, true, {0, 1, 0, K::single}},
        {BlockingMode::anywhere, true, true, true, {0, 1, 0, K::pairwise}},
        {BlockingMode::validated_anywhere, false, false, false, {0, 2, 1, K::validated_single}},
        {BlockingMode::validated_anywhere, true, false, false, {0, 2, 1, K::validated_single}},
        {BlockingMode::ancestor, false, false, false, {1, 0, 0, K::single}},
        {BlockingMode::ancestor, true, false, false, {1, 0, 0, K::pairwise}},
        {BlockingMode::ancestor, true, true, false, {0, 0, 0, K::pairwise}},
    };
    for (const auto& c : cases) {
        // Packs the row into one number: the mode times 100 plus three bits. A row with inverse
        // roles and nominals but no query-local individual ends in 06.
        SCOPED_TRACE(static_cast<int>(c.mode) * 100 + c.inverse * 4 + c.nominals * 2 + c.query_local);
        auto plan = build_blocking_plan(program_with(c.inverse, c.nominals, c.query_local),
                                        predicates_of({PredicateKind::concept_}), c.mode);
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(plan->flags, c.flags);
        // The checker kind is held both in the flags and on the plan itself, and the two must
        // agree.
        EXPECT_EQ(plan->checker_kind, c.flags.checker_kind);
        EXPECT_EQ(plan->inverse_roles, c.inverse);
        // No limits are passed to the builder, so the plan must carry the default ones.
        EXPECT_EQ(plan->limits, BlockingLimits{});
    }
}

TEST(BlockingPlan, VocabulariesTakeLabelKindsAndObjectRoles) {
    using P = PredicateKind;
    // IDs 0..18 in kind order: the label kinds are 0, 1, 2, 3, 15, 16, 18.
    std::vector<P> kinds;
    // Casting the counter covers the whole range of kinds, and predicates_of gives each the ID
    // equal to its own number. The expected lists below are thus kind numbers and shift if a kind
    // is inserted in the middle.
    for (uint16_t k = 0; k < tarnwick::rules::kPredicateKindCount; ++k) kinds.push_back(static_cast<P>(k));
    auto plan = build_blocking_plan(program_with(false, false, false), predicates_of(kinds), BlockingMode::auto_);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->concept_predicates, (std::vector<uint32_t>{0, 1, 2, 3, 15, 16, 18}));
    // Of all the kinds only number 4 lands in the role vocabulary. The remaining kinds appear in
    // neither list.
    EXPECT_EQ(plan->role_predicates, (std::vector<uint32_t>{4}));

    auto state = build_blocking_state(*plan);
    ASSERT_TRUE(state.ok());
    // A new state holds 0 here rather than an empty optional, which marks it as dirty from the
    // very start. It has no stored projection or cache to reuse either.
    EXPECT_EQ(state->dirty_from, std::optional<uint32_t>(0));
    EXPECT_FALSE(state->stored_projection.has_value());
    EXPECT_FALSE(state->signature_cache.has_value());
    EXPECT_EQ(state->concept_vocabulary, (std::set<uint32_t>{0, 1, 2, 3, 15, 16, 18}));
    EXPECT_EQ(state->role_vocabulary, (std::set<uint32_t>{4}));
    EXPECT_EQ(state->event_cap(), 1'000'000u);
    EXPECT_EQ(state->plan_flags, plan->flags);
}

TEST(BlockingPlan, RefusesOverlappingVocabulariesAndUnsoundPairs) {
    // Two predicates that share an ID, one a concept and one an object role.
    auto predicates = predicates_of({PredicateKind::concept_, PredicateKind::object_role});
    // predicates_of handed out IDs 0 and 1. Setting the second back to 0 puts ID 0 in both the
    // concept and the role vocabulary.
    predicates[1].predicate_id = 0;
    auto plan = build_blocking_plan(program_with(false, false, false), predicates, BlockingMode::anywhere);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "concept and object-role predicate IDs must be disjoint");
    EXPECT_EQ(plan.error().code, "NATIVE_BLOCKING_INVALID");

    // The plan is filled in by hand because build_blocking_plan answers inverse roles with a
    // pairwise checker, as the table above shows. The state builder has to refuse the pair on its
    // own account.
    BlockingPlan unsound;
    unsound.checker_kind = DirectCheckerKind::single;
    unsound.inverse_roles = true;
    auto state = build_blocking_state(unsound);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message, "single direct blocking is unsound when inverse roles are enabled");

    // An unknown byte comes back as an error result and is not cast to an enumerator.
    EXPECT_FALSE(blocking_mode_from_byte(4).ok());
    EXPECT_EQ(blocking_mode_from_byte(2).value(), BlockingMode::validated_anywhere);
}

}  // namespace blocking_plan_test
