// Construction, guards, scoped operations, close and the consistency
// operation of a session. Guard failures are checked in a fixed order
// (closed, forked, poisoned, busy) so that a caller always learns the most
// permanent reason first.
#include "session/core.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "services/native_queries.hpp"

namespace tarnwick::session {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using lib::NativeError;
using lib::new_cancellation_handle;
using lib::operation_cancellation;
using lib::poisons;
using lib::resource_limit_error;
using lib::wire_invalid_error;

namespace {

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

// Kept apart from the engine's version below because the two records are poisoned separately and
// report different codes, NATIVE_PANIC here and NATIVE_SESSION_POISONED there. claim_operation
// receives the matching function as a pointer.
NativeError session_poisoned_error() {
    return make_native_error(ExceptionKind::BackendPoisonedError, "NATIVE_PANIC",
                             "native session is poisoned after a contained panic");
}

NativeError engine_poisoned_error() {
    return make_native_error(ExceptionKind::BackendPoisonedError, "NATIVE_SESSION_POISONED",
                             "native session is poisoned and only close is permitted");
}

// The checks both guards end with: the owning process, the poisoned flag
// (whose error each record words its own way), then the right to run.
NativeStatus claim_operation(pid_t owner, const std::atomic<bool>& poisoned, NativeError (*poisoned_error)(),
                             std::atomic<bool>& active) {
    // The process comes first because a forked child inherits copies of the flags: an `active`
    // that was true at the fork would otherwise read as busy, though no thread in the child will
    // ever clear it.
    if (current_process_id() != owner) return common::fail(fork_error());
    if (poisoned.load(std::memory_order_acquire)) return common::fail(poisoned_error());
    bool expected = false;
    // The exchange lets one caller through when several arrive together; the others get the busy
    // error at once instead of waiting. On success the flag stays true, and the caller owes its
    // release, which HeldOperation takes over. The earlier returns leave the flag untouched.
    if (!active.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return common::fail(busy_error());
    return {};
}

}  // namespace

pid_t current_process_id() { return ::getpid(); }

// Takes over a finished backend and wraps it in an engine and a session core. The backend must
// already report its permanent part ready; otherwise nothing is built. The engine and the core
// each get their own owner, lock and flags, which is why running an engine inside a session passes
// two guards.
NativeResult<NativeSession> construct_session_with_backend(std::shared_ptr<const SessionProgram> program,
                                                           input_wire::NativeConfig configuration,
                                                           CancellationRef cancellation,
                                                           std::unique_ptr<EngineBackend> backend,
                                                           std::optional<input_wire::Digest> compiler_digest,
                                                           bool encoded_compiler_gil_released) {
    TW_TRY_STATUS(backend->check_permanent_ready());
    pid_t owner = current_process_id();
    if (owner == 0)
        return common::fail(wire_invalid_error("owner process ID must be nonzero"));
    std::shared_ptr<NativeEngine> engine;
    std::shared_ptr<SessionCore> core;
    try {
        engine = std::make_shared<NativeEngine>();
        // The event ring gets its full capacity now, so running short of memory for it fails the
        // construction and not a later operation.
        TW_TRY_STATUS(engine->events.ring.allocate(engine->limits.max_event_queue));
        engine->backend = std::move(backend);
        engine->owner = owner;
        core = std::make_shared<SessionCore>();
        core->cancellation = std::move(cancellation);
        // `state` is an optional that is filled here and emptied by close_session; an empty one is
        // how SessionOperation::begin recognises a closed session after it has the lock.
        core->state.emplace();
        core->state->configuration = configuration;
        core->state->program = std::move(program);
        core->state->engine = std::move(engine);
        core->owner = current_process_id();
    } catch (const std::exception& thrown) {
        // Only running out of memory becomes an error value here. Every other exception is
        // rethrown unchanged for an outer wrapper to handle.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(
            resource_limit_error("native event queue allocation failed", "max_event_queue", 4096, 4096));
    }
    NativeSession session;
    session.core = std::move(core);
    session.compiler_digest = compiler_digest;
    session.encoded_compiler_gil_released = encoded_compiler_gil_released;
    return session;
}

NativeResult<std::shared_ptr<SessionProgram>> new_session_program(input_wire::OntologyDocument document) {
    std::shared_ptr<SessionProgram> program;
    try {
        program = std::make_shared<SessionProgram>();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("native session program allocation failed"));
    }
    program->document = std::move(document);
    // Has to follow the move of the document, since the digests are read from
    // program->document.metadata; run earlier, it would copy those of an empty document.
    adopt_metadata_digests(*program);
    return program;
}

void adopt_metadata_digests(SessionProgram& program) {
    const input_wire::OntologyMetadata& metadata = program.document.metadata;
    program.ontology_fingerprint = metadata.ontology_fingerprint;
    program.permanent_program_sha256 = metadata.permanent_program_sha256;
    // The order is fixed as structural, logical, signature. Readers of the array rely on position
    // alone, so a new fingerprint must not be put between them.
    program.source_fingerprints = {metadata.structural_fingerprint, metadata.logical_fingerprint,
                                   metadata.signature_fingerprint};
}

NativeResult<NativeSession> construct_native_session(input_wire::OntologyDocument document,
                                                     input_wire::NativeConfig configuration,
                                                     CancellationRef cancellation,
                                                     std::optional<input_wire::Digest> compiler_digest,
                                                     bool encoded_compiler_gil_released,
                                                     std::optional<rules::CheckedRuleProgram> checked) {
    // Construction runs under a private state nobody can interrupt: the
    // caller's handle is for the operations of the finished session.
    auto construction = new_cancellation_handle(std::nullopt, std::nullopt);
    if (!construction.ok()) return common::fail(std::move(construction).error());
    TW_TRY_ASSIGN(std::shared_ptr<SessionProgram> program, new_session_program(std::move(document)));
    // `program` is passed here without a move because the session needs it again below: backend
    // and session state are built around the same program object. `checked` is moved, as nothing
    // uses it afterwards.
    auto backend =
        native_tableau::instantiate_engine_backend(program, configuration, construction.value(), std::move(checked));
    if (!backend.ok()) return common::fail(std::move(backend).error());
    return construct_session_with_backend(std::move(program), configuration, std::move(cancellation),
                                          std::move(backend).value(), compiler_digest, encoded_compiler_gil_released);
}

// On success the session is marked active but its mutex is not yet held. The caller must go on to
// HeldOperation::take with the same flag, or the session would answer busy from then on.
NativeStatus guard_session_operation(SessionCore& core) {
    if (core.closed.load(std::memory_order_acquire)) return common::fail(closed_error());
    return claim_operation(core.owner, core.poisoned, session_poisoned_error, core.active);
}

// Has no closed test, because an engine carries no such flag; EngineOperation::begin looks for a
// missing backend instead once it holds the lock.
NativeStatus guard_engine_operation(NativeEngine& engine) {
    return claim_operation(engine.owner, engine.poisoned, engine_poisoned_error, engine.active);
}

// ---- scoped operations ------------------------------------------------------------

HeldOperation::HeldOperation(MarkedMutex& lock, std::atomic<bool>& active)
    : lock_(&lock), held_(lock.mutex), active_(&active), uncaught_(std::uncaught_exceptions()) {}

// Clearing the source's `active_` turns its later release() into a no-op, so the flag and the
// mutex are given back once, by the final holder. `uncaught_` keeps the count from the original
// take, so moving the object does not shift the baseline.
HeldOperation::HeldOperation(HeldOperation&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)),
      held_(std::move(other.held_)),
      active_(std::exchange(other.active_, nullptr)),
      uncaught_(other.uncaught_) {}

// Expects `active` to be claimed already. The poisoned mark is read only after the mutex is
// locked, as it is written under that mutex. On failure both the mutex and the flag are given
// back, so the next caller gets this same error and not a misleading busy one.
NativeResult<HeldOperation> HeldOperation::take(MarkedMutex& lock, std::atomic<bool>& active) {
    HeldOperation held(lock, active);
    if (!lock.poisoned) return held;
    held.release();
    return common::fail(mutex_poisoned_error());
}

void HeldOperation::release() noexcept {
    // A null `active_` means released or moved from, which makes repeated calls harmless.
    if (!active_) return;
    if (held_.owns_lock()) {
        // A count above the one stored at take means that an exception thrown since then is
        // unwinding through this scope, so the guarded data may be half changed. Taken at 0 and
        // released at 1 marks the mutex poisoned; taken at 1, inside some other unwinding, and
        // released at 1 does not.
        if (std::uncaught_exceptions() > uncaught_) lock_->poisoned = true;
        held_.unlock();
    }
    // Cleared after the unlock, so a thread that wins the flag next does not find the mutex still
    // held by this operation. The release order pairs with the exchange in claim_operation.
    active_->store(false, std::memory_order_release);
    active_ = nullptr;
    lock_ = nullptr;
}

SessionOperation::SessionOperation(std::shared_ptr<SessionCore> core, HeldOperation held,
                                   CancellationRef cancellation)
    : core_(std::move(core)), held_(std::move(held)), cancellation_(std::move(cancellation)) {}

NativeResult<SessionOperation> SessionOperation::begin(std::shared_ptr<SessionCore> core) {
    TW_TRY_STATUS(guard_session_operation(*core));
    TW_TRY_ASSIGN(HeldOperation held, HeldOperation::take(core->lock, core->active));
    // Looks at the state again under the lock because the guard's closed test came earlier: a
    // close_session that ran between that test and the claim has emptied the state, and the caller
    // then gets the closed error below.
    if (core->state) {
        const input_wire::NativeConfig& configuration = core->state->configuration;
        const std::optional<double> timeout =
            configuration.timeout_present ? std::optional<double>(configuration.timeout) : std::nullopt;
        // Made anew for every operation from the session's handle and the configured timeout, so
        // the time limit applies to each operation and not to the session's whole life. Without a
        // configured timeout an empty optional is passed.
        TW_TRY_ASSIGN(CancellationRef cancellation, operation_cancellation(core->cancellation, timeout));
        return SessionOperation(std::move(core), std::move(held), std::move(cancellation));
    }
    held.release();
    return common::fail(closed_error());
}

void SessionOperation::finish() noexcept {
    // The hold goes first because it points at the lock and flag inside the core. Dropping `core_`
    // may free the last reference, and releasing after that would touch destroyed memory.
    held_.release();
    core_.reset();
    cancellation_.reset();
}

EngineOperation::EngineOperation(NativeEngine& engine, HeldOperation held) : engine_(&engine), held_(std::move(held)) {}

NativeResult<EngineOperation> EngineOperation::begin(NativeEngine& engine) {
    TW_TRY_STATUS(guard_engine_operation(engine));
    TW_TRY_ASSIGN(HeldOperation held, HeldOperation::take(engine.lock, engine.active));
    if (engine.backend) return EngineOperation(engine, std::move(held));
    held.release();
    return common::fail(closed_error());
}

void EngineOperation::finish() noexcept { held_.release(); }

// ---- close -------------------------------------------------------------------------

NativeStatus close_session(SessionCore& core) {
    // Closing twice succeeds, and this comes before the process test, so a child that inherited an
    // already closed session also gets success. The `poisoned` flag is not consulted: a poisoned
    // session can still be asked to close.
    if (core.closed.load(std::memory_order_acquire)) return {};
    if (current_process_id() != core.owner)
        return common::fail(make_native_error(ExceptionKind::ReasonerStateError, "NATIVE_FORK",
                                              "native session cannot be closed through inherited post-fork state"));
    bool expected = false;
    // Claims the same flag as ordinary operations, so close does not wait for a running one but
    // fails at once, and no operation can start while the state is being taken out.
    if (!core.active.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return common::fail(make_native_error(ExceptionKind::ConcurrentMutationError, "CONCURRENT_MUTATION",
                                              "cannot close a native session while an operation is active"));
    // Declared outside the block so that it outlives the hold; inside, the state would be
    // destroyed with the mutex still locked.
    std::optional<SessionState> old;
    {
        TW_TRY_ASSIGN(HeldOperation held, HeldOperation::take(core.lock, core.active));
        // Swapping with an empty optional empties core.state in the same step. `closed` is set
        // while lock and flag are still held, so whoever claims the session next sees both
        // changes.
        old.swap(core.state);
        core.closed.store(true, std::memory_order_seq_cst);
    }
    // The old state (program, engine, queues) is freed outside the lock.
    old.reset();
    return {};
}

// ---- the consistency operation --------------------------------------------------------

NativeResult<OperationReport> run_engine_operation(NativeEngine& engine, OperationControl& control,
                                                   const CancellationRef& cancellation) {
    // Lives outside the lambda, so the engine remains claimed and locked until
    // contain_engine_panic has returned.
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    return contain_engine_panic(engine, [&]() -> NativeResult<OperationReport> {
        EventLog& log = engine.events;
        TW_TRY_ASSIGN(uint64_t id, begin_operation(log, 3));
        const OperationInfo info{id, 1, OperationKind::engine};
        OperationStatistics statistics;
        // Counts as one consistency operation even when the domain probe below makes it two
        // backend runs.
        statistics.consistency_operations = 1;
        OperationReport report;
        if (!engine.remembered_consistency) {
            // The null query asks about the program by itself; the second run below passes the
            // domain probe. Each run gets the full max_scheduler_steps, so with a probe the
            // operation may take up to twice that many steps.
            auto run = engine.backend->run_native_operation(nullptr, control, cancellation,
                                                            engine.limits.max_scheduler_steps, engine.poisoned);
            if (!run.ok()) {
                // The error is taken out first because its code goes into the abort event and the
                // error itself is then returned. A failure to write that event is dropped on
                // purpose, so that it cannot hide the real cause.
                NativeError error = std::move(run).error();
                (void)emit_operation_aborted_event(log, info, error.code);
                return common::fail(std::move(error));
            }
            report = run.value();
            // The probe can only turn a satisfiable answer into another one, so it is skipped when
            // the program alone has already failed.
            if (engine.domain_probe && report.outcome == result_wire::CheckOutcome::satisfiable) {
                auto probe = engine.backend->run_native_operation(&*engine.domain_probe, control, cancellation,
                                                                  engine.limits.max_scheduler_steps, engine.poisoned);
                if (!probe.ok()) {
                    NativeError error = std::move(probe).error();
                    (void)emit_operation_aborted_event(log, info, error.code);
                    return common::fail(std::move(error));
                }
                const OperationReport& thing = probe.value();
                // Counters of both runs are added, 40 and 25 giving 65, and a sum too large for
                // its type stays at the maximum instead of wrapping to a small number.
                for (size_t i = 0; i < report.counters.size(); ++i)
                    report.counters[i] = common::saturating_add(report.counters[i], thing.counters[i]);
                // The probe has the last word: a program satisfiable by itself whose probe is
                // unsatisfiable is reported, and if rememberable remembered, as unsatisfiable. One
                // run that may not be remembered is enough to keep the combined answer from being
                // stored.
                report.outcome = thing.outcome;
                report.rememberable = report.rememberable && thing.rememberable;
            }
            // Left empty when the answer may not be kept, so the next call runs the backend again.
            // Once set, to true or to false, later calls take the short branch below.
            if (report.rememberable)
                engine.remembered_consistency = report.outcome == result_wire::CheckOutcome::satisfiable;
        } else {
            // A remembered answer needs no backend run, but a cancelled or expired operation must
            // still fail and not return it.
            auto poll = control.poll_operation_control();
            if (!poll.ok()) {
                NativeError error = std::move(poll).error();
                // Done by hand in this branch, whereas a backend run is handed the flag itself.
                // The release store pairs with the acquire load in claim_operation, so the next
                // guard refuses the engine.
                if (poisons(error)) engine.poisoned.store(true, std::memory_order_release);
                (void)emit_operation_aborted_event(log, info, error.code);
                return common::fail(std::move(error));
            }
            report.outcome = *engine.remembered_consistency ? result_wire::CheckOutcome::satisfiable
                                                           : result_wire::CheckOutcome::unsatisfiable;
            report.status = ReportStatus::short_circuited;
            statistics.short_circuited = 1;
        }
        statistics.counters = report.counters;
        std::vector<CheckEventItem> items;
        items.push_back(CheckEventItem{report, false, {}});
        // A failure to write the events is returned in place of the report. The remembered answer
        // is already stored by then, so a repeated call does not run the backend again for it.
        TW_TRY_STATUS(emit_operation_events(log, info, statistics, items));
        return report;
    });
}

NativeResult<std::optional<native_tableau::TableauModelView>> read_permanent_model(
    NativeEngine& engine, OperationControl& control, const CancellationRef& cancellation) {
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    return contain_engine_panic(engine, [&]() -> NativeResult<std::optional<native_tableau::TableauModelView>> {
        // `remembered_consistency` has three states, and only a stored true goes on to the
        // backend. Both an empty value and a stored false return an empty optional, which is not
        // an error. A consistency run with a rememberable, satisfiable answer therefore has to
        // come first.
        if (engine.remembered_consistency != true) return std::optional<native_tableau::TableauModelView>();
        return engine.backend->read_permanent_model(control, cancellation, engine.limits.max_scheduler_steps);
    });
}

// Must run before the first consistency operation, since a remembered answer is returned without
// looking at the probe. It takes neither guard nor lock, so no other thread may be using the
// session yet.
NativeStatus require_nonempty_domain(NativeSession& session) {
    if (!session.core || !session.core->state || !session.core->state->program || !session.core->state->engine)
        return common::fail(native_invariant_error("nonempty-domain session has no program"));
    SessionState& state = *session.core->state;
    const SessionProgram& program = *state.program;
    const rules::ClauseProgram& clauses = program.document.program;
    // One named individual already forces a nonempty domain, because it must denote some element;
    // the probe would then cost a second run and add nothing. Only when there are no such
    // individuals is the query built.
    for (const rules::SymbolDomain& d : clauses.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::individual && !d.values.empty()) return {};
    namespace q = services::queries;
    // The view points into the program's clauses instead of holding them, so it must not outlive
    // `program`; here it is used only to build the query.
    const q::SessionProgramView view{&clauses, program.ontology_fingerprint, program.permanent_program_sha256};
    try {
        TW_TRY_ASSIGN(input_wire::QueryRequest probe, q::build_nonempty_domain_query(view));
        NativeEngine& engine = *state.engine;
        // Checked before it is stored: a rejected query returns its error and leaves
        // `domain_probe` as it was, so consistency runs never receive a probe that failed this
        // check.
        TW_TRY_STATUS(engine.backend->precheck_query(probe));
        engine.domain_probe.emplace(std::move(probe));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("nonempty-domain query allocation failed"));
    }
    return {};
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
        // Moving out of `core` leaves the caller's pointer empty, so its own destructor does
        // nothing. The reference held in `sink` is never given up, which keeps the count above
        // zero and the core undestroyed in this process.
        new (sink) std::shared_ptr<SessionCore>(std::move(core));
        return;
    }
    // In the owning process this is an ordinary drop of one reference; the core is destroyed only
    // if no running operation still holds another.
    core.reset();
}

}  // namespace tarnwick::session
