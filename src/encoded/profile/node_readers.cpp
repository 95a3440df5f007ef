// The view-independent part of the node readers.
#include "encoded/profile/node_readers.hpp"

namespace tarnwick::encoded::profile {

EncodedResult<EncodedComponent> expect_profile_node(std::optional<EncodedComponent> row, std::string_view label) {
    if (!row) {
        std::string message = "validated encoded ";
        message.append(label);
        message.append(" disappeared");
        return common::fail(lib::encoded_invariant_error(message));
    }
    return *row;
}

}  // namespace tarnwick::encoded::profile
