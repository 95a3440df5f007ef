// A cache of the canonical bytes of entity nodes, for a caller that writes
// the keys of many roots over one view. Entities are shared by most roots of
// an ontology and each is written out in full at every reference, so most of
// a key's bytes were already written for an earlier root. An entry keeps
// what the writer needs to stand in for writing the node again: its bytes
// (without the length prefix its parent puts before it), the work and owned
// bytes the writing charged, and how many levels it reached below itself.
// The writer replays an entry only when all of that fits the budget and the
// depth limit as they stand, so that a charge or limit that would fail
// partway is met by the ordinary writer, with its own message at its own
// place.
//
// Its size is bounded when it is made: one slot of four bytes per node and
// entry bytes up to a bound the caller gives; once they are used up, or for
// an entity too long or too costly for an entry, nothing more is kept. It is
// an aid to speed only: nothing that decides an answer or a charge reads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarnwick::encoded {

class CanonicalNodeCache {
public:
    struct Entry {
        std::span<const uint8_t> bytes;
        uint32_t work = 0;
        uint32_t owned = 0;
        uint8_t height = 0;
    };

    // Slots for nodes 1 to `node_count`, and room for up to `byte_bound`
    // bytes of entries. False, keeping nothing, when the slots cannot be had.
    bool reset(uint64_t node_count, uint64_t byte_bound);

    bool find(uint32_t node_id, Entry& entry) const {
        if (node_id == 0 || node_id > slots_.size()) return false;
        const uint32_t at = slots_[node_id - 1];
        if (at == 0) return false;
        const uint8_t* header = arena_.data() + (at - 1);
        std::memcpy(&entry.work, header, 4);
        std::memcpy(&entry.owned, header + 4, 4);
        entry.height = header[8];
        entry.bytes = {header + kHeaderBytes, header[9]};
        return true;
    }

    // Keeps the entry unless it is too long or too costly for one, or the
    // entry bytes are used up.
    void store(uint32_t node_id, std::span<const uint8_t> bytes, uint64_t work, uint64_t owned, uint64_t height);

private:
    static constexpr size_t kHeaderBytes = 10;  // work, owned, height, length

    std::vector<uint32_t> slots_;  // 0: nothing kept; else one past the entry's offset
    std::vector<uint8_t> arena_;
    uint64_t byte_bound_ = 0;
};

}  // namespace tarnwick::encoded
