/*
 * Builds a session's engine on a worker thread and later turns the result into a session. The
 * worker leaves its outcome in `built_`, as a backend or an error, or in `thrown_`, as an
 * exception. No lock guards these members: joining the worker is what makes them readable to the
 * caller. If no thread could be started, the same instantiation runs on the caller's thread in
 * `finish`.
 */
#include "session/engine_ahead.hpp"

#include <exception>
#include <utility>

namespace tarnwick::session {

using lib::native_invariant_error;
using lib::new_cancellation_handle;

SessionEngineAhead::SessionEngineAhead(std::shared_ptr<SessionProgram> program,
                                       input_wire::NativeConfig configuration,
                                       std::optional<rules::CheckedRuleProgram> checked)
    : program_(std::move(program)), configuration_(std::move(configuration)), checked_(std::move(checked)) {
    // Without a private state, `finish` reports why, where construction in
    // turn would have; without a thread, it instantiates in turn.
    auto construction = new_cancellation_handle(std::nullopt, std::nullopt);
    if (!construction.ok()) {
        // Filling `built_` also keeps `finish` from calling `instantiate`, which would dereference
        // the empty `construction_`.
        built_.emplace(common::fail(std::move(construction).error()));
        return;
    }
    // Must be set before the thread starts, since the worker dereferences it.
    construction_ = std::move(construction).value();
    try {
        worker_ = std::thread([this] { instantiate(); });
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for one.
    }
}

SessionEngineAhead::~SessionEngineAhead() {
    if (!worker_.joinable()) return;
    // The reason is never read: whatever the worker built is dropped.
    (void)(*construction_)->interrupt(std::nullopt);
    // The worker uses this object's members, and destroying a joinable std::thread would terminate
    // the process.
    worker_.join();
}

void SessionEngineAhead::instantiate() noexcept {
    try {
        built_.emplace(native_tableau::instantiate_engine_backend(program_, configuration_, *construction_,
                                                                  std::move(checked_)));
    } catch (...) {
        // An exception leaving the thread's function would terminate the process, so it is kept
        // for `finish` to rethrow.
        thrown_ = std::current_exception();
    }
}

NativeResult<NativeSession> SessionEngineAhead::finish(CancellationRef cancellation,
                                                       std::optional<input_wire::Digest> compiler_digest,
                                                       bool encoded_compiler_gil_released) {
    if (worker_.joinable())
        worker_.join();
    else if (!built_)
        instantiate();
    // Thrown where construction in turn would have thrown it.
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    if (!built_) return common::fail(native_invariant_error("native session engine was never instantiated"));
    NativeResult<std::unique_ptr<EngineBackend>> built = std::move(*built_);
    // Moving out of an optional leaves it engaged, so it is emptied explicitly.
    built_.reset();
    if (!built.ok()) return common::fail(std::move(built).error());
    std::unique_ptr<EngineBackend> backend = std::move(built).value();
    // Safe to write only now that the worker is done with the program. The digests must be copied
    // before the backend is handed one of them on the next line.
    adopt_metadata_digests(*program_);
    backend->adopt_permanent_program_digest(program_->permanent_program_sha256);
    return construct_session_with_backend(std::move(program_), configuration_, std::move(cancellation),
                                          std::move(backend), compiler_digest, encoded_compiler_gil_released);
}

}  // namespace tarnwick::session
