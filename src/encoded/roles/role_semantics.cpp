// Role semantics and the regularity analysis of the role inclusions.
//
// Dependency edges are collected at their final capacity (known from the
// inputs before the scan), sorted once and merged, so the rows come out
// canonical without per-row searches; a merged edge remembers the lowest
// complex inclusion behind it, which is the inclusion a cycle is blamed on.
#include "encoded/roles/role_semantics.hpp"

#include <algorithm>
#include <string>

#include "common/allocation_failure.hpp"

namespace tarnwick::encoded::roles {

namespace {

using lib::CompileBudget;

// Marks a component no search has reached and a component without a parent in the cycle search;
// trace_cycle_witness treats it as a broken chain.
constexpr uint32_t kAbsent = UINT32_MAX;

common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}
common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}
common::Failure<EncodedError> dangling(std::string_view label) {
    return invariant(std::string(label) + " ID is dangling");
}

// Reserves n entries or fails with "<label> allocation failed", the message
// built only on failure: lists of every component grow here.
EncodedStatus reserve_or_fail(std::vector<uint32_t>& list, uint64_t n, std::string_view label) {
    // The size test comes first because reserve throws a length error, not an allocation error,
    // beyond max_size; passing it also makes the narrowing cast to size_t lossless.
    if (n <= list.max_size() && lib::try_allocation([&] { list.reserve(static_cast<size_t>(n)); })) return {};
    return resource(std::string(label) + " allocation failed");
}

// Identifier lists: more than 2^62 entries is refused before anything is
// charged; then 4 bytes an entry, then the reservation.
EncodedStatus reserve_ids(std::vector<uint32_t>& list, uint64_t n, CompileBudget& budget, std::string_view label) {
    if (n > (uint64_t{1} << 62)) return resource(std::string(label) + " allocation overflowed");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4 * n));
    return reserve_or_fail(list, n, label);
}

// 4 bytes charged per entry; a full list doubles (at least 4 entries).
EncodedStatus append_id(std::vector<uint32_t>& list, uint32_t value, CompileBudget& budget, std::string_view label) {
    // The charge and any growth come before the push, so a failure leaves the list's entries as
    // they were. Growth goes through reserve_or_fail to become a status: the ninth entry of a list
    // full at 8 asks for room for 16, and push_back then never reallocates on its own.
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4));
    if (list.size() == list.capacity()) {
        const uint64_t want = std::max<uint64_t>(4, uint64_t{list.size()} * 2);
        TW_TRY_STATUS(reserve_or_fail(list, want, label));
    }
    list.push_back(value);
    return {};
}

// An empty optional orders before any value, so among edges joining the same two components the
// one without an inclusion comes first, then the rest by rising inclusion index. The merge in
// compile_role_semantics relies on this to keep the lowest index.
bool edge_less(const RoleDependencyEdge& a, const RoleDependencyEdge& b) {
    if (a.from_component != b.from_component) return a.from_component < b.from_component;
    if (a.to_component != b.to_component) return a.to_component < b.to_component;
    return a.source_inclusion < b.source_inclusion;  // absent first
}

// Places the edges into `out` (reserved for all of them) in edge_less order:
// by source component, a counting pass over the dense component IDs, then
// each component's short run in full. Equal edges are identical, so the
// result is the full sort's. An edge out of the component range (which the
// rows report later) leaves the list to the full sort.
void sort_edges_into(const std::vector<RoleDependencyEdge>& edges, std::vector<RoleDependencyEdge>& out,
                     uint64_t component_count) {
    // One slot more than there are components, so that after the running sum component c owns the
    // range from first[c] up to first[c + 1]. With three components and source components 2, 0, 2
    // the counts are 0, 1, 0, 2 and the sums 0, 1, 1, 3: component 0 gets slot 0 and component 2
    // gets slots 1 and 2.
    std::vector<uint64_t> first(component_count + 1, 0);
    for (const RoleDependencyEdge& e : edges) {
        // Must be tested before the count below, which would otherwise write past the end of the
        // table. Nothing has been placed in the output yet, so the full sort can start from a
        // plain copy.
        if (e.from_component >= component_count) {
            out.assign(edges.begin(), edges.end());
            std::sort(out.begin(), out.end(), edge_less);
            return;
        }
        // Counted one slot to the right, which is what makes the sums come out as start offsets.
        // The 64-bit one keeps the addition from wrapping at the largest 32-bit ID.
        ++first[e.from_component + uint64_t{1}];
    }
    for (uint64_t c = 0; c < component_count; ++c) first[c + 1] += first[c];
    out.resize(edges.size());
    {
        // A second copy of the offsets serves as write cursors, because the originals are still
        // needed as run boundaries below. The inner block releases it before the runs are sorted.
        std::vector<uint64_t> next(first.begin(), first.end() - 1);
        for (const RoleDependencyEdge& e : edges) out[next[e.from_component]++] = e;
    }
    // Runs of zero or one edge are already in order and are skipped.
    for (uint64_t c = 0; c < component_count; ++c)
        if (first[c + 1] - first[c] > 1)
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(first[c]),
                      out.begin() + static_cast<std::ptrdiff_t>(first[c + 1]), edge_less);
}

// Orders by super role, then chain, then the inverse-generated flag with false first. Provenance
// takes no part, so two inclusions that differ only in provenance compare equal and check_inputs
// rejects them as duplicates, while a pair that differs in the flag may stand side by side.
std::strong_ordering compare_complex(const ComplexRoleInclusion& a, const ComplexRoleInclusion& b) {
    if (auto c = a.super_role_id <=> b.super_role_id; c != 0) return c;
    if (auto c = std::lexicographical_compare_three_way(a.chain_role_ids.begin(), a.chain_role_ids.end(),
                                                        b.chain_role_ids.begin(), b.chain_role_ids.end());
        c != 0)
        return c;
    return a.inverse_generated <=> b.inverse_generated;
}

// Validates everything compile_role_semantics later indexes without a check of its own. Sizes are
// compared before any element is read, and IDs are range-checked before they serve as an index, so
// the order of the tests matters. It takes no budget: the count limits bound the scans instead.
EncodedStatus check_inputs(const ObjectRoleSignature& signature, std::span<const SimpleRoleInclusion> simple,
                           std::span<const ComplexRoleInclusion> complex, const ObjectRoleHierarchy& hierarchy,
                           const RoleSemanticsLimits& limits) {
    const auto& symbols = signature.symbols.values;
    if (signature.symbols.kind != rules::SymbolDomainKind::object_role ||
        symbols.size() != signature.inverse_role_ids.size())
        return invariant("role-semantics role domain has an invalid shape");
    const uint64_t roles = symbols.size();
    if (roles == 0 || roles > limits.max_roles) return resource("role-semantics role domain exceeds its limit");
    const uint64_t components = hierarchy.object_components.size();
    if (components == 0) return invariant("role-semantics component domain is empty");
    if (components > limits.max_components) return resource("role-semantics component domain exceeds its limit");
    if (simple.size() > limits.max_simple_inclusions || complex.size() > limits.max_complex_inclusions)
        return resource("role-semantics inclusion count exceeds its limit");
    // Both built-in roles are used below as indexes into the component map, so they have to be in
    // range by then.
    if (signature.top_object_role_id >= roles) return dangling("top object role");
    if (signature.bottom_object_role_id >= roles) return dangling("bottom object role");
    const auto& inverse = signature.inverse_role_ids;
    // Identifiers must equal their positions and keys must strictly rise, which rules out
    // duplicate roles and lets a role ID index every per-role list directly.
    for (uint64_t i = 0; i < roles; ++i) {
        prefetch_key_ahead(symbols, i);
        if (symbols[i].identifier != i || (i > 0 && !key_bytes_less(symbols[i - 1].key, symbols[i].key)))
            return invariant("role-semantics role domain is not dense and canonical");
        if (inverse[i] >= roles) return dangling("inverse object role");
        // The range test above has to come first, as the inverse is used here as an index. A role
        // may be its own inverse; otherwise roles pair up, for instance 0 with 1 and 1 with 0.
        if (inverse[inverse[i]] != i) return invariant("role-semantics inverse mapping is not involutive");
    }
    if (hierarchy.object_component_by_role.size() != roles ||
        hierarchy.object_super_components.size() != components || hierarchy.inverse_component_ids.size() != components)
        return invariant("role-semantics hierarchy dimensions are inconsistent");
    for (uint32_t c : hierarchy.object_component_by_role)
        if (c >= components) return dangling("object-role component");
    // Equality with entries already checked against the component count also proves that the top
    // and bottom component IDs are in range.
    if (hierarchy.object_component_by_role[signature.top_object_role_id] != hierarchy.top_component_id ||
        hierarchy.object_component_by_role[signature.bottom_object_role_id] != hierarchy.bottom_component_id)
        return invariant("role-semantics built-in components disagree with the role domain");
    for (const SimpleRoleInclusion& s : simple) {
        if (s.sub_role_id >= roles) return dangling("simple sub-role");
        if (s.super_role_id >= roles) return dangling("simple super-role");
    }
    // The comparison is strict, so a repeated pair of sub and super role fails just like a
    // misplaced one.
    for (size_t k = 1; k < simple.size(); ++k) {
        const auto& a = simple[k - 1];
        const auto& b = simple[k];
        if (std::pair(a.sub_role_id, a.super_role_id) >= std::pair(b.sub_role_id, b.super_role_id))
            return invariant("role-semantics simple inclusions are not canonical");
    }
    for (const ComplexRoleInclusion& c : complex) {
        if (c.super_role_id >= roles) return dangling("complex super-role");
        // Chains need at least two roles. check_role_semantics_output demands the same of the
        // chain copied into each violation, so a shorter one let through here could fail there.
        if (c.chain_role_ids.size() < 2) return invariant("role-semantics complex inclusion has a short chain");
        for (uint32_t r : c.chain_role_ids)
            if (r >= roles) return dangling("complex chain role");
    }
    for (size_t k = 1; k < complex.size(); ++k)
        if (compare_complex(complex[k - 1], complex[k]) >= 0)
            return invariant("role-semantics complex inclusions are not canonical");
    return {};
}

EncodedStatus reserve_edges(std::vector<RoleDependencyEdge>& edges, uint64_t n, CompileBudget& budget) {
    // Divides rather than multiplies so that the product of 24 bytes and the edge count in the
    // next line cannot wrap to a small charge.
    if (n > UINT64_MAX / 24) return resource("dependency edge bytes overflowed");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 24 * n));
    return lib::reserve_exact(edges, n, "role dependency edge allocation failed");
}

// Makes a row strictly ascending, the form check_role_semantics_output requires of dependency
// rows. The work is charged for the length before duplicates are dropped.
EncodedStatus sort_ids(std::vector<uint32_t>& row, CompileBudget& budget) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(row.size())));
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    return {};
}

// Charges 24 bytes for each row header and leaves the rows empty. Their contents are charged
// later, entry by entry, through append_id.
EncodedStatus reserve_rows(std::vector<std::vector<uint32_t>>& rows, uint64_t n, CompileBudget& budget,
                           std::string_view label) {
    const std::string message = std::string(label) + " allocation failed";
    TW_TRY_STATUS(lib::reserve_charged(budget, rows, n, 24, message));
    return lib::guard_allocation(message, [&] { rows.resize(n); });
}

}  // namespace

// Falls through to an empty text for a value outside the enumeration, which
// check_role_semantics_output uses to detect an unknown code. The text is also the first sort key
// of violations, so changing a string can change their order.
std::string_view regularity_code_text(RegularityCode code) {
    switch (code) {
        case RegularityCode::RiaDependencyCycle:
            return "RIA_DEPENDENCY_CYCLE";
        case RegularityCode::RiaInverseRecursion:
            return "RIA_INVERSE_RECURSION";
        case RegularityCode::RiaNonRegularRecursion:
            return "RIA_NON_REGULAR_RECURSION";
    }
    return "";
}

// The output check compares a stored message with this text, so add_regularity_violation takes its
// message from here too.
std::string_view regularity_code_message(RegularityCode code) {
    switch (code) {
        case RegularityCode::RiaDependencyCycle:
            return "complex role inclusions create a strict dependency cycle";
        case RegularityCode::RiaInverseRecursion:
            return "a complex subproperty chain contains the inverse of its super role";
        case RegularityCode::RiaNonRegularRecursion:
            return "the super role occurs outside a legal chain boundary pattern";
    }
    return "";
}

// Codes compare by their text, not by enumeration value, so dependency cycles come first, then
// inverse recursion, then non-regular recursion. The component cycle is not compared: violations
// differing in it alone count as equal here, which suffices while a compile adds at most one cycle
// violation.
std::strong_ordering compare_regularity_violations(const RegularityViolation& a, const RegularityViolation& b) {
    if (auto c = regularity_code_text(a.code) <=> regularity_code_text(b.code); c != 0) return c;
    if (auto c = a.super_role_id <=> b.super_role_id; c != 0) return c;
    if (auto c = std::lexicographical_compare_three_way(a.chain_role_ids.begin(), a.chain_role_ids.end(),
                                                        b.chain_role_ids.begin(), b.chain_role_ids.end());
        c != 0)
        return c;
    if (auto c = a.position <=> b.position; c != 0) return c;  // absent first
    return a.provenance_sha256 <=> b.provenance_sha256;
}

// Decides from the rising positions of the super role's component whether the recursion has an
// allowed shape: none, a single one at either end, or both items of a two-item chain. In a chain
// of three, position 0 or 2 alone passes, while position 1 alone fails, and so do 0 and 2
// together. The last accepted shape is transitivity.
bool chain_boundary_is_legal(std::span<const uint32_t> positions, uint64_t chain_length) {
    if (positions.empty()) return true;
    if (positions.size() == 1) return positions[0] == 0 || positions[0] + uint64_t{1} == chain_length;
    return chain_length == 2 && positions.size() == 2 && positions[0] == 0 && positions[1] == 1;
}

// Builds the violation completely before it joins the list, so a budget or allocation failure on
// the way never leaves a half-filled entry. The count limit is tested before anything is charged;
// then come 128 bytes for the entry and 4 for each chain role and cycle component.
EncodedStatus add_regularity_violation(std::vector<RegularityViolation>& list, RegularityCode code,
                                       const ComplexRoleInclusion& inclusion, std::optional<uint32_t> position,
                                       std::span<const uint32_t> component_cycle, CompileBudget& budget,
                                       uint64_t max_violations) {
    if (list.size() >= max_violations) return resource("role regularity violation count exceeds its limit");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 128));
    if (list.size() == list.capacity()) {
        const uint64_t want = std::max<uint64_t>(4, uint64_t{list.size()} * 2);
        TW_TRY_STATUS(lib::reserve_exact(list, want, "role regularity violation allocation failed"));
    }
    RegularityViolation v;
    // Reserving first means the assign below fits in the charged capacity and does not allocate by
    // itself.
    TW_TRY_STATUS(reserve_ids(v.chain_role_ids, inclusion.chain_role_ids.size(), budget, "regularity chain"));
    v.chain_role_ids.assign(inclusion.chain_role_ids.begin(), inclusion.chain_role_ids.end());
    TW_TRY_STATUS(reserve_ids(v.component_cycle, component_cycle.size(), budget, "regularity component cycle"));
    v.component_cycle.assign(component_cycle.begin(), component_cycle.end());
    v.code = code;
    TW_TRY_STATUS(lib::guard_allocation("role regularity violation allocation failed",
                                        [&] { v.message = std::string(regularity_code_message(code)); }));
    v.super_role_id = inclusion.super_role_id;
    v.provenance_sha256 = inclusion.provenance_sha256;
    v.position = position;
    list.push_back(std::move(v));
    return {};
}

// Sorting brings equal violations together so that unique can drop them. They arise when two
// inclusions differ only in the inverse-generated flag, which a violation does not record, and
// share their provenance. Left in, a duplicate would fail the strict order test of the output
// check.
EncodedStatus sort_regularity_violations(std::vector<RegularityViolation>& list, CompileBudget& budget) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(list.size())));
    std::sort(list.begin(), list.end(),
              [](const RegularityViolation& a, const RegularityViolation& b) {
                  return compare_regularity_violations(a, b) < 0;
              });
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return {};
}

// Follows parents from the component whose edge closes the cycle back to the start, reverses the
// path and repeats the start at its end. For edges 0 to 1, 1 to 2 and 2 to 0, start 0 and closing
// 2 collect 2, 1, 0, which becomes 0, 1, 2, 0. A component with an edge to itself gives its ID
// twice.
EncodedResult<std::vector<uint32_t>> trace_cycle_witness(uint32_t start, uint32_t closing,
                                                         std::span<const uint32_t> parent_map,
                                                         CompileBudget& budget) {
    std::vector<uint32_t> witness;
    TW_TRY_STATUS(append_id(witness, closing, budget, "cycle witness"));
    while (witness.back() != start) {
        const uint32_t last = witness.back();
        // A broken parent chain would loop forever or read out of range.
        if (last >= parent_map.size() || parent_map[last] == kAbsent || witness.size() > parent_map.size())
            return invariant("role dependency cycle witness lost its parent chain");
        TW_TRY_STATUS(append_id(witness, parent_map[last], budget, "cycle witness"));
    }
    TW_TRY_STATUS(lib::charge_work(budget, witness.size()));
    std::reverse(witness.begin(), witness.end());
    TW_TRY_STATUS(append_id(witness, start, budget, "cycle witness"));
    return witness;
}

// Runs a breadth-first search from every component and keeps the shortest cycle, the
// lexicographically smallest among equals, so the result does not depend on anything but the
// adjacency. Since each start may visit the whole graph, work is charged for every start, dequeued
// component and edge scanned. An empty optional means there is no cycle.
EncodedResult<std::optional<std::vector<uint32_t>>> find_dependency_cycle(
    const std::vector<std::vector<uint32_t>>& cycle_adjacency, CompileBudget& budget) {
    const uint64_t n = cycle_adjacency.size();
    std::vector<uint32_t> seen;
    std::vector<uint32_t> parent;
    std::vector<uint32_t> queue;
    TW_TRY_STATUS(reserve_ids(seen, n, budget, "cycle seen epochs"));
    // An entry equal to the current start means reached in this search. Entries left by earlier
    // starts hold other numbers and count as unseen, so the list needs no clearing between
    // searches.
    seen.assign(n, kAbsent);
    TW_TRY_STATUS(reserve_ids(parent, n, budget, "cycle parent map"));
    parent.assign(n, kAbsent);
    TW_TRY_STATUS(reserve_ids(queue, n, budget, "cycle BFS queue"));
    std::optional<std::vector<uint32_t>> best;
    for (uint64_t s64 = 0; s64 < n; ++s64) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        if (s64 > UINT32_MAX) return resource("role-semantics ID exceeds u32");
        const uint32_t s = static_cast<uint32_t>(s64);
        queue.clear();
        queue.push_back(s);
        seen[s] = s;
        // Wipes a parent left by an earlier search. Other stale parents do no harm, because the
        // trace visits only components reached from this start, whose parents were rewritten.
        parent[s] = kAbsent;
        std::optional<uint32_t> closed;
        // Components leave the queue in order of distance, so the first edge found back to the
        // start closes a shortest cycle through it, and the loop can stop there.
        for (size_t j = 0; j < queue.size() && !closed; ++j) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            const uint32_t x = queue[j];
            for (uint32_t y : cycle_adjacency[x]) {
                TW_TRY_STATUS(lib::charge_work(budget, 1));
                if (y >= n) return dangling("role cycle adjacency");
                // Has to precede the seen test: the start is already marked as seen, so its
                // closing edge would otherwise be passed over.
                if (y == s) {
                    closed = x;
                    break;
                }
                if (seen[y] != s) {
                    seen[y] = s;
                    parent[y] = x;
                    // Each component is queued at most once per start.
                    if (queue.size() == queue.capacity()) return invariant("cycle BFS queue overflowed");
                    queue.push_back(y);
                }
            }
        }
        if (!closed) continue;
        TW_TRY_ASSIGN(std::vector<uint32_t> witness, trace_cycle_witness(s, *closed, parent, budget));
        // Length decides first: 1, 2, 1 beats 0, 3, 4, 0. Between 0, 1, 0 and 1, 0, 1, the same
        // cycle found from both ends, the first wins.
        if (!best || witness.size() < best->size() || (witness.size() == best->size() && witness < *best))
            best = std::move(witness);
    }
    return best;
}

// Walks the cycle edge by edge and returns the inclusion recorded on the first edge that has one.
// For the witness 0, 2, 0 it looks up the edge from 0 to 2, then the one from 2 to 0. The binary
// search needs edges sorted by both components with each pair present once, as the merge leaves
// them. No value comes back when simple inclusions alone supplied every edge.
std::optional<uint64_t> find_cycle_source_inclusion(std::span<const uint32_t> witness,
                                                    std::span<const RoleDependencyEdge> merged_edges) {
    for (size_t i = 0; i + 1 < witness.size(); ++i) {
        const auto key = std::pair(witness[i], witness[i + 1]);
        auto it = std::lower_bound(merged_edges.begin(), merged_edges.end(), key,
                                   [](const RoleDependencyEdge& e, const std::pair<uint32_t, uint32_t>& k) {
                                       return std::pair(e.from_component, e.to_component) < k;
                                   });
        if (it != merged_edges.end() && it->from_component == key.first && it->to_component == key.second &&
            it->source_inclusion)
            return it->source_inclusion;
    }
    return std::nullopt;
}

// Stores each edge in both directions. An edge from 1 to 3 puts 1 into the dependencies of 3, the
// side that is returned to callers, and 3 into the cycle adjacency of 1, the side the cycle search
// follows.
EncodedResult<RoleDependencyRows> build_role_dependency_rows(uint64_t component_count,
                                                             std::span<const RoleDependencyEdge> merged_edges,
                                                             CompileBudget& budget) {
    RoleDependencyRows rows;
    TW_TRY_STATUS(reserve_rows(rows.dependencies, component_count, budget, "role dependency rows"));
    TW_TRY_STATUS(reserve_rows(rows.cycle_adjacency, component_count, budget, "role cycle adjacency"));
    for (const RoleDependencyEdge& e : merged_edges) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        // Both ends serve as row indexes below. An edge that made sort_edges_into fall back to the
        // full sort is reported here.
        if (e.from_component >= component_count || e.to_component >= component_count)
            return dangling("role dependency");
        TW_TRY_STATUS(append_id(rows.dependencies[e.to_component], e.from_component, budget, "role dependency row"));
        TW_TRY_STATUS(
            append_id(rows.cycle_adjacency[e.from_component], e.to_component, budget, "role cycle adjacency row"));
    }
    for (auto& row : rows.dependencies) TW_TRY_STATUS(sort_ids(row, budget));
    for (auto& row : rows.cycle_adjacency) TW_TRY_STATUS(sort_ids(row, budget));
    return rows;
}

// Seeds the top and bottom components and the super role of each complex inclusion, then unites
// the super-component rows of all seeds. A seed is not marked in its own right but through a row
// that lists it: seed 2 with the row 2, 5 yields both 2 and 5. The result is strictly ascending.
EncodedResult<std::vector<uint32_t>> close_non_simple_roles(uint32_t top_object_role_id,
                                                            uint32_t bottom_object_role_id,
                                                            std::span<const ComplexRoleInclusion> complex_inclusions,
                                                            const ObjectRoleHierarchy& hierarchy,
                                                            uint64_t component_count, CompileBudget& budget) {
    const auto& by_role = hierarchy.object_component_by_role;
    // Checks the role before the lookup and the component after it, so the value can index the
    // seed list directly.
    auto component_of = [&](uint32_t role) -> EncodedResult<uint32_t> {
        if (role >= by_role.size()) return dangling("object role");
        if (by_role[role] >= component_count) return dangling("object-role component");
        return by_role[role];
    };
    if (hierarchy.top_component_id >= component_count || hierarchy.bottom_component_id >= component_count ||
        hierarchy.object_super_components.size() != component_count)
        return invariant("role-semantics hierarchy dimensions are inconsistent");
    std::vector<uint8_t> seeds;
    TW_TRY_STATUS(lib::reserve_charged(budget, seeds, component_count, 1, "non-simple seed set allocation failed"));
    seeds.assign(component_count, 0);
    seeds[hierarchy.top_component_id] = 1;
    seeds[hierarchy.bottom_component_id] = 1;
    for (const ComplexRoleInclusion& c : complex_inclusions) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        TW_TRY_ASSIGN(uint32_t component, component_of(c.super_role_id));
        seeds[component] = 1;
    }
    // Kept apart from the seeds so that a component reached through a row does not become a seed
    // during the scan; the rows are expected to be closed already.
    std::vector<uint8_t> flags;
    TW_TRY_STATUS(
        lib::reserve_charged(budget, flags, component_count, 1, "non-simple component set allocation failed"));
    flags.assign(component_count, 0);
    for (uint64_t p = 0; p < component_count; ++p) {
        if (!seeds[p]) continue;
        const ClosureSet& row = hierarchy.object_super_components[p];
        if (row.form == ClosureSetForm::Sparse) {
            for (uint32_t q : row.ids) {
                if (q >= component_count) return dangling("super-role component");
                TW_TRY_STATUS(lib::charge_work(budget, 1));
                flags[q] = 1;
            }
        } else {
            for (uint64_t w = 0; w < row.words.size(); ++w) {
                if (w > UINT64_MAX / 64) return resource("dense reachability member overflowed");
                // Each round takes the lowest set bit and then clears it, so the work follows the
                // number of members rather than 64 per word. Bit 3 of word 1 is component 67. The
                // loop condition also keeps zero away from the trailing-zero count, which is
                // undefined for it.
                for (uint64_t bits = row.words[w]; bits != 0; bits &= bits - 1) {
                    const uint64_t member = 64 * w + static_cast<uint64_t>(__builtin_ctzll(bits));
                    if (member >= component_count)
                        return invariant("dense super-role closure contains a dangling component");
                    if (member > UINT32_MAX) return resource("role-semantics ID exceeds u32");
                    TW_TRY_STATUS(lib::charge_work(budget, 1));
                    flags[member] = 1;
                }
            }
        }
    }
    // Counting first gives the exact size to charge and reserve, so the pushes below do not
    // reallocate.
    const uint64_t count = static_cast<uint64_t>(std::count(flags.begin(), flags.end(), uint8_t{1}));
    std::vector<uint32_t> out;
    TW_TRY_STATUS(reserve_ids(out, count, budget, "non-simple components"));
    for (uint64_t j = 0; j < component_count; ++j) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        if (flags[j]) out.push_back(static_cast<uint32_t>(j));
    }
    // Confirms that the closure rows brought both built-in roles into the result. The binary
    // searches are valid because the list was filled in rising component order.
    TW_TRY_ASSIGN(uint32_t top, component_of(top_object_role_id));
    TW_TRY_ASSIGN(uint32_t bottom, component_of(bottom_object_role_id));
    if (!std::binary_search(out.begin(), out.end(), top) || !std::binary_search(out.begin(), out.end(), bottom))
        return invariant("built-in object roles lost non-simple status");
    return out;
}

// Turns the inclusions into component edges, noting recursion violations on the way, then sorts
// and merges the edges, searches them for a cycle and closes the non-simple components. Irregular
// input is not an error here: the violations come back inside a successful result, and callers
// have to look at them. Error statuses are for malformed input, exceeded limits and failed
// allocation.
EncodedResult<ObjectRoleSemantics> compile_role_semantics(const ObjectRoleSignature& signature,
                                                          std::span<const SimpleRoleInclusion> simple_inclusions,
                                                          std::span<const ComplexRoleInclusion> complex_inclusions,
                                                          const ObjectRoleHierarchy& hierarchy,
                                                          const RoleSemanticsLimits& limits) {
    try {
        TW_TRY_STATUS(check_inputs(signature, simple_inclusions, complex_inclusions, hierarchy, limits));
        CompileBudget budget{.stage = &lib::kRoleSemanticsStage, .work_limit = limits.max_work,
                             .owned_byte_limit = limits.max_owned_bytes};
        const uint64_t component_count = hierarchy.object_components.size();
        const auto& by_role = hierarchy.object_component_by_role;

        // Each chain item and each simple inclusion yields at most one edge, so their sum bounds
        // the list. Three simple inclusions and chains of 2 and 3 roles give a capacity of 8. The
        // edge limit applies to this bound, even if fewer edges are produced.
        uint64_t chain_items = 0;
        for (const ComplexRoleInclusion& c : complex_inclusions)
            if (__builtin_add_overflow(chain_items, c.chain_role_ids.size(), &chain_items))
                return resource("complex role chain item count overflowed");
        uint64_t capacity = 0;
        if (__builtin_add_overflow(chain_items, uint64_t{simple_inclusions.size()}, &capacity))
            return resource("role dependency edge count overflowed");
        if (capacity > limits.max_dependency_edges) return resource("role dependency edge count exceeds its limit");
        std::vector<RoleDependencyEdge> edges;
        TW_TRY_STATUS(reserve_edges(edges, capacity, budget));

        for (const SimpleRoleInclusion& s : simple_inclusions) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            const uint32_t from = by_role[s.sub_role_id];
            const uint32_t to = by_role[s.super_role_id];
            // Roles of one component add no edge, so inclusions inside a component never show up
            // as a cycle.
            if (from != to) edges.push_back({from, to, std::nullopt});
        }

        std::vector<RegularityViolation> violations;
        for (uint64_t k = 0; k < complex_inclusions.size(); ++k) {
            const ComplexRoleInclusion& inclusion = complex_inclusions[k];
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            const uint32_t c = by_role[inclusion.super_role_id];
            // The component of the super role's inverse. When it equals the super role's own
            // component, an occurrence counts as plain recursion and only the boundary rule
            // applies.
            const uint32_t d = by_role[signature.inverse_role_ids[inclusion.super_role_id]];
            const uint64_t n = inclusion.chain_role_ids.size();
            std::vector<uint32_t> targets;
            TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4 * n));
            TW_TRY_STATUS(lib::reserve_exact(targets, n, "regularity target-position allocation failed"));
            for (uint64_t p = 0; p < n; ++p) {
                TW_TRY_STATUS(lib::charge_work(budget, 1));
                const uint32_t x = by_role[inclusion.chain_role_ids[p]];
                // The positions are narrowed to 32 bits below, so a too distant one is refused
                // first, though only when it would be recorded.
                if ((x == c || (d != c && x == d)) && p > UINT32_MAX)
                    return resource("role-semantics ID exceeds u32");
                if (x == c) targets.push_back(static_cast<uint32_t>(p));
                if (d != c && x == d)
                    TW_TRY_STATUS(add_regularity_violation(violations, RegularityCode::RiaInverseRecursion, inclusion,
                                                           static_cast<uint32_t>(p), {}, budget,
                                                           limits.max_violations));
                // An inverse occurrence adds this edge as well as its violation. For super
                // component 4 and chain components 4, 7, 4, the only edge goes from 7 to 4, and
                // the targets 0 and 2 lead to a non-regular violation below.
                if (x != c) edges.push_back({x, c, k});
            }
            // Reading the first target is valid because an empty list counts as legal. One
            // violation covers the whole inclusion, placed at the earliest occurrence.
            if (!chain_boundary_is_legal(targets, n))
                TW_TRY_STATUS(add_regularity_violation(violations, RegularityCode::RiaNonRegularRecursion, inclusion,
                                                       targets[0], {}, budget, limits.max_violations));
        }

        TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(edges.size())));
        std::vector<RoleDependencyEdge> merged;
        TW_TRY_STATUS(reserve_edges(merged, edges.size(), budget));
        sort_edges_into(edges, merged, component_count);
        // The sorted copy replaces this list, so its storage is given up before the rows are
        // built.
        edges.clear();
        edges.shrink_to_fit();
        // Merged in place: the list is in edge order, and the kept prefix
        // never overtakes the edge being read.
        size_t kept = 0;
        for (size_t i = 0; i < merged.size(); ++i) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            // Copied, since the slot it came from may be the one written next.
            const RoleDependencyEdge e = merged[i];
            if (kept > 0 && merged[kept - 1].from_component == e.from_component &&
                merged[kept - 1].to_component == e.to_component) {
                // Sorted with absent first: the first present source is the smallest.
                if (!merged[kept - 1].source_inclusion) merged[kept - 1].source_inclusion = e.source_inclusion;
                continue;
            }
            merged[kept++] = e;
        }
        merged.resize(kept);

        TW_TRY_ASSIGN(RoleDependencyRows rows, build_role_dependency_rows(component_count, merged, budget));
        TW_TRY_ASSIGN(std::optional<std::vector<uint32_t>> witness,
                      find_dependency_cycle(rows.cycle_adjacency, budget));
        // A cycle is reported only when there is a complex inclusion to attach it to, and only the
        // one chosen witness is reported. If none of its edges carries an inclusion, the first
        // inclusion is used, which exists because the list is not empty.
        if (witness && !complex_inclusions.empty()) {
            const uint64_t k = find_cycle_source_inclusion(*witness, merged).value_or(0);
            TW_TRY_STATUS(add_regularity_violation(violations, RegularityCode::RiaDependencyCycle,
                                                   complex_inclusions[k], std::nullopt, *witness, budget,
                                                   limits.max_violations));
        }
        rows.cycle_adjacency.clear();
        TW_TRY_STATUS(sort_regularity_violations(violations, budget));
        TW_TRY_ASSIGN(std::vector<uint32_t> non_simple,
                      close_non_simple_roles(signature.top_object_role_id, signature.bottom_object_role_id,
                                             complex_inclusions, hierarchy, component_count, budget));

        ObjectRoleSemantics out;
        out.regularity_violations = std::move(violations);
        out.dependencies = std::move(rows.dependencies);
        out.non_simple_components = std::move(non_simple);
        out.work_units_used = budget.work;
        out.owned_bytes_used = budget.owned_bytes;
        out.role_count = signature.symbols.values.size();
        out.component_count = component_count;
        out.max_manifest_bytes = limits.max_manifest_bytes;
        // The result passes the same structural check that can be applied to any semantics record,
        // so a break in ordering or ranges surfaces as an error rather than reaching a consumer.
        TW_TRY_STATUS(check_role_semantics_output(out, out.role_count, out.component_count));
        return out;
    } catch (const std::exception& thrown) {
        // Only allocation failures become a resource error, including those of containers that
        // grow outside the guarded helpers, such as the offset tables in sort_edges_into.
        // Everything else is passed on.
        if (!common::is_allocation_failure(thrown)) throw;
        return resource("role-semantics allocation failed");
    }
}

// Checks a record using only its own contents and the two counts, so it needs neither the
// inclusions nor the hierarchy. It covers shape, order and ranges, not whether the dependencies or
// violations follow from the input.
EncodedStatus check_role_semantics_output(const ObjectRoleSemantics& semantics, uint64_t role_count,
                                          uint64_t component_count) {
    if (semantics.dependencies.size() != component_count)
        return invariant("role-semantics dependency rows have the wrong length");
    for (const auto& row : semantics.dependencies) {
        for (size_t i = 1; i < row.size(); ++i)
            if (row[i - 1] >= row[i]) return invariant("role-semantics dependency row is not canonical");
        for (uint32_t c : row)
            if (c >= component_count) return dangling("role dependency");
    }
    const auto& non_simple = semantics.non_simple_components;
    for (size_t i = 1; i < non_simple.size(); ++i)
        if (non_simple[i - 1] >= non_simple[i]) return invariant("non-simple role components are not canonical");
    for (uint32_t c : non_simple)
        if (c >= component_count) return dangling("non-simple role component");
    const auto& violations = semantics.regularity_violations;
    // Uses the same comparison as the sort, but strictly, so equal neighbours fail as well.
    for (size_t i = 1; i < violations.size(); ++i)
        if (compare_regularity_violations(violations[i - 1], violations[i]) >= 0)
            return invariant("role regularity violations are not canonical");
    for (const RegularityViolation& v : violations) {
        const std::string_view text = regularity_code_text(v.code);
        if (text.empty() || v.message != regularity_code_message(v.code))
            return invariant("role regularity violation has an unknown code or message");
        if (v.super_role_id >= role_count) return dangling("regularity super-role");
        if (v.chain_role_ids.size() < 2) return invariant("role regularity violation has a short chain");
        for (uint32_t r : v.chain_role_ids)
            if (r >= role_count) return dangling("regularity chain role");
        for (uint32_t c : v.component_cycle)
            if (c >= component_count) return dangling("regularity component cycle");
        if (v.position && *v.position >= v.chain_role_ids.size())
            return invariant("role regularity violation position is outside its chain");
        // A cycle concerns components rather than a place in the chain, so it has no position and
        // its witness starts and ends with the same component. Two entries are the minimum, a
        // component that depends on itself.
        if (v.code == RegularityCode::RiaDependencyCycle) {
            if (v.position || v.component_cycle.size() < 2 || v.component_cycle.front() != v.component_cycle.back())
                return invariant("role dependency-cycle violation has an invalid witness");
        } else {
            // The two recursion codes are the reverse case: they must name a chain position and
            // must not carry a cycle.
            if (!v.component_cycle.empty())
                return invariant("recursive regularity violation unexpectedly has a component cycle");
            if (!v.position) return invariant("recursive regularity violation lost its chain position");
        }
    }
    return {};
}

}  // namespace tarnwick::encoded::roles
