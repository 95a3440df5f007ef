// Compile work made on a worker thread ahead of its turn, for a driver that
// will count it as its own when it takes the result. The worker polls and
// counts its checkpoints on a cancellation state of its own, so it shares
// no counter with the driver; nobody but this object can interrupt it.
//
// `wait` polls the driver's state without counting while the worker runs
// (the number of such polls depends on the timing); a failed poll stops the
// worker and reports that nothing may be taken, so the driver does the work
// in turn, whose first checkpoint then fails as the poll did. `count_on`
// counts the worker's checkpoints and polls on the driver's context as if
// they had been made there. The destructor stops the worker at its next
// checkpoint and joins it: whatever the body writes must outlive this
// object, so an owner declares it after the storage its body fills.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/checkpoint.hpp"

namespace tarnwick::workers {

using lib::CancellationState;
using lib::CompileCheckpointContext;

class CheckpointedWorker {
public:
    using Body = std::function<void(CompileCheckpointContext&)>;

    CheckpointedWorker() = default;
    ~CheckpointedWorker();
    CheckpointedWorker(const CheckpointedWorker&) = delete;
    CheckpointedWorker& operator=(const CheckpointedWorker&) = delete;

    // Runs `body` on a thread, when one can start; at most once. A body
    // that throws has made nothing that may be taken. Only that thread may
    // poll the context it is given (its state counts polls unlocked).
    void start(Body body);
    bool started() const { return worker_.joinable(); }

    // Waits for the body to end. False when nothing was started, a poll of
    // `state` failed (the worker is then stopped and joined) or the body
    // threw; true once the body returned normally.
    bool wait(CancellationState& state);

    // Counts the body's checkpoints and polls on `context`; false, counting
    // nothing, when its checkpoint counter cannot take them all. Only after
    // `wait` returned true.
    bool count_on(CompileCheckpointContext& context) const;

private:
    void run() noexcept;
    void stop_and_join();

    Body body_;
    CompileCheckpointContext context_;
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false;   // guarded by lock_
    bool threw_ = false;  // written by the worker before done_
    std::thread worker_;
};

}  // namespace tarnwick::workers
