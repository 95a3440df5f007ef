// The two graph searches of the role regularity check: the strongly
// connected components of the simple role inclusion graph, and the shortest
// cycle of the dependency graph between those components.
//
// Both are iterative (explicit stacks and queues) because the depth of a role
// hierarchy is the input's, and every buffer is sized from the vertex count
// and charged before it is made. Components are numbered by their smallest
// member, so the numbering depends on the graph only, never on the order the
// edges were listed in. The cycle search stamps its seen marks with the start
// vertex, so nothing is cleared between starts; the witness is the shortest
// cycle, and among the shortest the smallest vertex sequence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// component_of[v] is the number of the component holding vertex v, and is below component_count
// once the computation succeeds. With edges 0 to 2 and 2 to 0 and a lone vertex 1, component_of is
// {0, 1, 0} and component_count is 2.
struct ProfileRoleComponents {
    std::vector<uint64_t> component_of;
    uint64_t component_count = 0;
};

// An adjacency target not below the vertex count is a broken precondition of
// the caller: reported, never followed.
EncodedError profile_role_adjacency_target_error();

namespace role_components_detail {

inline common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}

}  // namespace role_components_detail

// Works in two passes. A depth-first walk over outgoing records the order in which vertices
// finish, then a sweep from the last finished to the first gathers components over incoming. The
// caller must pass incoming as the exact reverse of outgoing: only the two list counts are
// compared here, and the second pass relies on the rest.
template <class Hook>
ProfileResult<ProfileRoleComponents> compute_profile_role_components(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, Hook& hook) {
    using role_components_detail::invariant;
    const uint64_t n = outgoing.size();
    // A graph without vertices is refused here, whereas the cycle search accepts one and reports
    // no cycle.
    if (n == 0 || n != incoming.size()) return invariant("profile role SCC adjacency has an invalid shape");

    TW_TRY_ASSIGN(std::vector<uint8_t> visited,
                  reserve_profile_bytes(n, "profile role SCC visited allocation failed", budget));
    visited.assign(n, 0);
    TW_TRY_ASSIGN(std::vector<uint64_t> finish,
                                reserve_profile_words(n, "profile role SCC finish allocation failed", budget));
    TW_TRY_ASSIGN(std::vector<ProfileWordPair> stack,
                  reserve_profile_pairs_role(n, "profile role SCC stack allocation failed", budget));

    for (uint64_t i = 0; i < n; ++i) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-scc-forward"));
        if (visited[i]) continue;
        // Marked at the push, not at the pop, so a vertex reached over two edges cannot enter the
        // stack twice.
        visited[i] = 1;
        stack.push_back({i, 0});
        while (!stack.empty()) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-scc-forward"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            // (vertex, index of its next outgoing edge)
            ProfileWordPair& top = stack.back();
            const std::vector<uint64_t>& targets = outgoing[top.first];
            if (top.second < targets.size()) {
                // The edge index is advanced in place before anything is pushed, so the vertex
                // resumes at its next edge when it is on top again. top refers into the stack and
                // is not read after the push.
                const uint64_t t = targets[top.second++];
                if (t >= n) return common::fail(profile_role_adjacency_target_error());
                if (!visited[t]) {
                    visited[t] = 1;
                    // Every vertex is pushed once, so the stack never passes n.
                    if (stack.size() >= n) return invariant("profile role SCC stack exceeded its domain");
                    stack.push_back({t, 0});
                }
            } else {
                if (finish.size() >= n) return invariant("profile role SCC traversal omitted a finish record");
                // A vertex finishes once its edges are used up, after the vertices first reached
                // through it. For the edges 0 to 1 and 1 to 2, finish becomes {2, 1, 0}.
                finish.push_back(top.first);
                stack.pop_back();
            }
        }
    }
    if (finish.size() != n) return invariant("profile role SCC traversal omitted a finish record");

    TW_TRY_ASSIGN(std::vector<uint8_t> assigned,
                  reserve_profile_bytes(n, "profile role SCC assigned allocation failed", budget));
    assigned.assign(n, 0);
    TW_TRY_ASSIGN(std::vector<uint64_t> pending,
                                reserve_profile_words(n, "profile role SCC pending allocation failed", budget));
    std::vector<std::vector<uint64_t>> components;
    // Going from the last finished vertex down, an unassigned r lies in a component that no other
    // unassigned component points into, so following incoming edges from r stays inside it. With
    // edges 0 to 1, 1 to 0 and 1 to 2, finish is {2, 1, 0}: the sweep from 0 gathers {0, 1}, and
    // the one from 2 finds 1 already assigned and gathers {2}.
    for (uint64_t k = n; k-- > 0;) {
        const uint64_t r = finish[k];
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-scc-reverse"));
        if (assigned[r]) continue;
        assigned[r] = 1;
        pending.push_back(r);
        std::vector<uint64_t> members;
        while (!pending.empty()) {
            const uint64_t v = pending.back();
            pending.pop_back();
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-scc-reverse"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            TW_TRY_STATUS(push_profile_word(members, v, budget, "profile role SCC member allocation failed"));
            const std::vector<uint64_t>& sources = incoming[v];
            for (uint64_t j = sources.size(); j-- > 0;) {
                const uint64_t s = sources[j];
                if (s >= n) return common::fail(profile_role_adjacency_target_error());
                if (assigned[s]) continue;
                // Assigned before the push for the same reason as in the forward pass: a source
                // shared by two members is queued once.
                assigned[s] = 1;
                if (pending.size() >= n) return invariant("profile role SCC pending stack exceeded its domain");
                pending.push_back(s);
            }
        }
        // The sort is charged before it runs. It also puts the smallest member in front, which the
        // ordering of the components below reads.
        TW_TRY_STATUS(charge_profile_sort(budget, members.size()));
        std::sort(members.begin(), members.end());
        TW_TRY_STATUS(push_profile_role_scc_component(components, budget));
        components.push_back(std::move(members));
    }

    TW_TRY_STATUS(charge_profile_sort(budget, components.size()));
    // An empty list maps to the largest value, so the comparison stays defined for it and it sorts
    // to the end; the loop after the sort turns it into an error.
    auto first_member = [](const std::vector<uint64_t>& c) { return c.empty() ? UINT64_MAX : c.front(); };
    // The components share no member, so their first members differ and the order has no ties.
    // Found as {2, 5} then {0, 1}, they are numbered 1 and 0.
    std::sort(components.begin(), components.end(),
              [&](const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
                  return first_member(a) < first_member(b);
              });
    for (const std::vector<uint64_t>& c : components)
        if (c.empty()) return invariant("profile role SCC traversal produced an empty component");

    ProfileRoleComponents out;
    // The unassigned filler serves two checks: a slot already overwritten means a vertex sits in
    // two components, and a slot still holding it at the end means a vertex was left out.
    TW_TRY_ASSIGN(out.component_of,
                                filled_profile_words(n, kUnassignedProfileIndex,
                                                     "profile role component mapping allocation failed", budget));
    for (uint64_t j = 0; j < components.size(); ++j) {
        for (uint64_t v : components[j]) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-scc-map"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            if (out.component_of[v] != kUnassignedProfileIndex)
                return invariant("profile role occurs in multiple SCCs");
            out.component_of[v] = j;
        }
    }
    if (contains_unassigned_index(out.component_of)) return invariant("profile role SCC decomposition omitted a role");
    out.component_count = components.size();
    return out;
}

// Runs a breadth-first search from each vertex and keeps the best closed path found, or no value
// when the graph has no cycle. Ties between equally short paths from one start are settled by list
// order, so the adjacency lists must be ascending for the witness to be the smallest sequence;
// sort_dedup_profile_adjacency leaves them so.
template <class Hook>
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, Hook& hook) {
    const uint64_t c = adjacency.size();
    TW_TRY_ASSIGN(
        std::vector<uint64_t> seen,
        filled_profile_words(c, kUnassignedProfileIndex, "profile cycle seen allocation failed", budget));
    TW_TRY_ASSIGN(
        std::vector<uint64_t> parent,
        filled_profile_words(c, kUnassignedProfileIndex, "profile cycle parent allocation failed", budget));
    TW_TRY_ASSIGN(std::vector<uint64_t> queue,
                                reserve_profile_words(c, "profile cycle queue allocation failed", budget));
    std::optional<std::vector<uint64_t>> best;
    if (c == 0) return best;
    for (uint64_t s = 0; s < c; ++s) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-cycle-start"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        queue.clear();
        queue.push_back(s);
        seen[s] = s;
        // Parents left by earlier starts stay in the table. That does no harm, because the witness
        // is traced only through vertices reached in this round, whose entries have been
        // rewritten.
        parent[s] = kUnassignedProfileIndex;
        std::optional<uint64_t> closing;
        // Entries are read through head and not removed, so the queue size counts the vertices
        // reached from s and cannot pass c.
        for (uint64_t head = 0; head < queue.size() && !closing; ++head) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-regularity-cycle-search"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            const uint64_t u = queue[head];
            for (uint64_t v : adjacency[u]) {
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                if (v >= c) return common::fail(profile_role_adjacency_target_error());
                // Tested before the seen mark: s carries its own stamp, so the other order would
                // skip the very edge that closes the cycle. A self-loop is caught here with u
                // equal to s.
                if (v == s) {
                    closing = u;
                    break;
                }
                if (seen[v] == s) continue;
                seen[v] = s;
                parent[v] = u;
                if (queue.size() >= c)
                    return common::fail(lib::encoded_resource_limit_error(
                        "profile cycle queue exceeded its component domain"));
                queue.push_back(v);
            }
        }
        if (!closing) continue;
        TW_TRY_ASSIGN(std::vector<uint64_t> witness,
                                    build_profile_cycle_witness(s, *closing, parent, budget));
        // A shorter witness wins, then the smaller sequence. For the edges 0 to 1 and 1 to 0,
        // start 0 gives {0, 1, 0} and start 1 gives {1, 0, 1}, so the first is kept.
        if (!best || witness.size() < best->size() || (witness.size() == best->size() && witness < *best))
            best = std::move(witness);
    }
    return best;
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
