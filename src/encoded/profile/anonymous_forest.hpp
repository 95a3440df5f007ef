// The anonymous-individual forest: the graph whose vertices are the
// anonymous individuals and whose edges are the object-property assertions
// between two of them must be a forest (no cycle, self-loops included),
// join any pair at most once, and every tree must hold a vertex that at most
// one assertion joins to named individuals. Union-find with path compression
// finds cycles in assertion order; a sort of the edge rows finds parallel
// edges; one scan per tree finds its acceptable vertex.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile {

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

}  // namespace tarnwick::encoded::profile

