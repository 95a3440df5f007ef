// The view-independent part of the node readers.
#include "encoded/profile/node_readers.hpp"

namespace tarnwick::encoded::profile {

// The label lands between two fixed parts, so "profile entity IRI" gives "validated encoded
// profile entity IRI disappeared".
EncodedError profile_component_disappeared_error(std::string_view label) {
    std::string message = "validated encoded ";
    message.append(label);
    message.append(" disappeared");
    return lib::encoded_invariant_error(message);
}

// Joins the parts without a separator, so callers put the spaces in them; reserving the summed
// length first spares the appends a reallocation.
EncodedError detail::profile_label_error(std::string_view prefix, std::string_view label, std::string_view suffix) {
    std::string message;
    message.reserve(prefix.size() + label.size() + suffix.size());
    message.append(prefix);
    message.append(label);
    message.append(suffix);
    return lib::encoded_invariant_error(message);
}

EncodedError detail::profile_node_out_of_range_error() {
    return lib::encoded_invariant_error("profile node identifier is out of range");
}

// An empty status means valid text; the labelled message is built just on failure.
EncodedStatus detail::check_profile_text_utf8(std::string_view text, std::string_view label) {
    if (!common::is_valid_utf8(text))
        return common::fail(profile_label_error("validated ", label, " is not UTF-8"));
    return {};
}

}  // namespace tarnwick::encoded::profile
