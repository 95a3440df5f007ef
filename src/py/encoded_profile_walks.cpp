// The item view's instances of the profile walk, compiled once.
#include "py/encoded_profile_walks.hpp"

#include "encoded/profile/walk/walk.hpp"
#include "py/encoded_profile_item_view.hpp"

namespace tarnwick::py {

namespace profile = encoded::profile;

// The context comes by reference, so this hook, unlike the handle-based ones, always has a real
// object to point at. The hook is a local that lasts just for the walk; the context belongs to the
// caller.
ProfileResult<ProfileProgram> walk_profile_roots_session_items(const encoded::EncodedView<ItemView>& view,
                                                               encoded::AnonymousScopeMaps maps,
                                                               const ProfileLimits& limits,
                                                               const ProfileRootSelection& selection,
                                                               UnsupportedDatatypePolicy policy,
                                                               CompileCheckpointContext& context) {
    profile::SessionProfileHook hook{&context};
    return profile::walk::walk_profile_roots(view, maps, limits, selection, policy, hook);
}

// `handle` may be null when the caller has none; the pointer goes into the hook unchecked, and no
// ownership is taken.
ProfileResult<ProfileProgram> walk_profile_roots_slices_manifest(const encoded::EncodedView<ItemView>& view,
                                                                 encoded::AnonymousScopeMaps maps,
                                                                 const ProfileLimits& limits,
                                                                 const ProfileRootSelection& selection,
                                                                 UnsupportedDatatypePolicy policy,
                                                                 CancellationState* handle) {
    profile::CancellableProfileHook hook{handle};
    return profile::walk::walk_profile_roots(view, maps, limits, selection, policy, hook);
}

// The counter is the caller's and only its address goes into the hook, so walks over several
// slices can continue one count towards `armed` instead of each starting again.
ProfileResult<ProfileProgram> walk_profile_roots_debug_cancel(const encoded::EncodedView<ItemView>& view,
                                                              encoded::AnonymousScopeMaps maps,
                                                              const ProfileLimits& limits,
                                                              const ProfileRootSelection& selection,
                                                              uint64_t& counter, uint64_t armed) {
    profile::DebugCancelProfileHook hook{&counter, armed};
    return profile::walk::walk_profile_roots(view, maps, limits, selection, UnsupportedDatatypePolicy::error, hook);
}

// Default-constructed maps and selection stand for a single document taken whole. As temporaries
// in the call expression they last until the walk returns, so the walk may refer to them
// throughout.
ProfileResult<ProfileProgram> walk_profile_roots_document(const encoded::EncodedView<ItemView>& view,
                                                          const ProfileLimits& limits,
                                                          UnsupportedDatatypePolicy policy, CancellationState* handle) {
    profile::CancellableProfileHook hook{handle};
    return profile::walk::walk_profile_roots(view, encoded::AnonymousScopeMaps(), limits, ProfileRootSelection(),
                                             policy, hook);
}

}  // namespace tarnwick::py
