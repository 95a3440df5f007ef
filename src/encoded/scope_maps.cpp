// Decoding of scope-map rows from their packed column form.
#include "encoded/scope_maps.hpp"

#include <algorithm>

namespace tarnwick::encoded {

// The row count is the byte length over 64, so 128 bytes give two rows and an empty span gives an
// empty map. Row order and identity rows are not checked here.
lib::EncodedResult<AnonymousScopeMap> decode_anonymous_scope_map(std::span<const uint8_t> rows) {
    if (rows.size() % 64 != 0)
        return common::fail(lib::encoded_view_invalid_error("anonymous-scope map rows are not 64-byte aligned"));
    AnonymousScopeMap map;
    try {
        map.resize(rows.size() / 64);
    } catch (...) {
        return common::fail(lib::encoded_resource_limit_error("anonymous-scope map allocation failed"));
    }
    // The length check above keeps both 32-byte copies of each row inside the span.
    for (size_t i = 0; i < map.size(); ++i) {
        std::copy_n(rows.data() + 64 * i, 32, map[i].source.begin());
        std::copy_n(rows.data() + 64 * i + 32, 32, map[i].target.begin());
    }
    return map;
}

}  // namespace tarnwick::encoded
