// The nominal-introduction phase and backtracking into nominal branches; see
// introduction.hpp.
//
// A failed step puts back the branch stack as well as the core and the
// manager: a branch pushed (or popped by a backtrack) during the step would
// otherwise outlive the core it was saved against.
#include "nominals/introduction.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/allocation_failure.hpp"
#include "rules/engine/merges.hpp"

namespace tarnwick::nominals {

using common::fail;
using rules::PredicateKind;

namespace {

using lib::wire_invalid_error;

// Everything one nominal step may change: the core with its trail, the
// manager, and the branches from `first_branch` up. Of the action log only
// the records from `log_kept` on are copied: a step appends to the log and
// at most cuts it back to the length its nominal branch was opened at, so
// the records below that length are never touched, and copying the whole
// log, which grows with every action, made each step slower than the last.
struct StepCopy {
    store::CoreSnapshot core;
    NominalSnapshot manager;  // its action log holds only the copied tail
    size_t log_kept = 0;
    std::vector<store::BranchRecord> branches;
    size_t first_branch = 0;
};

// Fills `copy` by assignment, so that a copy kept from the step before
// reuses that step's allocations: a run performs action after action, and
// allocating and freeing a whole core for each cost more than the actions.
// On failure `copy` holds nothing usable and the state is untouched.
NativeStatus fill_step_copy(StepCopy& copy, const NominalManager& manager, const TableauState& state,
                            size_t first_branch, size_t log_kept) {
    try {
        copy.core.core = state.core;
        copy.core.trail_length = state.trail_length;
        log_kept = std::min(log_kept, manager.action_log.size());
        copy.manager.action_log.assign(manager.action_log.begin() + static_cast<std::ptrdiff_t>(log_kept),
                                       manager.action_log.end());
        copy.manager.nominal_roots = manager.nominal_roots;
        copy.manager.nominal_branches = manager.nominal_branches;
        copy.manager.root_stamps = manager.root_stamps;
        copy.manager.branch_stamps = manager.branch_stamps;
        copy.log_kept = log_kept;
        first_branch = std::min(first_branch, state.branches.size());
        copy.branches.assign(state.branches.begin() + static_cast<std::ptrdiff_t>(first_branch),
                             state.branches.end());
        copy.first_branch = first_branch;
        return {};
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        copy = StepCopy{};
        return fail(lib::native_invariant_error("nominal step snapshot allocation failed"));
    }
}

NativeResult<StepCopy> take_step_copy(const NominalManager& manager, const TableauState& state, size_t first_branch,
                                      size_t log_kept) {
    StepCopy copy;
    TW_TRY_STATUS(fill_step_copy(copy, manager, state, first_branch, log_kept));
    return copy;
}

NativeError restore_step_copy(NominalManager& manager, TableauState& state, StepCopy copy, NativeError cause) {
    if (manager.action_log.size() < copy.log_kept)
        return lib::native_invariant_error("nominal rollback failed after '" + cause.message +
                                           "': the action log lost records the step may not touch");
    auto rolled = store::rollback_tableau_core(state, std::move(copy.core));
    if (!rolled.ok())
        return lib::native_invariant_error("nominal rollback failed after '" + cause.message +
                                           "': " + rolled.error().message);
    auto truncated = store::truncate_branches(state, copy.first_branch);
    if (!truncated.ok())
        return lib::native_invariant_error("nominal rollback failed after '" + cause.message +
                                           "': " + truncated.error().message);
    // Shrinking keeps the capacity, so the tail goes back without allocating.
    std::vector<NominalActionRecord> log = std::move(manager.action_log);
    log.resize(copy.log_kept);
    for (NominalActionRecord& record : copy.manager.action_log) log.push_back(std::move(record));
    copy.manager.action_log = std::move(log);
    restore_nominal_state(manager, std::move(copy.manager));
    for (store::BranchRecord& branch : copy.branches) state.branches.push_back(std::move(branch));
    store::settle_bytes_below(state, copy.first_branch);
    return cause;
}

struct AtomSupports {
    std::vector<DependencySet> supports;
    std::vector<uint32_t> provenance;
};

// Supports and provenance of every row, active or not, that states the atom:
// rows over nodes merged since the atom was derived still witness it.
NativeResult<AtomSupports> collect_atom_supports(const TableauState& state, const rules::engine::GroundRuleAtom& atom) {
    AtomSupports out;
    // Rows are deactivated only when one of their nodes leaves reasoning, so
    // over active nodes the index finds every row; otherwise scan them all.
    std::vector<uint32_t> candidates;
    const bool all_active = std::all_of(atom.arguments.begin(), atom.arguments.end(), [&](NodeHandle n) {
        return store::get_active_node(state.core.nodes, n).ok();
    });
    if (all_active) {
        std::vector<store::FactBinding> bindings;
        for (uint32_t i = 0; i < atom.arguments.size(); ++i) bindings.push_back({i, atom.arguments[i]});
        TW_TRY_ASSIGN(candidates, store::find_fact_candidates(state, atom.predicate_id, bindings));
    } else {
        for (uint32_t row_id = 0; row_id < state.core.facts.rows.size(); ++row_id)
            if (state.core.facts.rows[row_id].predicate_id == atom.predicate_id) candidates.push_back(row_id);
    }
    const auto& rows = state.core.facts.rows;
    for (uint32_t row_id : candidates) {
        if (rows[row_id].predicate_id != atom.predicate_id || rows[row_id].arity != atom.arguments.size()) continue;
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(state.core.facts, row_id));
        if (!std::equal(row.arguments.begin(), row.arguments.end(), atom.arguments.begin(), atom.arguments.end()))
            continue;
        for (std::span<const uint32_t> levels : row.supports) out.supports.emplace_back(levels.begin(), levels.end());
        out.provenance.insert(out.provenance.end(), row.provenance_ids.begin(), row.provenance_ids.end());
    }
    return out;
}

// What an action will do, decided by reading the tableau only (and polling),
// so that the copy of the core is taken only for an action that changes it:
// most annotated equalities are derived again and again for nodes already
// merged, and their actions change nothing but the queue and the log.
enum class ActionCourse : uint8_t { skip, merge_directly, nominal_rule };

struct ActionPlan {
    ActionCourse course = ActionCourse::skip;
    uint32_t atom_id = 0;
    rules::engine::GroundRuleAtom atom;
    std::vector<uint32_t> provenance;
    DependencySet support;     // the preferred support
    DependencySet dependency;  // with the merge levels of x, y and z
    NodeHandle x, y, z;
};

bool changes_core(const ActionPlan& plan) {
    return plan.course == ActionCourse::nominal_rule ||
           (plan.course == ActionCourse::merge_directly && plan.x != plan.y);
}

NativeResult<ActionPlan> plan_action(const TableauState& state, const rules::engine::HyperresolutionEngine& engine,
                                     lib::CancellationState& cancellation, uint32_t atom_id) {
    if (atom_id >= engine.rule_atoms.size())
        return fail(lib::native_invariant_error("ground disjunction references an absent atom"));
    ActionPlan plan;
    plan.atom_id = atom_id;
    plan.atom = engine.rule_atoms[atom_id];
    const rules::engine::GroundRuleAtom& atom = plan.atom;
    const auto& predicates = engine.predicates();
    if (atom.predicate_id >= predicates.size()) return fail(wire_invalid_error("predicate ID is dangling"));
    const rules::CheckedPredicate& predicate = predicates[atom.predicate_id];
    if (predicate.kind != PredicateKind::annotated_equality)
        return fail(lib::native_invariant_error("annotated-equality queue references a different predicate kind"));

    TW_TRY_ASSIGN(AtomSupports found, collect_atom_supports(state, atom));
    if (found.supports.empty())
        return fail(lib::native_invariant_error("annotated equality action has no dependency support"));
    std::sort(found.supports.begin(), found.supports.end());
    found.supports.erase(std::unique(found.supports.begin(), found.supports.end()), found.supports.end());
    std::sort(found.provenance.begin(), found.provenance.end());
    found.provenance.erase(std::unique(found.provenance.begin(), found.provenance.end()), found.provenance.end());
    plan.provenance = std::move(found.provenance);
    TW_TRY_STATUS(lib::poll_cancellation(cancellation));
    TW_TRY_STATUS(require_annotated_equality_predicate(predicate));
    auto preferred = store::select_preferred_support(found.supports);
    if (!preferred.ok()) return fail(lib::native_invariant_error("nominal action has no support"));
    plan.support = std::move(preferred).value();

    TW_TRY_ASSIGN(std::optional<ResolvedArguments> resolved,
                  resolve_atom_representatives(state.core.nodes, atom.arguments, plan.support, true));
    if (!resolved) return plan;
    if (resolved->handles.size() != 3)
        return fail(lib::native_invariant_error("annotated-equality queue references a different predicate kind"));
    plan.x = resolved->handles[0];
    plan.y = resolved->handles[1];
    plan.z = resolved->handles[2];
    plan.dependency = std::move(resolved->dependency);
    TW_TRY_ASSIGN(bool forget, can_forget_annotation(state.core.nodes, plan.x, plan.y, plan.z));
    plan.course = forget ? ActionCourse::merge_directly : ActionCourse::nominal_rule;
    return plan;
}

NativeStatus carry_out_action(NominalManager& manager, TableauState& state,
                              rules::engine::HyperresolutionEngine& engine, lib::CancellationState& cancellation,
                              const ActionPlan& plan) {
    const rules::engine::GroundRuleAtom& atom = plan.atom;
    const uint32_t atom_id = plan.atom_id;
    const NodeHandle x = plan.x, y = plan.y, z = plan.z;
    const DependencySet& dependency = plan.dependency;
    switch (plan.course) {
        case ActionCourse::skip:
            push_unleveled_nominal_action(manager, NominalActionKind::skipped, atom.predicate_id, atom_id,
                                          plan.support, atom.arguments);
            return {};
        case ActionCourse::merge_directly:
            TW_TRY_STATUS(rules::engine::merge_tableau_nodes(engine, state, x, y, dependency, &cancellation));
            push_unleveled_nominal_action(manager, NominalActionKind::merged_directly, atom.predicate_id, atom_id,
                                          dependency, {x, y, z});
            return {};
        case ActionCourse::nominal_rule: break;
    }
    const rules::CheckedPredicate& predicate = engine.predicates()[atom.predicate_id];
    TW_TRY_ASSIGN(const store::TableauNode* x_node, store::get_active_node(state.core.nodes, x));
    const bool x_is_child = x_node->parent == z;
    const NodeHandle child = x_is_child ? x : y;
    const NodeHandle other = x_is_child ? y : x;
    if (!predicate.cardinality) return fail(lib::native_invariant_error("annotation cardinality is absent"));
    const uint32_t n = *predicate.cardinality;
    PendingNominalAction action{plan.provenance, z, other, child, manager.action_log.size(), atom_id,
                                atom.predicate_id, n};
    if (n == 1) return apply_pending_nominal_actions(manager, state, engine, action, 1, dependency, cancellation);
    if (n > manager.max_branch_choices)
        return fail(lib::resource_limit_error("nominal-introduction cardinality exceeds the branch-choice limit",
                                              "max_branch_choices", n, manager.max_branch_choices));
    if (!manager.nominal_branches.emplace(atom_id, action).second)
        return fail(lib::native_invariant_error("annotated equality already owns a nominal branch"));
    std::vector<uint32_t> levels(n);
    for (uint32_t i = 0; i < n; ++i) levels[i] = i + 1;
    lib::StateControl control(cancellation);
    TW_TRY_ASSIGN(uint32_t branch,
                  store::push_branch(state, store::BranchChoiceKind::merge, std::move(levels), atom_id, dependency, control));
    manager.branch_stamps[atom_id] = *current_branch_stamp(state);
    push_pending_nominal_action(manager, NominalActionKind::branch_opened, atom_id, atom.predicate_id, dependency,
                                {z, other, child}, 1);
    return apply_pending_nominal_actions(manager, state, engine, action, 1,
                                         store::dependency_set_with_level(dependency, branch), cancellation);
}

}  // namespace

NativeStatus require_annotated_equality_predicate(const rules::CheckedPredicate& predicate) {
    if (predicate.kind != PredicateKind::annotated_equality || !predicate.role_id || !predicate.cardinality ||
        !predicate.filler_predicate_id)
        return fail(lib::native_invariant_error("pending nominal action has incomplete annotated-equality metadata"));
    return {};
}

NativeResult<bool> can_forget_annotation(const store::NodeArena& nodes, NodeHandle x, NodeHandle y, NodeHandle z) {
    TW_TRY_ASSIGN(const store::TableauNode* xn, store::get_active_node(nodes, x));
    TW_TRY_ASSIGN(const store::TableauNode* yn, store::get_active_node(nodes, y));
    TW_TRY_ASSIGN(const store::TableauNode* zn, store::get_active_node(nodes, z));
    const bool nominal_rule = xn->parent && yn->parent && !zn->parent && !(xn->parent == z && yn->parent == z);
    return !nominal_rule;
}

NativeResult<uint64_t> run_nominal_introduction(NominalManager& manager, TableauState& state,
                                                rules::engine::HyperresolutionEngine& engine,
                                                lib::OperationControl& control,
                                                lib::CancellationState& cancellation) {
    TW_TRY_STATUS(control.poll_operation_control());
    if (manager.max_actions_per_run == 0)
        return fail(lib::resource_limit_error("nominal-introduction action limit exceeded", "max_actions_per_run", 1, 0));
    uint64_t count = 0;
    StepCopy copy;  // refilled before every action
    // An action whose merge installs a clash ends the run: the scheduler must
    // resolve the clash before any further branch can be opened.
    while (!state.core.clash) {
        // With nothing queued the step ends after the poll and the pruning,
        // neither of which changes the core: no copy is needed to undo it.
        if (state.core.annotated_equalities.entries.empty()) {
            TW_TRY_STATUS(lib::poll_cancellation(cancellation));
            prune_nominal_entries(manager, state);
            break;
        }
        // Until the action is known to change the core, the step's undo
        // record is the manager's maps, the log's length and the queue take;
        // the core is copied (as it was before the take) only then.
        try {
            copy.manager.nominal_roots = manager.nominal_roots;
            copy.manager.nominal_branches = manager.nominal_branches;
            copy.manager.root_stamps = manager.root_stamps;
            copy.manager.branch_stamps = manager.branch_stamps;
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            copy = StepCopy{};
            return fail(lib::native_invariant_error("nominal step snapshot allocation failed"));
        }
        copy.manager.action_log.clear();
        copy.log_kept = manager.action_log.size();
        copy.branches.clear();
        copy.first_branch = state.branches.size();
        bool core_copied = false;
        std::optional<store::QueueTake> take;
        // Any failure of the step puts back what it changed.
        rules::engine::WholeRollbackScope covered(engine);
        auto step = [&]() -> NativeResult<bool> {
            TW_TRY_STATUS(lib::poll_cancellation(cancellation));
            prune_nominal_entries(manager, state);
            store::QueueTake taken;
            TW_TRY_ASSIGN(std::optional<uint32_t> next,
                          store::take_integer_queue_entry(state, store::IntegerQueue::annotated_equalities, taken));
            if (!next) return false;
            take = std::move(taken);
            try {
                TW_TRY_ASSIGN(ActionPlan plan, plan_action(state, engine, cancellation, *next));
                if (changes_core(plan)) {
                    copy.core.core = state.core;
                    TW_TRY_STATUS(store::insert_queue_entry(copy.core.core.annotated_equalities,
                                                            take->entry.mapped(), take->entry.key()));
                    copy.core.trail_length = take->trail_length;
                    core_copied = true;
                }
                TW_TRY_STATUS(carry_out_action(manager, state, engine, cancellation, plan));
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                return fail(lib::native_invariant_error("nominal introduction allocation failed"));
            }
            return true;
        }();
        if (!step.ok()) {
            if (core_copied) return fail(restore_step_copy(manager, state, std::move(copy), std::move(step).error()));
            NativeError cause = std::move(step).error();
            // Only the take may have changed the core, which the trail shows.
            const uint64_t changes = take ? 1 : 0;
            if (state.trail_length != (take ? take->trail_length : state.trail_length) + changes)
                return fail(lib::native_invariant_error("nominal rollback failed after '" + cause.message +
                                                        "': the step changed the core without a copy"));
            if (take) store::undo_queue_take(state, std::move(*take));
            if (manager.action_log.size() > copy.log_kept) manager.action_log.resize(copy.log_kept);
            restore_nominal_state(manager, {std::move(manager.action_log), std::move(copy.manager.nominal_roots),
                                            std::move(copy.manager.nominal_branches),
                                            std::move(copy.manager.root_stamps),
                                            std::move(copy.manager.branch_stamps)});
            return fail(std::move(cause));
        }
        if (!step.value()) break;
        ++count;
        if (count >= manager.max_actions_per_run)
            return fail(lib::resource_limit_error("nominal-introduction action limit exceeded", "max_actions_per_run",
                                                  count == std::numeric_limits<uint64_t>::max() ? count : count + 1,
                                                  manager.max_actions_per_run));
    }
    TW_TRY_STATUS(control.poll_operation_control());
    return count;
}

namespace {

NativeResult<NominalClashOutcome> backtrack_nominal(NominalManager& manager, TableauState& state,
                                                    rules::engine::HyperresolutionEngine& engine,
                                                    lib::CancellationState& cancellation, uint32_t level,
                                                    const PendingNominalAction& action,
                                                    const store::ClashRecord& clash) {
    TW_TRY_STATUS(lib::poll_cancellation(cancellation));
    const DependencySet base = state.branches[level].base_dependency;
    const DependencySet branch_learned = state.branches[level].learned_dependency;
    const DependencySet learned = store::dependency_set_without_level(clash.dependency, level);
    TW_TRY_ASSIGN(std::optional<uint32_t> next,
                  store::backtrack_to_branch(state, level, learned, store::BacktrackCheck::rebuilt));
    prune_nominal_entries(manager, state);
    if (manager.action_log.size() > action.log_length) manager.action_log.resize(action.log_length);
    const std::vector<NodeHandle> nodes{action.root, action.other, action.child};
    if (next) {
        const uint32_t i = *next;
        const DependencySet dependency = i == action.cardinality ? learned : clash.dependency;
        push_pending_nominal_action(manager, NominalActionKind::branch_resumed, action.ground_atom_id,
                                    action.predicate_id, dependency, nodes, i);
        TW_TRY_STATUS(apply_pending_nominal_actions(manager, state, engine, action, i, dependency, cancellation));
        return NominalClashOutcome::resumed;
    }
    manager.nominal_branches.erase(action.ground_atom_id);
    manager.branch_stamps.erase(action.ground_atom_id);
    const DependencySet dependency = store::union_dependency_sets(base, branch_learned, learned);
    std::optional<uint32_t> provenance;
    if (!action.provenance_ids.empty()) provenance = action.provenance_ids.front();
    TW_TRY_STATUS(store::install_clash(state, store::ClashKind::impossible_cardinality, dependency,
                                       {action.ground_atom_id}, provenance));
    push_unleveled_nominal_action(manager, NominalActionKind::branch_exhausted, action.predicate_id,
                                  action.ground_atom_id, dependency, nodes);
    return NominalClashOutcome::exhausted;
}

}  // namespace

NativeResult<NominalClashOutcome> resolve_nominal_clash(NominalManager& manager, TableauState& state,
                                                        rules::engine::HyperresolutionEngine& engine,
                                                        lib::CancellationState& cancellation) {
    if (!state.core.clash || state.core.clash->dependency.empty()) return NominalClashOutcome::not_nominal;
    const store::ClashRecord clash = *state.core.clash;
    const uint32_t level = clash.dependency.back();
    if (level >= state.branches.size()) return fail(wire_invalid_error("branch level is unavailable"));
    const store::BranchRecord& branch = state.branches[level];
    // A reuse branch is also a "merge" branch; its source is a predicate ID,
    // which may coincide with a ground atom ID.
    if (branch.choice_kind != store::BranchChoiceKind::merge || state.core.reuse_branches.contains(level))
        return NominalClashOutcome::not_nominal;
    auto owned = manager.nominal_branches.find(branch.source_id);
    if (owned == manager.nominal_branches.end()) return NominalClashOutcome::not_nominal;
    const PendingNominalAction action = owned->second;
    if (auto stamp = manager.branch_stamps.find(branch.source_id);
        stamp != manager.branch_stamps.end() &&
        (stamp->second.level != level || stamp->second.sequence != branch.checkpoint.sequence))
        return fail(lib::native_invariant_error("nominal branch record does not match its branch"));
    TW_TRY_ASSIGN(StepCopy copy, take_step_copy(manager, state, level, action.log_length));
    NativeResult<NominalClashOutcome> outcome = [&]() -> NativeResult<NominalClashOutcome> {
        // Any failure puts the copy back.
        rules::engine::WholeRollbackScope covered(engine);
        try {
            return backtrack_nominal(manager, state, engine, cancellation, level, action, clash);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(lib::native_invariant_error("nominal backtracking allocation failed"));
        }
    }();
    if (!outcome.ok()) return fail(restore_step_copy(manager, state, std::move(copy), std::move(outcome).error()));
    return outcome;
}

}  // namespace tarnwick::nominals
