// Independent tasks run on the calling thread and a few helper threads
// beside it, for the coarse steps whose parts depend on nothing but their
// own inputs. Nothing escapes a thread: a task that throws is reported as
// not done, and the caller then does the work in turn, where the same
// failure is met on its own thread. Without room for a thread the caller
// takes what the helpers would have taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace tarnwick::workers {

// The runner behind `run_beside`: `call(context, t)` runs task `t`.
bool run_beside_erased(size_t tasks, size_t most_helpers, void (*call)(void*, size_t), void* context) noexcept;

// Runs `task(0)` to `task(tasks - 1)`, each once, on this thread and at
// most `most_helpers` others; true when every task returned. The task is
// called where it lies, so handing it over allocates nothing.
template <class Task>
bool run_beside(size_t tasks, size_t most_helpers, Task& task) noexcept {
    return run_beside_erased(
        tasks, most_helpers, [](void* context, size_t t) { (*static_cast<Task*>(context))(t); },
        const_cast<void*>(static_cast<const void*>(&task)));
}

// Stages run in their order on one helper thread while the caller goes on
// with work of its own; the caller awaits a stage before it reads what the
// stage wrote. A stage the helper did not reach (no thread could start, a
// stage before it threw, or the helper was not wanted) is run by the caller
// when awaited, so each awaited stage is done once, in order. A stage that
// throws on the helper is run again by the caller from where it stopped, so
// each must be one that can be. Destroying the runner lets the helper finish
// the stage it is in and joins it: what the stages touch must outlive it.
class StagesBeside {
public:
    template <class Stage>
    StagesBeside(size_t stages, Stage& stage, bool use_helper) noexcept
        : stages_(stages),
          call_([](void* context, size_t s) { (*static_cast<Stage*>(context))(s); }),
          context_(const_cast<void*>(static_cast<const void*>(&stage))) {
        if (use_helper) start();
        else progress_.store(kStopped, std::memory_order_relaxed);
    }
    StagesBeside(const StagesBeside&) = delete;
    StagesBeside& operator=(const StagesBeside&) = delete;
    ~StagesBeside();

    // Returns once stages 0 to `stage` are done.
    void await(size_t stage);

private:
    // Stages the helper finished, shifted left once; the low bit says it
    // will run no more.
    static constexpr size_t kStopped = 1;
    void start() noexcept;
    void run() noexcept;

    size_t stages_;
    void (*call_)(void*, size_t);
    void* context_;
    std::atomic<size_t> progress_{0};
    std::atomic<bool> stop_{false};
    size_t caller_next_ = 0;  // the first stage the caller has not run itself
    std::thread helper_;
};

}  // namespace tarnwick::workers
