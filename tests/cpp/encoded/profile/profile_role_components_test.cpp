// The component and cycle searches of the role regularity check: the fixed
// cases, a dangling adjacency target, and seeded random graphs against a
// brute-force reachability closure and an exhaustive shortest-cycle search.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_components_test {

using role_hierarchy::ProfileRoleComponents;
using role_hierarchy::compute_profile_role_components_debug_cancel;
using role_hierarchy::find_profile_dependency_cycle_cancellable;

using Adjacency = std::vector<std::vector<uint64_t>>;

// Sources are visited in ascending order, so each in-list comes out ascending, and an edge listed
// twice appears twice. For example {{1}, {}, {3}, {2}} turns into {{}, {0}, {3}, {2}}.
Adjacency reverse_of(const Adjacency& out) {
    Adjacency in(out.size());
    // A target at or above the vertex count has no in-list to go to, so it is left out here and
    // stays visible in the forward lists alone. The bound check also keeps the write inside the
    // vector.
    for (uint64_t a = 0; a < out.size(); ++a)
        for (uint64_t b : out[a])
            if (b < out.size()) in[b].push_back(a);
    return in;
}

// Each call gets its own budget and an unarmed counting hook, so charges from one graph cannot use
// up the allowance of the next and no checkpoint interrupts the search.
ProfileResult<ProfileRoleComponents> components_of(const Adjacency& out) {
    ProfileBudget budget;
    CountingHook counting;
    const Adjacency in = reverse_of(out);
    return compute_profile_role_components_debug_cancel(out, in, budget, counting.hook);
}

// The cycle search takes the forward lists alone, unlike the component search, which also needs
// the reversed ones. The default hook holds no cancellation handle, so nothing stops the search
// early.
ProfileResult<std::optional<std::vector<uint64_t>>> cycle_of(const Adjacency& adjacency) {
    ProfileBudget budget;
    CancellableProfileHook hook;
    return find_profile_dependency_cycle_cancellable(adjacency, budget, hook);
}

TEST(ProfileRoleComponents, FixedCases) {
    struct Case {
        const char* name;
        Adjacency edges;
        // Indexed by role; the value is the number of the role's component. Numbers are given out
        // in the order of each component's least member, so the expected vectors are exact and not
        // just equal up to renaming.
        std::vector<uint64_t> component_of;
        uint64_t count;
    };
    // In "0<->3" role 0 opens component 0, roles 1 and 2 open 1 and 2, and role 3 falls back into
    // 0, which gives {0, 1, 2, 0} and a count of 3. The repeated and reordered edges of the second
    // case must not change the numbering.
    const std::vector<Case> cases = {
        {"0->1, 2<->3", {{1}, {}, {3}, {2}}, {0, 1, 2, 2}, 3},
        {"the same, listed otherwise", {{1, 1}, {}, {3}, {2, 2}}, {0, 1, 2, 2}, 3},
        {"0<->3", {{3}, {}, {}, {0}}, {0, 1, 2, 0}, 3},
        {"one role", {{}}, {0}, 1},
        {"a self loop", {{0}, {0}}, {0, 1}, 2},
        {"a ring of five", {{1}, {2}, {3}, {4}, {0}}, {0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = components_of(c.edges);
        // The result is dereferenced below, so a failed search has to end the test here.
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(result->component_of, c.component_of);
        EXPECT_EQ(result->component_count, c.count);
    }
}

TEST(ProfileRoleComponents, BrokenShapesAndTargetsAreInvariantErrors) {
    ProfileBudget budget;
    CountingHook counting;
    // An empty graph is refused by the component search, while the cycle search accepts one and
    // reports no cycle.
    const Adjacency none;
    EXPECT_EQ(error_text(compute_profile_role_components_debug_cancel(none, none, budget, counting.hook)),
              "NATIVE_ENCODED_INVARIANT: profile role SCC adjacency has an invalid shape");
    // Two forward lists against one reversed list: the two directions must describe the same
    // number of roles.
    const Adjacency two = {{}, {}};
    const Adjacency one = {{}};
    EXPECT_EQ(error_text(compute_profile_role_components_debug_cancel(two, one, budget, counting.hook)),
              "NATIVE_ENCODED_INVARIANT: profile role SCC adjacency has an invalid shape");
    // A target at or above the vertex count is reported, never followed,
    // in either direction and in the cycle search.
    const Adjacency dangling_out = {{1}, {2}};
    // The reversed lists are valid, so the error can come from the forward direction alone. Target
    // 2 in a graph of two roles is the smallest index that is out of range.
    const Adjacency fine_in = {{}, {0}};
    EXPECT_EQ(error_text(compute_profile_role_components_debug_cancel(dangling_out, fine_in, budget, counting.hook)),
              "NATIVE_ENCODED_INVARIANT: profile role adjacency target is dangling");
    const Adjacency fine_out = {{1}, {}};
    // Here the forward lists are valid and the bad target 7 stands behind a good one, so looking
    // at the first entry of a list is not enough.
    const Adjacency dangling_in = {{}, {0, 7}};
    EXPECT_EQ(error_text(compute_profile_role_components_debug_cancel(fine_out, dangling_in, budget, counting.hook)),
              "NATIVE_ENCODED_INVARIANT: profile role adjacency target is dangling");
    EXPECT_EQ(error_text(cycle_of({{1}, {2}})), "NATIVE_ENCODED_INVARIANT: profile role adjacency target is dangling");
    // The largest index is tried as well, because a bound check that added one to the target would
    // wrap to 0 and let it pass.
    EXPECT_EQ(error_text(cycle_of({{1}, {UINT64_MAX}})),
              "NATIVE_ENCODED_INVARIANT: profile role adjacency target is dangling");
}

TEST(ProfileRoleCycles, FixedCases) {
    struct Case {
        const char* name;
        Adjacency edges;
        // A closed walk with its start repeated at the end, or nullopt when the graph has no
        // cycle.
        std::optional<std::vector<uint64_t>> witness;
    };
    // The shortest cycle wins, then the smallest sequence. In the second case {0, 1, 0} has two
    // edges and {2, 2} has one, so the higher start wins. In the third, 0 leads into the cycle but
    // nothing returns to 0, so the answer starts at 1, and {2, 1, 2} loses to {1, 2, 1} by order.
    const std::vector<Case> cases = {
        {"0<->1", {{1}, {0}}, std::vector<uint64_t>{0, 1, 0}},
        {"a self loop beats a lower start", {{1}, {0}, {2}}, std::vector<uint64_t>{2, 2}},
        {"a start that reaches a cycle without closing", {{1}, {2}, {1}}, std::vector<uint64_t>{1, 2, 1}},
        {"acyclic", {{1, 2}, {2}, {}}, std::nullopt},
        {"no components", {}, std::nullopt},
        {"the smaller of two triangles", {{1}, {2}, {0}, {4}, {5}, {3}}, std::vector<uint64_t>{0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = cycle_of(c.edges);
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(*result, c.witness);
    }
}

// Reachability by Floyd-Warshall; components as mutual reachability,
// numbered by their least member.
std::vector<uint64_t> brute_force_components(const Adjacency& out) {
    const size_t n = out.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a) {
        // Each vertex reaches itself. Without this a vertex on no cycle would match nobody below
        // and keep the UINT64_MAX marker.
        reach[a][a] = true;
        // Targets index the row unchecked, so callers must pass graphs whose targets are all below
        // n.
        for (uint64_t b : out[a]) reach[a][b] = true;
    }
    // The intermediate vertex has to be the outermost loop: after round k, reach covers the paths
    // whose inner vertices are at most k, and the next round builds on that.
    for (size_t k = 0; k < n; ++k)
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b)
                if (reach[a][k] && reach[k][b]) reach[a][b] = true;
    std::vector<uint64_t> component(n, UINT64_MAX);
    uint64_t next = 0;
    for (size_t a = 0; a < n; ++a) {
        if (component[a] != UINT64_MAX) continue;
        // Starting at a is enough, since a smaller vertex in the same component would already have
        // labelled a and the loop would have skipped it.
        for (size_t b = a; b < n; ++b)
            if (reach[a][b] && reach[b][a]) component[b] = next;
        ++next;
    }
    return component;
}

// Every closed walk of length up to n, by exhaustive extension: the shortest,
// then the smallest sequence.
std::optional<std::vector<uint64_t>> brute_force_cycle(const Adjacency& out) {
    const size_t n = out.size();
    std::vector<std::vector<uint64_t>> paths;
    for (uint64_t s = 0; s < n; ++s) paths.push_back({s});
    // At the start of a round the paths hold as many vertices as length says, all distinct. A path
    // can hold at most n distinct vertices, so no shortest cycle needs more than n edges.
    for (size_t length = 1; length <= n; ++length) {
        std::optional<std::vector<uint64_t>> best;
        std::vector<std::vector<uint64_t>> longer;
        for (const auto& path : paths)
            for (uint64_t next : out[path.back()]) {
                std::vector<uint64_t> p = path;
                p.push_back(next);
                // Closing must be tested before the search for repeats, because the start is
                // itself in the path and a closing step would otherwise be thrown away as a
                // repeat.
                if (next == p.front()) {
                    if (!best || p < *best) best = p;
                } else if (std::find(path.begin(), path.end(), next) == path.end()) {
                    // Paths that return to an inner vertex are dropped: with 0->1->2->1 the loop
                    // is found from start 1 instead.
                    longer.push_back(std::move(p));
                }
            }
        // The whole round is finished before returning, so best is the smallest sequence among all
        // cycles of this length.
        if (best) return best;
        paths = std::move(longer);
    }
    return std::nullopt;
}

TEST(ProfileRoleComponents, RandomGraphsMatchBruteForce) {
    // The seed is fixed, so a trial number in a failure message names the same graph on each run.
    std::mt19937 rng(37);
    for (int trial = 0; trial < 600; ++trial) {
        // One to seven roles: zero would be refused by the component search and would leave
        // max_element nothing to read, and larger graphs would make the exhaustive path search
        // slow.
        const size_t n = 1 + rng() % 7;
        Adjacency out(n);
        // Between 0 and 2n edges, so for three roles 0 to 6. Self loops and duplicate edges can
        // come up.
        const size_t edges = rng() % (2 * n + 1);
        for (size_t e = 0; e < edges; ++e) out[rng() % n].push_back(rng() % n);
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto components = components_of(out);
        ASSERT_TRUE(components.ok()) << error_text(components);
        const std::vector<uint64_t> expected = brute_force_components(out);
        EXPECT_EQ(components->component_of, expected);
        // Labels run from 0 without gaps, so the highest label plus one is the count.
        EXPECT_EQ(components->component_count, *std::max_element(expected.begin(), expected.end()) + 1);
        auto cycle = cycle_of(out);
        ASSERT_TRUE(cycle.ok()) << error_text(cycle);
        EXPECT_EQ(*cycle, brute_force_cycle(out));
    }
}

// Stopping at any checkpoint of the component search names its phase; the
// map phase is reached once per role.
TEST(ProfileRoleComponents, CheckpointsNameTheirPhases) {
    const Adjacency out = {{1}, {0}, {}};
    const Adjacency in = reverse_of(out);
    std::vector<std::string> phases;
    // Each round starts afresh and is stopped one checkpoint later than the last, so phases[k - 1]
    // is the phase of checkpoint k. The loop ends once the armed number lies beyond the last
    // checkpoint and the search completes.
    for (uint64_t armed = 1;; ++armed) {
        ProfileBudget budget;
        CountingHook counting(armed);
        auto result = compute_profile_role_components_debug_cancel(out, in, budget, counting.hook);
        if (result.ok()) break;
        phases.push_back(result.error().details().at("phase"));
    }
    // Three roles, of which 0 and 1 share a component, still give three map checkpoints: the count
    // follows roles, not components.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "profile-regularity-scc-map"), 3);
    EXPECT_EQ(phases.front(), "profile-regularity-scc-forward");
    EXPECT_EQ(phases.back(), "profile-regularity-scc-map");
}

}  // namespace profile_role_components_test
}  // namespace tarnwick::encoded::profile::testing
