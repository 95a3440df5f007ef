// Node merges as the rules require them: refused across sorts, turned into a
// clash by an existing inequality, followed by pruning, hand-over of pending
// obligations, requeueing and the re-assertion of the survivor's facts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

struct MergeResult {
    std::vector<NodeHandle> pruned;  // in pruning order
    NodeHandle survivor;
    bool merged = false;
    NodeHandle merged_node;  // meaningful only when merged
    bool clash = false;
};

// `cancellation` is optional and borrowed for the call; head dispatch passes
// the engine's operation cancellation.
NativeResult<MergeResult> merge_tableau_nodes(HyperresolutionEngine& engine, TableauState& state, NodeHandle a,
                                              NodeHandle b, std::span<const uint32_t> levels,
                                              lib::CancellationState* cancellation);
// Installs "equality_inequality" when an inequality fact holds between the
// two nodes; returns whether it did.
NativeResult<bool> check_merge_inequality(const std::map<SortFlag, uint32_t>& inequality_predicates,
                                          TableauState& state, NodeHandle ra, NodeHandle rb, SortFlag sort,
                                          std::span<const uint32_t> levels);

}  // namespace tarnwick::rules::engine
