// The native operation runner: one operation from a clean start to a
// committed or discarded answer, and the commit and recovery that end it.
//
// Everything the operation may change is saved in an `OperationCheckpoint`
// before anything changes, and every failure after that point goes through
// recovery, so the next operation sees either the committed result of a
// successful permanent operation or exactly the state before a query; a
// recovery that cannot restore that state poisons the engine instead of
// letting a later answer rest on a half-undone tableau.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "input_wire/query.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/model_view.hpp"
#include "native_tableau/scheduler.hpp"
#include "native_tableau/native_program.hpp"

namespace tarnwick::native_tableau {

enum class NativeOperationKind : uint8_t { query = 0, permanent = 1 };

// Everything an operation may change in the permanent engine state, saved
// before it starts.
struct OperationCheckpoint {
    std::optional<store::TableauState> tableau;
    nominals::NominalManager nominal_manager;
    DatatypeFingerprintMemo datatype_memo;
    blocking::BlockingState blocking_state;
    uint64_t rule_checkpoint_owner = 0;
    uint64_t rule_checkpoint_sequence = 0;
};

// Runs one operation. `request` is present exactly for a query operation.
// `cancellation` is the operation's own handle: the phases and joins poll it
// (the control is the same handle seen through the session's polls).
// Errors of exception kind 10 or 13 set `poisoned` before they are returned.
lib::NativeResult<SchedulerOutcome> run_native_operation(NativeProgram& engine,
                                                         const input_wire::QueryRequest* request,
                                                         lib::OperationControl& control,
                                                         const lib::CancellationRef& cancellation,
                                                         uint64_t max_scheduler_steps, std::atomic<bool>& poisoned);
// The same, filling `capture` (when given) from a query that ends
// satisfiable.
lib::NativeResult<SchedulerOutcome> run_native_operation(NativeProgram& engine,
                                                         const input_wire::QueryRequest* request,
                                                         lib::OperationControl& control,
                                                         const lib::CancellationRef& cancellation,
                                                         uint64_t max_scheduler_steps, std::atomic<bool>& poisoned,
                                                         QueryModelCapture* capture);

// The checks of a query against the session that need no engine change
// (digests, prefixes, the overlay's presence, its role model, and program
// shapes the engine cannot run); the runner runs them itself, and a caller may
// run them first to refuse a bad query before any work starts. Failures are
// invalid-input errors (kind 0) or FEATURE_NOT_IMPLEMENTED.
lib::NativeStatus check_query_against_session(const NativeProgram& engine,
                                              const input_wire::QueryRequest& request);

// The permanent program merged with the query's overlay program.
lib::NativeResult<rules::ClauseProgram> merge_query_overlay(const NativeProgram& engine,
                                                            const input_wire::QueryRequest& request);

lib::NativeError recover_native_operation(NativeProgram& engine, OperationCheckpoint checkpoint,
                                          lib::NativeError error, std::atomic<bool>& poisoned);
lib::NativeStatus validate_rule_checkpoint(NativeProgram& engine, OperationCheckpoint& checkpoint);

}  // namespace tarnwick::native_tableau
