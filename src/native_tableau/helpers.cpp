// Helpers shared by the scheduler's phases: polls, error records, the
// recovery of branch operations, and the two store actions the phases name
// (asserting a disjunct by its registered atom, requeueing a candidate).
#include <utility>

#include "native_tableau/phases.hpp"
#include "rules/engine/heads.hpp"
#include "rules/engine/single.hpp"

namespace tarnwick::native_tableau {

using common::fail;

// Just the first failure is stored, so a later error cannot mask the one that came first. The
// status itself goes back unchanged.
NativeStatus RecordingControl::keep(NativeStatus status) {
    if (!status.ok() && !first_error_) first_error_ = status.error();
    return status;
}

NativeStatus RecordingControl::poll_operation_control() { return keep(inner_.poll_operation_control()); }

NativeStatus RecordingControl::observe_memory_and_poll(uint64_t memory_bytes) {
    return keep(inner_.observe_memory_and_poll(memory_bytes));
}

NativeError scheduler_invariant(std::string_view message) { return lib::native_invariant_error(message); }

// The cause gives its code and the rollback its full text, so the message reads as what failed,
// after which code, and then why the rollback failed.
NativeError recovery_failure_error(std::string_view what, const NativeError& cause, const NativeError& rollback) {
    return scheduler_invariant(std::string(what) + " failed after " + std::string(cause.code) + ": " +
                               rollback.text());
}

// A success passes through with the state untouched. A failure first returns the state to its
// committed root, then reports the original error, or an invariant error naming both if the
// rollback fails too.
NativeResult<PhaseTransition> recover_branch_operation(store::TableauState& state,
                                                       NativeResult<PhaseTransition> result) {
    if (result.ok()) return result;
    NativeError cause = std::move(result).error();
    auto rollback = store::rollback_to_committed_root(state);
    if (!rollback.ok()) return fail(recovery_failure_error("branch operation recovery", cause, rollback.error()));
    return fail(std::move(cause));
}

NativeResult<bool> assert_disjunct_atom(rules::engine::HyperresolutionEngine& engine, store::TableauState& state,
                                        uint32_t atom_id, std::span<const uint32_t> levels) {
    if (atom_id >= engine.rule_atoms.size())
        return fail(scheduler_invariant("ground disjunction references an absent atom"));
    // Copied, since the assertion takes its atom by move and the table entry must stay intact for
    // later lookups by the same ID.
    rules::engine::GroundRuleAtom atom = engine.rule_atoms[atom_id];
    return rules::engine::assert_ground_atom(engine, state, std::move(atom), levels, false, {});
}

// A node without existentials counts as success and is not queued. Otherwise its priority is
// computed from the state as it is now.
NativeStatus requeue_existential_candidate(store::TableauState& state, store::NodeHandle node) {
    auto existentials = store::read_node_existentials(state.core.nodes, node);
    if (!existentials || existentials->existentials.empty()) return {};
    TW_TRY_ASSIGN(std::vector<int64_t> priority, rules::engine::node_queue_priority(state, node));
    return store::enqueue_node(state, store::NodeQueue::existential_candidates, node, std::move(priority));
}

}  // namespace tarnwick::native_tableau
