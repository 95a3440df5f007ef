// Independent tasks run on the calling thread and a few helper threads
// beside it, for the coarse steps whose parts depend on nothing but their
// own inputs. Nothing escapes a thread: a task that throws is reported as
// not done, and the caller then does the work in turn, where the same
// failure is met on its own thread. Without room for a thread the caller
// takes what the helpers would have taken.
#pragma once

#include <cstddef>

namespace tarnwick::common {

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

}  // namespace tarnwick::common
