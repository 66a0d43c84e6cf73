#include "base/tasks.hpp"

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

}  // namespace

void spawn(std::function<void()> task) {
  boost::asio::post(workers(), std::move(task));
}

}  // namespace mh::tasks
