// Scheduler adapters over the store. Each performs exactly one store change,
// through the store's own operation, and converts a failure once, here, so
// the phases never see a `NativeError` and never have to decide for
// themselves which of its kinds is an invariant.
#include "rules/engine/adapters.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::rules::engine {

using common::fail;


// The switch covers all three enumerators, so the return after it is reached only by a value cast
// in from outside them. Such a value is reported as empty_head.
store::ClashKind scheduler_clash_kind(SchedulerClashKind kind) {
    switch (kind) {
        case SchedulerClashKind::impossible_cardinality: return store::ClashKind::impossible_cardinality;
        case SchedulerClashKind::empty_head: return store::ClashKind::empty_head;
        case SchedulerClashKind::positive_negative_atom: return store::ClashKind::positive_negative_atom;
    }
    return store::ClashKind::empty_head;
}

// The levels are checked before the store is called, so a rejected list returns its error with no
// clash installed. The participants are handed over by move.
lib::ComponentStatus install_scheduler_clash(TableauState& state, SchedulerClashKind kind,
                                             const std::vector<uint32_t>& levels, std::vector<uint32_t> participants) {
    TW_TRY_ASSIGN(lib::DependencyLevels checked, lib::dependency_levels_checked(levels));
    auto installed = store::install_clash(state, scheduler_clash_kind(kind), checked.levels(),
                                          std::move(participants), std::nullopt);
    if (!installed.ok()) return fail(lib::component_error_from_native(std::move(installed).error()));
    return {};
}

lib::ComponentStatus disable_individual_reuse(TableauState& state, uint32_t predicate_id) {
    auto disabled = store::mark_individual_reuse_disabled(state, predicate_id);
    if (!disabled.ok()) return fail(lib::component_error_from_native(std::move(disabled).error()));
    return {};
}

lib::ComponentStatus remove_reuse_branch_state(TableauState& state, uint32_t level) {
    auto removed = store::erase_reuse_branch_state(state, level);
    if (!removed.ok()) return fail(lib::component_error_from_native(std::move(removed).error()));
    return {};
}

// The result has two layers: an error when the levels are rejected or the store fails, and
// otherwise the store's optional passed through unchanged. An empty optional is therefore a
// success, and callers must test for it separately. The level check comes first, so a bad list
// never starts a backtrack.
lib::ComponentResult<std::optional<uint32_t>> backtrack_with_levels(TableauState& state, uint32_t level,
                                                                   const std::vector<uint32_t>& learned_levels) {
    TW_TRY_ASSIGN(lib::DependencyLevels checked, lib::dependency_levels_checked(learned_levels));
    auto selected = store::backtrack_to_branch(state, level, checked.levels());
    if (!selected.ok()) return fail(lib::component_error_from_native(std::move(selected).error()));
    return std::move(selected).value();
}

// A failed lookup stays a NativeError here, unlike in the adapters above, so the caller has to
// convert it.
NativeResult<PredicateKind> predicate_kind_of(std::span<const CheckedPredicate> predicates, uint32_t predicate_id) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(predicates, predicate_id));
    return predicate->kind;
}

// The input must be in ascending order, because the binary search depends on it. From {2, 5, 9},
// removing 5 gives {2, 9}; removing 4 stops at 5, finds it unequal and returns the full copy. Of
// several equal values only the first goes.
std::vector<uint32_t> remove_sorted_u32(std::span<const uint32_t> values, uint32_t value) {
    std::vector<uint32_t> out(values.begin(), values.end());
    auto it = std::lower_bound(out.begin(), out.end(), value);
    if (it != out.end() && *it == value) out.erase(it);
    return out;
}

}  // namespace tarnwick::rules::engine
