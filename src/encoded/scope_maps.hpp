// Anonymous-scope maps: ordered lists of 64-byte rows (source scope, target
// scope) that rename the 32-byte scopes of anonymous individuals wherever the
// canonical encoding writes them, so that slices which share anonymous
// individuals encode them alike. Checks and lookups charge the caller's
// budget, which is a template parameter: every budget uses the same code.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::encoded {

using Scope = std::array<uint8_t, 32>;

struct AnonymousScopeRow {
    Scope source;
    Scope target;
};
using AnonymousScopeMap = std::vector<AnonymousScopeRow>;
using AnonymousScopeMaps = std::span<const AnonymousScopeMap>;

// The order of scopes: four big-endian 64-bit words, most significant first,
// which is the byte order of the 32 bytes.
inline bool scope_precedes(const Scope& a, const Scope& b) {
    for (size_t word = 0; word < 4; ++word) {
        uint64_t x = 0, y = 0;
        for (size_t k = 0; k < 8; ++k) {
            x = (x << 8) | a[8 * word + k];
            y = (y << 8) | b[8 * word + k];
        }
        if (x != y) return x < y;
    }
    return false;
}

enum class ScopeRowRead : uint8_t { read, source_missing, target_missing };

// Reads row `row` of a map column: byte i of the source, then byte i of the
// target, for i = 0..31, so a column object that fails part-way reports the
// half that failed first. The byte view takes a whole row at once when it is
// there; a row that runs past the end falls back to the same byte order.
template <class View>
ScopeRowRead read_anonymous_scope_row(const typename View::Handle& column, uint64_t row, AnonymousScopeRow& out) {
    const uint64_t start = row * 64;
    if constexpr (requires { View::contiguous(column, start, uint64_t{64}); }) {
        if (const uint8_t* bytes = View::contiguous(column, start, 64)) {
            std::copy(bytes, bytes + 32, out.source.begin());
            std::copy(bytes + 32, bytes + 64, out.target.begin());
            return ScopeRowRead::read;
        }
    }
    for (uint64_t i = 0; i < 32; ++i) {
        if (!View::read_byte(column, start + i, out.source[i])) return ScopeRowRead::source_missing;
        if (!View::read_byte(column, start + 32 + i, out.target[i])) return ScopeRowRead::target_missing;
    }
    return ScopeRowRead::read;
}

inline uint64_t scope_lookup_work(uint64_t rows) {
    return rows <= 2 ? 1 : static_cast<uint64_t>(std::bit_width(rows - 1));
}

template <class Budget>
lib::EncodedStatus check_anonymous_scope_maps(AnonymousScopeMaps maps, Budget& budget) {
    if (maps.size() > budget.scope_map_limit())
        return common::fail(lib::encoded_resource_limit_error("anonymous-scope map count exceeds its limit"));
    TW_TRY_STATUS(budget.charge_work(maps.size()));
    for (const AnonymousScopeMap& map : maps) {
        TW_TRY_STATUS(budget.charge_work(map.size()));
        for (size_t i = 0; i < map.size(); ++i) {
            const bool identity = map[i].source == map[i].target;
            const bool unordered = i > 0 && !(map[i - 1].source < map[i].source);
            if (identity || unordered)
                return common::fail(lib::encoded_invariant_error(
                    "anonymous-scope replacements are not sorted unique or contain identity rows"));
        }
    }
    return {};
}

template <class Budget>
lib::EncodedResult<Scope> replace_anonymous_scope(Scope scope, AnonymousScopeMaps maps, Budget& budget) {
    for (const AnonymousScopeMap& map : maps) {
        TW_TRY_STATUS(budget.charge_work(scope_lookup_work(map.size())));
        if (map.empty()) continue;
        size_t base = 0, size = map.size();
        while (size > 1) {
            size_t half = size / 2;
            size_t mid = base + half;
            if (!(scope < map[mid].source)) base = mid;
            size -= half;
        }
        if (map[base].source == scope) scope = map[base].target;
    }
    return scope;
}

}  // namespace tarnwick::encoded
