// The item-view role collectors: the one template each, compiled here for
// the item view with the hook of each walk.
#include "py/encoded_profile_roles_item_view.hpp"

#include "encoded/profile/role_hierarchy/simple_role_requirements.hpp"

namespace tarnwick::py {

using encoded::profile::role_hierarchy::collect_profile_object_property_axiom;
using encoded::profile::role_hierarchy::collect_simple_role_requirements;

// The parameter types pick the template arguments, ItemEncodedView and SessionProfileHook, so the
// call below compiles that one instance into this source file. The template's name differs from
// the wrapper's, so the unqualified call cannot come back here.
ProfileStatus collect_profile_object_property_axiom_session_items(const ItemEncodedView& view, uint32_t root_node_id,
                                                                  ProfileRoleRows rows,
                                                                  std::span<const uint8_t> statement_key,
                                                                  const ProvenanceDigest& provenance,
                                                                  ProfileBudget& budget, SessionProfileHook& hook) {
    return collect_profile_object_property_axiom(view, root_node_id, rows, statement_key, provenance, budget, hook);
}
// One body is enough for both manifest walks because their aliases, ProfileManifestWalk and
// SlicesManifestWalk, name the same type with the same hook.
ProfileStatus collect_profile_object_property_axiom_cancellable(const ItemEncodedView& view, uint32_t root_node_id,
                                                                ProfileRoleRows rows,
                                                                std::span<const uint8_t> statement_key,
                                                                const ProvenanceDigest& provenance,
                                                                ProfileBudget& budget, CancellableProfileHook& hook) {
    return collect_profile_object_property_axiom(view, root_node_id, rows, statement_key, provenance, budget, hook);
}
// The hook is forwarded by reference, never copied, so checkpoint state it reaches carries over
// from one root to the next.
ProfileStatus collect_profile_object_property_axiom_debug_cancel(const ItemEncodedView& view, uint32_t root_node_id,
                                                                 ProfileRoleRows rows,
                                                                 std::span<const uint8_t> statement_key,
                                                                 const ProvenanceDigest& provenance,
                                                                 ProfileBudget& budget, DebugCancelProfileHook& hook) {
    return collect_profile_object_property_axiom(view, root_node_id, rows, statement_key, provenance, budget, hook);
}

// Requirements travel through the caller's vector and the return value carries only the status, so
// a caller has to check the status before relying on what the vector holds.
ProfileStatus collect_simple_role_requirements_session_items(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, SessionProfileHook& hook) {
    return collect_simple_role_requirements(view, node_id, constructor, provenance, requirements, budget, hook);
}
// `constructor` is a string_view passed on as it stands; the wrapper makes no copy of the text, so
// its storage must last through the call.
ProfileStatus collect_simple_role_requirements_cancellable(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, CancellableProfileHook& hook) {
    return collect_simple_role_requirements(view, node_id, constructor, provenance, requirements, budget, hook);
}
// Same forwarding with the debug hook. The budget is also passed by reference, so what one call
// spends is seen by the next call that uses the same budget.
ProfileStatus collect_simple_role_requirements_debug_cancel(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, DebugCancelProfileHook& hook) {
    return collect_simple_role_requirements(view, node_id, constructor, provenance, requirements, budget, hook);
}

}  // namespace tarnwick::py
