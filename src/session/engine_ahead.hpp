// A session's engine instantiated on a worker thread while the caller still
// makes the program's digests. Instantiation reads only the clause program
// and the named individuals, runs under a private state nobody else can
// interrupt and polls no checkpoint, so nothing it does is observable before
// the session exists; the digests read the same program and write only the
// document's metadata. Construction therefore ends as construct_native_session
// would after the digests: `finish` joins the worker and reports its error,
// or rethrows what it threw, only there. A construction that fails before
// `finish` interrupts the worker's private state and joins it in the
// destructor, dropping whatever it built. Without a thread the engine is
// instantiated by `finish` itself.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "session/core.hpp"

namespace tarnwick::session {

class SessionEngineAhead {
public:
    // `program`'s document must hold the program in its final form; until
    // `finish` (or the destructor) the caller may change only the
    // document's metadata.
    SessionEngineAhead(std::shared_ptr<SessionProgram> program, input_wire::NativeConfig configuration,
                       std::optional<rules::CheckedRuleProgram> checked);
    ~SessionEngineAhead();
    SessionEngineAhead(const SessionEngineAhead&) = delete;
    SessionEngineAhead& operator=(const SessionEngineAhead&) = delete;

    bool started() const { return worker_.joinable(); }

    // The session over the program, with the digests its document's
    // metadata now holds. Called at most once.
    [[nodiscard]] NativeResult<NativeSession> finish(CancellationRef cancellation,
                                                     std::optional<input_wire::Digest> compiler_digest,
                                                     bool encoded_compiler_gil_released);

private:
    void instantiate() noexcept;

    std::shared_ptr<SessionProgram> program_;
    input_wire::NativeConfig configuration_;
    std::optional<rules::CheckedRuleProgram> checked_;
    std::optional<CancellationRef> construction_;
    std::optional<NativeResult<std::unique_ptr<EngineBackend>>> built_;
    std::exception_ptr thrown_;
    std::thread worker_;
};

}  // namespace tarnwick::session
