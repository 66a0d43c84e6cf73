#pragma once
// The task pool: a worker pool of one thread per logical processor, and the
// blocking pool for file steps that wait on the disk, so that they never hold
// up the workers. Both are created on first use and live until the process ends.

#include <functional>

namespace mh::tasks {

// Runs `task` on a worker thread; never waits for it.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool; never waits for it.
void spawn_blocking(std::function<void()> task);

// How many threads the blocking pool has.
unsigned blocking_threads();

}  // namespace mh::tasks
