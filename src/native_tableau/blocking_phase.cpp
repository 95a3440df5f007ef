// How the scheduler drives blocking: the refresh before each existential
// phase, the completion when no phase makes progress (compiled validation of
// provisional blocks in the validated-anywhere mode, a last pass otherwise),
// and the SAT test that either confirms the state is a model or fails.
//
// The completion applies what its last pass changes instead of dropping it:
// a backtrack restores the store's blocker marks but not the manager's
// assignments, so a mark can outlive the block that justified it, and a SAT
// test that trusted it would accept a node whose obligations were never
// expanded. Applying the changes and taking another step costs one pass in
// the rare case and keeps every SAT answer backed by a current decision.
//
// Neither a pass nor a validation writes the store; only applying their
// result does, and that sets blocker marks, queues candidates and promotes
// rows. A failure is undone from a record of exactly those changes: a copy of
// the core taken before every pass cost more than the pass on large tableaux.
#include <algorithm>
#include <limits>

#include "blocking/compiled.hpp"
#include "blocking/manager.hpp"
#include "blocking/verify.hpp"
#include "common/checked.hpp"
#include "native_tableau/datatype_phase.hpp"
#include "native_tableau/phases.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

NativeError blocking_native(lib::ComponentError error) { return lib::native_error_from_blocking_error(std::move(error)); }

// Applies a pass's changes and requeues to the store; returns whether the
// store changed (a blocker mark, or a candidate that was not queued).
NativeResult<bool> apply_pass_result(store::TableauState& tableau, const blocking::BlockingPassResult& pass,
                                     store::MarkingUndo& undo, lib::OperationControl& control) {
    auto convert = [](NativeStatus status) -> NativeStatus {
        if (status.ok()) return status;
        return fail(blocking_native(lib::scheduler_error_from_native(std::move(status).error())));
    };
    bool changed = false;
    TW_TRY_STATUS(control.poll_operation_control());
    for (const blocking::BlockingAssignmentChange& change : pass.changes) {
        const blocking::StoreBlockMark mark = blocking::store_mark_for(change.after);
        auto node = store::get_active_node(tableau.core.nodes, change.node);
        if (node.ok() && (node.value()->blocker != mark.blocker || node.value()->directly_blocked != mark.directly)) {
            TW_TRY_STATUS(store::note_node_mark(undo, tableau, change.node));
            TW_TRY_STATUS(convert(store::set_node_blocked(tableau, change.node, mark.blocker, mark.directly)));
            changed = true;
        }
        TW_TRY_STATUS(control.poll_operation_control());
    }
    for (store::NodeHandle node : pass.requeue) {
        const size_t before = tableau.core.existential_candidates.members.size();
        TW_TRY_STATUS(store::note_candidate_queued(undo, tableau, node));
        TW_TRY_STATUS(convert(requeue_existential_candidate(tableau, node)));
        if (tableau.core.existential_candidates.members.size() != before) changed = true;
        TW_TRY_STATUS(control.poll_operation_control());
    }
    return changed;
}

// Puts the core and the blocking state back as they were before a failed pass
// or validation; an error a poll recorded wins over the one it caused.
NativeError undo_blocking_step(EngineState& state, store::MarkingUndo& undo, blocking::BlockingState saved,
                               RecordingControl& control, NativeError cause) {
    store::undo_marking(state.tableau, undo);
    state.blocking_state = std::move(saved);
    if (auto polled = control.take_first_error()) return std::move(*polled);
    return cause;
}

// Runs a pass and applies it; on failure the core and the blocking state are
// put back as they were.
struct AppliedPass {
    uint64_t candidate_checks = 0;
    bool changed = false;
};

// Whether a pass could decide or repair anything: only tree nodes are ever
// blocked or cached, and only a node with a blocker mark can need a repair.
// Without either, a pass decides every node open, changes no mark, requeues
// nothing and checks no candidate; it would only rebuild the projection of
// the whole tableau to learn so, which for a program without existentials is
// every pass.
bool pass_has_work(const store::TableauState& tableau) {
    // From the back: tree nodes are made after the individuals, so a tableau
    // with any is answered at its first slots rather than after all of them.
    const auto& slots = tableau.core.nodes.nodes;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        if (*it && ((*it)->kind == store::NodeKind::tree || (*it)->blocker)) return true;
    return false;
}

NativeResult<AppliedPass> pass_and_apply(EngineState& state, lib::OperationControl& outer_control,
                                         StepRollback rollback) {
    RecordingControl control(outer_control);
    TW_TRY_STATUS(control.poll_operation_control());
    // Validation reads the stored projection, so that mode always passes.
    const bool validated = state.settings.blocking == blocking::BlockingMode::validated_anywhere;
    if (!validated && !pass_has_work(state.tableau)) return AppliedPass{};
    // The copy of every decision is for putting them back after a failure;
    // a caller that restores the whole state itself does not need it, and
    // on a large tableau it cost a tree allocation per node at every pass.
    blocking::BlockingState saved_blocking;
    if (rollback == StepRollback::in_phase) {
        TW_TRY_ASSIGN(saved_blocking, blocking::clone_blocking_state(state.blocking_state));
    }
    store::MarkingUndo undo = store::begin_marking_undo(state.tableau);
    auto pass = blocking::run_blocking_pass(state.blocking_state, state.tableau, control);
    NativeResult<bool> applied = [&]() -> NativeResult<bool> {
        if (!pass.ok()) return fail(blocking_native(std::move(pass).error()));
        TW_TRY_STATUS(store::reserve_marking_undo(undo, pass.value().changes.size(), pass.value().requeue.size(), 0));
        return apply_pass_result(state.tableau, pass.value(), undo, control);
    }();
    if (applied.ok()) return AppliedPass{pass.value().candidate_checks, applied.value()};
    if (rollback == StepRollback::by_caller) {
        store::undo_marking(state.tableau, undo);
        if (auto polled = control.take_first_error()) return fail(std::move(*polled));
        return fail(std::move(applied).error());
    }
    return fail(undo_blocking_step(state, undo, std::move(saved_blocking), control, std::move(applied).error()));
}

struct ValidationOutcome {
    uint64_t checks = 0;
    bool repaired = false;
};

NativeError blocking_invalid(std::string_view message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID",
                                  std::string(message));
}

// Applies a validation decision: the repaired assignments, the rows promoted
// to core (so the next pass compares on them) and the requeued nodes.
NativeStatus apply_validation_decision(store::TableauState& tableau,
                                       const blocking::BlockingValidationDecision& decision, store::MarkingUndo& undo,
                                       lib::OperationControl& control) {
    TW_TRY_STATUS(control.poll_operation_control());
    for (const blocking::BlockingAssignmentChange& change : decision.assignment_updates) {
        const blocking::StoreBlockMark mark = blocking::store_mark_for(change.after);
        TW_TRY_STATUS(store::note_node_mark(undo, tableau, change.node));
        auto set = store::set_node_blocked(tableau, change.node, mark.blocker, mark.directly);
        if (!set.ok()) return fail(blocking_native(lib::scheduler_error_from_native(std::move(set).error())));
        TW_TRY_STATUS(control.poll_operation_control());
    }
    for (uint32_t row_id : decision.promote_rows) {
        if (row_id >= tableau.core.facts.rows.size()) return fail(blocking_invalid("fact row ID is unavailable"));
        store::FactRowRecord& row = tableau.core.facts.rows[row_id];
        if (!row.active) return fail(blocking_invalid("cannot promote an inactive fact row"));
        if (!row.core) {
            if (tableau.trail_length == std::numeric_limits<uint64_t>::max())
                return fail(scheduler_invariant("trail length overflow"));
            TW_TRY_STATUS(store::note_row_promoted(undo, tableau, row_id));
            TW_TRY_STATUS(store::reserve_journal_entry(tableau.core));
            row.core = true;
            store::note_row_changed(tableau.core, row_id);
            ++tableau.trail_length;
        }
        TW_TRY_STATUS(control.poll_operation_control());
    }
    for (store::NodeHandle node : decision.requeue_nodes) {
        TW_TRY_STATUS(store::note_candidate_queued(undo, tableau, node));
        auto requeued = requeue_existential_candidate(tableau, node);
        if (!requeued.ok()) return fail(blocking_native(lib::scheduler_error_from_native(std::move(requeued).error())));
        TW_TRY_STATUS(control.poll_operation_control());
    }
    return {};
}

NativeResult<ValidationOutcome> validate_provisional_blocks(EngineState& state,
                                                           lib::OperationControl& outer_control) {
    RecordingControl control(outer_control);
    TW_TRY_ASSIGN(blocking::BlockingState saved_blocking, blocking::clone_blocking_state(state.blocking_state));
    store::MarkingUndo undo = store::begin_marking_undo(state.tableau);
    auto decision = blocking::run_compiled_blocking_validation(state.blocking_state, state.engine.predicates(),
                                                               state.engine.rules.clauses, state.tableau, control,
                                                               state.engine.rules.idle_splits);
    NativeStatus applied = [&]() -> NativeStatus {
        if (!decision.ok()) return fail(blocking_native(std::move(decision).error()));
        const blocking::BlockingValidationDecision& found = decision.value();
        TW_TRY_STATUS(store::reserve_marking_undo(undo, found.assignment_updates.size(), found.requeue_nodes.size(),
                                                  found.promote_rows.size()));
        return apply_validation_decision(state.tableau, found, undo, control);
    }();
    if (applied.ok()) return ValidationOutcome{decision.value().validated_blocks, decision.value().valid == 0};
    return fail(undo_blocking_step(state, undo, std::move(saved_blocking), control, std::move(applied).error()));
}

}  // namespace

NativeResult<uint64_t> refresh_blocking(EngineState& state, lib::OperationControl& control, StepRollback rollback) {
    TW_TRY_ASSIGN(AppliedPass pass, pass_and_apply(state, control, rollback));
    return pass.candidate_checks;
}

NativeResult<CompletionResult> complete_saturated_state(EngineState& state, lib::OperationControl& control,
                                                        StepRollback rollback) {
    CompletionResult result;
    const bool validated = state.settings.blocking == blocking::BlockingMode::validated_anywhere;
    if (validated && !state.blocking_plan.flags.core_mode)
        return fail(lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID",
                                           "compiled blocking validation requires a core mode"));
    TW_TRY_ASSIGN(AppliedPass pass, pass_and_apply(state, control, rollback));
    result.blocking_checks = pass.candidate_checks;
    if (pass.changed) {
        result.outcome = CompletionOutcome::changed;
        return result;
    }
    if (validated) {
        TW_TRY_ASSIGN(ValidationOutcome validation, validate_provisional_blocks(state, control));
        result.validation_ran = true;
        auto checks = common::checked_add(result.blocking_checks, validation.checks);
        if (!checks) return fail(scheduler_invariant("blocking check count overflow"));
        result.blocking_checks = *checks;
        if (validation.repaired) {
            result.outcome = CompletionOutcome::changed;
            return result;
        }
    }
    TW_TRY_STATUS(run_sat_test(state));
    result.outcome = CompletionOutcome::satisfiable;
    return result;
}

NativeStatus run_sat_test(const EngineState& state) {
    const store::TableauState& tableau = state.tableau;
    NativeError failure = scheduler_invariant("native scheduler reached SAT with pending or unvalidated work");
    if (tableau.core.clash || !tableau.core.annotated_equalities.entries.empty() ||
        !tableau.core.disjunction_queue.empty() || !tableau.core.datatype_components.entries.empty())
        return fail(std::move(failure));
    const bool has_assignments = !state.blocking_state.assignments.empty();
    // A blocker mark the manager no longer stands behind proves nothing.
    const std::vector<store::NodeHandle> stale = blocking::stale_store_blocks(state.blocking_state, tableau);
    TW_TRY_ASSIGN(std::vector<store::NodeHandle> nodes, store::collect_active_nodes(tableau.core.nodes));
    for (store::NodeHandle handle : nodes) {
        TW_TRY_ASSIGN(const store::TableauNode* node, store::get_active_node(tableau.core.nodes, handle));
        if (node->existentials.empty()) continue;
        if (node->blocker && std::find(stale.begin(), stale.end(), handle) == stale.end()) continue;
        if (has_assignments && blocking::blocking_assignment_covers(state.blocking_state, handle)) continue;
        return fail(std::move(failure));
    }
    return {};
}

NativeStatus verify_engine_blocking(const EngineState& state) {
    return blocking::verify_blocking_invariants(state.tableau, state.engine, state.blocking_state);
}

}  // namespace tarnwick::native_tableau
