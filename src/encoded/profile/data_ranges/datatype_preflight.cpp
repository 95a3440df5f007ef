// The one failure kind whose definition issue the shared diagnostic table
// leaves out, and the key comparison of the precedence rules.
#include "encoded/profile/data_ranges/datatype_preflight.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// Provides the compiled entry points of the datatype preflight and two helpers for it. The
// session, cancellable and debug functions each build their hook and forward to the same template,
// so the rules stay in one place and only the hook, and for the debug run the policy, differs. The
// recording function does the same for one node of a byte view, with a failure list of the row
// type that the preflight takes as input. The helpers find the diagnostic for a definition's
// failure and the lower of two statement keys.
std::optional<ProfileDatatypeDiagnostic> profile_datatype_definition_diagnostic(DatatypeFailureKind kind) {
    // Tested first because the shared table answers nothing for this kind, which would leave a
    // definition with a bad pattern without a diagnostic.
    if (kind == DatatypeFailureKind::invalid_pattern)
        return ProfileDatatypeDiagnostic{"INVALID_FACET_VALUE",
                                         "xsd:pattern facet is not a valid XML Schema regular expression"};
    return profile_datatype_failure_diagnostic(kind);
}

// A null pointer means no key yet, so a minimum can be gathered by starting from null: null with
// k2 gives k2, and k2 with k1 gives k1 when k1 sorts first. Two nulls give null. The result is one
// of the two arguments and not a copy, so it is valid only as long as that key is.
const ProfileBytes* smaller_profile_key(const ProfileBytes* a, const ProfileBytes* b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    // The comparison is strict, so equal keys keep a, the earlier choice when a minimum is
    // gathered.
    return compare_profile_bytes(*b, *a) < 0 ? b : a;
}

// The three instantiations repeat the parameter list of the template, so a change to that
// signature must be made in each of them as well as in the wrappers below.
template ProfileStatus preflight_profile_datatypes<SessionProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, SessionProfileHook&);
template ProfileStatus preflight_profile_datatypes<CancellableProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, CancellableProfileHook&);
template ProfileStatus preflight_profile_datatypes<DebugCancelProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, DebugCancelProfileHook&);

// The inputs are borrowed spans and must stay in place for the whole call; the issue list and the
// budget are passed on as the caller's own objects.
ProfileStatus preflight_profile_datatypes_session(std::vector<ProfileIssue>& issues,
                                                  std::span<const ProfileEntityUse> entity_uses,
                                                  std::span<const ProfileDatatypeDefinition> definitions,
                                                  std::span<const ProfileDatatypeFailure> failures,
                                                  std::span<const ProfileLiteral> literals,
                                                  UnsupportedDatatypePolicy policy, ProfileBudget& budget,
                                                  lib::CompileCheckpointContext& context) {
    SessionProfileHook hook{&context};
    return preflight_profile_datatypes(issues, entity_uses, definitions, failures, literals, policy, budget, hook);
}

ProfileStatus preflight_profile_datatypes_cancellable(std::vector<ProfileIssue>& issues,
                                                      std::span<const ProfileEntityUse> entity_uses,
                                                      std::span<const ProfileDatatypeDefinition> definitions,
                                                      std::span<const ProfileDatatypeFailure> failures,
                                                      std::span<const ProfileLiteral> literals,
                                                      UnsupportedDatatypePolicy policy, ProfileBudget& budget,
                                                      lib::CancellationState* handle) {
    // The handle goes into the hook as given, and the policy still comes from the caller, as in
    // the session form.
    CancellableProfileHook hook{handle};
    return preflight_profile_datatypes(issues, entity_uses, definitions, failures, literals, policy, budget, hook);
}

// Takes no policy, unlike the other two forms, because it always runs with the error policy.
ProfileStatus preflight_profile_datatypes_debug_cancel(std::vector<ProfileIssue>& issues,
                                                       std::span<const ProfileEntityUse> entity_uses,
                                                       std::span<const ProfileDatatypeDefinition> definitions,
                                                       std::span<const ProfileDatatypeFailure> failures,
                                                       std::span<const ProfileLiteral> literals, ProfileBudget& budget,
                                                       uint64_t& checkpoint_counter, uint64_t armed_checkpoint) {
    // The counter is handed over by address, so what the hook writes there remains visible to the
    // caller after the return, also when the preflight ends with an error.
    DebugCancelProfileHook hook{&checkpoint_counter, armed_checkpoint};
    return preflight_profile_datatypes(issues, entity_uses, definitions, failures, literals,
                                       UnsupportedDatatypePolicy::error, budget, hook);
}

ProfileStatus record_profile_datatype_failure_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                            AnonymousScopeMaps maps,
                                                            std::vector<ProfileDatatypeFailure>& failures,
                                                            ProfileBudget& budget,
                                                            named_classes::NamedClassBudget& literal_budget,
                                                            lib::CompileCheckpointContext& context) {
    // The work budget and the literal budget are passed on separately, and both are the caller's
    // own, so use made of them for one node carries over to the next.
    SessionProfileHook hook{&context};
    return record_profile_datatype_failure(view, node_id, maps, failures, budget, literal_budget, hook);
}

}  // namespace tarnwick::encoded::profile::data_ranges
