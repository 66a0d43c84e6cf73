#pragma once
// The task pool: a worker pool of one thread per logical processor,
// created on first use and living until the process ends.

#include <functional>

namespace mh::tasks {

// Runs `task` on a worker thread; never waits for it.
void spawn(std::function<void()> task);

}  // namespace mh::tasks
