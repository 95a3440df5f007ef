// The blocking signature cache: full signatures filed under their canonical
// keys, with a logical clock that ticks on every lookup and a last-hit stamp
// per entry. A fresh blocking state holds none and the blocking manager never
// adds entries; a cache only takes effect where one has been supplied, and a
// lookup that finds a different signature under a key is an invariant error,
// never a miss, because the key encodes every list and its count.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "blocking/signatures.hpp"

namespace tarnwick::blocking {

struct BlockingSignatureCacheEntry {
    BlockingSignature signature;
    uint64_t last_hit = 0;
    uint64_t carried = 0;  // carried over by copies, not interpreted here
    bool operator==(const BlockingSignatureCacheEntry&) const = default;
};

struct BlockingSignatureCache {
    DirectCheckerKind namespace_kind = DirectCheckerKind::single;
    uint64_t lru_clock = 0;
    // std::vector<uint8_t> orders as unsigned bytes, a proper prefix first.
    std::map<BlockingSignatureKey, BlockingSignatureCacheEntry> entries;
    // Carried over by copies unchanged; no operation here interprets them.
    std::string carried_bytes_a;
    std::string carried_bytes_b;
    std::string carried_bytes_c;
    uint8_t carried_flag = 0;
    uint64_t carried_a = 0;
    uint64_t carried_b = 0;
    uint64_t carried_c = 0;
    bool operator==(const BlockingSignatureCache&) const = default;
};

ComponentResult<bool> lookup_blocking_signature(BlockingSignatureCache& cache, const BlockingSignature& signature);
ComponentResult<BlockingSignatureCache> clone_blocking_signature_cache(const BlockingSignatureCache& cache);

}  // namespace tarnwick::blocking
