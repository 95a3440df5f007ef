// The role checks of the profile as each walk runs them: one named instance
// per walk (or per hook, where two walks share one), all of them the same
// template over the walk's checkpoint hook. The item-view collectors are
// named at the Python boundary, beside the item view itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/columns.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "encoded/profile/role_hierarchy/role_components.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// ---- Collectors of the byte-view session walk ---------------------------------

ProfileStatus collect_profile_object_property_axiom_session_bytes(const EncodedView<ByteView>& view,
                                                                  uint32_t root_node_id, ProfileRoleRows rows,
                                                                  std::span<const uint8_t> statement_key,
                                                                  const ProvenanceDigest& provenance,
                                                                  ProfileBudget& budget, SessionProfileHook& hook);
// Appends to requirements and never clears it, so one vector can collect over many nodes. A
// cardinality, characteristic or ObjectHasSelf node asks for one entry, a DisjointObjectProperties
// node with three members asks for three, and a node with another tag adds none and succeeds. If
// the third member fails to read, the two entries before it remain, so the vector is complete only
// after a success.
ProfileStatus collect_simple_role_requirements_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                             std::string_view constructor,
                                                             const ProvenanceDigest& provenance,
                                                             std::vector<ProfileSimpleRoleRequirement>& requirements,
                                                             ProfileBudget& budget, SessionProfileHook& hook);

// ---- Role regularity ---------------------------------------------------------

ProfileStatus preflight_profile_regularity_session_items(std::span<const ProfileRoleInclusion> simple,
                                                         std::span<const ProfileComplexRoleInclusion> complex,
                                                         std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                         SessionProfileHook& hook);
// Gives the same outcome as the session_items version for the same arguments, down to the failure
// text. The separate name lets each session walk call the instance that matches its view.
ProfileStatus preflight_profile_regularity_session_bytes(std::span<const ProfileRoleInclusion> simple,
                                                         std::span<const ProfileComplexRoleInclusion> complex,
                                                         std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                         SessionProfileHook& hook);
// The spans only borrow the inclusion records, so the vectors behind them must stay alive and must
// not be resized during the call. The issues vector belongs to the caller and may already hold
// entries from earlier checks.
ProfileStatus preflight_profile_regularity_profile_manifest(std::span<const ProfileRoleInclusion> simple,
                                                            std::span<const ProfileComplexRoleInclusion> complex,
                                                            std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                            CancellableProfileHook& hook);
// Equivalent to the profile_manifest version, since both walks pass the same hook type and the
// check has no other input that depends on the walk.
ProfileStatus preflight_profile_regularity_slices_manifest(std::span<const ProfileRoleInclusion> simple,
                                                           std::span<const ProfileComplexRoleInclusion> complex,
                                                           std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                           CancellableProfileHook& hook);
// Differs from the session and manifest versions in the hook type alone; the records, the budget
// and the issues vector have the same roles.
ProfileStatus preflight_profile_regularity_debug_cancel(std::span<const ProfileRoleInclusion> simple,
                                                        std::span<const ProfileComplexRoleInclusion> complex,
                                                        std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                        DebugCancelProfileHook& hook);

// ---- Non-simple roles ----------------------------------------------------------

ProfileStatus preflight_profile_roles_session(std::span<const ProfileRoleInclusion> inclusions,
                                              std::span<const ProfileRoleExpression> seeds,
                                              std::span<const ProfileSimpleRoleRequirement> requirements,
                                              std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                              SessionProfileHook& hook);
// Takes the same three inputs as the session version: inclusions, seeds and requirements. The
// budget is passed by reference, so work charged here counts together with what the walk has
// charged to the same object before.
ProfileStatus preflight_profile_roles_cancellable(std::span<const ProfileRoleInclusion> inclusions,
                                                  std::span<const ProfileRoleExpression> seeds,
                                                  std::span<const ProfileSimpleRoleRequirement> requirements,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  CancellableProfileHook& hook);
// Check the returned status as well as issues: an allocation failure arrives through the status,
// and issues may be left partly filled when that happens.
ProfileStatus preflight_profile_roles_debug_cancel(std::span<const ProfileRoleInclusion> inclusions,
                                                   std::span<const ProfileRoleExpression> seeds,
                                                   std::span<const ProfileSimpleRoleRequirement> requirements,
                                                   std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                   DebugCancelProfileHook& hook);

// ---- Components and cycle search -------------------------------------------------

ProfileResult<ProfileRoleComponents> compute_profile_role_components_session(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, SessionProfileHook& hook);
// Both directions of the graph are supplied by the caller as lists of indices, and the wrapper
// hands them on as they are. Whoever changes how one is built has to keep the other in step.
ProfileResult<ProfileRoleComponents> compute_profile_role_components_cancellable(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, CancellableProfileHook& hook);
// The components are returned by value inside the result, so they are available only when the
// result is ok; a failure carries the error instead.
ProfileResult<ProfileRoleComponents> compute_profile_role_components_debug_cancel(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, DebugCancelProfileHook& hook);

// A caller has three outcomes to tell apart: a failed result, a success holding an empty optional,
// and a success holding a vector of indices. Testing ok alone does not show that there is a vector
// to read.
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_session(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, SessionProfileHook& hook);
// Needs one adjacency only, unlike the component computation, which takes outgoing and incoming
// lists. The span borrows it for the length of the call.
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_cancellable(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, CancellableProfileHook& hook);
// The hook is a mutable reference, so the caller's own hook object is the one used, and it must
// outlive the call.
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_debug_cancel(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, DebugCancelProfileHook& hook);

}  // namespace tarnwick::encoded::profile::role_hierarchy
