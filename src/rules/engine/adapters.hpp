// Small bridges between the scheduler's phases, which fail with
// `ComponentError`s, and the store, which fails with `NativeError`s; plus two
// questions the phases ask about predicates and sorted lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

enum class SchedulerClashKind : uint8_t { impossible_cardinality = 0, empty_head = 1, positive_negative_atom = 2 };
store::ClashKind scheduler_clash_kind(SchedulerClashKind kind);

lib::ComponentStatus install_scheduler_clash(TableauState& state, SchedulerClashKind kind,
                                             const std::vector<uint32_t>& levels, std::vector<uint32_t> participants);
lib::ComponentStatus disable_individual_reuse(TableauState& state, uint32_t predicate_id);
lib::ComponentStatus remove_reuse_branch_state(TableauState& state, uint32_t level);
// The alternative now selected, or none when the branch is exhausted.
lib::ComponentResult<std::optional<uint32_t>> backtrack_with_levels(TableauState& state, uint32_t level,
                                                                   const std::vector<uint32_t>& learned_levels);
NativeResult<PredicateKind> predicate_kind_of(std::span<const CheckedPredicate> predicates, uint32_t predicate_id);
std::vector<uint32_t> remove_sorted_u32(std::span<const uint32_t> values, uint32_t value);

}  // namespace tarnwick::rules::engine
