#include "base/tasks.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace mh::tasks {
namespace {

constexpr unsigned kBlockingCeiling = 512;

// Never destroyed: a task still running when the process ends must not hold up
// its exit by a join.
boost::asio::thread_pool& workers() {
  static auto* pool =
      new boost::asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

// Threads are started on demand and detached; each ends after the keep-alive
// without work, so an idle launcher holds none.
class BlockingPool {
 public:
  void post(std::function<void()> task) {
    std::unique_lock hold(lock_);
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_ || threads_ >= kBlockingCeiling) {
      wake_.notify_one();
      return;
    }
    ++threads_;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the task waits for one that exists, if any.
      --threads_;
      if (threads_ == 0) throw;
      wake_.notify_one();
    }
  }

 private:
  void serve() {
    std::unique_lock hold(lock_);
    for (;;) {
      ++idle_;
      const bool has_work =
          wake_.wait_for(hold, kBlockingKeepAlive, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_work) {
        --threads_;
        return;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      task();
      // Whatever the task held is released before the thread waits again.
      task = nullptr;
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

BlockingPool& blocking() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

unsigned blocking_threads() {
  return kBlockingCeiling;
}

void spawn_blocking(std::function<void()> task) {
  blocking().post(std::move(task));
}

void spawn(std::function<void()> task) {
  boost::asio::post(workers(), std::move(task));
}

}  // namespace mh::tasks
