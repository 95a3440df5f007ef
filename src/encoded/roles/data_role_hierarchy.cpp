// The data-property hierarchy's input checks and result around the shared
// component and closure engine. Nothing is charged until the inputs have
// passed, so a refused input costs its caller no budget.
#include "encoded/roles/data_role_hierarchy.hpp"

namespace tarnwick::encoded::roles {

namespace {

// Fits the shared closure engine to data properties: inputs are checked, inclusions are handed
// over as id pairs, and the resulting components are moved into the hierarchy. The checks must
// come first, because the compile uses the top and bottom ids as indexes without testing them
// again. The finished hierarchy then passes its own output check before it is returned. That check
// can also be run separately on a hierarchy when the number of properties is known.
lib::EncodedStatus check_inputs(const DataPropertySignature& signature,
                                std::span<const DataPropertyInclusion> inclusions,
                                const DataPropertyHierarchyLimits& limits) {
    using lib::encoded_invariant_error;
    const auto& symbols = signature.symbols.values;
    const uint64_t n = symbols.size();
    if (signature.symbols.kind != rules::SymbolDomainKind::data_property)
        return common::fail(encoded_invariant_error("data-property hierarchy received a non-data-property domain"));
    // An empty domain is refused with the same error as one that is too large; it would have no
    // entry for top or bottom to refer to.
    if (n == 0 || n > limits.max_properties)
        return common::fail(lib::encoded_resource_limit_error("data-property hierarchy property count exceeds its limit"));
    // Component lookups are indexed by property id, so ids must match positions. Key order is not
    // examined here.
    for (uint64_t i = 0; i < n; ++i)
        if (symbols[i].identifier != i)
            return common::fail(encoded_invariant_error("data-property hierarchy received a non-dense property domain"));
    if (inclusions.size() > limits.max_inclusions)
        return common::fail(lib::encoded_resource_limit_error("data-property hierarchy inclusion count exceeds its limit"));
    // Equal neighbours fail as well as reversed ones: (2, 5), (3, 0) passes and (2, 5), (2, 5)
    // does not. An empty list is accepted.
    for (size_t i = 1; i < inclusions.size(); ++i) {
        const auto& a = inclusions[i - 1];
        const auto& b = inclusions[i];
        if (!(a.sub_property_id < b.sub_property_id ||
              (a.sub_property_id == b.sub_property_id && a.super_property_id < b.super_property_id)))
            return common::fail(encoded_invariant_error("data-property hierarchy received non-canonical inclusions"));
    }
    for (const auto& inclusion : inclusions) {
        if (inclusion.sub_property_id >= n) return common::fail(dangling_id_error("data subproperty"));
        if (inclusion.super_property_id >= n) return common::fail(dangling_id_error("data superproperty"));
    }
    // Exactly 2^32 properties still fit, since their ids end at 2^32 - 1. The test matters only
    // when max_properties is raised far above its default.
    if (n > (uint64_t{1} << 32))
        return common::fail(lib::encoded_resource_limit_error(kDataPropertyClosureWords.graph_id_exceeds_u32));
    if (signature.top_data_property_id >= n) return common::fail(dangling_id_error("top data property"));
    if (signature.bottom_data_property_id >= n) return common::fail(dangling_id_error("bottom data property"));
    return {};
}

}  // namespace

lib::EncodedResult<DataPropertyHierarchy> compile_data_property_hierarchy(
    const DataPropertySignature& signature, std::span<const DataPropertyInclusion> inclusions,
    const DataPropertyHierarchyLimits& limits) {
    TW_TRY_STATUS(check_inputs(signature, inclusions, limits));
    lib::CompileBudget budget{.stage = &lib::kDataPropertyHierarchyStage, .work_limit = limits.max_work,
                              .owned_byte_limit = limits.max_owned_bytes};
    // Names the two id fields so the engine can read pairs without knowing the struct. Their order
    // gives the direction, sub to super; swapping them would turn the hierarchy upside down.
    const auto pairs =
        InclusionPairs::of<DataPropertyInclusion, &DataPropertyInclusion::sub_property_id,
                           &DataPropertyInclusion::super_property_id>(inclusions);
    TW_TRY_ASSIGN(RoleClosure closure, compile_role_closure(signature.symbols.values.size(), pairs,
                                                             limits.max_components, budget,
                                                             kDataPropertyClosureWords));
    DataPropertyHierarchy out;
    // Both lookups must stay above the move of component_by_member, which leaves nothing to index.
    out.top_component_id = closure.component_by_member[signature.top_data_property_id];
    out.bottom_component_id = closure.component_by_member[signature.bottom_data_property_id];
    out.data_components = std::move(closure.components);
    out.data_component_by_property = std::move(closure.component_by_member);
    out.data_super_components = std::move(closure.super_components);
    // Read after the closure has made its charges, so the totals include them.
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.max_manifest_bytes;
    TW_TRY_STATUS(check_data_property_hierarchy_output(out, signature.symbols.values.size()));
    return out;
}

// The property count is a parameter because the hierarchy does not hold its signature. The closure
// is checked before the top and bottom ids, which are then held against the number of components.
lib::EncodedStatus check_data_property_hierarchy_output(const DataPropertyHierarchy& hierarchy,
                                                        uint64_t property_count) {
    const auto& words = kDataPropertyClosureWords;
    TW_TRY_STATUS(check_role_closure_output(hierarchy.data_components, hierarchy.data_component_by_property,
                                            hierarchy.data_super_components, property_count, true, words));
    return check_top_bottom_components(hierarchy.top_component_id, hierarchy.bottom_component_id,
                                       hierarchy.data_components.size(), words);
}

}  // namespace tarnwick::encoded::roles
