// Out-of-line helpers of the seed, the proof and the extraction family.
#include "encoded/symbols/seed.hpp"

#include <algorithm>

#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/proof.hpp"

namespace tarnwick::encoded::symbols {

// Puts keys into canonical order and guards two size conversions with resource-limit errors.
// Sorting must come before unique, which drops only neighbouring equals: b, a, b becomes a, b, b
// and then a, b.
void sort_unique_keys(std::vector<std::string>& keys) {
    if (keys.size() >= 2) std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

namespace detail {

// Multiplies in checked arithmetic, so 2 slots give 48 and a product past 64 bits returns the
// caller's message.
EncodedResult<uint64_t> checked_key_slots(uint64_t count, std::string_view overflow_message) {
    auto bytes = common::checked_mul(count, 24);
    if (!bytes) return common::fail(lib::encoded_resource_limit_error(overflow_message));
    return *bytes;
}

// Position 4294967295 still fits; 4294967296 is refused, not truncated to 0.
EncodedResult<uint32_t> entity_position(size_t position) {
    if (position > UINT32_MAX)
        return common::fail(lib::encoded_resource_limit_error("encoded entity symbol ID exceeds u32"));
    return static_cast<uint32_t>(position);
}

}  // namespace detail

}  // namespace tarnwick::encoded::symbols
