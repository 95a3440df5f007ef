// The profile's role regularity check over recorded rows: the chain-boundary
// cases, inverse recursion, dependency cycles and the inclusion each cycle
// is blamed on, what passes without a checkpoint, and the edge bound.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoded/profile/role_hierarchy/role_regularity.hpp"
#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_regularity_test {

using role_hierarchy::preflight_profile_regularity_debug_cancel;

const ProfileRoleExpression R = role("urn:r");
const ProfileRoleExpression S = role("urn:s");
const ProfileRoleExpression T = role("urn:t");
const ProfileRoleExpression U = role("urn:u");
const ProfileRoleExpression Q = role("urn:q");
const ProfileRoleExpression Top = role(std::string(roles::kOwlTopObjectProperty));

using Issues = std::vector<std::pair<std::string, int>>;
constexpr const char* kNonRegular = "RIA_NON_REGULAR_RECURSION";
constexpr const char* kInverse = "RIA_INVERSE_RECURSION";
constexpr const char* kCycle = "RIA_DEPENDENCY_CYCLE";

Issues run_regularity(RoleRows& rows) {
    rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    CountingHook counting;
    auto status = preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, issues, budget, counting.hook);
    EXPECT_TRUE(status.ok()) << error_text(status);
    for (const ProfileIssue& issue : issues) {
        EXPECT_EQ(issue.severity, "error");
        EXPECT_EQ(issue.constructor, std::optional<std::string_view>("SubObjectPropertyOf"));
        EXPECT_TRUE(issue.document_keys.empty());
    }
    return issue_rules(issues);
}

TEST(ProfileRoleRegularity, ChainBoundaryInverseRecursionAndCycles) {
    struct Case {
        const char* name;
        void (*build)(RoleRows&);
        Issues expected;
    };
    const std::vector<Case> cases = {
        {"transitive R", [](RoleRows& r) { r.transitive(R, 1); }, {}},
        {"R S < R and S R < R",
         [](RoleRows& r) {
             r.chain({R, S}, R, 1);
             r.chain({S, R}, R, 2);
         },
         {}},
        {"S R T < R", [](RoleRows& r) { r.chain({S, R, T}, R, 1); }, {{kNonRegular, 1}, {kNonRegular, 1}}},
        {"R R R < R", [](RoleRows& r) { r.chain({R, R, R}, R, 1); }, {{kNonRegular, 1}, {kNonRegular, 1}}},
        {"R S R < R", [](RoleRows& r) { r.chain({R, S, R}, R, 1); }, {{kNonRegular, 1}, {kNonRegular, 1}}},
        {"S Q T < R with R == Q",
         [](RoleRows& r) {
             r.equivalent(R, Q);
             r.chain({S, Q, T}, R, 1);
         },
         {{kNonRegular, 1}, {kNonRegular, 1}}},
        {"Q Q < R with R == Q",
         [](RoleRows& r) {
             r.equivalent(R, Q);
             r.chain({Q, Q}, R, 1);
         },
         {}},
        {"S inv(R) < R", [](RoleRows& r) { r.chain({S, inv(R)}, R, 1); }, {{kInverse, 1}, {kInverse, 1}, {kCycle, 1}}},
        {"inv(R) inv(R) < R, R symmetric",
         [](RoleRows& r) {
             r.symmetric(R);
             r.chain({inv(R), inv(R)}, R, 1);
         },
         {}},
        // An inner occurrence next to a member equivalent to the inverse:
        // inverse recursion first, then the boundary.
        {"S R inv(R) T < R",
         [](RoleRows& r) { r.chain({S, R, inv(R), T}, R, 1); },
         {{kInverse, 1}, {kNonRegular, 1}, {kInverse, 1}, {kNonRegular, 1}, {kCycle, 1}}},
        {"top super role", [](RoleRows& r) { r.chain({S, R, T, Top}, Top, 1); }, {}},
        {"S T < R and R U < S",
         [](RoleRows& r) {
             r.chain({S, T}, R, 1);
             r.chain({R, U}, S, 2);
         },
         // The witness R S R: its first pair, R -> S, comes from R U < S.
         {{kCycle, 2}}},
        {"R < S and S T < R",
         [](RoleRows& r) {
             r.sub(R, S);
             r.chain({S, T}, R, 3);
         },
         {{kCycle, 3}}},
        {"R < S, S < R and S T < U",
         [](RoleRows& r) {
             r.equivalent(R, S);
             r.chain({S, T}, U, 1);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoleRows rows;
        c.build(rows);
        EXPECT_EQ(run_regularity(rows), c.expected);
    }
}

// The cycle is reported once, for the inclusion of the first complex pair of
// the shortest, then smallest, witness. Keys put shorter IRIs first, so the
// components are a=0, x=1, y=2, z=3, bb=4, ccc=5, then the inverses.
TEST(ProfileRoleRegularity, CycleBlamesTheFirstComplexPairOfTheWitness) {
    RoleRows rows;
    rows.chain({role("urn:bb"), role("urn:x")}, role("urn:a"), 7);   // bb -> a
    rows.chain({role("urn:a"), role("urn:y")}, role("urn:bb"), 9);   // a -> bb
    rows.chain({role("urn:ccc"), role("urn:z")}, role("urn:a"), 5);  // ccc -> a, no cycle through it
    const Issues issues = run_regularity(rows);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].first, kCycle);
    // The witness is [0, 4, 0]: a -> bb -> a; its pair (a, bb) comes from
    // the inclusion a y < bb.
    EXPECT_EQ(issues[0].second, 9);
}

TEST(ProfileRoleRegularity, WithoutComplexRowsNothingRuns) {
    RoleRows rows;
    rows.sub(R, S);
    rows.sub(S, R);
    rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    CountingHook counting;
    ASSERT_TRUE(preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, issues, budget, counting.hook).ok());
    EXPECT_EQ(counting.counter, 0u);
    EXPECT_EQ(budget.work_used, 0u);
    EXPECT_EQ(budget.owned_bytes_used, 0u);
    EXPECT_TRUE(issues.empty());
}

// The edge bound is every simple row plus every chain member: equal to the
// limit passes, one more fails right after the first checkpoint.
TEST(ProfileRoleRegularity, DependencyEdgeBoundIsInclusive) {
    RoleRows rows;
    rows.sub(R, S);          // 2 simple rows
    rows.chain({S, T}, U, 1);  // 2 complex rows of 2 members
    rows.canonicalize();
    const uint64_t bound = rows.simple.size() + 4;
    for (uint64_t limit : {bound, bound - 1}) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        budget.limits.role_dependency_edge_limit = limit;
        CountingHook counting;
        auto status = preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, issues, budget, counting.hook);
        if (limit == bound) {
            EXPECT_TRUE(status.ok()) << error_text(status);
        } else {
            EXPECT_EQ(error_text(status),
                      "NATIVE_ENCODED_RESOURCE_LIMIT: profile role dependency edge count exceeds its limit");
            EXPECT_EQ(counting.counter, 1u);
            EXPECT_EQ(budget.work_used, 0u);
        }
    }
}

// Every named phase can stop the check, and stopping there names it.
TEST(ProfileRoleRegularity, EveryCheckpointCanInterrupt) {
    RoleRows rows;
    rows.sub(R, S);
    rows.chain({S, T}, R, 1);
    rows.chain({R, U}, S, 2);
    rows.canonicalize();
    std::vector<std::string> phases;
    for (uint64_t armed = 1;; ++armed) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        CountingHook counting(armed);
        auto status = preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, issues, budget, counting.hook);
        if (status.ok()) break;
        ASSERT_EQ(status.error().code(), "REASONER_INTERRUPTED");
        EXPECT_EQ(status.error().details().at("checkpoint"), std::to_string(armed));
        const std::string phase = status.error().details().at("phase");
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    // The phases in the order of their first use.
    const std::vector<std::string> expected = {
        "profile-regularity-preflight",         "profile-regularity-role-reference",
        "profile-regularity-role-key",          "profile-regularity-role-id",
        "profile-regularity-simple-edge",       "profile-regularity-simple-adjacency",
        "profile-regularity-scc-forward",       "profile-regularity-scc-reverse",
        "profile-regularity-scc-map",           "profile-regularity-complex-index",
        "profile-regularity-simple-dependency", "profile-regularity-complex",
        "profile-regularity-chain-member",      "profile-regularity-dependency",
        "profile-regularity-cycle-start",       "profile-regularity-cycle-search",
        "profile-regularity-complete"};
    std::vector<std::string> first_uses;
    for (const std::string& p : phases)
        if (std::find(first_uses.begin(), first_uses.end(), p) == first_uses.end()) first_uses.push_back(p);
    EXPECT_EQ(first_uses, expected);
}

TEST(ProfileRoleRegularity, WorkAndOwnedByteLimitsStopTheCheck) {
    RoleRows rows;
    rows.chain({S, R, T}, R, 1);
    rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget full;
    CountingHook counting;
    ASSERT_TRUE(preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, issues, full, counting.hook).ok());
    for (bool work : {true, false}) {
        ProfileBudget budget;
        if (work) budget.limits.work_limit = full.work_used - 1;
        else budget.limits.owned_byte_limit = full.owned_bytes_used - 1;
        std::vector<ProfileIssue> partial;
        CountingHook again;
        auto status = preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, partial, budget, again.hook);
        EXPECT_EQ(error_text(status), work ? "NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its work limit"
                                           : "NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its owned-byte limit");
    }
    // With the limits equal to what the check spends it passes.
    ProfileBudget exact;
    exact.limits.work_limit = full.work_used;
    exact.limits.owned_byte_limit = full.owned_bytes_used;
    std::vector<ProfileIssue> again_issues;
    CountingHook again;
    EXPECT_TRUE(preflight_profile_regularity_debug_cancel(rows.simple, rows.complex, again_issues, exact, again.hook).ok());
}

}  // namespace profile_role_regularity_test
}  // namespace tarnwick::encoded::profile::testing
