// Pending ground disjunctions that facts have narrowed since they were
// queued. The disjunction phase branches on the disjunction at the front of
// its queue; a disjunction further back that is down to one possible disjunct
// (or none) would otherwise wait behind every branch opened before it, and
// chronological backtracking would try all their combinations first. This
// index names such disjunctions as candidates, so that the phase can apply
// them before it branches.
//
// It is a hint and never an answer: the phase tests every candidate again on
// the state as it is, exactly as it tests the disjunction at the front, and a
// disjunction the index misses still reaches the front of the queue. So the
// index lives beside the tableau rather than in its core (a branch never
// copies it), and follows the core's change journal: a fact row whose fact
// refutes a watched disjunct, or a node that left reasoning (a merge changes
// the canonical form of every disjunct about it), flags the disjunctions
// concerned. A candidate let go is remembered with the journal position it
// was let go at, and a rewind of the journal to before that position flags
// it again, since the state it was let go in is gone (unless it was found
// with two disjuncts or more left, which it had in every earlier state too).
// A journal of another lineage says nothing about the past, so every pending
// disjunction becomes a candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/errors.hpp"
#include "store/state.hpp"

namespace tarnwick::rules::engine {

struct HyperresolutionEngine;

struct RefutingFact {
    uint32_t predicate_id = 0;
    std::vector<store::NodeHandle> arguments;
    bool operator==(const RefutingFact&) const = default;
};
struct RefutingFactHash {
    size_t operator()(const RefutingFact& fact) const noexcept;
};

struct PendingDisjunctionIndex {
    // A fact -> the disjunctions with a disjunct it refutes (its opposite
    // predicate over the same arguments), as the disjunct stood when it was
    // watched.
    std::unordered_map<RefutingFact, std::vector<uint32_t>, RefutingFactHash> by_refuting_fact;
    // A node slot -> the disjunctions with a disjunct about it.
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_slot;
    // (slot << 32 | disjunction) for what watching again added to by_slot:
    // a node many disjunctions are about has a long list, and a merged
    // disjunction is watched again each time it is found still open.
    std::unordered_set<uint64_t> slots_watched_again;
    std::vector<uint32_t> candidates;  // flagged, taken from the back
    std::vector<uint8_t> marked;       // by disjunction ID: whether it is a candidate
    struct LetGo {
        uint64_t position = 0;  // journal length when it was let go
        uint32_t id = 0;
    };
    std::vector<LetGo> let_go;  // ascending positions
    uint64_t lineage = 0;       // the journal lineage followed; 0: none yet
    uint64_t position = 0;      // journal entries read
    uint64_t start = 0;         // where reading this lineage began
};

// Watches the disjuncts (rule atom IDs of canonical atoms, as dispatch
// registers them) of the disjunction `id`.
lib::NativeStatus watch_pending_disjunction(HyperresolutionEngine& engine, uint32_t id,
                                            std::span<const uint32_t> disjunct_ids);
// Notes that the candidate `id` just taken has two or more disjuncts left:
// a rewind need not flag it again, and it is watched in the canonical forms
// its disjuncts have now, where merges changed them since they were watched.
lib::NativeStatus keep_open_candidate(HyperresolutionEngine& engine, const store::TableauState& state,
                                      uint32_t id);
// Reads the journal entries added since the last call and flags what they
// concern.
lib::NativeStatus follow_pending_changes(HyperresolutionEngine& engine, const store::TableauState& state);
// Takes the next candidate that is still a pending record of the state, or
// none. The candidate is let go at once: the caller either settles it or
// finds it still open.
lib::NativeResult<std::optional<uint32_t>> take_pending_candidate(HyperresolutionEngine& engine,
                                                                  const store::TableauState& state);

}  // namespace tarnwick::rules::engine
