// The nominal manager's records, their snapshot and pruning, and the merge of
// an annotated equality's nodes into the NI root of one level.
//
// Nothing here restores on failure: the phase and clash resolution each take a
// copy of the core and the manager before a step and put both back together,
// so the two can never be restored to different moments.
#include "nominals/manager.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "rules/engine/merges.hpp"
#include "rules/engine/single.hpp"

namespace tarnwick::nominals {

using common::fail;
using rules::PredicateKind;

namespace {

using lib::wire_invalid_error;

// Sorts before removing duplicates because std::unique only drops adjacent equal values: {3, 1, 3}
// becomes {1, 3}. An empty set stays empty.
DependencySet normalized(DependencySet levels) {
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// Neither input has to be sorted and neither is changed: {1, 4} with {2, 4} gives {1, 2, 4}.
DependencySet joined(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    DependencySet out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return normalized(std::move(out));
}

NativeStatus poll(lib::CancellationState& cancellation) { return lib::poll_cancellation(cancellation); }

// The active representative of a node with the merge levels passed, or none
// when it cannot be resolved or is not active.
std::optional<store::ResolvedNode> active_representative(const store::NodeArena& nodes, NodeHandle node) {
    auto resolved = store::resolve_active_representative(nodes, node);
    // Every resolution failure is folded into "none", so callers treat a node that cannot be
    // resolved as a missing entry and not as an error to pass on.
    if (!resolved.ok()) return std::nullopt;
    return std::move(resolved).value();
}

}  // namespace

NominalManager new_nominal_manager() { return NominalManager{}; }

NominalSnapshot snapshot_nominal_state(const NominalManager& manager) {
    // The two limits, max_actions_per_run and max_branch_choices, are not part of a snapshot, so
    // restoring keeps whatever values the manager has by then.
    return NominalSnapshot{manager.action_log, manager.nominal_roots, manager.nominal_branches, manager.root_stamps,
                           manager.branch_stamps};
}

// Takes the snapshot by value and moves out of it, so one snapshot serves one restore. The log
// goes back too: records pushed after the snapshot vanish and their sequence numbers are handed
// out again.
void restore_nominal_state(NominalManager& manager, NominalSnapshot snapshot) {
    manager.action_log = std::move(snapshot.action_log);
    manager.nominal_roots = std::move(snapshot.nominal_roots);
    manager.nominal_branches = std::move(snapshot.nominal_branches);
    manager.root_stamps = std::move(snapshot.root_stamps);
    manager.branch_stamps = std::move(snapshot.branch_stamps);
}

std::optional<BranchStamp> current_branch_stamp(const TableauState& state) {
    if (state.branches.empty()) return std::nullopt;
    const store::BranchRecord& top = state.branches.back();
    // The alternative index is included so that an entry made under one alternative stops matching
    // once the branch moves to the next.
    return BranchStamp{top.level, top.checkpoint.sequence, top.next_alternative};
}

// The level is an index into the branch stack, and the sequence tells apart two branches that held
// the same index at different times. A stamp {2, 17, 1} is current while branches[2] has sequence
// 17 and next_alternative 1. It is stale once the stack has only two entries or next_alternative
// becomes 2. Branches pushed above the stamped one do not matter.
bool branch_stamp_current(const TableauState& state, const BranchStamp& stamp) {
    if (stamp.level >= state.branches.size()) return false;
    const store::BranchRecord& branch = state.branches[stamp.level];
    return branch.checkpoint.sequence == stamp.sequence && branch.next_alternative == stamp.alternative;
}

namespace {

// A missing stamp counts as current, because such an entry was made with no branch open and no
// backtracking can undo it.
bool stamp_current(const TableauState& state, const std::optional<BranchStamp>& stamp) {
    return !stamp || branch_stamp_current(state, *stamp);
}

template <class Key>
std::optional<BranchStamp> stamp_of(const std::map<Key, BranchStamp>& stamps, const Key& key) {
    auto found = stamps.find(key);
    if (found == stamps.end()) return std::nullopt;
    return found->second;
}

// Erases from both maps so that no stamp outlives its root; a leftover stamp could be taken for
// that of a later root under the same key. The key must not refer into nominal_roots, since the
// first erase would destroy it before the second uses it.
void erase_root(NominalManager& manager, const NominalRootKey& key) {
    manager.nominal_roots.erase(key);
    manager.root_stamps.erase(key);
}

}  // namespace

void prune_nominal_entries(NominalManager& manager, const TableauState& state) {
    for (auto it = manager.nominal_roots.begin(); it != manager.nominal_roots.end();) {
        // A root needs both a current stamp and a node that still resolves to an active one. A
        // root merged into another node is kept, since its handle still leads to the
        // representative.
        const bool keep = stamp_current(state, stamp_of(manager.root_stamps, it->first)) &&
                          active_representative(state.core.nodes, it->second).has_value();
        if (keep) {
            ++it;
        } else {
            // The stamp goes first, because it->first is destroyed by the erase on the next line.
            manager.root_stamps.erase(it->first);
            it = manager.nominal_roots.erase(it);
        }
    }
    // The loop above walks nominal_roots only, so stamps with no root entry at all are swept here.
    std::erase_if(manager.root_stamps,
                  [&](const auto& entry) { return !manager.nominal_roots.contains(entry.first); });
    for (auto it = manager.nominal_branches.begin(); it != manager.nominal_branches.end();) {
        // A nominal branch's own stamp names the branch, at any alternative.
        auto stamp = stamp_of(manager.branch_stamps, it->first);
        // branch_stamp_current would be too strict here: it also compares the alternative, which
        // changes when the branch is resumed, and the entry has to survive that. A stamp {1, 9, 1}
        // is kept while branches[1] has sequence 9, even with next_alternative at 2.
        const bool keep = !stamp || (stamp->level < state.branches.size() &&
                                     state.branches[stamp->level].checkpoint.sequence == stamp->sequence);
        if (keep) {
            ++it;
        } else {
            manager.branch_stamps.erase(it->first);
            it = manager.nominal_branches.erase(it);
        }
    }
}

// The sequence is the log size before the push, so a record's sequence equals its index in the
// log. The atom ID comes before the predicate ID here, the reverse of
// push_unleveled_nominal_action; both are uint32_t, so the compiler does not notice a swap.
void push_pending_nominal_action(NominalManager& manager, NominalActionKind kind, uint32_t ground_atom_id,
                                 uint32_t predicate_id, DependencySet dependency, std::vector<NodeHandle> nodes,
                                 uint32_t level) {
    const uint64_t sequence = manager.action_log.size();
    manager.action_log.push_back(
        NominalActionRecord{std::move(dependency), std::move(nodes), level, sequence, ground_atom_id, predicate_id, kind});
}

void push_unleveled_nominal_action(NominalManager& manager, NominalActionKind kind, uint32_t predicate_id,
                                   uint32_t ground_atom_id, DependencySet dependency,
                                   std::vector<NodeHandle> nodes) {
    const uint64_t sequence = manager.action_log.size();
    manager.action_log.push_back(NominalActionRecord{std::move(dependency), std::move(nodes), std::nullopt, sequence,
                                                     ground_atom_id, predicate_id, kind});
}

NativeResult<NominalRootKey> nominal_root_key(NodeHandle root, const rules::CheckedPredicate& predicate,
                                              uint32_t level) {
    if (predicate.kind != PredicateKind::annotated_equality)
        return fail(wire_invalid_error("nominal root keys require an annotated equality predicate"));
    if (!predicate.cardinality) return fail(lib::native_invariant_error("annotation cardinality is absent"));
    // Levels run from 1 to the cardinality. The subtraction is unsigned, so level 0 wraps to
    // 4294967295 and fails the same test: cardinality 3 accepts 1, 2 and 3 and refuses 0 and 4.
    if (!(level - 1u < *predicate.cardinality))
        return fail(wire_invalid_error("nominal root level must lie within the annotation cardinality"));
    if (!predicate.role_id) return fail(lib::native_invariant_error("annotation role is absent"));
    if (!predicate.filler_predicate_id) return fail(lib::native_invariant_error("annotation filler is absent"));
    return NominalRootKey{root.slot,          root.generation, predicate.predicate_id, *predicate.role_id,
                          *predicate.filler_predicate_id, *predicate.cardinality, level};
}

// Has three outcomes: an error for a stale handle or a representative that is not active, an empty
// value for a pruned argument, and otherwise the representatives in argument order. The dependency
// is the base plus the merge levels crossed on the way to each representative.
NativeResult<std::optional<ResolvedArguments>> resolve_atom_representatives(const store::NodeArena& nodes,
                                                                            std::span<const NodeHandle> arguments,
                                                                            std::span<const uint32_t> base,
                                                                            bool order_first_two) {
    ResolvedArguments out;
    DependencySet collected(base.begin(), base.end());
    for (NodeHandle argument : arguments) {
        auto live = store::get_live_node(nodes, argument);
        if (!live.ok()) return fail(wire_invalid_error("stale native node handle"));
        // Tested before resolving, so that a pruned argument ends as an empty value, which lets
        // the caller drop the action without failing.
        if (live.value()->lifecycle == store::NodeLifecycle::pruned) return std::optional<ResolvedArguments>{};
        TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(nodes, argument));
        TW_TRY_STATUS(store::get_active_node(nodes, resolved.handle));
        out.handles.push_back(resolved.handle);
        collected.insert(collected.end(), resolved.dependency.begin(), resolved.dependency.end());
    }
    // Only the first two of exactly three handles are put in order; the third keeps its place. The
    // older node goes first, so creation IDs 8 and 5 are swapped to 5 and 8, with slot and
    // generation settling ties.
    if (order_first_two && out.handles.size() == 3) {
        TW_TRY_ASSIGN(const store::TableauNode* first, store::get_active_node(nodes, out.handles[0]));
        TW_TRY_ASSIGN(const store::TableauNode* second, store::get_active_node(nodes, out.handles[1]));
        auto key = [](const store::TableauNode* n) {
            return std::tuple(n->creation_id, n->handle.slot, n->handle.generation);
        };
        if (key(second) < key(first)) std::swap(out.handles[0], out.handles[1]);
    }
    out.dependency = normalized(std::move(collected));
    return std::optional<ResolvedArguments>{std::move(out)};
}

namespace {

// Leaves out the root's slot and generation, the parts that differ when a root was merged into
// another node after its key was made.
bool same_annotation(const NominalRootKey& a, const NominalRootKey& b) {
    return a.predicate_id == b.predicate_id && a.role == b.role && a.filler == b.filler &&
           a.cardinality == b.cardinality && a.level == b.level;
}

// The NI root of a key whose root node has since been merged into `root`.
std::optional<NominalRootKey> scan_for_root(NominalManager& manager, const TableauState& state,
                                            const NominalRootKey& wanted, NodeHandle root) {
    // The keys are copied first because erase_root removes map entries during the loop, which
    // would invalidate an iterator standing on them.
    std::vector<NominalRootKey> keys;
    keys.reserve(manager.nominal_roots.size());
    for (const auto& entry : manager.nominal_roots) keys.push_back(entry.first);
    std::optional<NominalRootKey> best;
    for (const NominalRootKey& key : keys) {
        if (!same_annotation(key, wanted)) continue;
        const auto owner = active_representative(state.core.nodes, NodeHandle{key.root_slot, key.root_generation});
        const auto mapped = active_representative(state.core.nodes, manager.nominal_roots.at(key));
        // Stale entries with this annotation are dropped on the way, whichever root they belong
        // to. A key that gets past this test stays in the map, so the caller can look it up with
        // at().
        if (!owner || !mapped || !stamp_current(state, stamp_of(manager.root_stamps, key))) {
            erase_root(manager, key);
            continue;
        }
        // Several old roots may have merged into the same node, each with its own NI root. The
        // smallest key wins, which makes the choice repeatable: of slots 4 and 9, slot 4 is taken.
        if (owner->handle == root && (!best || key < *best)) best = key;
    }
    return best;
}

}  // namespace

// Resolves the action's nodes, finds or creates the NI root for the level, then merges first the
// other node and then the child into it. Success does not mean that both merges ran: a pruned node
// or a clash in the first merge also ends the action with an OK status. On an error, changes
// already made to the core and the manager stay, so the caller must hold copies of both.
NativeStatus apply_pending_nominal_actions(NominalManager& manager, TableauState& state,
                                           rules::engine::HyperresolutionEngine& engine,
                                           const PendingNominalAction& action, uint32_t level,
                                           DependencySet dependency, lib::CancellationState& cancellation) {
    TW_TRY_STATUS(poll(cancellation));
    const auto& predicates = engine.predicates();
    if (action.predicate_id >= predicates.size()) return fail(wire_invalid_error("predicate ID is dangling"));
    const rules::CheckedPredicate& predicate = predicates[action.predicate_id];
    if (predicate.kind != PredicateKind::annotated_equality || !predicate.role_id || !predicate.cardinality ||
        !predicate.filler_predicate_id)
        return fail(lib::native_invariant_error("pending nominal action has incomplete annotated-equality metadata"));
    // This order fixes the indices read below, and passing false for order_first_two keeps the
    // nodes in their places.
    const NodeHandle arguments[3] = {action.other, action.child, action.root};
    TW_TRY_ASSIGN(std::optional<ResolvedArguments> resolved,
                  resolve_atom_representatives(state.core.nodes, arguments, dependency, false));
    if (!resolved) return {};
    const NodeHandle other = resolved->handles[0];
    const NodeHandle child = resolved->handles[1];
    const NodeHandle root = resolved->handles[2];
    const DependencySet& d1 = resolved->dependency;
    // Keyed by the representative, not by the handle stored in the action, so a root merged since
    // then can miss entries made under its old handle; the scan below covers that case.
    TW_TRY_ASSIGN(NominalRootKey key, nominal_root_key(root, predicate, level));

    std::optional<store::ResolvedNode> found;
    if (auto existing = manager.nominal_roots.find(key); existing != manager.nominal_roots.end()) {
        // A stale stamp leaves found empty, so the entry is erased just as if its node no longer
        // resolved.
        if (stamp_current(state, stamp_of(manager.root_stamps, key)))
            found = active_representative(state.core.nodes, existing->second);
        if (!found) erase_root(manager, key);
    }
    if (!found) {
        if (auto scanned = scan_for_root(manager, state, key, root))
            found = active_representative(state.core.nodes, manager.nominal_roots.at(*scanned));
    }
    NodeHandle ni_root;
    DependencySet action_dependency;
    if (found) {
        ni_root = found->handle;
        // The NI root may itself have been merged since, so the levels of that merge join the
        // dependency: d1 {1} and a merge at {3} give {1, 3}.
        action_dependency = joined(d1, found->dependency);
        push_pending_nominal_action(manager, NominalActionKind::root_found, action.ground_atom_id,
                                    action.predicate_id, action_dependency, {root, ni_root}, level);
    } else {
        TW_TRY_ASSIGN(ni_root, store::create_tableau_node(state, store::NodeKind::ni, std::nullopt, false,
                                                          std::nullopt, level, action.predicate_id));
        TW_TRY_STATUS(rules::engine::assert_reflexive_equality(engine, state, ni_root, d1));
        manager.nominal_roots[key] = ni_root;
        // The stamp ties the new root to the topmost branch, so that backtracking past it makes
        // the entry stale. With no branch open, any old stamp under this key is removed, as the
        // absence of one marks the root as older than every branch.
        if (auto stamp = current_branch_stamp(state))
            manager.root_stamps[key] = *stamp;
        else
            manager.root_stamps.erase(key);
        action_dependency = d1;
        push_pending_nominal_action(manager, NominalActionKind::root_created, action.ground_atom_id,
                                    action.predicate_id, d1, {root, ni_root}, level);
    }

    TW_TRY_ASSIGN(rules::engine::MergeResult first, rules::engine::merge_tableau_nodes(
                                                        engine, state, other, ni_root, action_dependency, &cancellation));
    // Logged before the clash test, so a merge that clashes still leaves its record.
    push_pending_nominal_action(manager, NominalActionKind::merged_into_root, action.ground_atom_id,
                                action.predicate_id, action_dependency, {other, ni_root, first.survivor}, level);
    // A clash is a result of the merge and not a failure, so the status stays OK and the child is
    // left unmerged.
    if (first.clash) return {};

    TW_TRY_STATUS(poll(cancellation));
    // The first merge can change the graph around the child, so its state is read again; a child
    // that is gone or pruned leaves nothing to merge.
    auto live_child = store::get_live_node(state.core.nodes, child);
    if (!live_child.ok() || live_child.value()->lifecycle == store::NodeLifecycle::pruned) return {};
    // Both nodes are resolved afresh because the handles from before the first merge may no longer
    // be representatives; ni_root itself need not be the survivor.
    TW_TRY_ASSIGN(store::ResolvedNode child_rep, store::resolve_active_representative(state.core.nodes, child));
    TW_TRY_ASSIGN(store::ResolvedNode root_rep, store::resolve_active_representative(state.core.nodes, ni_root));
    // The second merge rests on everything behind the first plus the levels by which both nodes
    // reached their present representatives; leaving any out would hide a branch that a later
    // clash depends on.
    const DependencySet second_dependency =
        joined(joined(action_dependency, child_rep.dependency), root_rep.dependency);
    TW_TRY_ASSIGN(rules::engine::MergeResult second,
                  rules::engine::merge_tableau_nodes(engine, state, child_rep.handle, root_rep.handle,
                                                     second_dependency, &cancellation));
    push_pending_nominal_action(manager, NominalActionKind::child_merged_into_root, action.ground_atom_id,
                                action.predicate_id, second_dependency,
                                {child_rep.handle, root_rep.handle, second.survivor}, level);
    return {};
}

}  // namespace tarnwick::nominals
