// The item view's instances of the profile readers.
#include "py/encoded_profile_item_view.hpp"

namespace tarnwick::encoded::profile::nodes {

TW_PROFILE_ITEM_READERS();

}  // namespace tarnwick::encoded::profile::nodes
