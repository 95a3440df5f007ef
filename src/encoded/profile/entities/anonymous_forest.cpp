// The vertex search and the union-find root with full path compression.
#include "encoded/profile/entities/anonymous_forest.hpp"

#include <algorithm>

namespace tarnwick::encoded::profile::entities {

// Turns anonymous individuals into indexes, joins those indexes into trees and finds pairs that
// are linked more than once. A key first goes through find_anonymous_vertex, and the index it
// yields is what find_anonymous_root follows through the caller's parent array, which it rewrites
// as it goes. Once the edge rows are collected, find_parallel_edges sorts them and reports repeats
// through push_forest_issue. Broken input, such as a missing key or an index out of range, returns
// an error, while a broken ontology rule appends an issue and lets the check go on.
EncodedResult<uint64_t> find_anonymous_vertex(const std::vector<ProfileBytes>& vertices, const ProfileBytes& key,
                                              ProfileBudget& budget) {
    // The whole search is paid for here, so its cost depends on the number of vertices and not on
    // how soon the key is met.
    TW_TRY_STATUS(charge_profile_work(budget, profile_lookup_work(vertices.size())));
    size_t low = 0, high = vertices.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const auto c = compare_profile_bytes(vertices[mid], key);
        if (c == 0) return static_cast<uint64_t>(mid);
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    // An empty vertex list also ends here, since the loop never runs.
    return common::fail(lib::encoded_invariant_error("profile anonymous assertion references a missing graph vertex"));
}

EncodedResult<uint64_t> find_anonymous_root(std::vector<uint64_t>& parent, uint64_t vertex, ProfileBudget& budget) {
    const uint64_t n = parent.size();
    uint64_t root = vertex;
    while (true) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        // The range test comes before the read of parent[root], so a bad link ends in an error and
        // not in a read past the array.
        if (root >= n) return common::fail(lib::encoded_invariant_error("profile anonymous parent index is out of range"));
        if (parent[root] == root) break;
        root = parent[root];
    }
    // The second walk points each vertex on the path straight at the root. With parent {0, 0, 1,
    // 2} and vertex 3, the root is 0 and the array becomes {0, 0, 0, 0}.
    uint64_t at = vertex;
    while (at != root) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        // The old link must be read before it is overwritten, or the walk would lose the rest of
        // the path.
        const uint64_t next = parent[at];
        parent[at] = root;
        at = next;
    }
    return root;
}

EncodedStatus detail::push_forest_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                        std::string_view message, const ProvenanceDigest& provenance,
                                        ProfileBudget& budget) {
    ProfileIssue issue;
    TW_TRY_STATUS(lib::guard_allocation("profile issue message allocation failed",
                                        [&] { issue.message.assign(message); }));
    issue.rule_id = rule_id;
    issue.severity = kSeverityError;
    issue.constructor = "ObjectPropertyAssertion";
    issue.provenance_sha256 = provenance;
    return push_profile_issue(issues, std::move(issue), budget);
}

EncodedResult<std::vector<uint64_t>> detail::reserve_forest_words(uint64_t n, ProfileBudget& budget,
                                                                  std::string_view failure) {
    return reserve_profile_rows<uint64_t>(n, budget, failure);
}

EncodedStatus detail::find_parallel_edges(std::vector<AnonymousEdge>& edges,
                                          const std::vector<ProfileAnonymousAssertion>& assertions,
                                          std::vector<ProfileIssue>& issues, ProfileBudget& budget) {
    const uint64_t c = edges.size();
    TW_TRY_STATUS(charge_profile_sort(budget, c));
    // Equal pairs become neighbours, and the last key puts the earliest assertion first in its
    // run, which fixes whose provenance is reported.
    std::sort(edges.begin(), edges.end(), [](const AnonymousEdge& a, const AnonymousEdge& b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.higher != b.higher) return a.higher < b.higher;
        return a.assertion < b.assertion;
    });
    size_t begin = 0;
    while (begin < edges.size()) {
        size_t end = begin + 1;
        while (end < edges.size() && edges[end].lower == edges[begin].lower &&
               edges[end].higher == edges[begin].higher) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            ++end;
        }
        // A run gives one issue however long it is: the pairs (0,1), (0,1), (0,1), (2,3) yield a
        // single issue, for (0,1).
        if (end - begin >= 2) {
            const uint64_t first = edges[begin].assertion;
            if (first >= assertions.size())
                return common::fail(lib::encoded_invariant_error("profile parallel-edge representative is out of range"));
            TW_TRY_STATUS(push_forest_issue(issues, "OWL2DL_ANONYMOUS_PARALLEL_EDGE",
                                            "at most one object-property assertion may connect an anonymous pair",
                                            assertions[first].provenance, budget));
        }
        begin = end;
    }
    return {};
}

}  // namespace tarnwick::encoded::profile::entities
