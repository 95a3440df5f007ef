// The acyclicity check of custom datatype definitions: the named cases, the
// failures the preflight relies on, the charges and checkpoints, and a
// seeded comparison with a reachability search of our own on random
// definition graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "encoded/profile/data_ranges/datatype_order.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_datatype_order_test {

using testing::definition;
using testing::RecordingHook;
using testing::xsd;

// Builds the sorted list of defined names without repeats. Two rows for urn:D give one entry,
// which leaves it to the check itself to notice the duplicate. The views borrow from rows, which
// must outlive the list.
std::vector<std::string_view> domain_of(const std::vector<ProfileDatatypeDefinition>& rows) {
    std::vector<std::string_view> domain;
    for (const auto& row : rows) domain.push_back(row.datatype_iri);
    std::sort(domain.begin(), domain.end());
    domain.erase(std::unique(domain.begin(), domain.end()), domain.end());
    return domain;
}

// True means that the definitions contain a cycle. Bad input, limits and interruption come back as
// errors, so a caller has to test ok() before reading the answer.
ProfileResult<bool> cyclic(const std::vector<ProfileDatatypeDefinition>& rows, ProfileBudget& budget,
                           RecordingHook& hook) {
    const std::vector<std::string_view> domain = domain_of(rows);
    return check_profile_datatype_definition_order(std::span<const ProfileDatatypeDefinition>(rows),
                                                   std::span<const std::string_view>(domain), budget, hook);
}

TEST(ProfileDatatypeOrder, NamedCases) {
    struct Case {
        const char* name;
        std::vector<ProfileDatatypeDefinition> rows;
        bool cyclic;
    };
    // The diamond reaches urn:D3 along two paths, which is not a cycle: meeting a name twice is no
    // proof of one. In the last case urn:D refers to urn:DD, and a lookup that accepted a prefix
    // match would see a self loop there.
    const std::vector<Case> cases = {
        {"no definitions", {}, false},
        {"built-ins only", {definition("k1", "urn:D", {xsd("integer"), xsd("string")})}, false},
        {"self loop", {definition("k1", "urn:D", {"urn:D"})}, true},
        {"three-cycle",
         {definition("k1", "urn:D1", {"urn:D2"}), definition("k2", "urn:D2", {"urn:D3"}),
          definition("k3", "urn:D3", {"urn:D1"})},
         true},
        {"three-cycle with a tail into it",
         {definition("k1", "urn:D1", {"urn:D2"}), definition("k2", "urn:D2", {"urn:D3"}),
          definition("k3", "urn:D3", {"urn:D1"}), definition("k4", "urn:D4", {"urn:D1"})},
         true},
        {"diamond",
         {definition("k1", "urn:D1", {"urn:D2", "urn:D3"}), definition("k2", "urn:D2", {"urn:D3"}),
          definition("k3", "urn:D3", {xsd("integer")})},
         false},
        {"undefined name adds no edge", {definition("k1", "urn:D1", {"urn:Unknown"})}, false},
        {"prefix names are distinct", {definition("k1", "urn:D", {"urn:DD"}), definition("k2", "urn:DD", {})}, false},
    };
    for (const Case& c : cases) {
        ProfileBudget budget;
        RecordingHook hook;
        auto answer = cyclic(c.rows, budget, hook);
        ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message();
        EXPECT_EQ(*answer, c.cyclic) << c.name;
    }
}

TEST(ProfileDatatypeOrder, NoDefinitionsPassesNoCheckpointAndChargesNothing) {
    ProfileBudget budget;
    RecordingHook hook;
    auto answer = cyclic({}, budget, hook);
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(hook.phases.empty());
    EXPECT_EQ(budget.work_used, 0u);
    EXPECT_EQ(budget.owned_bytes_used, 0u);
}

// The domain holds urn:D once while two rows define it. The check answers with an invariant error,
// not with true or false, because its caller is expected to have reported duplicates before asking
// about order.
TEST(ProfileDatatypeOrder, DuplicateDefinitionsAreRefused) {
    const std::vector<ProfileDatatypeDefinition> rows = {definition("k1", "urn:D", {}), definition("k2", "urn:D", {})};
    ProfileBudget budget;
    RecordingHook hook;
    auto answer = cyclic(rows, budget, hook);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "profile datatype cycle received duplicate definitions");
    EXPECT_EQ(answer.error().code(), "NATIVE_ENCODED_INVARIANT");
}

TEST(ProfileDatatypeOrder, HeadOutsideItsDomainIsAnInvariantError) {
    const std::vector<ProfileDatatypeDefinition> rows = {definition("k1", "urn:D", {})};
    // Passed directly, since domain_of would include each head. The list is as long as the rows,
    // so the sizes agree and only the lookup of urn:D can reveal the mismatch.
    const std::vector<std::string_view> domain = {"urn:E"};
    ProfileBudget budget;
    RecordingHook hook;
    auto answer = check_profile_datatype_definition_order(std::span<const ProfileDatatypeDefinition>(rows),
                                                          std::span<const std::string_view>(domain), budget, hook);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "profile datatype definition head is missing from its domain");
}

// Two definitions, D1 -> D2: two lookups of one unit each for the heads and
// one for the reference; rows of one entry sorted at one unit; two queue
// entries; one checkpoint per head and reference and per queue entry.
TEST(ProfileDatatypeOrder, ChargesAndCheckpoints) {
    const std::vector<ProfileDatatypeDefinition> rows = {definition("k1", "urn:D1", {"urn:D2"}),
                                                         definition("k2", "urn:D2", {})};
    ProfileBudget budget;
    RecordingHook hook;
    auto answer = cyclic(rows, budget, hook);
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(hook.count("profile-datatype-dependency"), 3u);
    EXPECT_EQ(hook.count("profile-datatype-topological"), 2u);
    // 3 lookups of ceil(log2 2) = 1, one row of one entry sorted (1), one
    // empty row (0), two queue entries.
    EXPECT_EQ(budget.work_used, 3u + 1u + 2u);
    // A tight work limit fails with the profile's own message.
    ProfileBudget tight;
    // The whole check costs 6, so a limit of 5 refuses just its last unit. The refused unit is not
    // counted, and work_used stays at 5.
    tight.limits.work_limit = 5;
    RecordingHook again;
    auto refused = cyclic(rows, tight, again);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "profile compilation exceeds its work limit");
    EXPECT_EQ(tight.work_used, 5u);
}

TEST(ProfileDatatypeOrder, OwnedByteLimitStopsTheRowsBeforeTheyAreMade) {
    std::vector<ProfileDatatypeDefinition> rows;
    // The heads are distinct, so the duplicate error cannot come first. Sixteen bytes cannot hold
    // working rows for 64 definitions, and the charge fails before the first checkpoint, which is
    // why no phase is recorded below.
    for (int i = 0; i < 64; ++i) rows.push_back(definition("k", "urn:D" + std::to_string(i), {}));
    ProfileBudget budget;
    budget.limits.owned_byte_limit = 16;
    RecordingHook hook;
    auto answer = cyclic(rows, budget, hook);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "profile compilation exceeds its owned-byte limit");
    EXPECT_TRUE(hook.phases.empty());
}

TEST(ProfileDatatypeOrder, AnArmedCheckpointStopsTheCheckWithItsPhase) {
    const std::vector<ProfileDatatypeDefinition> rows = {definition("k1", "urn:D1", {"urn:D2"}),
                                                         definition("k2", "urn:D2", {})};
    RecordingHook probe;
    ProfileBudget budget;
    ASSERT_TRUE(cyclic(rows, budget, probe).ok());
    // The unstopped probe has listed the phases, two heads, one reference and two queue entries.
    // Each is then made the stopping point in turn. Checkpoints count from 1 and the list from 0,
    // hence stop - 1.
    for (size_t stop = 1; stop <= probe.phases.size(); ++stop) {
        ProfileBudget b;
        RecordingHook hook;
        hook.stop_at = stop;
        auto answer = cyclic(rows, b, hook);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code(), "REASONER_INTERRUPTED");
        EXPECT_EQ(answer.error().details().at("phase"), probe.phases[stop - 1]);
        EXPECT_EQ(answer.error().details().at("checkpoint"), std::to_string(stop));
    }
}

// An independent decision: a definition graph is cyclic exactly when some
// defined datatype reaches itself, found here by a breadth-first search from
// every datatype over an adjacency matrix.
bool reaches_itself(const std::vector<std::vector<bool>>& edge) {
    const size_t n = edge.size();
    for (size_t start = 0; start < n; ++start) {
        std::vector<bool> seen(n, false);
        // The start is not marked as seen, so an edge back to it is always noticed; a self loop is
        // found on the first expansion. Other nodes enter the frontier at most once per start,
        // which bounds the search. Each node has to serve as start: with 3 -> 0 -> 1 -> 0,
        // starting from 3 finds nothing, while starting from 0 does.
        std::vector<size_t> frontier = {start};
        while (!frontier.empty()) {
            size_t u = frontier.back();
            // The newest node is expanded first. Order does not matter, as the answer depends only
            // on which nodes can be reached.
            frontier.pop_back();
            for (size_t v = 0; v < n; ++v) {
                if (!edge[u][v]) continue;
                if (v == start) return true;
                if (!seen[v]) {
                    seen[v] = true;
                    frontier.push_back(v);
                }
            }
        }
    }
    return false;
}

TEST(ProfileDatatypeOrder, AgreesWithReachabilityOnRandomDefinitionGraphs) {
    // A fixed seed makes runs repeatable with one standard library. std::shuffle below draws from
    // the same generator in a way the standard leaves open, so another library may see other
    // graphs.
    std::mt19937_64 random(20261215);
    int cyclic_seen = 0, acyclic_seen = 0;
    for (int round = 0; round < 400; ++round) {
        const size_t n = 1 + random() % 7;
        std::vector<std::vector<bool>> edge(n, std::vector<bool>(n, false));
        std::vector<ProfileDatatypeDefinition> rows;
        for (size_t i = 0; i < n; ++i) {
            std::set<std::string> references;
            for (size_t j = 0; j < n; ++j)
                if (random() % 4 == 0) {
                    // Matrix and references are filled together, so both decisions are about the
                    // same graph. j may equal i, which gives self loops.
                    edge[i][j] = true;
                    references.insert("urn:D" + std::to_string(j));
                }
            // Built-in and undefined names go into the references but not into the matrix, since
            // neither may add an edge.
            if (random() % 3 == 0) references.insert(xsd("string"));
            if (random() % 5 == 0) references.insert("urn:Undefined");
            rows.push_back(definition("k" + std::to_string(i), "urn:D" + std::to_string(i),
                                      std::vector<std::string>(references.begin(), references.end())));
        }
        // Without the shuffle the rows would arrive in the order of the sorted domain, and a
        // mix-up of row and domain positions would go unnoticed. The matrix stays valid because
        // edges are tied to names.
        std::shuffle(rows.begin(), rows.end(), random);
        ProfileBudget budget;
        RecordingHook hook;
        auto answer = cyclic(rows, budget, hook);
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        const bool expected = reaches_itself(edge);
        EXPECT_EQ(*answer, expected) << "round " << round;
        (expected ? cyclic_seen : acyclic_seen)++;
    }
    // Guards the comparison itself: if nearly all graphs fell on one side, a check with a constant
    // answer could almost pass.
    EXPECT_GT(cyclic_seen, 50);
    EXPECT_GT(acyclic_seen, 50);
}

}  // namespace profile_datatype_order_test
}  // namespace tarnwick::encoded::profile::data_ranges
