// The entry bytes live in one buffer that grows up to the caller's bound,
// so a cache costs at most that bound and four bytes per node.
#include "encoded/canonical_cache.hpp"

#include <algorithm>

#include "lib/budget.hpp"

namespace tarnwick::encoded {

bool CanonicalNodeCache::reset(uint64_t node_count, uint64_t byte_bound) {
    slots_.clear();
    arena_.clear();
    // Capped so that the largest offset plus one still fits a 32-bit slot.
    byte_bound_ = std::min<uint64_t>(byte_bound, UINT32_MAX - 1);
    if (node_count > UINT32_MAX ||
        !lib::try_allocation([&] { slots_.assign(static_cast<size_t>(node_count), 0); })) {
        // With no slots, find and store turn away every node id.
        slots_.clear();
        byte_bound_ = 0;
        return false;
    }
    return true;
}

void CanonicalNodeCache::store(uint32_t node_id, std::span<const uint8_t> bytes, uint64_t work, uint64_t owned,
                               uint64_t height) {
    // The header has one byte each for length and height, so 255 is the most either can hold; a
    // cast of 256 would store 0.
    if (node_id == 0 || node_id > slots_.size() || bytes.size() > UINT8_MAX || work > UINT32_MAX ||
        owned > UINT32_MAX || height > UINT8_MAX)
        return;
    const size_t need = kHeaderBytes + bytes.size();
    if (arena_.size() + need > byte_bound_) return;
    const size_t at = arena_.size();
    // Growth moves the buffer, so spans handed out earlier by find no longer hold. If it fails,
    // the slot is left as it was.
    if (arena_.capacity() < at + need &&
        !lib::try_allocation([&] {
            // At least doubles: an end at 5000 reserves 10000, or the bound if smaller.
            arena_.reserve(static_cast<size_t>(std::min<uint64_t>(byte_bound_, std::max<uint64_t>(4096, 2 * (at + need)))));
        }))
        return;
    arena_.resize(at + need);
    uint8_t* header = arena_.data() + at;
    const uint32_t w = static_cast<uint32_t>(work), o = static_cast<uint32_t>(owned);
    // Entries start at any offset, so the words are copied rather than written through a uint32_t
    // pointer.
    std::memcpy(header, &w, 4);
    std::memcpy(header + 4, &o, 4);
    header[8] = static_cast<uint8_t>(height);
    header[9] = static_cast<uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(header + kHeaderBytes, bytes.data(), bytes.size());
    // Storing a node again redirects its slot; the earlier bytes still count against the bound.
    slots_[node_id - 1] = static_cast<uint32_t>(at + 1);
}

}  // namespace tarnwick::encoded
