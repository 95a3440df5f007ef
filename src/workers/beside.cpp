/*
 * Runs work on helper threads beside the caller, which carries on with fewer or none if threads
 * cannot be started. run_beside_erased deals task indices from one atomic counter to helpers and
 * caller alike. StagesBeside runs stages in order on a single helper and publishes in progress_
 * the count done, shifted left by one, with kStopped below it. await blocks until its stage is
 * counted, or runs the remainder itself once the helper has stopped.
 */
#include "workers/beside.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick::workers {

bool run_beside_erased(size_t tasks, size_t most_helpers, void (*call)(void*, size_t), void* context) noexcept {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]() noexcept {
        try {
            for (size_t t = next.fetch_add(1, std::memory_order_relaxed); t < tasks;
                 t = next.fetch_add(1, std::memory_order_relaxed))
                call(context, t);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(most_helpers);
        // The caller works too, so 3 tasks start at most 2 helpers.
        for (size_t h = 0; h < most_helpers && h + 1 < tasks; ++h) helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers, or none.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return !failed.load(std::memory_order_relaxed);
}

void StagesBeside::start() noexcept {
    try {
        helper_ = std::thread([this] { run(); });
    } catch (...) {
        progress_.store(kStopped, std::memory_order_relaxed);
    }
}

void StagesBeside::run() noexcept {
    size_t done = 0;
    try {
        for (; done < stages_ && !stop_.load(std::memory_order_relaxed); ++done) {
            call_(context_, done);
            // Release pairs with the acquire in await, making the stage's writes visible to the
            // caller.
            progress_.store((done + 1) << 1, std::memory_order_release);
            progress_.notify_all();
        }
    } catch (...) {
        // The caller runs this stage again, and those after it.
    }
    progress_.store((done << 1) | kStopped, std::memory_order_release);
    progress_.notify_all();
}

void StagesBeside::await(size_t stage) {
    const size_t need = stage + 1;
    for (;;) {
        const size_t progress = progress_.load(std::memory_order_acquire);
        const size_t done = progress >> 1;
        if (done >= need) return;
        // If the helper stopped after two stages, await(3) runs stages 2 and 3 here and sets
        // caller_next_ to 4, so a later await does not repeat them.
        if (progress & kStopped) {
            // The helper is gone; it touches nothing from here on.
            for (size_t s = std::max(done, caller_next_); s < need; ++s) call_(context_, s);
            caller_next_ = std::max(caller_next_, need);
            return;
        }
        progress_.wait(progress, std::memory_order_acquire);
    }
}

StagesBeside::~StagesBeside() {
    stop_.store(true, std::memory_order_relaxed);
    if (helper_.joinable()) helper_.join();
}

}  // namespace tarnwick::workers
