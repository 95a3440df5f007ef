// Decoding a slice's anonymous-scope maps into owned rows for the stages that
// encode nodes canonically. Every map is checked and the whole decoded size
// is compared with what the caller has left before a single row is
// allocated, so a slice whose maps do not fit fails without holding memory.
// The row check is the one the symbol transaction runs first on every slice;
// decoding repeats it because the maps are read again from their columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/checked.hpp"
#include "encoded/scope_maps.hpp"
#include "lib/budget.hpp"
#include "encoded/symbols/transaction.hpp"

namespace tarnwick::encoded::slices {

using symbols::check_anonymous_scope_rows;
using symbols::ScopeMapColumn;

// Accounted size of a decoded list: a header per map and the rows.
inline constexpr uint64_t kScopeMapHeaderBytes = 24;
inline constexpr uint64_t kScopeRowBytes = 64;

struct DecodedAnonymousScopeMaps {
    std::vector<AnonymousScopeMap> maps;
    uint64_t charged_bytes = 0;
};

namespace detail {

inline lib::NativeError scope_map_view_invalid(std::string_view message) { return lib::encoded_view_invalid_native_error(message); }

inline lib::NativeError scope_map_resource_limit(std::string_view message) {
    return lib::native_error_from_encoded(lib::encoded_resource_limit_error(message));
}

}  // namespace detail

// The slice's maps in application order, decoded under the owned bytes the
// caller has left; a total equal to `remaining_owned_bytes` fits.
template <class View>
lib::NativeResult<DecodedAnonymousScopeMaps> decode_anonymous_scope_maps(std::span<const ScopeMapColumn<View>> maps,
                                                                    uint64_t remaining_owned_bytes) {
    DecodedAnonymousScopeMaps out;
    if (maps.empty()) return out;
    auto total = common::checked_mul(maps.size(), kScopeMapHeaderBytes);
    if (!total) return common::fail(detail::scope_map_view_invalid("anonymous-scope map bytes overflowed"));
    for (const ScopeMapColumn<View>& map : maps) {
        TW_TRY_STATUS(check_anonymous_scope_rows<View>(map));
        total = common::checked_add(*total, map.byte_length);
        if (!total) return common::fail(detail::scope_map_view_invalid("anonymous-scope map bytes overflowed"));
    }
    if (*total > remaining_owned_bytes)
        return common::fail(detail::scope_map_resource_limit("anonymous-scope map decoding exceeds the remaining owned-byte limit"));
    if (!lib::reserve_exact(out.maps, maps.size(), "anonymous-scope map collection allocation failed").ok())
        return common::fail(detail::scope_map_resource_limit("anonymous-scope map collection allocation failed"));
    for (const ScopeMapColumn<View>& column : maps) {
        const uint64_t rows = column.byte_length / kScopeRowBytes;
        AnonymousScopeMap map;
        if (rows > 0 && !lib::reserve_exact(map, rows, "anonymous-scope replacement allocation failed").ok())
            return common::fail(detail::scope_map_resource_limit("anonymous-scope replacement allocation failed"));
        for (uint64_t row = 0; row < rows; ++row) {
            AnonymousScopeRow decoded;
            switch (read_anonymous_scope_row<View>(column.handle, row, decoded)) {
                case ScopeRowRead::source_missing:
                    return common::fail(detail::scope_map_view_invalid("anonymous scope source disappeared"));
                case ScopeRowRead::target_missing:
                    return common::fail(detail::scope_map_view_invalid("anonymous scope target disappeared"));
                case ScopeRowRead::read:
                    break;
            }
            map.push_back(decoded);  // within the reservation
        }
        out.maps.push_back(std::move(map));  // within the reservation
    }
    out.charged_bytes = *total;
    return out;
}

extern template lib::NativeResult<DecodedAnonymousScopeMaps> decode_anonymous_scope_maps<ByteView>(
    std::span<const ScopeMapColumn<ByteView>>, uint64_t);

}  // namespace tarnwick::encoded::slices
