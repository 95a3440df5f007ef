// The object-role hierarchy's input checks, the inverse-component step and
// the result, around the shared component and closure engine.
#include "encoded/roles/object_role_hierarchy.hpp"

#include "common/checked.hpp"

namespace tarnwick::encoded::roles {

namespace {

// Wording handed to the shared closure engine, and used directly here for the u32 error that these
// checks raise themselves.
const RoleClosureWords& kWords = kObjectRoleClosureWords;

lib::EncodedError invariant(const char* message) { return lib::encoded_invariant_error(message); }

// The order matters: each check establishes what a later one indexes by. Once it succeeds, every
// role ID in the signature's inverse map, the inclusions and the top and bottom fields is below
// `n`, and the rest of the compile uses them as indexes without testing them again.
lib::EncodedStatus check_inputs(const ObjectRoleSignature& signature, std::span<const SimpleRoleInclusion> inclusions,
                                const ObjectRoleHierarchyLimits& limits) {
    const auto& symbols = signature.symbols.values;
    const uint64_t n = symbols.size();
    if (signature.symbols.kind != rules::SymbolDomainKind::object_role)
        return common::fail(invariant("object-role hierarchy received a non-role domain"));
    // An empty domain is refused with the same error as an oversized one, so the code after this
    // has at least one role.
    if (n == 0 || n > limits.max_roles)
        return common::fail(lib::encoded_resource_limit_error("object-role hierarchy role count exceeds its limit"));
    // The length is compared here because `check_inverse_role_map` reads `n` entries without
    // looking at the span's size. A mismatch also skips the identifier loop.
    bool dense = signature.inverse_role_ids.size() == n;
    for (uint64_t i = 0; i < n && dense; ++i) dense = symbols[i].identifier == i;
    if (!dense) return common::fail(invariant("object-role hierarchy received a non-dense role domain"));
    TW_TRY_STATUS(check_inverse_role_map(n, signature.inverse_role_ids));
    if (inclusions.size() > limits.max_inclusions)
        return common::fail(lib::encoded_resource_limit_error("object-role hierarchy inclusion count exceeds its limit"));
    // Pairs must ascend strictly by sub-role, then by super-role: (2,5), (2,7), (3,0) passes,
    // while a second (2,5) is refused as a duplicate. Empty and single-entry lists pass.
    for (size_t i = 1; i < inclusions.size(); ++i) {
        const auto& a = inclusions[i - 1];
        const auto& b = inclusions[i];
        if (!(a.sub_role_id < b.sub_role_id || (a.sub_role_id == b.sub_role_id && a.super_role_id < b.super_role_id)))
            return common::fail(invariant("object-role hierarchy received non-canonical simple inclusions"));
    }
    // The order test reads no table by these IDs, so their range can wait until here; a list that
    // is both unordered and dangling reports the order.
    for (const auto& inclusion : inclusions) {
        if (inclusion.sub_role_id >= n) return common::fail(dangling_id_error("simple sub-role"));
        if (inclusion.super_role_id >= n) return common::fail(dangling_id_error("simple super-role"));
    }
    // Compiling looks up the component of both builtin roles directly, so a dangling ID has to
    // stop here.
    if (signature.top_object_role_id >= n) return common::fail(dangling_id_error("top object role"));
    if (signature.bottom_object_role_id >= n) return common::fail(dangling_id_error("bottom object role"));
    return {};
}

// The component holding the inverses of each component's roles; all of
// them must land in one.
lib::EncodedResult<std::vector<uint32_t>> inverse_components(const RoleClosure& closure,
                                                             std::span<const uint32_t> inverse,
                                                             lib::CompileBudget& budget) {
    const uint64_t n = inverse.size();
    const uint64_t k = closure.components.size();
    std::vector<uint32_t> out;
    TW_TRY_STATUS(lib::reserve_charged(budget, out, k, 4, "inverse object-role components allocation failed"));
    for (const auto& component : closure.components) {
        // Tested before `front()`, which is undefined on an empty vector.
        if (component.empty()) return common::fail(invariant("object-role component lost its representative"));
        if (component.front() >= n) return common::fail(invariant("inverse object-role ID is dangling"));
        // The first member's inverse fixes the target that the other members must agree with. With
        // components {0}, {1,2}, {3,4} and inverse map 0, 3, 4, 1, 2, component 1 gets target 2
        // from role 1, and role 2 confirms it through its inverse 4; the result is 0, 2, 1.
        const uint32_t target = closure.component_by_member[inverse[component.front()]];
        for (uint32_t p : component) {
            // One unit per member, the first one included, so the cost follows the total size of
            // the components and not their number.
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            if (p >= n) return common::fail(invariant("inverse object-role ID is dangling"));
            if (closure.component_by_member[inverse[p]] != target)
                return common::fail(invariant("inverse roles from one SCC do not share an inverse SCC"));
        }
        out.push_back(target);  // one per component: within the reservation
    }
    for (uint64_t i = 0; i < k; ++i) {
        if (!common::narrow_u32(i)) return common::fail(lib::encoded_resource_limit_error(kWords.graph_id_exceeds_u32));
        const uint32_t t = out[i];
        // Runs after the whole map is filled, because `out[t]` may belong to a component later
        // than `i`. The range test guards that read. In the map 0, 2, 1, component 1 leads to 2
        // and back to 1.
        if (t >= k || out[t] != i) return common::fail(invariant("inverse object-role component mapping is not involutive"));
    }
    return out;
}

}  // namespace

// Reads the first `role_count` entries, so the caller must pass a span at least that long. A
// self-inverse role passes, and a count of zero succeeds without reading anything.
lib::EncodedStatus check_inverse_role_map(uint64_t role_count, std::span<const uint32_t> inverse_role_ids) {
    for (uint64_t i = 0; i < role_count; ++i) {
        const uint32_t inverse = inverse_role_ids[i];
        // Must precede the lookup through `inverse` below, which would otherwise read outside the
        // span.
        if (inverse >= role_count) return common::fail(dangling_id_error("inverse object role"));
        if (!common::narrow_u32(i)) return common::fail(lib::encoded_resource_limit_error(kWords.graph_id_exceeds_u32));
        if (inverse_role_ids[inverse] != i) return common::fail(invariant("object-role inverse mapping is not involutive"));
    }
    return {};
}

// Checks the inputs, has the shared engine build components and closures from the inclusions,
// derives the inverse components from that closure, then moves the closure's tables into the
// result and checks the whole before returning it. A failure at any step returns its error and no
// partial hierarchy.
lib::EncodedResult<ObjectRoleHierarchy> compile_object_role_hierarchy(const ObjectRoleSignature& signature,
                                                                      std::span<const SimpleRoleInclusion> inclusions,
                                                                      const ObjectRoleHierarchyLimits& limits) {
    TW_TRY_STATUS(check_inputs(signature, inclusions, limits));
    // One budget serves both the closure and the inverse step, so the limits apply to their sum.
    // The input checks above charge nothing to it.
    lib::CompileBudget budget{.stage = &lib::kObjectRoleHierarchyStage, .work_limit = limits.max_work,
                              .owned_byte_limit = limits.max_owned_bytes};
    // The member pointers are given sub-role first, then super-role; swapping them would turn
    // every inclusion around.
    const auto pairs =
        InclusionPairs::of<SimpleRoleInclusion, &SimpleRoleInclusion::sub_role_id, &SimpleRoleInclusion::super_role_id>(
            inclusions);
    TW_TRY_ASSIGN(RoleClosure closure, compile_role_closure(signature.symbols.values.size(), pairs,
                                                             limits.max_components, budget, kWords));
    ObjectRoleHierarchy out;
    // This step and the two lookups after it read `closure`, so they must stay ahead of the moves
    // that empty its tables.
    TW_TRY_ASSIGN(out.inverse_component_ids, inverse_components(closure, signature.inverse_role_ids, budget));
    out.top_component_id = closure.component_by_member[signature.top_object_role_id];
    out.bottom_component_id = closure.component_by_member[signature.bottom_object_role_id];
    out.object_components = std::move(closure.components);
    out.object_component_by_role = std::move(closure.component_by_member);
    out.object_super_components = std::move(closure.super_components);
    // Taken once the charging steps are over; the output check below is not given the budget and
    // cannot add to these totals.
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.max_manifest_bytes;
    TW_TRY_STATUS(check_object_role_hierarchy_output(out, signature.symbols.values.size()));
    return out;
}

// Works from the hierarchy and a role count alone, without the signature. It can therefore show
// that the inverse component map is consistent in itself, but not that it matches the inverses of
// the roles.
lib::EncodedStatus check_object_role_hierarchy_output(const ObjectRoleHierarchy& hierarchy, uint64_t role_count) {
    const uint64_t k = hierarchy.object_components.size();
    // The length comparison goes in as an argument, and the loop below depends on a mismatch being
    // refused here, since it reads `k` entries of the inverse map.
    TW_TRY_STATUS(check_role_closure_output(hierarchy.object_components, hierarchy.object_component_by_role,
                                            hierarchy.object_super_components, role_count,
                                            hierarchy.inverse_component_ids.size() == k, kWords));
    const auto& inverse = hierarchy.inverse_component_ids;
    for (uint64_t i = 0; i < k; ++i) {
        if (inverse[i] >= k) return common::fail(dangling_id_error("inverse object-role component"));
        if (!common::narrow_u32(i)) return common::fail(lib::encoded_resource_limit_error(kWords.graph_id_exceeds_u32));
        // The range test above makes the inner value a valid index. A component that is its own
        // inverse passes.
        if (inverse[inverse[i]] != i)
            return common::fail(invariant("inverse object-role component mapping is not involutive"));
    }
    // Top and bottom are component IDs here, not role IDs, so they are held against `k` and not
    // against `role_count`.
    return check_top_bottom_components(hierarchy.top_component_id, hierarchy.bottom_component_id, k, kWords);
}

}  // namespace tarnwick::encoded::roles
