// The hook instances of the whole-program checks of the entities and the
// anonymous individuals, compiled once.
#include "encoded/profile/entities/anonymous_forest.hpp"
#include "encoded/profile/entities/entity_checks.hpp"

namespace tarnwick::encoded::profile::entities {

// Stamps out the entity check and the anonymous-forest check for three hook types, and gives
// callers plain functions that hide the hook. Each of those functions builds its hook on the stack
// from the caller's cancellation argument and passes the rest on unchanged to the template. The
// result and the appended issues are thus the template's own. A new hook type needs a line in the
// macro's list of uses and a wrapper for each check.
#define TW_PROFILE_CHECKS(Hook)                                                                                   \
    template ProfileStatus check_profile_entities<Hook>(const std::vector<ProfileEntityRow>&,                     \
                                                        const std::vector<ProfileEntityRow>&,                     \
                                                        std::vector<ProfileIssue>&, ProfileBudget&, Hook&);       \
    template ProfileStatus check_anonymous_forest<Hook>(const std::vector<ProfileBytes>&,                         \
                                                        const std::vector<ProfileAnonymousAssertion>&,            \
                                                        std::vector<ProfileIssue>&, ProfileBudget&, Hook&)
// Explicit instantiation needs the template bodies in view, which the two headers provide. The
// macro leaves off its last semicolon, so each use supplies it.
TW_PROFILE_CHECKS(SessionProfileHook);
TW_PROFILE_CHECKS(CancellableProfileHook);
TW_PROFILE_CHECKS(DebugCancelProfileHook);
#undef TW_PROFILE_CHECKS

// Both row lists must be sorted by IRI and kind: the check reads the uses in runs and walks the
// declarations with a cursor that never moves back.
ProfileStatus check_profile_entities_session(const std::vector<ProfileEntityRow>& uses,
                                             const std::vector<ProfileEntityRow>& declarations,
                                             std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                             lib::CompileCheckpointContext& context) {
    // The hook stores only a pointer, so the context has to live until the call returns.
    SessionProfileHook hook{&context};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}
ProfileStatus check_profile_entities_cancellable(const std::vector<ProfileEntityRow>& uses,
                                                 const std::vector<ProfileEntityRow>& declarations,
                                                 std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                 lib::CancellationState* handle) {
    // No null test is made here; the hook receives the pointer as it came.
    CancellableProfileHook hook{handle};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}
ProfileStatus check_profile_entities_debug_cancel(const std::vector<ProfileEntityRow>& uses,
                                                  const std::vector<ProfileEntityRow>& declarations,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed) {
    // The hook points at the caller's counter, so any change it makes there is visible after the
    // call, while armed is copied.
    DebugCancelProfileHook hook{&counter, armed};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}

// The vertices must be sorted, since the template finds each assertion's ends among them by binary
// search.
ProfileStatus check_anonymous_forest_session(const std::vector<ProfileBytes>& vertices,
                                             const std::vector<ProfileAnonymousAssertion>& assertions,
                                             std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                             lib::CompileCheckpointContext& context) {
    SessionProfileHook hook{&context};
    return check_anonymous_forest(vertices, assertions, issues, budget, hook);
}
ProfileStatus check_anonymous_forest_cancellable(const std::vector<ProfileBytes>& vertices,
                                                 const std::vector<ProfileAnonymousAssertion>& assertions,
                                                 std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                 lib::CancellationState* handle) {
    // The hook is a local of this call, so separate calls share nothing but the handle they are
    // given.
    CancellableProfileHook hook{handle};
    return check_anonymous_forest(vertices, assertions, issues, budget, hook);
}
ProfileStatus check_anonymous_forest_debug_cancel(const std::vector<ProfileBytes>& vertices,
                                                  const std::vector<ProfileAnonymousAssertion>& assertions,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed) {
    // Initialised by position: the counter's address first, then the armed value.
    DebugCancelProfileHook hook{&counter, armed};
    return check_anonymous_forest(vertices, assertions, issues, budget, hook);
}

}  // namespace tarnwick::encoded::profile::entities
