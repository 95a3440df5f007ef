// What the pattern facet check does apart from its view and hook.
#include "encoded/profile/data_ranges/pattern_facets.hpp"

#include <variant>

namespace tarnwick::encoded::profile::data_ranges {

// Measures pattern text and sorts failed pattern compiles into results and errors. The count ends
// at stop + 1, enough to show the limit was passed without scanning the rest.
uint64_t count_profile_pattern_characters(std::string_view text, uint64_t stop) {
    uint64_t count = 0;
    for (char c : text) {
        // In the bytes C3 A9, C3 is counted and A9 masks to 80 and is skipped, giving one
        // character.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (++count > stop) break;
    }
    return count;
}

ProfileResult<OptionalDatatypeFailure> profile_pattern_compile_outcome(const datatypes::DatatypeError& error) {
    // Only this case becomes a value; the others end the check.
    if (datatypes::is_datatype_invalid(error)) return OptionalDatatypeFailure(DatatypeFailureKind::invalid_pattern);
    if (datatypes::is_datatype_resource_limit(error))
        return common::fail(
            ProfileError(lib::encoded_resource_limit_error("profile datatype pattern resource limit: " + error.message)));
    return common::fail(ProfileError(
        lib::encoded_invariant_error("profile datatype pattern validation failed unexpectedly: " + error.message)));
}

}  // namespace tarnwick::encoded::profile::data_ranges
