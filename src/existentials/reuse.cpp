// Individual reuse: an obligation for a named class guesses that the node's
// parent or one shared node of that class serves as its successor, recorded as
// a two-way branch (reuse, then one fresh witness).
//
// The registry entry for the branch is written before the branch is pushed, so
// the core saved with the branch already holds it: backtracking to the branch
// finds the obligation it has to fall back for without a second record.
#include <algorithm>
#include <limits>

#include "existentials/detail.hpp"
#include "existentials/distinct.hpp"
#include "existentials/manager.hpp"

namespace tarnwick::existentials {

using common::fail;
using detail::invariant;

// Reuse is open to an object obligation asking for a single successor: one shared node cannot
// stand for two distinct witnesses, so a cardinality of 2 or more is refused. `reuse_disabled` is
// keyed by predicate ID, so an entry there switches reuse off for that obligation on every node.
bool should_open_reuse_branch(bool individual_reuse, const TableauState& state, const ExistentialIndexEntry& entry) {
    return individual_reuse && !entry.is_data && entry.cardinality == 1 && entry.filler_is_named_concept &&
           !state.core.reuse_disabled.contains(entry.predicate_id);
}

// The role count is not part of the test in `should_open_reuse_branch`, so an entry with no role
// or several is caught here, before any edge is asserted.
ComponentResult<uint32_t> single_existential_role(const ExistentialIndexEntry& entry) {
    if (entry.roles.size() != 1) return fail(invariant("unary existential does not have exactly one role"));
    return entry.roles[0];
}

// Looks up the filler's registered node and hands back its active representative, which may be a
// different handle from the registered one. `levels` matter only when a node is made here; a node
// found in the registry is returned without them.
ComponentResult<NodeHandle> get_or_create_reuse_node(TableauState& state, ExpansionContext& context,
                                                     uint32_t filler_predicate_id, std::span<const uint32_t> levels) {
    auto existing = state.core.reuse_nodes.find(filler_predicate_id);
    if (existing != state.core.reuse_nodes.end()) {
        auto representative = find_active_representative(state, existing->second);
        if (representative && store::read_node_existentials(state.core.nodes, representative->handle))
            return representative->handle;
        // The registered node can no longer be used, so its entry goes before a replacement is
        // made.
        TW_TRY_STATUS(detail::advance_trail(state));
        state.core.reuse_nodes.erase(existing);
        TW_TRY_STATUS(poll_expansion_control(context));
    }
    TW_TRY_ASSIGN(NodeHandle node, create_witness_node(state, context, store::NodeKind::ni, std::nullopt, levels));
    // The filler is asserted before the node is registered, so an entry written here names a node
    // that has been given its filler and was still active afterwards.
    TW_TRY_STATUS(assert_expansion_fact(state, context, filler_predicate_id, {node}, levels));
    auto active = store::get_active_node(state.core.nodes, node);
    if (!active.ok()) return fail(expansion_error_from_native(std::move(active).error()));
    auto [slot, inserted] = state.core.reuse_nodes.try_emplace(filler_predicate_id, node);
    // `try_emplace` leaves an occupied slot alone; the second test catches that case and points
    // the slot at the new node.
    if (inserted || slot->second != node) {
        TW_TRY_STATUS(detail::advance_trail(state));
        slot->second = node;
    }
    TW_TRY_STATUS(poll_expansion_control(context));
    return node;
}

namespace {

// Levels are in ascending order, so testing the last covers them all: with 2 as the newest open
// level, {0, 2} passes and {0, 3} fails. An empty support rests on no branch and passes even when
// none is open.
ComponentStatus check_support_levels(const TableauState& state, std::span<const uint32_t> support) {
    if (support.empty()) return {};
    if (state.branches.empty() || support.back() > state.branches.back().level)
        return fail(invariant("dependency references a future branch level"));
    return {};
}

}  // namespace

// Checks its input, records and pushes the branch, then carries out the first alternative at once.
// Errors after the push leave the branch in place, so undoing them falls to the caller's snapshot.
ComponentResult<ExistentialStepResult> open_existential_reuse_branch(const ExistentialExpansionIndex& index,
                                                                     TableauState& state, ExpansionContext& context,
                                                                     const ExistentialIndexEntry& entry,
                                                                     NodeHandle node,
                                                                     std::span<const DependencySet> supports) {
    const uint32_t obligation = entry.predicate_id;
    TW_TRY_STATUS(mark_existential_processed(state, context, node, obligation));
    // The branch rests on this one support, while the reuse record keeps all of them. Of {0, 2}
    // and {1}, the second is chosen because it has fewer levels.
    TW_TRY_ASSIGN(DependencySet best, choose_best_support(supports));
    std::vector<DependencySet> sorted;
    for (const DependencySet& support : supports) {
        TW_TRY_ASSIGN(lib::DependencyLevels checked, detail::checked_levels(support));
        sorted.push_back(checked.levels());
    }
    auto active = store::get_active_node(state.core.nodes, node);
    if (!active.ok()) return fail(expansion_error_from_native(std::move(active).error()));
    if (sorted.empty()) return fail(invariant("an existential reuse branch requires support"));
    for (const DependencySet& support : sorted) TW_TRY_STATUS(check_support_levels(state, support));
    // Sorting brings equal supports together so that `unique` can drop them: {2}, {0, 1}, {2}
    // leaves two.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    TW_TRY_STATUS(check_support_levels(state, best));
    if (state.branches.size() > std::numeric_limits<uint32_t>::max())
        return fail(expansion_error_from_native(lib::native_invariant_error("branch count exceeds u32")));
    // The new branch's level is predicted from the count, since the record must be written under
    // it before the push. With three branches open it is 3, and the push result is checked against
    // it.
    const auto level = static_cast<uint32_t>(state.branches.size());
    if (state.core.reuse_branches.contains(level))
        return fail(invariant("existential reuse branch level is already occupied"));

    // Only the trail, the reuse record and the new branch change before the
    // restore below, so the open branches' saved cores need no copy.
    auto snapshot = store::take_step_snapshot(state);
    if (!snapshot.ok()) return fail(expansion_error_from_native(std::move(snapshot).error()));
    TW_TRY_STATUS(detail::advance_trail(state));
    state.core.reuse_branches.emplace(level, store::ReuseBranchState{std::move(sorted), node, obligation});
    auto pushed = store::push_branch(state, store::BranchChoiceKind::merge, {0, 1}, obligation, best, context.control);
    if (!pushed.ok() || pushed.value() != level) {
        ComponentError error = pushed.ok() ? invariant("existential reuse branch received an unexpected level")
                                           : expansion_error_from_native(std::move(pushed).error());
        // Takes back the record too, so the level is free again. The processed mark predates this
        // snapshot and is not undone here.
        auto restored = store::restore_step_snapshot(state, std::move(snapshot).value());
        if (!restored.ok()) return fail(expansion_error_from_native(std::move(restored).error()));
        return fail(std::move(error));
    }
    TW_TRY_ASSIGN(std::optional<store::BranchAlternative> current,
                  store::current_branch_alternative(state.branches, level));
    if (!current) return fail(invariant("created existential reuse branch is unavailable"));
    if (current->alternative != 0) return fail(invariant("new reuse branch did not select its first alternative"));
    TW_TRY_STATUS(poll_expansion_control(context));
    // Whatever the guess adds must fall with it, so the new level joins the chosen support: {1} at
    // level 3 gives {1, 3}.
    const DependencySet alternative = store::dependency_set_with_level(best, level);

    std::optional<NodeHandle> target;
    auto read = store::read_node_existentials(state.core.nodes, node);
    if (read && read->parent) {
        auto parent = find_active_representative(state, *read->parent);
        if (parent) {
            const NodeHandle argument = parent->handle;
            // The parent serves only if it already carries the filler; the filler is never
            // asserted on it. Without such a parent, the shared node is used.
            TW_TRY_ASSIGN(bool carries, expansion_fact_exists(state, entry.filler, std::span(&argument, 1)));
            if (carries) target = parent->handle;
        }
    }
    if (!target) {
        TW_TRY_ASSIGN(NodeHandle shared, get_or_create_reuse_node(state, context, entry.filler, alternative));
        target = shared;
    }
    auto representative = find_active_representative(state, *target);
    if (!representative) return fail(invariant("individual-reuse candidate is unavailable"));
    // The edge depends on the guess and also on what made this node the target's representative:
    // {1, 3} with {2} gives {1, 2, 3}.
    const DependencySet witness_levels = store::union_dependency_sets(alternative, representative->dependency);
    TW_TRY_ASSIGN(uint32_t role, single_existential_role(entry));
    // The top role relates every pair of elements, so it needs no edge.
    if (role != index.top_object_role) {
        auto found = index.object_extensions.find(role);
        if (found == index.object_extensions.end()) return fail(invariant("reuse role predicate is unavailable"));
        TW_TRY_STATUS(
            assert_expansion_fact(state, context, found->second, {node, representative->handle}, witness_levels));
    }
    return detail::expanded_onto(node, obligation, representative->handle);
}

}  // namespace tarnwick::existentials
