// Scheduler adapters over the store. Each performs exactly one store change and
// converts a failure once, here, so the phases never see a `NativeError` and
// never have to decide for themselves which of its kinds is an invariant.
#include "rules/engine/adapters.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::rules::engine {

using common::fail;

namespace {

lib::ComponentError trail_overflow() {
    return lib::component_error_from_native(lib::native_invariant_error("trail length overflow"));
}

lib::ComponentStatus advance_trail(TableauState& state) {
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(trail_overflow());
    ++state.trail_length;
    return {};
}

}  // namespace

const char* scheduler_clash_kind_name(SchedulerClashKind kind) {
    switch (kind) {
        case SchedulerClashKind::impossible_cardinality: return "impossible_cardinality";
        case SchedulerClashKind::empty_head: return "empty_head";
        case SchedulerClashKind::positive_negative_atom: return "positive_negative_atom";
    }
    return "empty_head";
}

lib::ComponentStatus install_scheduler_clash(TableauState& state, SchedulerClashKind kind,
                                             const std::vector<uint32_t>& levels, std::vector<uint32_t> participants) {
    TW_TRY_ASSIGN(lib::DependencyLevels checked, lib::dependency_levels_checked(levels));
    auto installed = store::install_clash(state, scheduler_clash_kind_name(kind), checked.levels(),
                                          std::move(participants), std::nullopt);
    if (!installed.ok()) return fail(lib::component_error_from_native(std::move(installed).error()));
    return {};
}

lib::ComponentStatus disable_individual_reuse(TableauState& state, uint32_t predicate_id) {
    if (state.core.reuse_disabled.contains(predicate_id)) return {};
    TW_TRY_STATUS(advance_trail(state));
    try {
        state.core.reuse_disabled.insert(predicate_id);
    } catch (const std::bad_alloc&) {
        --state.trail_length;
        return fail(lib::component_error_from_native(lib::allocation_failed_error("reuse set")));
    }
    return {};
}

lib::ComponentStatus remove_reuse_branch_state(TableauState& state, uint32_t level) {
    auto found = state.core.reuse_branches.find(level);
    if (found == state.core.reuse_branches.end()) return {};
    TW_TRY_STATUS(advance_trail(state));
    state.core.reuse_branches.erase(found);
    return {};
}

lib::ComponentResult<std::optional<uint32_t>> backtrack_with_levels(TableauState& state, uint32_t level,
                                                                   const std::vector<uint32_t>& learned_levels) {
    TW_TRY_ASSIGN(lib::DependencyLevels checked, lib::dependency_levels_checked(learned_levels));
    auto selected = store::backtrack_to_branch(state, level, checked.levels());
    if (!selected.ok()) return fail(lib::component_error_from_native(std::move(selected).error()));
    return std::move(selected).value();
}

NativeResult<PredicateKind> predicate_kind_of(std::span<const CheckedPredicate> predicates, uint32_t predicate_id) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, predicate_id));
    return predicate->kind;
}

std::vector<uint32_t> remove_sorted_u32(std::span<const uint32_t> values, uint32_t value) {
    std::vector<uint32_t> out(values.begin(), values.end());
    auto it = std::lower_bound(out.begin(), out.end(), value);
    if (it != out.end() && *it == value) out.erase(it);
    return out;
}

}  // namespace tarnwick::rules::engine
