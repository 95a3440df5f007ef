// Proofs that two named individuals are different, found in process before
// any merge query. The two are put on one element and the program's Horn
// clauses are applied forward to facts already known to be entailed; a clash
// means no model makes them equal. Every fact used holds in every model and
// every clause is true in every model, so a proof is sound whichever facts or
// clauses are left out: anything not fully understood is skipped.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "services/realization.hpp"

namespace tarnwick::services::realization {

// Bounds of the proof: how many facts one pair's run may hold, and how many
// rounds of clause applications it may take, before it gives up on the pair.
// The whole program's closure has its own bound on facts.
inline constexpr uint64_t kMaxProofFactsPerPair = 20'000;
inline constexpr uint32_t kMaxProofRounds = 64;
inline constexpr uint64_t kMaxProofClosureFacts = 4'000'000;
// Passes over the unproven pairs: a pass can prove pairs that let the next
// one prove others (functional roles towards two individuals just proven
// different).
inline constexpr uint32_t kMaxProofPasses = 4;

struct DifferenceProofStatistics {
    uint64_t pair_runs = 0;
    uint64_t proven = 0;
    uint64_t passes = 0;
    uint64_t closure_facts = 0;
};

// Among `pairs` (positions in `candidates`, each left below right), which
// are proven different: 1 at a pair's place when it is. `known` are pairs
// (positions) already known to be different, usable in the proofs.
[[nodiscard]] NativeResult<std::vector<uint8_t>> prove_different_pairs(
    const rules::ClauseProgram& program, const EntailedFacts& facts, const std::vector<uint32_t>& candidates,
    const std::vector<std::pair<uint32_t, uint32_t>>& pairs, const std::vector<std::pair<uint32_t, uint32_t>>& known,
    OperationControl& control, DifferenceProofStatistics* statistics = nullptr);

}  // namespace tarnwick::services::realization
