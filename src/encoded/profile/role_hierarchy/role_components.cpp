// The shared error of the two graph searches; the searches themselves are
// templates over the checkpoint hook (role_components.hpp).
#include "encoded/profile/role_hierarchy/role_components.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

EncodedError profile_role_adjacency_target_error() {
    return lib::encoded_invariant_error("profile role adjacency target is dangling");
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
