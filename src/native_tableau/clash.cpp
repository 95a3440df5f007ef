// Clash resolution: decides whether an installed clash refutes the tableau or
// can be escaped by resuming an open branch with its next alternative. Three
// paths are tried in order: a clash resting on an individual-reuse branch
// falls back to a fresh witness, one resting on a nominal merge branch tries
// the next nominal level, and every other clash backtracks by dependency
// levels (to the highest level it rests on with backjumping, to the newest
// branch without).
//
// An exhausted branch replaces the clash by a new one carrying everything that
// refuted its alternatives, and the new clash is examined again from the
// start: its highest level may now be a reuse or nominal branch, which only
// the first two paths may resume.
//
// Under an increment of a model kept with its open branches, a clash that
// would resume one of those branches ends the run undecided: the saved state
// of such a branch predates the increment's facts, and its alternatives are
// the earlier search's to try.
#include <algorithm>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "existentials/manager.hpp"
#include "native_tableau/phases.hpp"
#include "nominals/introduction.hpp"
#include "rules/engine/adapters.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

constexpr uint32_t kReuseFallbackAlternative = 1;

lib::ComponentError expansion_invariant(std::string message) {
    lib::ComponentError error;
    error.message = std::move(message);
    error.kind = lib::ComponentErrorKind::invariant;
    return error;
}

enum class PathResult : uint8_t { not_applicable, backtracked, retry, refuted, undecided };

lib::ComponentResult<PathResult> reuse_path_body(EngineState& state, lib::OperationControl& control,
                                                 uint32_t level) {
    store::TableauState& tableau = state.tableau;
    const store::ClashRecord clash = *tableau.core.clash;
    TW_TRY_ASSIGN(lib::DependencyLevels clash_levels, lib::dependency_levels_checked(clash.dependency));
    (void)clash_levels;
    const auto found = tableau.core.reuse_branches.find(level);
    if (found == tableau.core.reuse_branches.end())
        return fail(expansion_invariant("clash is not owned by individual reuse"));
    const store::ReuseBranchState entry = found->second;
    if (level >= tableau.branches.size()) return fail(expansion_invariant("reuse branch level is unavailable"));
    TW_TRY_ASSIGN(std::optional<store::BranchAlternative> current,
                  store::current_branch_alternative(tableau.branches, level));
    if (!current) return fail(expansion_invariant("reuse branch level is unavailable"));
    const store::DependencySet learned = store::dependency_set_without_level(clash.dependency, level);
    TW_TRY_ASSIGN(std::optional<uint32_t> next, rules::engine::backtrack_with_levels(tableau, level, learned));

    if (!next) {
        TW_TRY_STATUS(rules::engine::remove_reuse_branch_state(tableau, level));
        store::DependencySet dependency = learned;
        for (const store::DependencySet& support : entry.supports)
            dependency = store::union_dependency_sets(dependency, support);
        TW_TRY_STATUS(rules::engine::install_scheduler_clash(tableau, rules::engine::SchedulerClashKind::empty_head,
                                                             dependency, {entry.obligation_id}));
        auto polled = control.poll_operation_control();
        if (!polled.ok()) return fail(lib::component_error_from_native(std::move(polled).error()));
        return PathResult::retry;
    }
    if (*next != kReuseFallbackAlternative) return fail(expansion_invariant("individual-reuse alternative is malformed"));
    TW_TRY_STATUS(rules::engine::disable_individual_reuse(tableau, entry.obligation_id));
    TW_TRY_ASSIGN(std::optional<store::BranchAlternative> advanced,
                  store::current_branch_alternative(tableau.branches, level));
    if (!advanced) return fail(expansion_invariant("reuse branch disappeared after advance"));
    const auto at_least = state.existential_index.at_least.find(entry.obligation_id);
    if (at_least == state.existential_index.at_least.end())
        return fail(expansion_invariant("reuse branch predicate is unavailable"));
    const store::DependencySet levels = store::dependency_set_with_level(
        store::union_dependency_sets(learned, advanced->base_levels.levels()), level);
    existentials::ExpansionContext context{state.engine, control, {}, std::nullopt, state.datatype_runtime.get()};
    const std::vector<store::DependencySet> supports{levels};
    auto witnesses = existentials::expand_object_existential(state.existential_index, tableau, context,
                                                             at_least->second, entry.node, supports);
    if (!witnesses.ok()) return fail(std::move(witnesses).error());
    if (witnesses.value().size() != 1)
        return fail(expansion_invariant("reuse fallback must create exactly one witness"));
    return PathResult::backtracked;
}

// Applies when the clash's highest level is an individual-reuse branch.
NativeResult<PathResult> reuse_path(EngineState& state, lib::OperationControl& outer_control) {
    RecordingControl control(outer_control);
    store::TableauState& tableau = state.tableau;
    if (!tableau.core.clash || tableau.core.clash->dependency.empty()) return PathResult::not_applicable;
    const uint32_t level = tableau.core.clash->dependency.back();
    const auto found = tableau.core.reuse_branches.find(level);
    if (found == tableau.core.reuse_branches.end()) return PathResult::not_applicable;
    for (const store::DependencySet& support : found->second.supports) {
        auto checked = lib::dependency_levels_checked(support);
        if (!checked.ok()) return fail(lib::native_error_from_expansion_error(std::move(checked).error()));
    }
    TW_TRY_ASSIGN(store::TableauState snapshot, store::snapshot_tableau_state(tableau));
    TW_TRY_STATUS(control.poll_operation_control());
    lib::ComponentResult<PathResult> result = [&]() -> lib::ComponentResult<PathResult> {
        try {
            return reuse_path_body(state, control, level);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(expansion_invariant("reuse clash allocation failed"));
        }
    }();
    if (result.ok()) return result.value();
    lib::ComponentError cause = std::move(result).error();
    auto restored = store::restore_tableau_state(tableau, std::move(snapshot));
    if (restored.ok()) restored = store::check_tableau_state_invariants(tableau);
    if (!restored.ok())
        return fail(lib::native_error_from_expansion_error(expansion_invariant(
            "reuse-clash rollback failed after '" + cause.message + "': " + restored.error().message)));
    if (auto polled = control.take_first_error()) return fail(std::move(*polled));
    return fail(lib::native_error_from_expansion_error(std::move(cause)));
}

NativeResult<PathResult> nominal_path(EngineState& state, const lib::CancellationRef& cancellation) {
    if (!state.tableau.core.clash) return PathResult::not_applicable;
    if (!cancellation) return fail(scheduler_invariant("native operation has no cancellation state"));
    TW_TRY_ASSIGN(nominals::NominalClashOutcome outcome,
                  nominals::resolve_nominal_clash(state.nominal_manager, state.tableau, state.engine, *cancellation));
    switch (outcome) {
        case nominals::NominalClashOutcome::not_nominal: return PathResult::not_applicable;
        case nominals::NominalClashOutcome::resumed: return PathResult::backtracked;
        case nominals::NominalClashOutcome::exhausted: return PathResult::retry;
    }
    return fail(scheduler_invariant("nominal clash phase returned a forward transition"));
}

bool rests_on_model_levels(const EngineState& state) {
    const std::optional<store::ClashRecord>& clash = state.tableau.core.clash;
    return clash && !clash->dependency.empty() && clash->dependency.back() < state.model_levels;
}

bool is_special_branch(const EngineState& state, const store::BranchRecord& branch) {
    return state.tableau.core.reuse_branches.contains(branch.level) ||
           branch.choice_kind != store::BranchChoiceKind::ground_disjunction;
}

NativeResult<PathResult> plain_iteration(EngineState& state, const lib::CancellationRef& cancellation) {
    store::TableauState& tableau = state.tableau;
    TW_TRY_STATUS(poll_handle(cancellation));
    if (!tableau.core.clash) return fail(scheduler_invariant("clash phase did not return a terminal resolution"));
    const store::ClashRecord clash = *tableau.core.clash;
    uint32_t target = 0;
    const bool backjump = state.engine.rules.disjunction_learning;
    if (!backjump && tableau.branches.empty()) return PathResult::refuted;
    // Without backjumping the newest branch is resumed, unless it is a reuse
    // or nominal branch: only their own paths may resume those, and a clash
    // that does not rest on them may skip them soundly.
    if (backjump || is_special_branch(state, tableau.branches.back())) {
        if (clash.dependency.empty()) return PathResult::refuted;
        target = clash.dependency.back();
    } else {
        target = tableau.branches.back().level;
    }
    if (target < state.model_levels) return PathResult::undecided;
    if (target >= tableau.branches.size()) return fail(wire_invalid_error("branch level is unavailable"));
    // Only what the exhausted case needs is kept: a copy of the record would
    // copy the core it saved.
    const store::BranchRecord& resumed = tableau.branches[target];
    if (resumed.choice_kind != store::BranchChoiceKind::ground_disjunction)
        return fail(scheduler_invariant("clash phase cannot resume a non-disjunction branch"));
    const store::DependencySet branch_dependency =
        store::union_dependency_sets(resumed.base_dependency, resumed.learned_dependency);
    const uint32_t branch_source = resumed.source_id;
    const store::DependencySet learned = store::dependency_set_without_level(clash.dependency, target);
    TW_TRY_ASSIGN(std::optional<uint32_t> next,
                  store::backtrack_to_branch(tableau, target, learned, store::BacktrackCheck::rebuilt));
    TW_TRY_STATUS(poll_handle(cancellation));
    if (next) {
        if (target >= tableau.branches.size()) return fail(scheduler_invariant("branch disappeared after backtrack"));
        const store::DependencySet base = tableau.branches[target].base_dependency;
        TW_TRY_STATUS(assert_disjunct_atom(state.engine, tableau, *next, store::dependency_set_with_level(base, target)));
        TW_TRY_STATUS(poll_handle(cancellation));
        return PathResult::backtracked;
    }
    const store::DependencySet dependency = store::union_dependency_sets(branch_dependency, learned);
    TW_TRY_STATUS(
        store::install_clash(tableau, store::ClashKind::empty_head, dependency, {branch_source}, std::nullopt));
    TW_TRY_STATUS(poll_handle(cancellation));
    return PathResult::retry;
}

}  // namespace

NativeResult<PhaseTransition> resolve_clash(EngineState& state, lib::OperationControl& control,
                                            const lib::CancellationRef& cancellation) {
    TW_TRY_STATUS(control.poll_operation_control());
    for (;;) {
        // The reuse and nominal paths resume the clash's highest level; one
        // below the kept model's is not the increment's to resume.
        if (rests_on_model_levels(state)) return PhaseTransition::undecided;
        TW_TRY_ASSIGN(PathResult reuse, reuse_path(state, control));
        if (reuse == PathResult::backtracked) return PhaseTransition::backtracked;
        if (reuse == PathResult::retry) continue;
        TW_TRY_ASSIGN(PathResult nominal, nominal_path(state, cancellation));
        if (nominal == PathResult::backtracked) return PhaseTransition::backtracked;
        if (nominal == PathResult::retry) continue;
        NativeResult<PathResult> plain = [&]() -> NativeResult<PathResult> {
            // Any failure goes back to the committed root.
            rules::engine::WholeRollbackScope covered(state.engine);
            try {
                return plain_iteration(state, cancellation);
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                return fail(scheduler_invariant("clash resolution allocation failed"));
            }
        }();
        if (!plain.ok()) {
            NativeError cause = std::move(plain).error();
            auto rollback = store::rollback_to_committed_root(state.tableau);
            if (!rollback.ok())
                return fail(recovery_failure_error("branch operation recovery", cause, rollback.error()));
            return fail(std::move(cause));
        }
        TW_TRY_STATUS(control.poll_operation_control());
        switch (plain.value()) {
            case PathResult::backtracked: return PhaseTransition::backtracked;
            case PathResult::refuted: return PhaseTransition::refuted;
            case PathResult::undecided: return PhaseTransition::undecided;
            case PathResult::retry: continue;
            case PathResult::not_applicable: break;
        }
        return fail(scheduler_invariant("clash phase did not return a terminal resolution"));
    }
}

}  // namespace tarnwick::native_tableau
