// The phases of the scheduler loop, each in a file of its own, and the small
// helpers they share. Every phase works on the active engine state the loop
// hands it and polls the operation's own cancellation handle, never one kept
// by the program, so an interrupt stops whichever operation is running.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/dispatched_matches.hpp"
#include "native_tableau/scheduler.hpp"
#include "native_tableau/native_program.hpp"

namespace tarnwick::native_tableau {

// Rows joined and new matches dispatched by one delta phase.
struct DeltaPhaseResult {
    uint64_t rows = 0;
    uint64_t matches = 0;
};

enum class CompletionOutcome : uint8_t { changed, satisfiable };

struct CompletionResult {
    CompletionOutcome outcome = CompletionOutcome::satisfiable;
    uint64_t blocking_checks = 0;
    bool validation_ran = false;
};

// Buffers one delta phase fills and the next reuses: a long chain of small
// generations then allocates nothing per phase. Their contents never carry
// over.
struct DeltaPhaseScratch {
    DispatchedMatches dispatched;
    std::vector<uint32_t> rows;
    std::vector<uint8_t> plan_checked;
};

NativeResult<DeltaPhaseResult> run_delta_phase(EngineState& state, const lib::CancellationRef& cancellation,
                                               DeltaPhaseScratch& scratch);
NativeResult<DeltaPhaseResult> run_delta_phase(EngineState& state, const lib::CancellationRef& cancellation);
// `preferred` names a pending disjunction to decide before the front of the
// queue, if it is still pending.
NativeResult<PhaseTransition> run_disjunction_phase(EngineState& state,
                                                    const lib::CancellationRef& cancellation,
                                                    std::optional<uint32_t> preferred = std::nullopt);
// `backtracked` or `refuted`.
NativeResult<PhaseTransition> resolve_clash(EngineState& state, lib::OperationControl& control,
                                            const lib::CancellationRef& cancellation);
// Nothing queued, only blocked candidates, or the transition of the one
// obligation it settled. Under `by_caller` a failure leaves the tableau as the
// failed expansion left it, for the caller to discard or restore.
NativeResult<existentials::ExistentialTransition> run_existential_phase(
    EngineState& state, lib::OperationControl& control, StepRollback rollback = StepRollback::in_phase);
// Candidate checks of the pass.
// Under `by_caller` a failed pass leaves the blocking decisions as the failure
// left them (the blocker marks it set are still taken back).
NativeResult<uint64_t> refresh_blocking(EngineState& state, lib::OperationControl& control,
                                        StepRollback rollback = StepRollback::in_phase);
NativeResult<CompletionResult> complete_saturated_state(EngineState& state, lib::OperationControl& control,
                                                        StepRollback rollback = StepRollback::in_phase);
NativeStatus run_sat_test(const EngineState& state);
NativeStatus verify_engine_blocking(const EngineState& state);

// Asserts the registered ground atom `atom_id` (a disjunct) under `levels`.
NativeResult<bool> assert_disjunct_atom(rules::engine::HyperresolutionEngine& engine, store::TableauState& state,
                                        uint32_t atom_id, std::span<const uint32_t> levels);
NativeStatus requeue_existential_candidate(store::TableauState& state, store::NodeHandle node);

// The guide read from `state`, a model: the disjuncts of its ground
// disjunctions that hold and speak only of individuals `permanent` has a
// node for, through predicates below `predicate_prefix`, so that every key
// means the same in any query of the session.
NativeResult<std::shared_ptr<const ChoiceGuide>> read_choice_guide(const EngineState& state,
                                                                   const EngineState& permanent,
                                                                   size_t predicate_prefix,
                                                                   const lib::CancellationRef& cancellation);

// A failed branch operation rolls the tableau back to its committed root
// before its error is returned.
NativeResult<PhaseTransition> recover_branch_operation(store::TableauState& state,
                                                       NativeResult<PhaseTransition> result);
// "<what> failed after <code>: <rollback code>: <rollback message>".
NativeError recovery_failure_error(std::string_view what, const NativeError& cause, const NativeError& rollback);

// An operation control that remembers the first error its polls returned, so
// a component that reports a poll failure in its own error family can be
// answered with the original error (a timeout stays a timeout).
class RecordingControl final : public lib::OperationControl {
public:
    explicit RecordingControl(lib::OperationControl& inner) : inner_(inner) {}
    NativeStatus poll_operation_control() override;
    NativeStatus observe_memory_and_poll(uint64_t memory_bytes) override;
    std::optional<NativeError> take_first_error() { return std::exchange(first_error_, std::nullopt); }

private:
    NativeStatus keep(NativeStatus status);
    lib::OperationControl& inner_;
    std::optional<NativeError> first_error_;
};

NativeError scheduler_invariant(std::string_view message);
// Inline: the delta phase polls per row, per plan and per match.
inline NativeStatus poll_handle(const lib::CancellationRef& cancellation) {
    if (!cancellation) [[unlikely]]
        return common::fail(scheduler_invariant("native operation has no cancellation state"));
    return lib::poll_cancellation(*cancellation);
}
using lib::wire_invalid_error;

}  // namespace tarnwick::native_tableau
