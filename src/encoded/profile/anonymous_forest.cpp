// The vertex search and the union-find root with full path compression.
#include "encoded/profile/anonymous_forest.hpp"

namespace tarnwick::encoded::profile {

// Finds an anonymous individual's index by binary search over the sorted vertices, and follows a
// parent array from an index to its root, charging the budget before the work it pays for.
EncodedResult<uint64_t> find_anonymous_vertex(const std::vector<ProfileBytes>& vertices, const ProfileBytes& key,
                                              ProfileBudget& budget) {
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
    return common::fail(lib::encoded_invariant_error("profile anonymous assertion references a missing graph vertex"));
}

// The first pass finds the root, the second repoints the path at it. With parent {0,0,1,2}, vertex
// 3 walks 3, 2, 1, 0 and leaves {0,0,0,0}.
EncodedResult<uint64_t> find_anonymous_root(std::vector<uint64_t>& parent, uint64_t vertex, ProfileBudget& budget) {
    const uint64_t n = parent.size();
    uint64_t root = vertex;
    while (true) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        // Checked before parent[root] is read, so it covers the starting vertex too.
        if (root >= n) return common::fail(lib::encoded_invariant_error("profile anonymous parent index is out of range"));
        if (parent[root] == root) break;
        root = parent[root];
    }
    uint64_t at = vertex;
    while (at != root) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        // Read before the overwrite, which would lose the rest of the path.
        const uint64_t next = parent[at];
        parent[at] = root;
        at = next;
    }
    return root;
}

}  // namespace tarnwick::encoded::profile
