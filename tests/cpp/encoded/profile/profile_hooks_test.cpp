// The checkpoint hooks of the profile check: the session hook polls and
// counts into the construction's counter, the cancellable hook only polls
// an optional handle, the debug hook counts into its own counter and stops
// at the armed number; the pattern-work hook consumes one checkpoint number
// for a failure and then fails at once without polling or counting again.
#include <gtest/gtest.h>

#include <memory>

#include "encoded/profile/entities/anonymous_forest.hpp"
#include "encoded/profile/entities/entity_checks.hpp"
#include "encoded/profile/hooks.hpp"

namespace tarnwick::encoded::profile {
namespace profile_hooks_test {

// The counter goes up before it is compared with the armed number 2, so the first call passes at 1
// and the second stops at 2. The error's details carry both the number and the phase given to the
// call that stopped.
TEST(ProfileHooks, DebugHookCountsAndStopsAtTheArmedCheckpoint) {
    uint64_t counter = 0;
    DebugCancelProfileHook hook{&counter, 2};
    EXPECT_TRUE(hook("profile-a").ok());
    auto stopped = hook("profile-b");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "native encoded profile compilation was interrupted at a test checkpoint");
    EXPECT_EQ(stopped.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(stopped.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
    EXPECT_EQ(stopped.error().details.at("checkpoint"), "2");
    EXPECT_EQ(stopped.error().details.at("phase"), "profile-b");
    EXPECT_TRUE(hook("profile-c").ok());  // past the armed number nothing fires
    // At the largest value the next count can't be represented. The hook reports a broken
    // invariant rather than an interruption, and leaves the counter as it was instead of wrapping
    // to 0.
    counter = UINT64_MAX;
    auto overflow = hook("profile-d");
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "encoded profile checkpoint count overflowed");
    EXPECT_EQ(overflow.error().code, "NATIVE_INVARIANT");
    EXPECT_EQ(counter, UINT64_MAX);
}

// The hook works through a pointer to the context, so changes made to the context between calls
// take effect on the next one. Counting goes on from the 10 already there, which is why the first
// call gives 11 and not 1.
TEST(ProfileHooks, SessionHookCountsIntoTheConstructionCounter) {
    lib::CompileCheckpointContext context;
    context.cancellation = std::make_shared<lib::CancellationState>(0, 0);
    context.checkpoint_counter = 10;
    SessionProfileHook hook{&context};
    EXPECT_TRUE(hook("profile-entity-preflight").ok());
    EXPECT_EQ(context.checkpoint_counter, 11u);
    // Armed while the counter stands at 11, so the very next call reaches 12 and stops. That
    // stopped call is counted, and the 12 checked at the end comes from it.
    context.armed_checkpoint = 12;
    auto stopped = hook("profile-entity-iri");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "native encoded session construction was interrupted at a test checkpoint");
    EXPECT_EQ(stopped.error().details.at("phase"), "profile-entity-iri");
    // An interrupted handle wins and nothing is counted.
    ASSERT_TRUE(context.cancellation->interrupt(std::string("stop")).ok());
    auto interrupted = hook("profile-entity-complete");
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().message, "stop");
    EXPECT_EQ(context.checkpoint_counter, 12u);
}

// A hook without a handle has nothing to ask and passes. With a handle, each call polls it once.
// The interrupt here carries no text, so the error falls back to a general message.
TEST(ProfileHooks, CancellableHookPollsOnlyAGivenHandle) {
    CancellableProfileHook none;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(none("profile-x").ok());
    auto state = std::make_shared<lib::CancellationState>(0, 0);
    CancellableProfileHook given{state.get()};
    EXPECT_TRUE(given("profile-x").ok());
    EXPECT_EQ(state->poll_count(), 1u);
    ASSERT_TRUE(state->interrupt(std::nullopt).ok());
    auto interrupted = given("profile-x");
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().message, "native reasoning operation was interrupted");
}

// The pattern hook draws its numbers from the wrapped debug hook: the first poll takes 1, the
// second takes 2 and stops. The caller gets a datatype cancellation with its own message, while
// the wrapped hook's error, with its phase, stays in `first_error`.
TEST(ProfileHooks, PatternWorkHookConsumesOneCheckpointForAFailure) {
    uint64_t counter = 0;
    DebugCancelProfileHook hook{&counter, 2};
    DebugCancelPatternWorkHook pattern{&hook, std::nullopt};
    EXPECT_TRUE(pattern.poll().ok());
    auto failed = pattern.poll();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "profile datatype pattern validation was interrupted");
    EXPECT_TRUE(datatypes::is_datatype_cancelled(failed.error()));
    ASSERT_TRUE(pattern.first_error);
    EXPECT_EQ(pattern.first_error->details.at("phase"), "profile-datatype-pattern-work");
    // After the first failure both ways in, the member `observe` and the free function, must fail
    // as well. The counter still at 2 shows that neither reached the wrapped hook.
    EXPECT_FALSE(pattern.observe(64).ok());
    EXPECT_FALSE(poll_profile_pattern_work(pattern).ok());
    EXPECT_EQ(counter, 2u);
}

// One class is used and never declared, which gives the single issue expected below. `issues` and
// `budget` are shared by the calls, so their order matters to the size check.
TEST(ProfileHooks, NamedInstancesOfTheWholeProgramChecks) {
    const std::vector<ProfileEntityRow> uses = {{"http://x/a", ProfileEntityKind::class_}};
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    uint64_t counter = 0;
    auto stopped = entities::check_profile_entities_debug_cancel(uses, {}, issues, budget, counter, 2);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().details().at("phase"), "profile-entity-iri");
    ASSERT_TRUE(entities::check_profile_entities_cancellable(uses, {}, issues, budget, nullptr).ok());
    EXPECT_EQ(issues.size(), 1u);
    lib::CompileCheckpointContext context;
    context.cancellation = std::make_shared<lib::CancellationState>(0, 0);
    ASSERT_TRUE(entities::check_profile_entities_session(uses, {}, issues, budget, context).ok());
    // One used entity passes three checkpoints, the second of them the IRI phase where the debug
    // run above stopped.
    EXPECT_EQ(context.checkpoint_counter, 3u);
    const std::vector<ProfileBytes> vertices = {{1}, {2}};
    ASSERT_TRUE(entities::check_anonymous_forest_session(vertices, {}, issues, budget, context).ok());
    // The same context carries on from 3, and two vertices without assertions add four more.
    EXPECT_EQ(context.checkpoint_counter, 3u + 4u);
    // The stopped entity check left the counter at 2. Without this reset the forest's first
    // checkpoint would already be number 3, and the run would stop in an earlier phase than the
    // one expected.
    counter = 0;
    auto forest = entities::check_anonymous_forest_debug_cancel(vertices, {}, issues, budget, counter, 3);
    ASSERT_FALSE(forest.ok());
    EXPECT_EQ(forest.error().details().at("phase"), "profile-anonymous-component");
    EXPECT_TRUE(entities::check_anonymous_forest_cancellable(vertices, {}, issues, budget, nullptr).ok());
}

}  // namespace profile_hooks_test
}  // namespace tarnwick::encoded::profile
