// The set of matches one delta phase has dispatched. Only membership matters
// to the phase, never order, so the keys are flat runs of words in one buffer
// under an open-addressing table: a long chain of small generations costs no
// tree node, key copy or heap block per match, and a set reused by the next
// phase is emptied without touching its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/joins.hpp"

namespace tarnwick::native_tableau {

// Keyed by clause, bindings and levels (descending), each compared element by
// element. A key is stored as one run of words (clause, binding count, four
// words per binding, level count, levels) in a shared buffer; a table slot
// holds the run's offset, length and hash, and is in use when it carries the
// set's current epoch. May throw std::bad_alloc.
class DispatchedMatches {
public:
    // Whether the key of `match` was new; it is then remembered.
    bool insert(const rules::JoinMatch& match);
    // Forgets every key; a set that grew large gives its memory back.
    void clear();
    size_t size() const { return count_; }

private:
    struct Slot {
        uint32_t epoch = 0;
        uint32_t length = 0;
        uint32_t offset = 0;
        uint32_t hash = 0;
    };
    void grow();

    std::vector<uint32_t> words_;
    std::vector<Slot> slots_;
    size_t count_ = 0;
    uint32_t epoch_ = 1;
};

}  // namespace tarnwick::native_tableau
