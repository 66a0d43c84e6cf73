#include "base/tasks.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace mh::tasks {
namespace {

// Never destroyed: a task still running when the process ends must not hold up
// its exit by a join.
boost::asio::thread_pool& workers() {
  static auto* pool =
      new boost::asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

// Twice the processors: its threads mostly wait on the disk.
boost::asio::thread_pool& blocking() {
  static auto* pool = new boost::asio::thread_pool(blocking_threads());
  return *pool;
}

}  // namespace

unsigned blocking_threads() {
  return std::clamp(2 * std::thread::hardware_concurrency(), 4u, 64u);
}

void spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking(), std::move(task));
}

void spawn(std::function<void()> task) {
  boost::asio::post(workers(), std::move(task));
}

}  // namespace mh::tasks
