// The branch stack and the installed clash. Opening a branch saves a full copy
// of the core and reduces the copy of the branch below to an undo record
// (see delta.cpp); backtracking replaces the core by the saved one and moves
// to the next alternative. Of two clashes the one that depends on fewer and earlier
// levels stays installed, which is what lets clash resolution jump back as far
// as possible. An exhausted branch hands its saved core over instead of
// copying it, since nothing can read that copy again.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;

namespace {

// A consumed level is popped by its caller, which makes the branch below the
// top: that branch gets its whole copy back from the consumed one.
NativeStatus restore_level(TableauState& state, uint32_t level, bool consume, BacktrackCheck check) {
    if (level >= state.branches.size()) return fail(wire_invalid_error("branch level is unavailable"));
    BranchRecord& branch = state.branches[level];
    const bool rebuilt = branch.saved_delta.has_value() || branch.saved_origin.rebuilt;
    // The top level staying open puts back only what was written since it
    // opened, when the marks allow; it keeps its copy.
    if (!consume && !branch.saved_delta &&
        restore_written_blocks(state, branch.saved.core, branch.saved.trail_length, branch.journal_mark)) {
        state.branches.resize(level + 1);
        settle_bytes_below(state, level);
        if (check == BacktrackCheck::by_caller || (check == BacktrackCheck::rebuilt && !rebuilt)) return {};
        TW_TRY_STATUS(check_tableau_state_invariants(state));
        state.branches[level].saved_origin.rebuilt = false;
        return {};
    }
    CoreSnapshot snapshot;
    std::optional<CoreSnapshot> below;
    try {
        if (branch.saved_delta) {
            // A backjump below the top: rebuild the level's core from the
            // copy above it.
            TW_TRY_ASSIGN(snapshot, rebuild_saved_core(state, level));
        } else if (!consume) {
            snapshot.core = state.recycled.copy_of(branch.saved.core);
            snapshot.trail_length = branch.saved.trail_length;
        }
        if (consume && level > 0 && state.branches[level - 1].saved_delta) {
            below = branch.saved_delta ? snapshot : branch.saved;
            apply_core_delta(*state.branches[level - 1].saved_delta, *below);
        }
        // A level that stays open becomes the top and keeps a whole copy
        // again; the records below it lead from the same core as before.
        if (!consume && branch.saved_delta) {
            branch.saved = snapshot;
            branch.saved_bytes = branch.saved_delta->whole_bytes;
            branch.saved_delta.reset();
            branch.saved_origin.rebuilt = true;
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("branch snapshot"));
    }
    if (consume && !branch.saved_delta) snapshot = std::move(branch.saved);
    TW_TRY_STATUS(rollback_tableau_core(state, std::move(snapshot), branch.journal_mark));
    if (below) {
        BranchRecord& record = state.branches[level - 1];
        record.saved = std::move(*below);
        record.saved_bytes = record.saved_delta->whole_bytes;
        record.saved_delta.reset();
        record.saved_origin.rebuilt = true;
    }
    state.branches.resize(level + 1);
    // The level below may have taken back its whole copy.
    settle_bytes_below(state, level);
    if (!consume) {
        // The live core holds the level's saved cells again, except in the
        // arena, whose generations only grow and whose free slots were
        // counted again.
        start_write_marks(state.core, state.branches[level].saved.core);
        state.core.nodes.nodes.note_written_everywhere();
        state.core.nodes.generations.note_written_everywhere();
        state.core.nodes.free_slots.note_written_everywhere();
    }
    if (check == BacktrackCheck::by_caller || (check == BacktrackCheck::rebuilt && !rebuilt)) return {};
    TW_TRY_STATUS(check_tableau_state_invariants(state));
    // The copy the level keeps is the core just checked.
    if (!consume) state.branches[level].saved_origin.rebuilt = false;
    return {};
}

// `copy_bytes` is core_copy_bytes of the live core, which the caller has
// already measured to charge the copy.
NativeResult<uint32_t> open_branch(TableauState& state, BranchChoiceKind choice_kind,
                                   std::vector<uint32_t> alternatives, uint32_t source_id,
                                   std::span<const uint32_t> dependency, uint64_t copy_bytes) {
    std::vector<uint32_t> sorted = alternatives;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() < 2 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(wire_invalid_error("a branch requires at least two unique alternatives"));
    if (state.core.clash) return fail(wire_invalid_error("cannot create a branch while a clash is installed"));
    if (state.branches.size() >= (uint64_t(1) << 32)) return fail(invariant("branch count exceeds u32"));
    auto level = static_cast<uint32_t>(state.branches.size());
    if (!dependency.empty() && *std::max_element(dependency.begin(), dependency.end()) >= level)
        return fail(lib::branch_dependency_level_error());
    if (state.checkpoint_sequence == std::numeric_limits<uint64_t>::max())
        return fail(invariant("checkpoint sequence overflow"));
    // When the live core's marks count from the copy the branch below saved,
    // that copy becomes this branch's: what the marks name is copied into it,
    // and the branch below keeps the undo record, found from the same marks.
    // Both follow the work since the branch below opened, not the size of
    // the tableau. Anything else takes a whole copy of the live core.
    std::optional<CoreDelta> below_delta;
    if (level > 0 && !state.branches[level - 1].saved_delta &&
        marks_count_from(state.core, state.branches[level - 1].saved.core)) {
        try {
            below_delta = diff_saved_core(state.branches[level - 1].saved, state.core, &state.core);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            below_delta.reset();
        }
    }
    try {
        BranchRecord record;
        record.choice_kind = choice_kind;
        record.checkpoint.label = "branch-" + common::decimal(level);
        record.checkpoint.sequence = state.checkpoint_sequence + 1;
        record.checkpoint.trail_length = state.trail_length;
        record.journal_mark = JournalMark{state.core.journal.lineage(), state.core.journal.size()};
        record.saved_bytes = copy_bytes;
        record.alternatives = std::move(alternatives);
        record.base_dependency = detail::normalized_levels(dependency);
        record.initial_base_dependency = record.base_dependency;
        record.level = level;
        record.source_id = source_id;
        state.branches.push_back(std::move(record));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("branch snapshot"));
    }
    BranchRecord& top = state.branches[level];
    if (below_delta && refresh_saved_core(state.branches[level - 1].saved.core, state.core)) {
        BranchRecord& below = state.branches[level - 1];
        top.saved = CoreSnapshot{std::move(below.saved.core), state.trail_length};
        below.saved.core = TableauCore{};
        below_delta->whole_bytes = below.saved_bytes;
        below.saved_bytes = core_delta_bytes(*below_delta);
        below.saved_delta = std::move(below_delta);
    } else {
        try {
            top.saved = CoreSnapshot{state.recycled.copy_of(state.core), state.trail_length};
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            state.branches.pop_back();
            return fail(lib::allocation_failed_error("branch snapshot"));
        }
        // The branch below keeps only what the work since it opened changed.
        // Without the room for the record it keeps its whole copy, which a
        // rebuild starts from as well.
        if (level > 0) {
            BranchRecord& below = state.branches[level - 1];
            if (!below.saved_delta) {
                try {
                    CoreDelta delta = diff_saved_core(below.saved, top.saved, &state.core);
                    delta.whole_bytes = below.saved_bytes;
                    const uint64_t bytes = core_delta_bytes(delta);
                    below.saved_delta = std::move(delta);
                    state.recycled.keep(std::move(below.saved.core));
                    below.saved.core = TableauCore{};
                    below.saved_bytes = bytes;
                } catch (const std::exception& thrown) {
                    if (!common::is_allocation_failure(thrown)) throw;
                }
            }
        }
    }
    settle_bytes_below(state, level);
    ++state.checkpoint_sequence;
    start_write_marks(state.core, state.branches[level].saved.core);
    return level;
}

}  // namespace

NativeResult<uint32_t> push_branch(TableauState& state, BranchChoiceKind choice_kind,
                                   std::vector<uint32_t> alternatives, uint32_t source_id,
                                   std::span<const uint32_t> dependency, lib::OperationControl& control) {
    const uint64_t copy_bytes = core_copy_bytes(state.core);
    TW_TRY_STATUS(control.observe_memory_and_poll(
        common::saturating_add(detail::tableau_state_bytes_given(state, copy_bytes), copy_bytes)));
    return open_branch(state, choice_kind, std::move(alternatives), source_id, dependency, copy_bytes);
}

NativeStatus truncate_branches(TableauState& state, size_t count) {
    if (count >= state.branches.size()) return {};
    std::optional<CoreSnapshot> top;
    if (count > 0 && state.branches[count - 1].saved_delta) {
        TW_TRY_ASSIGN(top, rebuild_saved_core(state, static_cast<uint32_t>(count - 1)));
    }
    if (top) {
        BranchRecord& record = state.branches[count - 1];
        record.saved = std::move(*top);
        record.saved_bytes = record.saved_delta->whole_bytes;
        record.saved_delta.reset();
        record.saved_origin.rebuilt = true;
    }
    state.branches.resize(count);
    return {};
}

NativeResult<bool> install_clash(TableauState& state, ClashKind kind, std::span<const uint32_t> dependency,
                                 std::vector<uint32_t> participants, std::optional<uint32_t> provenance_id) {
    for (size_t i = 1; i < participants.size(); ++i)
        if (participants[i - 1] >= participants[i])
            return fail(wire_invalid_error("clash participants must be ascending and unique"));
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    DependencySet levels = detail::normalized_levels(dependency);
    if (state.core.clash) {
        const DependencySet& existing = state.core.clash->dependency;
        bool replace;
        if (dependency_subset(existing, levels))
            replace = false;
        else if (dependency_subset(levels, existing))
            replace = true;
        else
            replace = support_preferred(levels, existing);
        if (!replace) return false;
    }
    TW_TRY_STATUS(detail::advance_trail(state));
    state.core.clash = ClashRecord{kind, std::move(levels), std::move(participants), provenance_id};
    return true;
}

NativeStatus restore_branch_level(TableauState& state, uint32_t level) {
    return restore_level(state, level, false, BacktrackCheck::full);
}

NativeResult<std::optional<uint32_t>> backtrack_to_branch(TableauState& state, uint32_t level,
                                                          std::span<const uint32_t> learned_levels,
                                                          BacktrackCheck check) {
    bool exhausts = false;
    if (level < state.branches.size()) {
        const BranchRecord& b = state.branches[level];
        exhausts = b.next_alternative != std::numeric_limits<uint64_t>::max() &&
                   b.next_alternative + 1 >= b.alternatives.size();
    }
    TW_TRY_STATUS(restore_level(state, level, exhausts, check));
    if (level >= state.branches.size()) return fail(invariant("branch disappeared after backtrack"));
    BranchRecord& branch = state.branches[level];
    branch.base_dependency = branch.initial_base_dependency;
    branch.learned_dependency = union_dependency_sets(branch.learned_dependency, learned_levels);
    if (branch.next_alternative == std::numeric_limits<uint64_t>::max())
        return fail(invariant("branch alternative index overflow"));
    ++branch.next_alternative;
    if (branch.next_alternative >= branch.alternatives.size()) {
        state.branches.pop_back();
        return std::optional<uint32_t>{};
    }
    // The restore above checked the whole state (or its caller will); since
    // then only this branch's dependency sets (which the check does not
    // constrain) and its alternative index (just seen to address an
    // alternative) changed, so a second full check could not fail and would
    // double the cost of every backtrack.
    return std::optional<uint32_t>{branch.alternatives[branch.next_alternative]};
}

lib::ComponentResult<std::optional<BranchAlternative>> current_branch_alternative(
    const std::vector<BranchRecord>& branches, uint32_t level) {
    if (level >= branches.size()) return std::optional<BranchAlternative>{};
    const BranchRecord& b = branches[level];
    if (b.next_alternative >= b.alternatives.size()) {
        lib::ComponentError error;
        error.message = "branch has no current alternative";
        error.kind = lib::ComponentErrorKind::invariant;
        return fail(std::move(error));
    }
    TW_TRY_ASSIGN(lib::DependencyLevels base, lib::dependency_levels_checked(b.base_dependency));
    TW_TRY_ASSIGN(lib::DependencyLevels learned, lib::dependency_levels_checked(b.learned_dependency));
    return std::optional<BranchAlternative>{
        BranchAlternative{b.level, b.alternatives[b.next_alternative], std::move(base), std::move(learned)}};
}

NativeResult<const BranchRecord*> branch_at_level(const std::vector<BranchRecord>& branches, uint32_t level) {
    if (level >= branches.size()) return fail(wire_invalid_error("branch level is unavailable"));
    return &branches[level];
}

std::vector<BranchChoice> collect_branch_choices(const std::vector<BranchRecord>& branches, uint32_t source_id) {
    std::vector<BranchChoice> out;
    for (const BranchRecord& b : branches)
        if (b.source_id == source_id && b.next_alternative < b.alternatives.size())
            out.push_back(BranchChoice{b.level, b.alternatives[b.next_alternative]});
    return out;
}

}  // namespace tarnwick::store
