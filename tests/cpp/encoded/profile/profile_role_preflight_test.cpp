// The non-simple role check over recorded rows: which required positions
// hold a non-simple property, the issue it gives, and what runs when.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_preflight_test {

using role_hierarchy::preflight_profile_roles_debug_cancel;

// These stand at namespace scope so that the lambdas without captures in the case tables can use
// them.
const ProfileRoleExpression P = role("urn:p");
const ProfileRoleExpression Q = role("urn:q");
const ProfileRoleExpression R = role("urn:r");
const ProfileRoleExpression Top = role(std::string(roles::kOwlTopObjectProperty));
const ProfileRoleExpression Bottom = role(std::string(roles::kOwlBottomObjectProperty));

// The parts of an issue that differ between cases: the constructor and the axiom it is charged to.
// The rule, message and severity are the same throughout and are checked in run_roles.
struct Flagged {
    std::string constructor;
    // The number given when the requirement was recorded, read back from the first byte of the
    // issue's provenance digest; it has to fit in one byte.
    int axiom;
    friend bool operator==(const Flagged&, const Flagged&) = default;
};

std::vector<Flagged> run_roles(RoleRows& rows, uint64_t* checkpoints = nullptr, uint64_t* work = nullptr) {
    // Sorts the caller's rows in place before the check, so the issues come out in canonical
    // requirement order and not in the order the case recorded them.
    rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    CountingHook counting;
    auto status = preflight_profile_roles_debug_cancel(rows.simple, rows.seeds, rows.requirements, issues, budget,
                                                       counting.hook);
    // ASSERT_TRUE would need a function returning void, so a failed check is reported here and the
    // issues collected so far are still returned.
    EXPECT_TRUE(status.ok()) << error_text(status);
    if (checkpoints) *checkpoints = counting.counter;
    if (work) *work = budget.work_used;
    std::vector<Flagged> out;
    for (const ProfileIssue& issue : issues) {
        EXPECT_EQ(issue.rule_id, "OWL2DL_NON_SIMPLE_PROPERTY");
        EXPECT_EQ(issue.message, "axiom position requires a simple object property expression");
        EXPECT_EQ(issue.severity, "error");
        // A missing constructor is turned into an empty string, while the provenance is
        // dereferenced directly and must be present.
        out.push_back({std::string(issue.constructor.value_or("")), (*issue.provenance_sha256)[0]});
    }
    return out;
}

TEST(ProfileRolePreflight, NonSimplePropertiesInSimpleOnlyPositions) {
    struct Case {
        const char* name;
        void (*build)(RoleRows&);
        std::vector<Flagged> expected;
    };
    const std::vector<Case> cases = {
        {"transitive P, functional P",
         [](RoleRows& r) {
             r.transitive(P, 1);
             // The issue is charged to axiom 2, which needs a simple property, and not to axiom 1,
             // which made P non-simple.
             r.require(P, "FunctionalObjectProperty", 2);
         },
         {{"FunctionalObjectProperty", 2}}},
        {"transitive P, a cardinality on inverse P",
         [](RoleRows& r) {
             r.transitive(P, 1);
             // Transitivity seeds both P and its inverse, so the inverse is non-simple without any
             // inclusion row.
             r.require(inv(P), "SubClassOf", 2);
         },
         {{"SubClassOf", 2}}},
        {"Q < P, Q transitive, a cardinality on P",
         [](RoleRows& r) {
             // Q lies below P, so non-simplicity passes from the seed Q up to P, which is not a
             // seed itself.
             r.sub(Q, P);
             r.transitive(Q, 1);
             r.require(P, "SubClassOf", 2);
         },
         {{"SubClassOf", 2}}},
        {"non-simplicity does not flow downwards",
         [](RoleRows& r) {
             // The top property is non-simple and P lies below it; passing the property downwards
             // would wrongly flag P.
             r.sub(P, Top);
             r.require(P, "IrreflexiveObjectProperty", 2);
         },
         {}},
        {"the top and bottom properties are never simple",
         [](RoleRows& r) {
             // Nothing is recorded that would make these roles non-simple, so the three issues
             // come from the properties themselves. The inverse of top counts as well.
             r.require(Top, "ObjectHasSelf", 2);
             r.require(Bottom, "AsymmetricObjectProperty", 3);
             r.require(inv(Top), "ObjectHasSelf", 4);
         },
         // In requirement order: the bottom IRI sorts first.
         {{"AsymmetricObjectProperty", 3}, {"ObjectHasSelf", 2}, {"ObjectHasSelf", 4}}},
        {"disjoint P Q R with P transitive",
         [](RoleRows& r) {
             r.transitive(P, 1);
             // One axiom gives three requirements, one for each operand, and just the operand that
             // is non-simple gives an issue.
             r.require(P, "DisjointObjectProperties", 2);
             r.require(Q, "DisjointObjectProperties", 2);
             r.require(R, "DisjointObjectProperties", 2);
         },
         {{"DisjointObjectProperties", 2}}},
        {"one property required by two axioms",
         [](RoleRows& r) {
             // A chain makes its super property non-simple, not its members. The two requirements
             // on P stay apart, so each axiom gets its own issue.
             r.chain({Q, R}, P, 1);
             r.require(P, "SubClassOf", 2);
             r.require(P, "SubClassOf", 3);
         },
         {{"SubClassOf", 2}, {"SubClassOf", 3}}},
        {"a chain's super property through the inverse and an equivalence",
         [](RoleRows& r) {
             r.chain({Q, R}, P, 1);
             r.inverse_of(P, Q);  // inverse P == Q: Q is non-simple too
             // The chain makes P and its inverse non-simple, and the inverse axiom places inverse
             // P below Q, so Q is reached. R is just a chain member and stays simple.
             r.require(Q, "FunctionalObjectProperty", 2);
             r.require(R, "FunctionalObjectProperty", 3);
         },
         {{"FunctionalObjectProperty", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoleRows rows;
        c.build(rows);
        EXPECT_EQ(run_roles(rows), c.expected);
    }
}

TEST(ProfileRolePreflight, WithoutRequirementsNothingRuns) {
    RoleRows rows;
    rows.transitive(P, 1);
    rows.sub(P, Q);
    // Both start at 1, so the zeros expected below show that the run really wrote them.
    uint64_t checkpoints = 1;
    uint64_t work = 1;
    EXPECT_TRUE(run_roles(rows, &checkpoints, &work).empty());
    // With seeds and inclusions but no requirement there is nothing to flag, and the check returns
    // before its first checkpoint and its first charge.
    EXPECT_EQ(checkpoints, 0u);
    EXPECT_EQ(work, 0u);
}

TEST(ProfileRolePreflight, TheClosureCheckpointCanInterrupt) {
    RoleRows rows;
    rows.sub(Q, P);
    rows.transitive(Q, 1);
    rows.require(P, "SubClassOf", 2);
    // Sorted once before the loop, so each armed run reads the same rows and passes the same
    // checkpoints in the same order.
    rows.canonicalize();
    bool reached = false;
    // The interruption moves one checkpoint further each round until the phase it names is the
    // closure.
    for (uint64_t armed = 1; !reached; ++armed) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        CountingHook counting(armed);
        auto status = preflight_profile_roles_debug_cancel(rows.simple, rows.seeds, rows.requirements, issues, budget,
                                                           counting.hook);
        // A run that succeeds was armed beyond its last checkpoint without having met the closure.
        // Stopping here keeps the loop from going on for good and error() from being read on a
        // success.
        ASSERT_FALSE(status.ok()) << "the closure checkpoint was never passed";
        EXPECT_EQ(status.error().code(), "REASONER_INTERRUPTED");
        reached = status.error().details().at("phase") == "profile-role-closure";
    }
}

TEST(ProfileRolePreflight, IssueLimitStopsTheCheck) {
    RoleRows rows;
    rows.transitive(P, 1);
    rows.require(P, "SubClassOf", 2);
    rows.require(P, "SubClassOf", 3);
    rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    // P is non-simple and required by two axioms, so two issues are due. The second is refused and
    // the first stays in the list.
    budget.limits.issue_limit = 1;
    CountingHook counting;
    auto status = preflight_profile_roles_debug_cancel(rows.simple, rows.seeds, rows.requirements, issues, budget,
                                                       counting.hook);
    EXPECT_EQ(error_text(status), "NATIVE_ENCODED_RESOURCE_LIMIT: profile issue count exceeds its limit");
    EXPECT_EQ(issues.size(), 1u);
}

}  // namespace profile_role_preflight_test
}  // namespace tarnwick::encoded::profile::testing

namespace tarnwick::encoded::profile::testing {
namespace profile_role_preflight_test {

using role_hierarchy::preflight_profile_regularity_session_bytes;
using role_hierarchy::preflight_profile_regularity_slices_manifest;
using role_hierarchy::preflight_profile_roles_cancellable;
using role_hierarchy::preflight_profile_roles_debug_cancel;
using role_hierarchy::preflight_profile_roles_session;

// The session instances draw their checkpoint numbers from the
// construction's one counter, and the manifest instances poll their handle;
// the checks are the same.
TEST(ProfileRoleHooks, SessionAndCancellableInstances) {
    // The same rows serve all three blocks: the role check reads the inclusions, seeds and
    // requirements, the regularity check the simple and complex inclusions.
    RoleRows rows;
    rows.transitive(P, 1);
    rows.require(P, "SubClassOf", 2);
    rows.canonicalize();
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    ASSERT_TRUE(handle.ok());
    {
        // Five checkpoints passed before: the regularity check's first is
        // number six.
        lib::CompileCheckpointContext context{*handle, 5, 6};
        // The hook keeps a pointer to the context, so the context must outlive it, and the counter
        // can be read from the context afterwards.
        SessionProfileHook hook{&context};
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        auto status = preflight_profile_regularity_session_bytes(rows.simple, rows.complex, issues, budget, hook);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "native encoded session construction was interrupted at a test checkpoint");
        // The number goes on from the five already counted; a check that counted for itself would
        // have reported 1.
        EXPECT_EQ(status.error().details(),
                  (lib::ErrorDetails{{"checkpoint", "6"}, {"phase", "profile-regularity-preflight"}}));
    }
    {
        // Unarmed, the session instance counts every checkpoint it passes.
        lib::CompileCheckpointContext context{*handle, 0, std::nullopt};
        SessionProfileHook hook{&context};
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        ASSERT_TRUE(preflight_profile_roles_session(rows.simple, rows.seeds, rows.requirements, issues, budget, hook).ok());
        EXPECT_EQ(issues.size(), 1u);
        // A debug run over the same rows, with its own issues and budget, gives the number to
        // compare with.
        CountingHook counting;
        std::vector<ProfileIssue> again;
        ProfileBudget other;
        ASSERT_TRUE(preflight_profile_roles_debug_cancel(rows.simple, rows.seeds, rows.requirements, again, other,
                                                         counting.hook)
                        .ok());
        // Equal counts show that both instances pass the same checkpoints, so a number found with
        // one can be armed in the other.
        EXPECT_EQ(context.checkpoint_counter, counting.counter);
    }
    {
        // The manifest instances stop when their handle is interrupted, and
        // never without one.
        auto interrupted = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        ASSERT_TRUE(interrupted.ok());
        // The handle is interrupted before the check starts, so the check stops when it polls, and
        // the reason given here comes back as the error message.
        ASSERT_TRUE((*interrupted)->interrupt(std::string("stop")).ok());
        // The hook takes a plain pointer; the handle stays owned by interrupted, which has to live
        // until the check returns.
        CancellableProfileHook hook{interrupted->get()};
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        auto status = preflight_profile_roles_cancellable(rows.simple, rows.seeds, rows.requirements, issues, budget, hook);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "stop");
        // Without a handle there is nothing to poll, so the regularity check runs to its end.
        CancellableProfileHook none;
        EXPECT_TRUE(
            preflight_profile_regularity_slices_manifest(rows.simple, rows.complex, issues, budget, none).ok());
    }
}

}  // namespace profile_role_preflight_test
}  // namespace tarnwick::encoded::profile::testing
