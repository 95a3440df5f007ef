// The anonymous-individual forest: the graph whose vertices are the
// anonymous individuals and whose edges are the object-property assertions
// between two of them must be a forest (no cycle, self-loops included),
// join any pair at most once, and every tree must hold a vertex that at most
// one assertion joins to named individuals. Union-find with path compression
// finds cycles in assertion order; a sort of the edge rows finds parallel
// edges; one scan per tree finds its acceptable vertex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::entities {

// The position of a key among the sorted vertices.
EncodedResult<uint64_t> find_anonymous_vertex(const std::vector<ProfileBytes>& vertices, const ProfileBytes& key,
                                              ProfileBudget& budget);
// The root of a vertex's tree, compressing the path to it.
EncodedResult<uint64_t> find_anonymous_root(std::vector<uint64_t>& parent, uint64_t vertex, ProfileBudget& budget);

// Passes "profile-anonymous-graph-preflight", "profile-anonymous-assertion"
// per assertion, "profile-anonymous-component" per tree and
// "profile-anonymous-graph-complete" (none without vertices), appending
// OWL2DL_ANONYMOUS_GRAPH_CYCLE, OWL2DL_ANONYMOUS_PARALLEL_EDGE and
// OWL2DL_ANONYMOUS_TREE_ROOT issues.
template <class Hook>
ProfileStatus check_anonymous_forest(const std::vector<ProfileBytes>& vertices,
                                     const std::vector<ProfileAnonymousAssertion>& assertions,
                                     std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook);

// The instances of the three hooks.
ProfileStatus check_anonymous_forest_session(const std::vector<ProfileBytes>& vertices,
                                             const std::vector<ProfileAnonymousAssertion>& assertions,
                                             std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                             lib::CompileCheckpointContext& context);
// The handle goes to the hook as it is given, null included; this layer makes no test of it.
ProfileStatus check_anonymous_forest_cancellable(const std::vector<ProfileBytes>& vertices,
                                                 const std::vector<ProfileAnonymousAssertion>& assertions,
                                                 std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                 lib::CancellationState* handle);
// The counter is taken by reference because the hook keeps its address for the length of the call.
ProfileStatus check_anonymous_forest_debug_cancel(const std::vector<ProfileBytes>& vertices,
                                                  const std::vector<ProfileAnonymousAssertion>& assertions,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed);

// ---- Definitions ---------------------------------------------------------------

namespace detail {

// Being the largest 64-bit value, it loses to any real index in std::min, and it also fails the
// later test against the number of assertions.
inline constexpr uint64_t kNoAssertion = UINT64_MAX;

// One assertion between two anonymous vertices, with its direction dropped: lower <= higher holds,
// so assertions 3 to 1 and 1 to 3 both become (1,3) and sort together. The two are equal for a
// self-loop. The third field is an index into the assertions and leads back to the provenance.
struct AnonymousEdge {
    uint64_t lower = 0;
    uint64_t higher = 0;
    uint64_t assertion = 0;
};

EncodedStatus push_forest_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                std::string_view message, const ProvenanceDigest& provenance, ProfileBudget& budget);
// Callers fill the result by push_back or assign, so it has to come back empty, with room for n
// words.
EncodedResult<std::vector<uint64_t>> reserve_forest_words(uint64_t n, ProfileBudget& budget, std::string_view failure);
// Sorts the caller's edges in place, so their assertion order is gone afterwards; call it only
// once the edge rows are complete.
EncodedStatus find_parallel_edges(std::vector<AnonymousEdge>& edges,
                                  const std::vector<ProfileAnonymousAssertion>& assertions,
                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget);

}  // namespace detail

// Runs in three phases: read the assertions, look for parallel edges, then judge each tree. Issues
// are therefore appended as cycles in assertion order, parallel pairs in index order and trees by
// root index. The vertices must be sorted by compare_profile_bytes without duplicates, because a
// vertex is known from here on by the position the binary search returns. The last phase may scan
// the n vertices once per tree, so many small trees cost the most.
template <class Hook>
ProfileStatus check_anonymous_forest(const std::vector<ProfileBytes>& vertices,
                                     const std::vector<ProfileAnonymousAssertion>& assertions,
                                     std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook) {
    const uint64_t n = vertices.size(), m = assertions.size();
    // Without vertices the assertions are not looked at, so even a malformed row raises no error
    // here.
    if (n == 0) return {};
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-anonymous-graph-preflight"));

    TW_TRY_ASSIGN(std::vector<uint64_t> parent,
                  detail::reserve_forest_words(n, budget, "profile anonymous parent allocation failed"));
    // Each vertex starts as its own root, the state in which find_anonymous_root stops at once.
    for (uint64_t i = 0; i < n; ++i) parent.push_back(i);
    TW_TRY_ASSIGN(std::vector<uint64_t> named_links,
                  detail::reserve_forest_words(n, budget, "profile anonymous named-link count allocation failed"));
    // Counts, per vertex, the assertions whose other end is named; links between two anonymous
    // vertices are not counted.
    named_links.assign(n, 0);
    TW_TRY_ASSIGN(std::vector<uint64_t> representative,
                  detail::reserve_forest_words(
                      n, budget, "profile anonymous named-link representative allocation failed"));
    representative.assign(n, detail::kNoAssertion);
    // Room for m rows is an upper bound, since an assertion with a named end adds no edge.
    TW_TRY_ASSIGN(std::vector<detail::AnonymousEdge> edges,
                  reserve_profile_rows<detail::AnonymousEdge>(m, budget,
                                                              "profile anonymous parallel-edge allocation failed"));

    for (uint64_t p = 0; p < m; ++p) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-anonymous-assertion"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        const ProfileAnonymousAssertion& row = assertions[p];
        // A row with two named ends has no place in this graph, so it is an error of the input and
        // not an issue.
        if (!row.source && !row.target)
            return common::fail(ProfileError(
                lib::encoded_invariant_error("profile anonymous assertion contains no anonymous endpoint")));
        // Exactly one end is anonymous here, on either side. Such a row raises that vertex's count
        // and skips the union, so links to named individuals can never close a cycle.
        if (!row.source || !row.target) {
            TW_TRY_ASSIGN(uint64_t v, find_anonymous_vertex(vertices, row.source ? *row.source : *row.target, budget));
            if (named_links[v] == UINT64_MAX)
                return common::fail(
                    ProfileError(lib::encoded_resource_limit_error("profile anonymous named-link count overflowed")));
            ++named_links[v];
            // Assertions are visited in ascending order, so keeping the first index seen keeps the
            // earliest one.
            if (representative[v] == detail::kNoAssertion) representative[v] = p;
            continue;
        }
        TW_TRY_ASSIGN(uint64_t s, find_anonymous_vertex(vertices, *row.source, budget));
        TW_TRY_ASSIGN(uint64_t t, find_anonymous_vertex(vertices, *row.target, budget));
        // The edge is stored before the cycle test, so an edge that closes a cycle still takes
        // part in the parallel-edge check.
        edges.push_back(detail::AnonymousEdge{std::min(s, t), std::max(s, t), p});
        TW_TRY_ASSIGN(uint64_t rs, find_anonymous_root(parent, s, budget));
        TW_TRY_ASSIGN(uint64_t rt, find_anonymous_root(parent, t, budget));
        // Different roots mean two separate trees, which this edge joins. For edges 0-1, 1-2 and
        // 2-0, the first two set parent[1] and parent[2] to 0; the third finds root 0 at both ends
        // and is reported. A self-loop has equal roots from the start, and the second assertion of
        // a pair is reported here as well as by the parallel-edge check.
        if (rs != rt) {
            parent[rt] = rs;
            continue;
        }
        TW_TRY_STATUS(detail::push_forest_issue(issues, "OWL2DL_ANONYMOUS_GRAPH_CYCLE",
                                                "the anonymous-individual object-assertion graph must be a forest",
                                                row.provenance, budget));
    }

    TW_TRY_STATUS(detail::find_parallel_edges(edges, assertions, issues, budget));

    TW_TRY_ASSIGN(std::vector<uint64_t> component,
                  detail::reserve_forest_words(n, budget, "profile anonymous component allocation failed"));
    TW_TRY_ASSIGN(std::vector<uint64_t> roots,
                  detail::reserve_forest_words(n, budget, "profile anonymous component-root allocation failed"));
    // Roots are final only after the last union, so they are read in a pass of their own.
    // component stays in vertex order for lookup by j, while roots is a copy that may be
    // reordered.
    for (uint64_t j = 0; j < n; ++j) {
        TW_TRY_ASSIGN(uint64_t root, find_anonymous_root(parent, j, budget));
        component.push_back(root);
        roots.push_back(root);
    }
    TW_TRY_STATUS(charge_profile_sort(budget, n));
    std::sort(roots.begin(), roots.end());
    // std::unique drops only neighbouring repeats, which is why the sort comes first. Roots {0, 0,
    // 3, 0} become {0, 3}, one entry per tree.
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

    for (uint64_t root : roots) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-anonymous-component"));
        bool accepted = false;
        uint64_t earliest = detail::kNoAssertion;
        for (uint64_t j = 0; j < n; ++j) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            if (component[j] != root) continue;
            // One vertex with no named link or a single one is enough for the tree, so the scan
            // stops there. A lone anonymous individual that no assertion mentions has count 0 and
            // passes.
            if (named_links[j] <= 1) {
                accepted = true;
                break;
            }
            // Reached only for counts of two or more, so a representative has been set. If the
            // tree's vertices hold representatives 4 and 1, assertion 1 supplies the provenance.
            earliest = std::min(earliest, representative[j]);
        }
        if (accepted) continue;
        // Catches the sentinel as well as a bad index before assertions is read.
        if (earliest >= m)
            return common::fail(ProfileError(
                lib::encoded_invariant_error("profile anonymous tree-root representative is out of range")));
        TW_TRY_STATUS(detail::push_forest_issue(
            issues, "OWL2DL_ANONYMOUS_TREE_ROOT",
            "each anonymous-individual tree must contain a vertex connected by at most one assertion to named "
            "individuals",
            assertions[earliest].provenance, budget));
    }
    // Also reached when issues were appended: the returned status tells whether the check could
    // run, and the issues tell what it found.
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-anonymous-graph-complete"));
    return {};
}

}  // namespace tarnwick::encoded::profile::entities

