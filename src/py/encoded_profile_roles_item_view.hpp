// The role collectors of the profile walks that read the item view, one
// named instance per walk: the item-view session walk, the two manifest
// walks (one copy, the cancellable hook) and the debug walk. The byte view's
// session instance is named beside the checks (role_walk_instances.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::py {

using encoded::profile::CancellableProfileHook;
using encoded::profile::DebugCancelProfileHook;
using encoded::profile::ProfileBudget;
using encoded::profile::role_hierarchy::ProfileRoleRows;
using encoded::profile::ProfileSimpleRoleRequirement;
using encoded::profile::ProfileStatus;
using encoded::profile::ProvenanceDigest;
using encoded::profile::SessionProfileHook;
using ItemEncodedView = encoded::EncodedView<ItemView>;

// The hook parameter is a concrete type, so passing one walk's hook to another walk's collector is
// a compile error rather than a silent new instance. The view reads through the interpreter, so
// the caller must hold its lock.
ProfileStatus collect_profile_object_property_axiom_session_items(const ItemEncodedView& view, uint32_t root_node_id,
                                                                  ProfileRoleRows rows,
                                                                  std::span<const uint8_t> statement_key,
                                                                  const ProvenanceDigest& provenance,
                                                                  ProfileBudget& budget, SessionProfileHook& hook);
// Callers see only this declaration and need no template body; a walk with a new hook type needs
// its own declaration here and a matching wrapper in the source file.
ProfileStatus collect_profile_object_property_axiom_cancellable(const ItemEncodedView& view, uint32_t root_node_id,
                                                                ProfileRoleRows rows,
                                                                std::span<const uint8_t> statement_key,
                                                                const ProvenanceDigest& provenance,
                                                                ProfileBudget& budget, CancellableProfileHook& hook);
// `statement_key` is a span and owns nothing, so the caller keeps the key bytes alive for the
// length of the call.
ProfileStatus collect_profile_object_property_axiom_debug_cancel(const ItemEncodedView& view, uint32_t root_node_id,
                                                                 ProfileRoleRows rows,
                                                                 std::span<const uint8_t> statement_key,
                                                                 const ProvenanceDigest& provenance,
                                                                 ProfileBudget& budget, DebugCancelProfileHook& hook);

// Works from any node id rather than a root, with `constructor` and `provenance` supplied by the
// caller to go with the requirements collected.
ProfileStatus collect_simple_role_requirements_session_items(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, SessionProfileHook& hook);
// Kept in the same parameter order as its two siblings, so that a walk templated on its hook can
// switch between them by name alone.
ProfileStatus collect_simple_role_requirements_cancellable(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, CancellableProfileHook& hook);
// Takes the same budget type as the other walks, so a debug run is held to limits in the same way
// and differs only in its hook.
ProfileStatus collect_simple_role_requirements_debug_cancel(
    const ItemEncodedView& view, uint32_t node_id, std::string_view constructor, const ProvenanceDigest& provenance,
    std::vector<ProfileSimpleRoleRequirement>& requirements, ProfileBudget& budget, DebugCancelProfileHook& hook);

}  // namespace tarnwick::py
