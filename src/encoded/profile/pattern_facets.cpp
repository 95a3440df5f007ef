// What the pattern facet check does apart from its view and hook.
#include "encoded/profile/pattern_facets.hpp"

#include <variant>

namespace tarnwick::encoded::profile {

// Counts characters without decoding: a byte of the form 10xxxxxx continues a UTF-8 sequence, so
// only the other bytes add one. The scan ends once the count passes `stop`, so the result is at
// most `stop` + 1; "abcdef" with a stop of 3 gives 4, which says over the limit but not by how
// much.
uint64_t count_profile_pattern_characters(std::string_view text, uint64_t stop) {
    uint64_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (++count > stop) break;
    }
    return count;
}

std::vector<uint32_t> decode_profile_pattern(std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length, so the text must be well-formed UTF-8. E2 82 AC
        // has length 3 and yields 0x2, 0x82, then 0x20AC.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length; ++k) {
            // Past the end, 0x80 stands in and adds six zero bits, so a cut-off sequence is never
            // read beyond the text.
            const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// Only an invalid pattern becomes a finding about the ontology; a resource limit or any other
// error fails the check itself.
ProfileResult<OptionalDatatypeFailure> profile_pattern_compile_outcome(const datatypes::DatatypeError& error) {
    if (datatypes::is_datatype_invalid(error)) return OptionalDatatypeFailure(DatatypeFailureKind::invalid_pattern);
    if (datatypes::is_datatype_resource_limit(error))
        return common::fail(
            ProfileError(lib::encoded_resource_limit_error("profile datatype pattern resource limit: " + error.message)));
    return common::fail(ProfileError(
        lib::encoded_invariant_error("profile datatype pattern validation failed unexpectedly: " + error.message)));
}

}  // namespace tarnwick::encoded::profile
