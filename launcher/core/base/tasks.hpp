#pragma once
// The task pools: a worker pool of one thread per logical processor, and the
// blocking pool for work that waits on the disk or the network (file steps,
// pings, whole command bodies that block), so that it never holds up the
// workers. The blocking pool starts a thread whenever every thread it has is
// busy, up to its ceiling, and lets a thread go after a while without work.
// Both are created on first use and live until the process ends.

#include <chrono>
#include <functional>

namespace mh::tasks {

// Runs `task` on a worker thread; never waits for it.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool; never waits for it. Below the ceiling a
// task never waits for another to finish.
void spawn_blocking(std::function<void()> task);

// The most threads the blocking pool runs at once.
unsigned blocking_threads();

// How long a thread of the blocking pool waits for work before it ends.
inline constexpr std::chrono::seconds kBlockingKeepAlive{10};

}  // namespace mh::tasks
