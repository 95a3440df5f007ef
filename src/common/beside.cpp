/*
 * A shared atomic counter deals out task indices to the calling thread and its helpers, so no
 * index runs twice and quicker threads take more.
 */
#include "common/beside.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick::common {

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
    // Helpers use this frame's locals by reference, so they must end before it returns; joining
    // also makes their relaxed stores to failed visible below.
    for (std::thread& helper : helpers) helper.join();
    return !failed.load(std::memory_order_relaxed);
}

}  // namespace tarnwick::common
