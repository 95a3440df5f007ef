// Independent tasks run on the calling thread and a few helper threads
// beside it, for the coarse steps whose parts depend on nothing but their
// own inputs. Nothing escapes a thread: a task that throws is reported as
// not done, and the caller then does the work in turn, where the same
// failure is met on its own thread. Without room for a thread the caller
// takes what the helpers would have taken.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnwick::common {

// Runs `task(0)` to `task(tasks - 1)`, each once, on this thread and at
// most `most_helpers` others; true when every task returned.
bool run_beside(size_t tasks, size_t most_helpers, const std::function<void(size_t)>& task) noexcept;

}  // namespace tarnwick::common
