// Whether the custom datatype definitions of a profile program are acyclic.
// The defined datatypes are numbered by their place in the sorted domain of
// defined IRIs and the definitions become index lists, so the graph never
// holds an IRI; Kahn's topological pass then answers in one loop without
// recursion: the definitions are cyclic exactly when some datatype is never
// released. No witness is kept, since the issue this answers names no path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// The position of `iri` in the sorted, duplicate-free domain, or absent.
// Byte order with a proper prefix first is std::string_view's order.
inline std::optional<uint64_t> find_defined_datatype(std::span<const std::string_view> domain, std::string_view iri) {
    auto found = std::lower_bound(domain.begin(), domain.end(), iri);
    if (found == domain.end() || *found != iri) return std::nullopt;
    return static_cast<uint64_t>(found - domain.begin());
}

// True when the definitions form a cycle. `definitions` in the order the
// preflight holds them; `domain` their head IRIs, sorted and without
// duplicates, one per definition.
template <class Hook>
ProfileResult<bool> check_profile_datatype_definition_order(std::span<const ProfileDatatypeDefinition> definitions,
                                                            std::span<const std::string_view> domain,
                                                            ProfileBudget& budget, Hook& hook) {
    const uint64_t n = definitions.size();
    if (n == 0) return false;
    if (n != domain.size())
        return common::fail(lib::encoded_invariant_error("profile datatype cycle received duplicate definitions"));
    TW_TRY_ASSIGN(std::vector<std::vector<uint64_t>> dependencies,
                  reserve_profile_triples(n, "profile datatype dependency rows", budget));
    TW_TRY_ASSIGN(std::vector<uint64_t> indegree,
                  filled_profile_words(n, 0, "profile datatype indegree allocation failed", budget));
    const uint64_t lookup = profile_lookup_work(n);
    for (const ProfileDatatypeDefinition& definition : definitions) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-dependency"));
        TW_TRY_STATUS(charge_profile_work(budget, lookup));
        const std::optional<uint64_t> source = find_defined_datatype(domain, definition.datatype_iri);
        if (!source)
            return common::fail(
                lib::encoded_invariant_error("profile datatype definition head is missing from its domain"));
        for (const std::string& reference : definition.references) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-dependency"));
            TW_TRY_STATUS(charge_profile_work(budget, lookup));
            const std::optional<uint64_t> target = find_defined_datatype(domain, reference);
            // Built-in and unsupported datatypes are not defined here and
            // cannot close a cycle.
            if (!target) continue;
            TW_TRY_STATUS(push_profile_word(dependencies[*source], *target, budget,
                                            "profile datatype dependency allocation failed"));
            if (indegree[*target] == UINT64_MAX)
                return common::fail(lib::encoded_resource_limit_error("profile datatype indegree overflowed"));
            ++indegree[*target];
        }
    }
    // References arrive without duplicates, so no edge is dropped here and
    // the in-degrees stay exact.
    TW_TRY_STATUS(role_hierarchy::sort_dedup_profile_adjacency(dependencies, budget));
    TW_TRY_ASSIGN(std::vector<uint64_t> queue,
                  reserve_profile_words(n, "profile datatype topological queue allocation failed", budget));
    for (uint64_t index = 0; index < n; ++index)
        if (indegree[index] == 0) queue.push_back(index);
    uint64_t cursor = 0;
    while (cursor < queue.size()) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-topological"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        const uint64_t index = queue[cursor++];
        for (uint64_t target : dependencies[index]) {
            if (target >= n)
                return common::fail(lib::encoded_invariant_error("profile datatype dependency target is dangling"));
            if (indegree[target] == 0)
                return common::fail(lib::encoded_invariant_error("profile datatype indegree underflowed"));
            if (--indegree[target] == 0) {
                // Each index is released once, so the queue never passes n.
                if (queue.size() >= n)
                    return common::fail(lib::encoded_invariant_error("profile datatype topological queue overflowed"));
                queue.push_back(target);
            }
        }
    }
    return cursor != n;
}

}  // namespace tarnwick::encoded::profile::data_ranges
