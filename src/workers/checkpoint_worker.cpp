#include "workers/checkpoint_worker.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "lib/cancellation.hpp"

namespace tarnwick::workers {

using lib::count_polls_made_elsewhere;
using lib::poll_cancellation_uncounted;

namespace {

// How often a waiting driver polls its cancellation state.
constexpr std::chrono::milliseconds kWaitPoll{2};

}  // namespace

CheckpointedWorker::~CheckpointedWorker() { stop_and_join(); }

void CheckpointedWorker::start(Body body) {
    if (worker_.joinable()) return;
    try {
        body_ = std::move(body);
        context_.cancellation = std::make_shared<CancellationState>(CancellationState::OnePoller{});
        worker_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for one: in turn.
    }
}

void CheckpointedWorker::stop_and_join() {
    if (!worker_.joinable()) return;
    // Fails only when the reason cannot be stored; no reason is given.
    (void)context_.cancellation->interrupt(std::nullopt);
    worker_.join();
}

void CheckpointedWorker::run() noexcept {
    bool threw = false;
    try {
        body_(context_);
    } catch (...) {
        // Done in turn, where it fails as it always would.
        threw = true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    threw_ = threw;
    done_ = true;
    finished_.notify_all();
}

bool CheckpointedWorker::wait(CancellationState& state) {
    if (!worker_.joinable()) return false;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (finished_.wait_for(guard, kWaitPoll, [this] { return done_; })) break;
        }
        if (!poll_cancellation_uncounted(state).ok()) {
            stop_and_join();
            return false;
        }
    }
    worker_.join();
    return !threw_;
}

bool CheckpointedWorker::count_on(CompileCheckpointContext& context) const {
    const uint64_t checkpoints = context_.checkpoint_counter;
    // The work in turn would pass the same checkpoints on the driver's
    // counter, which fails once it is full.
    if (checkpoints > UINT64_MAX - context.checkpoint_counter) return false;
    context.checkpoint_counter += checkpoints;
    count_polls_made_elsewhere(*context.cancellation, context_.cancellation->poll_count());
    return true;
}

}  // namespace tarnwick::workers
