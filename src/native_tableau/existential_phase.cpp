// The existential phase: settles one existential obligation of one unblocked
// candidate node per run, so every expansion is followed by a full round of
// deterministic work. It works under a snapshot of the tableau and puts it
// back when anything fails, because obligation handling changes nodes, facts,
// queues and processed marks in many small steps. An expansion may open a
// reuse branch but never backtracks or commits, so the snapshot leaves out
// the saved cores of the open branches and the committed root, which would
// otherwise be copied again at every expansion. A caller that discards or
// restores the whole state after a failed run needs no snapshot at all: on a
// large tableau the copy was a seventh of the run.
#include "blocking/state.hpp"

#include <limits>
#include <stdexcept>
#include "common/allocation_failure.hpp"
#include "existentials/manager.hpp"
#include "native_tableau/phases.hpp"

namespace tarnwick::native_tableau {

using common::fail;
using Transition = existentials::ExistentialTransition;

namespace {

lib::ComponentError expansion_invariant(std::string message) {
    lib::ComponentError error;
    error.message = std::move(message);
    error.kind = lib::ComponentErrorKind::invariant;
    return error;
}

NativeResult<Transition> existential_body(EngineState& state, existentials::ExpansionContext& context,
                                          lib::ComponentError& failure, bool& failed) {
    store::TableauState& tableau = state.tableau;
    store::NamedQueue& queue = tableau.core.existential_candidates;
    auto& entries = queue.entries;
    // Shared witnesses are settled newest first, so a witness is complete
    // before the nodes that point at it look for an existing successor:
    // fewer witnesses and edges are made, and any order is exact there.
    // Elsewhere the oldest node goes first.
    const bool newest = state.existential_index.shared_witnesses;
    // The candidates are looked at in queue order. A blocked one keeps its
    // place: on a large blocked tree taking every blocked node out and
    // putting it back made each step cost the whole queue in tree updates
    // and allocations. The trail still counts it as taken and queued again,
    // so it reads the same as when the node made the round trip.
    auto count_trail = [&tableau]() -> NativeStatus {
        if (tableau.trail_length == std::numeric_limits<uint64_t>::max())
            return fail(scheduler_invariant("trail length overflow"));
        ++tableau.trail_length;
        return {};
    };
    std::optional<store::NodeHandle> selected;
    auto at = newest ? entries.end() : entries.begin();
    while (!selected && (newest ? at != entries.begin() : at != entries.end())) {
        if (newest) --at;
        const store::QueueItem item = at->second;
        TW_TRY_STATUS(count_trail());
        if (item.tag != store::QueueItemKind::node) {
            failed = true;
            failure = expansion_invariant("existential queue contains an integer");
            return Transition::nothing_queued;
        }
        const store::TableauNode* record = store::find_live_node(tableau.core.nodes, item.handle);
        const bool has_work =
            record && record->lifecycle == store::NodeLifecycle::active && !record->existentials.empty();
        if (has_work && (record->blocker || blocking::blocking_assignment_covers(state.blocking_state, item.handle))) {
            TW_TRY_STATUS(count_trail());
            if (!newest) ++at;
            continue;
        }
        if (has_work) selected = item.handle;
        at = store::take_queue_entry_at(queue, at);
    }
    if (!selected)
        return tableau.core.existential_candidates.entries.empty() ? Transition::nothing_queued
                                                                   : Transition::all_blocked;
    auto step = existentials::expand_selected_obligation(state.existential_index, tableau, context, *selected);
    if (!step.ok()) {
        failed = true;
        failure = std::move(step).error();
        return Transition::nothing_queued;
    }
    return step.value().transition;
}

}  // namespace

NativeResult<Transition> run_existential_phase(EngineState& state, lib::OperationControl& outer_control,
                                               StepRollback rollback) {
    // A poll that fails inside the expansion is reported as itself (a timeout
    // stays a timeout), not as the expansion family's cancellation.
    RecordingControl control(outer_control);
    // With no candidate queued the phase can only poll and report that
    // nothing is queued; the snapshot for its rollback would copy the whole
    // tableau at every step that reaches this phase.
    if (state.tableau.core.existential_candidates.entries.empty()) {
        TW_TRY_STATUS(control.poll_operation_control());
        return Transition::nothing_queued;
    }
    std::optional<store::StepSnapshot> snapshot;
    if (rollback == StepRollback::in_phase) {
        TW_TRY_ASSIGN(snapshot, store::take_step_snapshot(state.tableau));
    }
    existentials::ExpansionContext context{
        state.engine, control,
        [&state](store::NodeHandle node) { return blocking::blocking_assignment_covers(state.blocking_state, node); },
        std::nullopt, state.datatype_runtime.get()};
    lib::ComponentError failure;
    bool failed = false;
    NativeResult<Transition> result = [&]() -> NativeResult<Transition> {
        TW_TRY_STATUS(control.poll_operation_control());
        try {
            // A discharge adds no fact, so the round of deterministic work
            // after it would find nothing to do; when every obligation is
            // settled without a choice, the next one is taken at once.
            bool discharged = false;
            for (;;) {
                TW_TRY_ASSIGN(Transition last, existential_body(state, context, failure, failed));
                if (failed) return last;
                if (last != Transition::discharged || !state.existential_index.shared_witnesses)
                    return discharged && !existentials::settled_an_obligation(last) ? Transition::discharged : last;
                discharged = true;
            }
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            failed = true;
            failure = expansion_invariant("existential phase allocation failed");
            return Transition::nothing_queued;
        }
    }();
    if (result.ok() && !failed) return result;
    if (!failed) failure = lib::component_error_from_native(std::move(result).error());
    if (snapshot) {
        auto restored = store::restore_step_snapshot(state.tableau, std::move(*snapshot));
        if (restored.ok()) restored = store::check_tableau_state_invariants(state.tableau);
        if (!restored.ok())
            return fail(lib::native_error_from_expansion_error(expansion_invariant(
                "expansion rollback failed after '" + failure.message + "': " + restored.error().message)));
    }
    if (auto polled = control.take_first_error()) return fail(std::move(*polled));
    return fail(existentials::native_error_from_expansion_failure(context, std::move(failure)));
}

}  // namespace tarnwick::native_tableau
