// Each instance compiles its template once here, so the walks that share a
// hook share one copy of the code. Every buffer of the checks is reserved
// through the charged buffers, which report a refused allocation as a value;
// the guard here turns any other std::bad_alloc or std::length_error (a
// message or a temporary) into the same kind of error, so none crosses into
// the walk.
#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"

#include "common/allocation_failure.hpp"
#include "encoded/profile/role_hierarchy/role_preflight.hpp"
#include "encoded/profile/role_hierarchy/role_regularity.hpp"
#include "encoded/profile/role_hierarchy/simple_role_requirements.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

namespace {

// Shared by three kinds of check: the regularity preflight, the component computation and the
// cycle search. The text alone therefore does not tell which of them ran out of memory.
constexpr std::string_view kRegularityAllocation = "profile role regularity allocation failed";
// Used by the preflight_profile_roles instances only, which keeps their allocation failures
// distinguishable from those of the regularity steps.
constexpr std::string_view kRolePreflightAllocation = "profile role preflight allocation failed";

// Runs step once, before returning, so the lambdas below can capture their arguments by reference.
// The return type is taken from step itself, which lets one guard serve ProfileStatus as well as
// the ProfileResult types. It restores nothing after a throw: budget charges and entries already
// added to a caller's vector stay as step left them.
template <class Step>
auto guard_role_step(std::string_view failure, Step&& step) -> decltype(step()) {
    try {
        // A failure that step reports as a value passes through here unchanged, with its own
        // message; only a thrown failure gets the text in failure.
        return step();
    } catch (const std::exception& thrown) {
        // The bare throw passes on the original exception object, so an error unrelated to memory
        // keeps its type and is not reported as a resource limit. Something thrown that does not
        // derive from std::exception never enters this handler and propagates too.
        if (!common::is_allocation_failure(thrown)) throw;
        // The failure value has to convert to whatever step returns, here ProfileStatus or a
        // ProfileResult. A new step with a return type that cannot be built from common::fail will
        // not compile.
        return common::fail(lib::encoded_resource_limit_error(failure));
    }
}

}  // namespace

// The view argument fixes the template to ByteView and the hook argument fixes it to
// SessionProfileHook. The call in the body uses the name without the suffix, so it reaches the
// template and not this function again.
ProfileStatus collect_profile_object_property_axiom_session_bytes(const EncodedView<ByteView>& view,
                                                                  uint32_t root_node_id, ProfileRoleRows rows,
                                                                  std::span<const uint8_t> statement_key,
                                                                  const ProvenanceDigest& provenance,
                                                                  ProfileBudget& budget, SessionProfileHook& hook) {
    return collect_profile_object_property_axiom(view, root_node_id, rows, statement_key, provenance, budget, hook);
}
// Reads the node by its id and then applies the tag switch of the collector. A caller that already
// holds the EncodedNode can use collect_simple_role_requirements_of_node and spare the second
// read.
ProfileStatus collect_simple_role_requirements_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                             std::string_view constructor,
                                                             const ProvenanceDigest& provenance,
                                                             std::vector<ProfileSimpleRoleRequirement>& requirements,
                                                             ProfileBudget& budget, SessionProfileHook& hook) {
    return collect_simple_role_requirements(view, node_id, constructor, provenance, requirements, budget, hook);
}

// Takes no view, because the inclusions have already been gathered into plain records. That is why
// the hook type alone decides which instance a walk needs.
ProfileStatus preflight_profile_regularity_session_items(std::span<const ProfileRoleInclusion> simple,
                                                         std::span<const ProfileComplexRoleInclusion> complex,
                                                         std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                         SessionProfileHook& hook) {
    // The lambda returns the status of the template directly, so decltype(step()) is ProfileStatus
    // and the guard adds no conversion on the normal path.
    return guard_role_step(kRegularityAllocation,
                           [&] { return preflight_profile_regularity(simple, complex, issues, budget, hook); });
}
// The two session walks differ in their view only, which this check never
// reads.
ProfileStatus preflight_profile_regularity_session_bytes(std::span<const ProfileRoleInclusion> simple,
                                                         std::span<const ProfileComplexRoleInclusion> complex,
                                                         std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                         SessionProfileHook& hook) {
    // Forwards to the guarded instance rather than to the template, so the guard is applied once
    // and a change to the session check reaches both session walks.
    return preflight_profile_regularity_session_items(simple, complex, issues, budget, hook);
}
// Holds the guarded call for the two manifest walks, whose hook is CancellableProfileHook; the
// slices version below only forwards here.
ProfileStatus preflight_profile_regularity_profile_manifest(std::span<const ProfileRoleInclusion> simple,
                                                            std::span<const ProfileComplexRoleInclusion> complex,
                                                            std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                            CancellableProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return preflight_profile_regularity(simple, complex, issues, budget, hook); });
}
ProfileStatus preflight_profile_regularity_slices_manifest(std::span<const ProfileRoleInclusion> simple,
                                                           std::span<const ProfileComplexRoleInclusion> complex,
                                                           std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                           CancellableProfileHook& hook) {
    // Keep this a plain forward while both manifest walks use the same hook type. If one of them
    // changes its hook, it needs its own guarded call to the template.
    return preflight_profile_regularity_profile_manifest(simple, complex, issues, budget, hook);
}
// DebugCancelProfileHook is a type of its own, so this instance cannot forward to the session or
// manifest one and calls the template itself.
ProfileStatus preflight_profile_regularity_debug_cancel(std::span<const ProfileRoleInclusion> simple,
                                                        std::span<const ProfileComplexRoleInclusion> complex,
                                                        std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                        DebugCancelProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return preflight_profile_regularity(simple, complex, issues, budget, hook); });
}

// The requirements are the records that collect_simple_role_requirements appends. The collectors
// must have finished before this runs, since a requirement added later is not in the span that was
// passed.
ProfileStatus preflight_profile_roles_session(std::span<const ProfileRoleInclusion> inclusions,
                                              std::span<const ProfileRoleExpression> seeds,
                                              std::span<const ProfileSimpleRoleRequirement> requirements,
                                              std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                              SessionProfileHook& hook) {
    // This family passes the role preflight text, not the regularity one; a new instance of
    // preflight_profile_roles should keep to it so that equal failures read the same under every
    // hook.
    return guard_role_step(kRolePreflightAllocation, [&] {
        return preflight_profile_roles(inclusions, seeds, requirements, issues, budget, hook);
    });
}
ProfileStatus preflight_profile_roles_cancellable(std::span<const ProfileRoleInclusion> inclusions,
                                                  std::span<const ProfileRoleExpression> seeds,
                                                  std::span<const ProfileSimpleRoleRequirement> requirements,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  CancellableProfileHook& hook) {
    return guard_role_step(kRolePreflightAllocation, [&] {
        return preflight_profile_roles(inclusions, seeds, requirements, issues, budget, hook);
    });
}
ProfileStatus preflight_profile_roles_debug_cancel(std::span<const ProfileRoleInclusion> inclusions,
                                                   std::span<const ProfileRoleExpression> seeds,
                                                   std::span<const ProfileSimpleRoleRequirement> requirements,
                                                   std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                   DebugCancelProfileHook& hook) {
    return guard_role_step(kRolePreflightAllocation, [&] {
        return preflight_profile_roles(inclusions, seeds, requirements, issues, budget, hook);
    });
}

// Here step returns a ProfileResult, so a caught allocation failure comes back in the place of the
// components and the caller checks one result for both kinds of failure.
ProfileResult<ProfileRoleComponents> compute_profile_role_components_session(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, SessionProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return compute_profile_role_components(outgoing, incoming, budget, hook); });
}
ProfileResult<ProfileRoleComponents> compute_profile_role_components_cancellable(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, CancellableProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return compute_profile_role_components(outgoing, incoming, budget, hook); });
}
ProfileResult<ProfileRoleComponents> compute_profile_role_components_debug_cancel(
    std::span<const std::vector<uint64_t>> outgoing, std::span<const std::vector<uint64_t>> incoming,
    ProfileBudget& budget, DebugCancelProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return compute_profile_role_components(outgoing, incoming, budget, hook); });
}

// The guard wraps the outer ProfileResult, not the optional inside it. An allocation failure is
// thus a failed result and cannot be mistaken for a search that succeeded without a value.
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_session(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, SessionProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return find_profile_dependency_cycle(adjacency, budget, hook); });
}
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_cancellable(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, CancellableProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return find_profile_dependency_cycle(adjacency, budget, hook); });
}
ProfileResult<std::optional<std::vector<uint64_t>>> find_profile_dependency_cycle_debug_cancel(
    std::span<const std::vector<uint64_t>> adjacency, ProfileBudget& budget, DebugCancelProfileHook& hook) {
    return guard_role_step(kRegularityAllocation,
                           [&] { return find_profile_dependency_cycle(adjacency, budget, hook); });
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
