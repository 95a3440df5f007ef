// Messages of the element readers and the LEB128 order, kept out of line so
// the inlined readers stay small on their success path.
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

EncodedError integer_offset_overflow_error() {
    return lib::encoded_resource_limit_error("encoded integer offset overflow");
}

Order compare_leb128(uint64_t x, uint64_t y) {
    const uint64_t nx = leb128_size(x), ny = leb128_size(y);
    const uint64_t n = std::max(nx, ny);
    for (uint64_t k = 0; k < n; ++k) {
        if (k >= nx) return Order::less;
        if (k >= ny) return Order::greater;
        unsigned bx = static_cast<unsigned>((x >> (7 * k)) & 0x7f) | (k + 1 < nx ? 0x80u : 0u);
        unsigned by = static_cast<unsigned>((y >> (7 * k)) & 0x7f) | (k + 1 < ny ? 0x80u : 0u);
        if (bx != by) return bx < by ? Order::less : Order::greater;
    }
    return Order::equal;
}

}  // namespace tarnwick::encoded
