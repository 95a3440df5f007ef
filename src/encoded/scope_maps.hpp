// Anonymous-scope maps: ordered lists of 64-byte rows (source scope, target
// scope) that rename the 32-byte scopes of anonymous individuals wherever the
// canonical encoding writes them, so that slices which share anonymous
// individuals encode them alike. Checks and lookups charge the caller's
// budget, which is a template parameter: every budget uses the same code.
#pragma once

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
