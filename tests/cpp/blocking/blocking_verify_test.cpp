// The blocking entry points as the scheduler calls them, over a tableau
// initialised by the rule engine: the full verification with the store and
// engine checks in front, and the one-call compiled validation on the
// engine's own predicate and clause lists.
#include <gtest/gtest.h>

#include "blocking/compiled.hpp"
#include "blocking/verify.hpp"
#include "blocking_test_support.hpp"
#include "rules_engine_support.hpp"

namespace blocking_verify_test {

using namespace engine_test;
using blocking_test::TestControl;
namespace bl = tarnwick::blocking;

struct EngineScene {
    TableauState s = new_tableau_state();
    NodeHandle r, a, b, c;
    HyperresolutionEngine engine;

    explicit EngineScene(std::vector<CheckedPredicate> predicates = standard_predicates()) {
        r = root(s);
        a = child(s, r);
        b = child(s, r);
        c = child(s, r);
        for (NodeHandle n : {a, b, c}) {
            fact(s, R, {r, n});
            fact(s, A, {n}, {}, std::nullopt, true);
        }
        // A(x) & R(x, y) -> B(y): nothing fires on the root, which lacks A.
        engine = make_engine({make_clause(0, {atom(A, {var(0)}), atom(R, {var(0), var(1)})}, {atom(B, {var(1)})})},
                             {}, {}, std::move(predicates));
        auto initialized = initialize_rule_engine(engine, s, fresh_cancellation());
        EXPECT_TRUE(initialized.ok()) << error_of(initialized);
    }
};

bl::BlockingState state_for(bl::DirectCheckerKind kind, uint8_t strategy) {
    return bl::build_blocking_state(blocking_test::hand_plan(kind, strategy, false, {A, NotA, B, C}, {R})).value();
}

TEST(BlockingVerify, ChecksStoreEngineAndAssignments) {
    EngineScene scene;
    bl::BlockingState state = state_for(bl::DirectCheckerKind::single, bl::kSearchAnywhere);
    // Never passed: only the store and engine checks run.
    ASSERT_TRUE(bl::verify_blocking_invariants(scene.s, scene.engine, state).ok());

    blocking_test::apply_changes(scene.s, blocking_test::pass_ok(state, scene.s));
    ASSERT_TRUE(blocking_test::blocked_by(state, scene.b, scene.a));
    ASSERT_TRUE(bl::verify_blocking_invariants(scene.s, scene.engine, state).ok());

    bl::BlockingState edited = state;
    edited.assignments[scene.b].directly = 0;
    auto mismatch = bl::verify_blocking_invariants(scene.s, scene.engine, edited);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().message, "incremental blocking assignments differ from full recomputation");
    EXPECT_EQ(mismatch.error().code, "NATIVE_BLOCKING_INVARIANT");
    EXPECT_EQ(mismatch.error().kind, lib::ExceptionKind::InternalInvariantError);

    // The recomputation counts candidate checks against the same limit: b
    // and c each check a.
    bl::BlockingState limited = state;
    limited.limits.blocking_candidate_checks = 1;
    expect_limit(bl::verify_blocking_invariants(scene.s, scene.engine, limited), "blocking candidate limit exceeded",
                 "blocking_candidate_checks", 2, 1);

    bl::BlockingState mismatched_plan = state;
    mismatched_plan.plan_flags.checker_kind = bl::DirectCheckerKind::pairwise;
    auto refused = bl::verify_blocking_invariants(scene.s, scene.engine, mismatched_plan);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "direct checker kind does not match blocking plan");
    EXPECT_EQ(refused.error().code, "NATIVE_BLOCKING_INVALID");
}

TEST(BlockingVerify, OneCallValidationOnTheEnginesProgram) {
    {
        // The standard object role carries no role ID: the validator refuses it.
        EngineScene scene;
        bl::BlockingState state = state_for(bl::DirectCheckerKind::validated_single, bl::kSearchValidatedAnywhere);
        blocking_test::apply_changes(scene.s, blocking_test::pass_ok(state, scene.s));
        TestControl control;
        auto decision = bl::run_compiled_blocking_validation(state, scene.engine.predicates(),
                                                             scene.engine.rules.clauses, scene.s, control);
        ASSERT_FALSE(decision.ok());
        EXPECT_EQ(decision.error().message, "object-role predicate has no role ID");
    }
    auto predicates = standard_predicates();
    predicates[R].role_id = 0;
    EngineScene scene(predicates);
    // The clause fired on no child (the root lacks A), so b and c, blocked by
    // a, are judged by the clause at the root: no match, the blocks stand.
    bl::BlockingState state = state_for(bl::DirectCheckerKind::validated_single, bl::kSearchValidatedAnywhere);
    blocking_test::apply_changes(scene.s, blocking_test::pass_ok(state, scene.s));
    ASSERT_TRUE(blocking_test::blocked_by(state, scene.b, scene.a));
    TestControl control;
    auto decision = bl::run_compiled_blocking_validation(state, scene.engine.predicates(), scene.engine.rules.clauses,
                                                         scene.s, control);
    ASSERT_TRUE(decision.ok()) << decision.error().message;
    EXPECT_EQ(decision->valid, 1);
    EXPECT_EQ(decision->validated_blocks, 2u);
    EXPECT_EQ(state.validated_digest, state.stored_projection->label_state_digest);
    ASSERT_TRUE(bl::verify_blocking_invariants(scene.s, scene.engine, state).ok());

    bl::BlockingState plain = state_for(bl::DirectCheckerKind::single, bl::kSearchAnywhere);
    blocking_test::pass_ok(plain, scene.s);
    auto refused = bl::run_compiled_blocking_validation(plain, scene.engine.predicates(), scene.engine.rules.clauses,
                                                        scene.s, control);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "compiled blocking validation requires a core mode");
}

}  // namespace blocking_verify_test
