// The session core: the shared record behind a Python NativeSession, the
// engine record it owns, their construction, the two guards every operation
// passes and the scoped operations that hold a guard and a lock together.
//
// Mutual exclusion between operations is the `active` flag alone: a second
// caller fails at once instead of waiting, so a thread that holds the
// interpreter lock can never block on a session another thread is using.
// The mutexes only order memory and catch a panic that escaped every trap.
//
// The service caches are plain fields of the session state: they are created
// with the session, guarded by the same `active` flag as everything else the
// state holds, and released by `close` with the rest of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "input_wire/config.hpp"
#include "input_wire/query.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/engine_backend.hpp"
#include "services/classification.hpp"
#include "services/realization.hpp"
#include "session/events.hpp"

namespace tarnwick::session {

using lib::CancellationRef;
using lib::native_panic_error;
using lib::OperationControl;

// The engine's interface and the records that cross it, as the session's own.
using native_tableau::EngineBackend;
using native_tableau::kReportCounterCount;
using native_tableau::OperationReport;
using enum native_tableau::ReportCounter;
using native_tableau::ReportStatus;
using native_tableau::SessionProgram;

struct EngineLimits {
    uint64_t max_scheduler_steps = 10'000'000;
    uint64_t max_batch_result_bytes = 268'435'456;
    uint32_t max_batch_queries = 1'000'000;
    uint32_t max_event_queue = 4096;
};

// A mutex with the mark a panic leaves when it escapes while the mutex is held.
struct MarkedMutex {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
};

struct NativeEngine {
    EngineLimits limits;
    MarkedMutex lock;
    // Guarded by `lock`. A null backend is the closed engine.
    std::unique_ptr<EngineBackend> backend;
    EventLog events;
    std::optional<bool> remembered_consistency;
    // A query the consistency operation also runs after the permanent
    // program alone came out satisfiable: its clash makes the program
    // inconsistent. Set for programs whose domain must not be empty and that
    // name no individual, where it asks whether owl:Thing can hold a fresh
    // element; without it a tableau with no nodes is trivially satisfiable.
    std::optional<input_wire::QueryRequest> domain_probe;
    // Outside the lock.
    pid_t owner = 0;
    std::atomic<bool> active{false};
    std::atomic<bool> poisoned{false};
};

// How the last realization computed (not served from the cache) decided
// its candidate facts.
struct RealizationRunStatistics {
    bool model_used = false;
    uint64_t model_answers = 0;
    uint64_t native_checks = 0;
};

struct SessionState {
    input_wire::NativeConfig configuration;
    DebugEventQueue debug_events;
    // The results of classify_* and realize for this session's program.
    services::classification::ClassificationCache classification_cache;
    services::realization::RealizationCache realization_cache;
    RealizationRunStatistics last_realization;
    std::shared_ptr<const SessionProgram> program;
    std::shared_ptr<NativeEngine> engine;
};

struct SessionCore {
    CancellationRef cancellation;
    MarkedMutex lock;
    std::optional<SessionState> state;  // guarded by `lock`; empty once closed
    pid_t owner = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> active{false};
    std::atomic<bool> poisoned{false};
};

// The content of a Python NativeSession object.
struct NativeSession {
    std::shared_ptr<SessionCore> core;
    std::optional<input_wire::Digest> compiler_digest;
    bool encoded_compiler_gil_released = false;
};

pid_t current_process_id();

// The session program of `document` (moved in) with the digests its
// metadata holds now; `adopt_metadata_digests` copies them again once the
// metadata is complete.
[[nodiscard]] NativeResult<std::shared_ptr<SessionProgram>> new_session_program(input_wire::OntologyDocument document);
void adopt_metadata_digests(SessionProgram& program);

// `checked`, when given, is the engine's check of the document's program,
// made by whoever built the program: instantiation takes it in place of its
// own.
[[nodiscard]] NativeResult<NativeSession> construct_native_session(
    input_wire::OntologyDocument document, input_wire::NativeConfig configuration, CancellationRef cancellation,
    std::optional<input_wire::Digest> compiler_digest, bool encoded_compiler_gil_released,
    std::optional<rules::CheckedRuleProgram> checked = std::nullopt);

// The same from an already instantiated engine; what the construction above
// ends in, and how tests run a session over a scripted engine.
[[nodiscard]] NativeResult<NativeSession> construct_session_with_backend(
    std::shared_ptr<const SessionProgram> program, input_wire::NativeConfig configuration,
    CancellationRef cancellation, std::unique_ptr<EngineBackend> backend,
    std::optional<input_wire::Digest> compiler_digest, bool encoded_compiler_gil_released);

[[nodiscard]] NativeStatus guard_session_operation(SessionCore& core);
[[nodiscard]] NativeStatus guard_engine_operation(NativeEngine& engine);

// What a running operation holds on one record, the session core or the
// engine: the `active` flag its guard won and the record's lock. Releasing
// it (destruction or `release`) unlocks first, marking the lock when a panic
// is leaving the operation, and then clears `active`.
class HeldOperation {
public:
    // Takes the lock of a record whose guard has just set `active`. A lock a
    // panic left marked is released again at once, with `active` cleared.
    [[nodiscard]] static NativeResult<HeldOperation> take(MarkedMutex& lock, std::atomic<bool>& active);
    HeldOperation(HeldOperation&& other) noexcept;
    HeldOperation& operator=(HeldOperation&&) = delete;
    ~HeldOperation() { release(); }

    void release() noexcept;

private:
    HeldOperation(MarkedMutex& lock, std::atomic<bool>& active);
    MarkedMutex* lock_;
    std::unique_lock<std::mutex> held_;
    std::atomic<bool>* active_;
    int uncaught_ = 0;
};

// A session operation in progress: the session's active flag and its lock.
// Code that released the interpreter lock takes it back before ending it.
// Its work polls `cancellation()`: the session's handle, bounded as well by
// the configured timeout counted from the operation's start.
class SessionOperation {
public:
    [[nodiscard]] static NativeResult<SessionOperation> begin(std::shared_ptr<SessionCore> core);
    SessionOperation(SessionOperation&& other) noexcept = default;
    SessionOperation& operator=(SessionOperation&&) = delete;
    ~SessionOperation() { finish(); }

    SessionCore& core() { return *core_; }
    SessionState& state() { return *core_->state; }
    const CancellationRef& cancellation() const { return cancellation_; }
    void finish() noexcept;

private:
    SessionOperation(std::shared_ptr<SessionCore> core, HeldOperation held, CancellationRef cancellation);
    std::shared_ptr<SessionCore> core_;
    HeldOperation held_;
    CancellationRef cancellation_;
};

// An engine operation in progress: the engine's active flag and its lock,
// taken only inside a session operation.
class EngineOperation {
public:
    [[nodiscard]] static NativeResult<EngineOperation> begin(NativeEngine& engine);
    EngineOperation(EngineOperation&& other) noexcept = default;
    EngineOperation& operator=(EngineOperation&&) = delete;
    ~EngineOperation() { finish(); }

    NativeEngine& engine() { return *engine_; }
    void finish() noexcept;

private:
    EngineOperation(NativeEngine& engine, HeldOperation held);
    NativeEngine* engine_;
    HeldOperation held_;
};

// Runs `body` and turns an escaping exception into the session-level
// contained panic: the session is poisoned for good.
template <class F>
auto contain_session_panic(SessionCore& core, F&& body) -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        core.poisoned.store(true, std::memory_order_release);
        return common::fail(native_panic_error("native panic was contained; the session is poisoned"));
    }
}

// The same at engine level: the engine is poisoned, the session is not.
template <class F>
auto contain_engine_panic(NativeEngine& engine, F&& body) -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        engine.poisoned.store(true, std::memory_order_release);
        return common::fail(native_panic_error("native session operation panic was contained"));
    }
}

// `close()`: always allowed on an open session of this process.
[[nodiscard]] NativeStatus close_session(SessionCore& core);

// The consistency operation of the permanent program. The caller holds the
// session operation.
[[nodiscard]] NativeResult<OperationReport> run_engine_operation(NativeEngine& engine, OperationControl& control,
                                                                 const CancellationRef& cancellation);

// A model of the permanent program (see `EngineBackend::read_permanent_model`),
// read under the engine lock; none unless a permanent operation has found the
// program consistent. The caller holds the session operation.
[[nodiscard]] NativeResult<std::optional<native_tableau::TableauModelView>> read_permanent_model(
    NativeEngine& engine, OperationControl& control, const CancellationRef& cancellation);

// Makes the consistency operation of an OWL session honour the nonempty
// domain: when its program names no individual, the program is consistent
// only when owl:Thing is satisfiable. Called once, before the first
// operation.
[[nodiscard]] NativeStatus require_nonempty_domain(NativeSession& session);

// Drops a core in a way that is safe in a forked child: there, the inherited
// core may hold locks another thread of the parent had taken, so it is leaked
// instead of destroyed.
void release_session_core(std::shared_ptr<SessionCore>&& core) noexcept;

}  // namespace tarnwick::session
