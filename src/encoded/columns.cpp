// Messages of the element readers, kept out of line so the inlined readers
// stay small on their success path.
#include "encoded/columns.hpp"

namespace tarnwick::encoded {

EncodedError truncated_error(std::string_view label) {
    return lib::encoded_view_invalid_error("encoded " + std::string(label) + " is truncated");
}

EncodedError offset_overflow_error(std::string_view label) {
    return lib::encoded_resource_limit_error("encoded " + std::string(label) + " offset overflow");
}

EncodedError exceeds_u32_error(std::string_view label) {
    return lib::encoded_view_invalid_error("encoded " + std::string(label) + " exceeds u32");
}

EncodedError truncated_maker(const FastFailure& failure) { return truncated_error(failure.label.view()); }

EncodedError offset_overflow_maker(const FastFailure& failure) {
    return offset_overflow_error(failure.label.view());
}

EncodedError exceeds_u32_maker(const FastFailure& failure) { return exceeds_u32_error(failure.label.view()); }

// The label of these failures is the whole message: fixed texts of the hot
// checks, which need no formatting.
EncodedError fixed_invariant_maker(const FastFailure& failure) {
    return lib::encoded_invariant_error(failure.label.view());
}

EncodedError fixed_view_invalid_maker(const FastFailure& failure) {
    return lib::encoded_view_invalid_error(failure.label.view());
}

EncodedError fixed_resource_limit_maker(const FastFailure& failure) {
    return lib::encoded_resource_limit_error(failure.label.view());
}


}  // namespace tarnwick::encoded
