// Lookups in the blocking signature cache. The clock ticks before the search,
// so hits and misses alike consume a stamp and the stamps of hits order the
// entries by recency of use.
#include "blocking/cache.hpp"

#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

// Returns true on a hit, false on a miss and an error when the signature belongs to another
// checker kind. A miss stores nothing, so the caller sees the same miss again until an entry is
// supplied, yet the clock has still moved on.
ComponentResult<bool> lookup_blocking_signature(BlockingSignatureCache& cache, const BlockingSignature& signature) {
    if (signature.checker_kind != cache.namespace_kind)
        return common::fail(blocking_invalid("blocking signature checker kind does not match cache namespace"));
    BlockingSignatureKey key;
    try {
        key = blocking_signature_key(signature);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking signature key"));
    }
    // A wrapped clock would stamp the newest hit with the smallest number and reverse the recency
    // order, so the last value is refused before anything changes.
    if (cache.lru_clock == std::numeric_limits<uint64_t>::max())
        return common::fail(blocking_invariant("blocking cache LRU clock overflow"));
    const uint64_t stamp = ++cache.lru_clock;
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return false;
    const BlockingSignature& stored = it->second.signature;
    const auto a = signature_lists(stored);
    const auto b = signature_lists(signature);
    // Compares the stored signature list by list instead of trusting the key, and stops at the
    // first difference. The stamp is written only after this, so a collision leaves the entry as
    // it was.
    bool same = stored.checker_kind == cache.namespace_kind;
    for (size_t i = 0; same && i < a.size(); ++i) same = *a[i] == *b[i];
    if (!same) return common::fail(blocking_invariant("canonical blocking signature collision"));
    it->second.last_hit = stamp;
    return true;
}

ComponentResult<BlockingSignatureCache> clone_blocking_signature_cache(const BlockingSignatureCache& cache) {
    try {
        return BlockingSignatureCache(cache);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking signature cache copy"));
    }
}

}  // namespace tarnwick::blocking
