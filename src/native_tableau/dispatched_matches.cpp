// Flat keys under linear probing; a key that is already present is written
// to the end of the buffer only to be compared, and then cut off again.
#include "native_tableau/dispatched_matches.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <span>

namespace tarnwick::native_tableau {

namespace {

// Kept across clears up to these sizes; beyond them a phase's peak is freed.
constexpr size_t kKeptSlots = size_t(1) << 16;
constexpr size_t kKeptWords = size_t(1) << 20;

uint64_t hash_words(std::span<const uint32_t> words) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ words.size();
    for (uint32_t w : words) {
        h ^= w;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

}  // namespace

bool DispatchedMatches::insert(const rules::JoinMatch& match) {
    const size_t start = words_.size();
    const size_t length = 3 + 4 * size_t(match.bindings.size()) + size_t(match.levels.size());
    words_.resize(start + length);
    uint32_t* out = words_.data() + start;
    *out++ = match.clause_id;
    *out++ = static_cast<uint32_t>(match.bindings.size());
    for (const rules::JoinBinding& binding : match.bindings) {
        *out++ = rules::sort_code(binding.variable.sort);
        *out++ = binding.variable.index;
        *out++ = binding.node.slot;
        *out++ = binding.node.generation;
    }
    *out++ = static_cast<uint32_t>(match.levels.size());
    for (auto level = match.levels.rbegin(); level != match.levels.rend(); ++level) *out++ = *level;
    // Offsets and lengths are 32-bit; a phase never comes near, its match
    // limit keeps it far below.
    if (words_.size() > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    const std::span<const uint32_t> key(words_.data() + start, words_.size() - start);
    const auto hash = static_cast<uint32_t>(hash_words(key));
    if (slots_.empty() || (count_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.epoch != epoch_) {
            slot = Slot{epoch_, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(start), hash};
            ++count_;
            return true;
        }
        if (slot.hash == hash && slot.length == key.size() &&
            std::equal(key.begin(), key.end(), words_.begin() + static_cast<std::ptrdiff_t>(slot.offset))) {
            words_.resize(start);
            return false;
        }
    }
}

void DispatchedMatches::clear() {
    count_ = 0;
    words_.clear();
    if (slots_.size() > kKeptSlots) std::vector<Slot>().swap(slots_);
    if (words_.capacity() > kKeptWords) std::vector<uint32_t>().swap(words_);
    if (++epoch_ == 0) {
        // After 2^32 clears an old slot could carry the new epoch: start over.
        std::fill(slots_.begin(), slots_.end(), Slot{});
        epoch_ = 1;
    }
}

void DispatchedMatches::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.epoch != epoch_) continue;
        size_t i = slot.hash & mask;
        while (slots_[i].epoch == epoch_) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace tarnwick::native_tableau
