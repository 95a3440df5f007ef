// Construction, guards, scoped operations, close and the consistency
// operation of a session. Guard failures are checked in a fixed order
// (closed, forked, poisoned, busy) so that a caller always learns the most
// permanent reason first.
#include "lib/session/core.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include <unistd.h>

namespace tarnwick::lib::session {

namespace {

// Used both when the closed flag is seen up front and when the state or backend is found missing
// under the lock, so a caller that races with close gets the same answer either way.
NativeError closed_error() {
    return make_native_error(ExceptionKind::DisposedReasonerError, "DISPOSED_REASONER", "native session is closed");
}

NativeError fork_error() {
    return make_native_error(ExceptionKind::ReasonerStateError, "NATIVE_FORK",
                             "native session cannot be reused after fork");
}

NativeError busy_error() {
    return make_native_error(ExceptionKind::ConcurrentMutationError, "CONCURRENT_MUTATION",
                             "native session already has an active operation");
}

NativeError mutex_poisoned_error() { return native_invariant_error("native session mutex is poisoned"); }

// Tells errors that make the engine unusable from those, such as an interrupted poll, after which
// it can still serve. The replay path of run_engine_operation uses it; on the other path the
// backend is handed the poisoned flag itself.
bool poisons(const NativeError& error) {
    return error.kind == ExceptionKind::BackendPoisonedError || error.kind == ExceptionKind::InternalInvariantError;
}

}  // namespace

// A forked child has a different process ID, so comparing this with the owner stored at
// construction detects a session inherited through fork.
pid_t current_process_id() { return ::getpid(); }

// The backend must be non-null and is asked whether it is ready before anything is allocated. The
// finished core owns the state, which shares the program and the engine.
NativeResult<NativeSession> construct_session_with_backend(std::shared_ptr<const SessionProgram> program,
                                                           input_wire::NativeConfig configuration,
                                                           CancellationRef cancellation,
                                                           std::unique_ptr<EngineBackend> backend,
                                                           std::optional<input_wire::Digest> compiler_digest,
                                                           bool encoded_compiler_gil_released) {
    TW_TRY_STATUS(backend->check_permanent_ready());
    pid_t owner = current_process_id();
    if (owner == 0)
        return common::fail(make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID",
                                              "owner process ID must be nonzero"));
    std::shared_ptr<NativeEngine> engine;
    std::shared_ptr<SessionCore> core;
    try {
        engine = std::make_shared<NativeEngine>();
        // The ring is allocated during construction, so running out of memory for it fails here
        // and not in the middle of an operation.
        TW_TRY_STATUS(engine->events.ring.allocate(engine->limits.max_event_queue));
        engine->backend = std::move(backend);
        engine->owner = owner;
        core = std::make_shared<SessionCore>();
        core->cancellation = std::move(cancellation);
        core->state.emplace();
        core->state->configuration = configuration;
        core->state->program = std::move(program);
        // The local engine pointer is empty after this move, so its ring, backend and owner have
        // to be set beforehand.
        core->state->engine = std::move(engine);
        core->owner = current_process_id();
    } catch (const std::bad_alloc&) {
        // Covers the whole block: a failed allocation of the engine or the core is reported in the
        // same way as one of the event ring.
        return common::fail(
            resource_limit_error("native event queue allocation failed", "max_event_queue", 4096, 4096));
    } catch (const std::length_error&) {
        return common::fail(
            resource_limit_error("native event queue allocation failed", "max_event_queue", 4096, 4096));
    }
    NativeSession session;
    session.core = std::move(core);
    session.compiler_digest = compiler_digest;
    session.encoded_compiler_gil_released = encoded_compiler_gil_released;
    return session;
}

NativeResult<NativeSession> construct_native_session(input_wire::OntologyDocument document,
                                                     input_wire::NativeConfig configuration,
                                                     CancellationRef cancellation,
                                                     std::optional<input_wire::Digest> compiler_digest,
                                                     bool encoded_compiler_gil_released) {
    // Construction runs under a private state nobody can interrupt: the
    // caller's handle is for the operations of the finished session.
    auto construction = new_cancellation_handle(std::nullopt, std::nullopt);
    if (!construction.ok()) return common::fail(std::move(construction).error());
    std::shared_ptr<SessionProgram> program;
    try {
        program = std::make_shared<SessionProgram>();
    } catch (const std::bad_alloc&) {
        return common::fail(native_invariant_error("native session program allocation failed"));
    } catch (const std::length_error&) {
        return common::fail(native_invariant_error("native session program allocation failed"));
    }
    // The fingerprints are copied out before the document is moved into the program, because the
    // move takes the metadata along with it.
    program->ontology_fingerprint = document.metadata.ontology_fingerprint;
    program->permanent_program_sha256 = document.metadata.permanent_program_sha256;
    program->source_fingerprints = {document.metadata.structural_fingerprint, document.metadata.logical_fingerprint,
                                    document.metadata.signature_fingerprint};
    program->document = std::move(document);
    // The backend receives the private construction handle, while the caller's handle goes to the
    // session core below. The program is shared with the backend here, so it may be moved only
    // afterwards.
    auto backend = instantiate_engine_backend(program, configuration, construction.value());
    if (!backend.ok()) return common::fail(std::move(backend).error());
    return construct_session_with_backend(std::move(program), configuration, std::move(cancellation),
                                          std::move(backend).value(), compiler_digest, encoded_compiler_gil_released);
}

// Success leaves `active` set, and whoever called must clear it again. On failure this call has
// not claimed the flag, so there is nothing to undo.
NativeStatus guard_session_operation(SessionCore& core) {
    if (core.closed.load(std::memory_order_acquire)) return common::fail(closed_error());
    if (current_process_id() != core.owner) return common::fail(fork_error());
    if (core.poisoned.load(std::memory_order_acquire))
        return common::fail(make_native_error(ExceptionKind::BackendPoisonedError, "NATIVE_PANIC",
                                              "native session is poisoned after a contained panic"));
    bool expected = false;
    // The strong form of the exchange does not fail spuriously, so a busy error means that another
    // operation, or a close, really held the flag.
    if (!core.active.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return common::fail(busy_error());
    return {};
}

// An engine has no closed flag to test here; EngineOperation::begin finds a missing backend once
// it holds the lock. The engine keeps its own `active` and `poisoned` flags, separate from those
// of the session core.
NativeStatus guard_engine_operation(NativeEngine& engine) {
    if (current_process_id() != engine.owner) return common::fail(fork_error());
    if (engine.poisoned.load(std::memory_order_acquire))
        return common::fail(make_native_error(ExceptionKind::BackendPoisonedError, "NATIVE_SESSION_POISONED",
                                              "native session is poisoned and only close is permitted"));
    bool expected = false;
    if (!engine.active.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return common::fail(busy_error());
    return {};
}

// ---- scoped operations ------------------------------------------------------------

SessionOperation::SessionOperation(std::shared_ptr<SessionCore> core, std::unique_lock<std::mutex> lock)
    : core_(std::move(core)), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

// The moved-from object is left with a null core, so its finish does nothing and the flag is
// released once. The exception count is carried over, since it must describe the moment the
// operation began.
SessionOperation::SessionOperation(SessionOperation&& other) noexcept
    : core_(std::move(other.core_)), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}

// Claims the active flag first and the mutex second, then looks at the state again. A close may
// complete between the guard's closed check and its claim of the flag; the empty state found under
// the lock catches that case.
NativeResult<SessionOperation> SessionOperation::begin(std::shared_ptr<SessionCore> core) {
    TW_TRY_STATUS(guard_session_operation(*core));
    std::unique_lock<std::mutex> lock(core->lock.mutex);
    NativeError error;
    if (core->lock.poisoned) {
        error = mutex_poisoned_error();
    } else if (!core->state) {
        error = closed_error();
    } else {
        return SessionOperation(std::move(core), std::move(lock));
    }
    // These error paths give back by hand what finish would release, because no SessionOperation
    // exists yet to do it. Without the store, later operations would keep getting the busy error.
    lock.unlock();
    core->active.store(false, std::memory_order_release);
    return common::fail(std::move(error));
}

// May be called again without effect, since the core is dropped at the end. The mutex is unlocked
// before that drop because it lives inside the core, and this could be the last reference.
void SessionOperation::finish() noexcept {
    if (!core_) return;
    if (lock_.owns_lock()) {
        // Comparing counts separates an exception thrown during the operation from one already in
        // flight when it began. Going from 0 to 1 poisons the lock; starting at 1 and ending at 1,
        // as in cleanup during unwinding, does not.
        if (std::uncaught_exceptions() > uncaught_) core_->lock.poisoned = true;
        lock_.unlock();
    }
    core_->active.store(false, std::memory_order_release);
    core_.reset();
}

EngineOperation::EngineOperation(NativeEngine& engine, std::unique_lock<std::mutex> lock)
    : engine_(&engine), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

// Moving a raw pointer does not clear the source, so the exchange nulls it; otherwise both objects
// would release the active flag.
EngineOperation::EngineOperation(EngineOperation&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}

NativeResult<EngineOperation> EngineOperation::begin(NativeEngine& engine) {
    TW_TRY_STATUS(guard_engine_operation(engine));
    std::unique_lock<std::mutex> lock(engine.lock.mutex);
    NativeError error;
    if (engine.lock.poisoned) {
        error = mutex_poisoned_error();
    } else if (!engine.backend) {
        error = closed_error();
    } else {
        return EngineOperation(engine, std::move(lock));
    }
    lock.unlock();
    engine.active.store(false, std::memory_order_release);
    return common::fail(std::move(error));
}

// Follows the same release order as the session version, but holds no reference: the engine must
// outlive the operation.
void EngineOperation::finish() noexcept {
    if (!engine_) return;
    if (lock_.owns_lock()) {
        if (std::uncaught_exceptions() > uncaught_) engine_->lock.poisoned = true;
        lock_.unlock();
    }
    engine_->active.store(false, std::memory_order_release);
    engine_ = nullptr;
}

// ---- close -------------------------------------------------------------------------

NativeStatus close_session(SessionCore& core) {
    // Closing twice succeeds. As this comes before the process check, a forked child may also
    // close a session that was already closed before the fork.
    if (core.closed.load(std::memory_order_acquire)) return {};
    if (current_process_id() != core.owner)
        return common::fail(make_native_error(ExceptionKind::ReasonerStateError, "NATIVE_FORK",
                                              "native session cannot be closed through inherited post-fork state"));
    bool expected = false;
    // Close claims the same flag as an operation, so it fails at once when one is running instead
    // of waiting for it.
    if (!core.active.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return common::fail(make_native_error(ExceptionKind::ConcurrentMutationError, "CONCURRENT_MUTATION",
                                              "cannot close a native session while an operation is active"));
    std::optional<SessionState> old;
    {
        std::unique_lock<std::mutex> lock(core.lock.mutex);
        // This is the mutex's own mark, left by an exception during an operation, and it refuses
        // the close. The core's `poisoned` flag is not consulted, so a session poisoned by a
        // contained panic can still be closed.
        if (core.lock.poisoned) {
            lock.unlock();
            core.active.store(false, std::memory_order_release);
            return common::fail(mutex_poisoned_error());
        }
        // Emptying the state and setting the flag happen under one lock. An operation that passed
        // the closed check earlier may claim `active` as soon as it is released, but then waits
        // for the mutex and finds no state.
        old.swap(core.state);
        core.closed.store(true, std::memory_order_seq_cst);
        core.active.store(false, std::memory_order_release);
    }
    // The old state (program, engine, queues) is freed outside the lock.
    old.reset();
    return {};
}

// ---- the consistency operation --------------------------------------------------------

NativeResult<OperationReport> run_engine_operation(NativeEngine& engine, OperationControl& control,
                                                   const CancellationRef& cancellation) {
    // Declared outside the contained call, so the engine's lock and active flag stay held until
    // the report or error has been produced.
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    return contain_engine_panic(engine, [&]() -> NativeResult<OperationReport> {
        EventLog& log = engine.events;
        TW_TRY_ASSIGN(uint64_t id, begin_operation(log, 3));
        const OperationInfo info{id, 1, OperationKind::engine};
        OperationStatistics statistics;
        statistics.consistency_operations = 1;
        OperationReport report;
        // An empty value means that no verdict has been stored yet, which differs from a stored
        // false. Only the empty case runs the backend.
        if (!engine.remembered_consistency) {
            auto run = engine.backend->run_native_operation(nullptr, control, cancellation,
                                                            engine.limits.max_scheduler_steps, engine.poisoned);
            if (!run.ok()) {
                // The abort event reads the error's code before the error is moved out. Its own
                // result is discarded so that a logging failure cannot replace the original error.
                NativeError error = std::move(run).error();
                (void)emit_operation_aborted_event(log, info, error.code);
                return common::fail(std::move(error));
            }
            report = run.value();
            // Outcome 1 is stored as true and any other as false, so a replay reports 1 or 0. A
            // report not marked rememberable leaves the value empty, and the next call runs the
            // backend again.
            if (report.rememberable) engine.remembered_consistency = report.outcome == 1;
        } else {
            // A stored verdict does not excuse the call from its control: an interrupted operation
            // still fails here, even though no backend work would be needed.
            auto poll = control.poll_operation_control();
            if (!poll.ok()) {
                NativeError error = std::move(poll).error();
                if (poisons(error)) engine.poisoned.store(true, std::memory_order_release);
                (void)emit_operation_aborted_event(log, info, error.code);
                return common::fail(std::move(error));
            }
            report.outcome = *engine.remembered_consistency ? 1 : 0;
            report.status = ReportStatus::short_circuited;
            statistics.short_circuited = 1;
        }
        statistics.counters = report.counters;
        std::vector<CheckEventItem> items;
        items.push_back(CheckEventItem{report, false, {}});
        // The events are emitted after the verdict is stored. If this fails, the operation returns
        // the error, but a later call can still be answered from the stored verdict.
        TW_TRY_STATUS(emit_operation_events(log, info, statistics, items));
        return report;
    });
}

NativeResult<std::optional<native_tableau::TableauModelView>> read_permanent_model(
    NativeEngine& engine, OperationControl& control, const CancellationRef& cancellation) {
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    return contain_engine_panic(engine, [&]() -> NativeResult<std::optional<native_tableau::TableauModelView>> {
        // True for an empty value as well as for false, so a model is read only after a consistent
        // verdict was remembered. Before the first consistency operation the answer is no model,
        // not an error.
        if (engine.remembered_consistency != true) return std::optional<native_tableau::TableauModelView>();
        return engine.backend->read_permanent_model(control, cancellation, engine.limits.max_scheduler_steps);
    });
}

// ---- fork-safe release -------------------------------------------------------------------

void release_session_core(std::shared_ptr<SessionCore>&& core) noexcept {
    if (!core) return;
    if (current_process_id() != core->owner) {
        // Leaked on purpose: destroying it could wait forever on a mutex that
        // a thread of the parent held when the process forked. The reference
        // is moved into raw storage whose earlier occupant is overwritten
        // without being destroyed, so the leak needs no allocation. Python
        // deallocates objects with the interpreter lock held, which
        // serialises the writes.
        alignas(std::shared_ptr<SessionCore>) static unsigned char sink[sizeof(std::shared_ptr<SessionCore>)];
        // The move empties the caller's pointer, so destroying that pointer later does not release
        // the core.
        new (sink) std::shared_ptr<SessionCore>(std::move(core));
        return;
    }
    // Drops this one reference; the core is destroyed here only if no operation or other holder
    // still shares it.
    core.reset();
}

}  // namespace tarnwick::lib::session
