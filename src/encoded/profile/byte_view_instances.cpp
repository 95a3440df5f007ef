// The hook instances of the whole-program checks and the byte view's
// instances of the profile readers, compiled once; the item view's are the
// Python boundary's.
#include "encoded/profile/anonymous_forest.hpp"
#include "encoded/profile/entity_checks.hpp"
#include "encoded/profile/node_readers.hpp"

namespace tarnwick::encoded::profile {

// One expansion instantiates both checks for a single hook type, so a hook is listed once and the
// two signatures stay in step. The body ends without a semicolon because each use supplies it. The
// signatures have to match the template declarations exactly, or the compiler rejects the
// instantiation.
#define TW_PROFILE_CHECKS(Hook)                                                                                   \
    template ProfileStatus check_profile_entities<Hook>(const std::vector<ProfileEntityRow>&,                     \
                                                        const std::vector<ProfileEntityRow>&,                     \
                                                        std::vector<ProfileIssue>&, ProfileBudget&, Hook&);       \
    template ProfileStatus check_anonymous_forest<Hook>(const std::vector<ProfileBytes>&,                         \
                                                        const std::vector<ProfileAnonymousAssertion>&,            \
                                                        std::vector<ProfileIssue>&, ProfileBudget&, Hook&)
// These three types are the ones the wrappers below construct. A specialization may have just one
// explicit instantiation definition in a program, so repeating one of these lines in another
// source file would break that rule.
TW_PROFILE_CHECKS(SessionProfileHook);
TW_PROFILE_CHECKS(CancellableProfileHook);
TW_PROFILE_CHECKS(DebugCancelProfileHook);
#undef TW_PROFILE_CHECKS

// Callers reach the template through this ordinary function and need not name a hook type. Issues
// and budget go through by reference, so whatever the check writes to them is visible to the
// caller, also when the returned status is a failure.
ProfileStatus check_profile_entities_session(const std::vector<ProfileEntityRow>& uses,
                                             const std::vector<ProfileEntityRow>& declarations,
                                             std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                             lib::CompileCheckpointContext& context) {
    // The hook stores the address of the caller's context rather than a copy. It is a named local
    // because the template takes the hook as a non-const reference, which a temporary could not
    // bind to.
    SessionProfileHook hook{&context};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}
ProfileStatus check_profile_entities_cancellable(const std::vector<ProfileEntityRow>& uses,
                                                 const std::vector<ProfileEntityRow>& declarations,
                                                 std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                 lib::CancellationState* handle) {
    // The handle is forwarded as given, with no null test here, so a null pointer reaches the hook
    // unchanged.
    CancellableProfileHook hook{handle};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}
ProfileStatus check_profile_entities_debug_cancel(const std::vector<ProfileEntityRow>& uses,
                                                  const std::vector<ProfileEntityRow>& declarations,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed) {
    // The counter goes in by address, so changes made through the hook land in the caller's
    // variable and can carry over from one call to the next. The armed value is this function's
    // own copy.
    DebugCancelProfileHook hook{&counter, armed};
    return check_profile_entities(uses, declarations, issues, budget, hook);
}

// The forest check gets the same three wrappers as the entity check. The vertices and assertions
// are read-only here, and the hook lives just for this call, so the context has to stay alive no
// longer than that.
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
    // Template argument deduction picks the cancellable instance from the type of this local, so
    // changing the hook type here also changes which instance is called.
    CancellableProfileHook hook{handle};
    return check_anonymous_forest(vertices, assertions, issues, budget, hook);
}
ProfileStatus check_anonymous_forest_debug_cancel(const std::vector<ProfileBytes>& vertices,
                                                  const std::vector<ProfileAnonymousAssertion>& assertions,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed) {
    // Member order matters in this brace initialization: the counter's address comes first and the
    // armed value second.
    DebugCancelProfileHook hook{&counter, armed};
    return check_anonymous_forest(vertices, assertions, issues, budget, hook);
}

using V = ByteView;
// The row and item readers take no budget, unlike most readers below, so a caller that wants these
// reads counted has to charge them itself.
template EncodedResult<uint32_t> read_profile_node_field<V>(const EncodedView<V>&, uint64_t, std::string_view);
template EncodedResult<uint32_t> read_profile_node_item<V>(const EncodedView<V>&, uint64_t, std::string_view);
// A budget is passed here because the result is an owned string rather than a view into the
// encoded data.
template EncodedResult<std::string> read_profile_text_field<V>(const EncodedView<V>&, uint64_t, std::string_view,
                                                               ProfileBudget&);
template EncodedResult<std::string> read_profile_iri<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedResult<ProfileEntity> read_profile_entity_node<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_object_role<V>(const EncodedView<V>&, uint32_t,
                                                                          ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_role_item<V>(const EncodedView<V>&, uint64_t,
                                                                        std::string_view, ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_role_field<V>(const EncodedView<V>&, uint64_t, uint64_t,
                                                                         std::string_view, ProfileBudget&);
template EncodedResult<ProfileEntity> read_profile_declared_entity<V>(const EncodedView<V>&, uint32_t,
                                                                      ProfileBudget&);
// The result has three outcomes: an error, a successful true and a successful false. Testing
// whether the result succeeded is not the same as testing the flag inside it.
template EncodedResult<bool> read_profile_entity<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
// The status carries success or failure alone; the byte vector and the entity rows are the
// caller's and are passed by reference, so they persist across calls.
template EncodedStatus record_profile_entity_use<V>(const EncodedView<V>&, uint32_t, std::vector<uint8_t>&,
                                                    std::vector<ProfileEntityRow>&, ProfileBudget&);
template EncodedResult<ProfileAssertionEndpoint> read_assertion_individual<V>(const EncodedView<V>&, uint32_t,
                                                                              AnonymousScopeMaps, ProfileBudget&);
template EncodedStatus push_profile_component_children<V>(const EncodedView<V>&, const EncodedComponent&,
                                                          std::vector<uint32_t>&, uint32_t, std::vector<uint32_t>&,
                                                          ProfileBudget&);
// Failure, success without a value and success with a text view are separate outcomes. The view
// does not own its characters, so it must not be kept longer than the storage it points into.
template EncodedResult<std::optional<std::string_view>> find_profile_anonymous_nominal<V>(const EncodedView<V>&,
                                                                                          uint32_t, ProfileBudget&);
// A set field comes back as a description of item rows, not as the items. Callers walk from its
// first item row for its item count and read each member with the node item reader.
template EncodedResult<ProfileSetField> read_profile_node_set_field<V>(const EncodedView<V>&, uint64_t,
                                                                       std::string_view);
template EncodedResult<ProfileSetField> read_profile_canonical_set_field<V>(const EncodedView<V>&, uint64_t,
                                                                            std::string_view);
template EncodedResult<bool> read_profile_data_subproperty_axiom<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
// The scope maps are passed by value here, as in the individual reader above, while the budget is
// shared by reference so that charges add up across calls.
template EncodedResult<ProfileObjectAssertionEndpoints> read_profile_object_assertion<V>(const EncodedView<V>&,
                                                                                         uint32_t,
                                                                                         AnonymousScopeMaps,
                                                                                         ProfileBudget&);

}  // namespace tarnwick::encoded::profile
