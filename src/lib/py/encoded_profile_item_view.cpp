// The item view's instances of the profile readers.
#include "lib/py/encoded_profile_item_view.hpp"

namespace tarnwick::encoded::profile {

TW_PROFILE_ITEM_READERS();

}  // namespace tarnwick::encoded::profile
