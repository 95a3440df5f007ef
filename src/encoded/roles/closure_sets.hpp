// Closure sets: the reflexive-transitive super-closure of one hierarchy
// component, kept in whichever of two forms is smaller. Hierarchies build
// them and everything downstream (the hierarchy checks, the role automata)
// only asks for membership, so the form stays a storage decision.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::encoded::roles {

enum class ClosureSetForm : uint8_t { Sparse = 0, Dense = 1 };

struct ClosureSet {
    ClosureSetForm form = ClosureSetForm::Sparse;
    // Sparse: strictly ascending component IDs.
    std::vector<uint32_t> ids;
    // Dense: bit (i mod 64) of word (i div 64); the last word is nonzero.
    std::vector<uint64_t> words;
    friend bool operator==(const ClosureSet&, const ClosureSet&) = default;
};

// Membership; an ID past the last dense word, or any ID of an empty set, is
// absent.
bool closure_set_contains(const ClosureSet& set, uint32_t id);

}  // namespace tarnwick::encoded::roles
