// The limits a profile walk is compared under: none, then work and
// owned-byte limits spread over what the whole walk spends, alone and
// together, and small depth limits.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::testing {

inline std::vector<profile::ProfileLimits> profile_limit_sweep(const profile::ProfileProgram& whole, uint64_t steps) {
    using profile::ProfileLimits;
    std::vector<ProfileLimits> sweep{ProfileLimits{}};
    for (uint64_t k = 0; k < steps; ++k) {
        ProfileLimits work;
        work.work_limit = whole.work_used * k / steps;
        sweep.push_back(work);
        ProfileLimits owned;
        owned.owned_byte_limit = whole.owned_bytes_used * k / steps;
        sweep.push_back(owned);
        // Both at once, so that which of the two fails first shows.
        ProfileLimits both = work;
        both.owned_byte_limit = whole.owned_bytes_used * ((7 * k + 3) % steps) / steps;
        sweep.push_back(both);
    }
    for (uint64_t depth = 0; depth < 6; ++depth) {
        ProfileLimits deep;
        deep.canonical_depth_limit = depth;
        sweep.push_back(deep);
    }
    return sweep;
}

}  // namespace tarnwick::encoded::testing
