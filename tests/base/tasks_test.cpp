#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace mh::tasks {
namespace {

TEST(Tasks, RunOnWorkerThreads) {
  std::promise<std::thread::id> ran;
  spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(Tasks, BlockingStepsDoNotHoldUpEachOther) {
  // As many steps as the pool has threads wait on one another: they only all
  // finish when every one of them runs at the same time.
  const unsigned count = blocking_threads();
  ASSERT_GE(count, 4U);
  std::mutex lock;
  std::condition_variable all_in;
  unsigned inside = 0;
  std::promise<void> done;
  std::atomic<unsigned> finished{0};
  for (unsigned k = 0; k < count; ++k) {
    spawn_blocking([&] {
      std::unique_lock guard(lock);
      ++inside;
      all_in.notify_all();
      all_in.wait_for(guard, std::chrono::seconds(5), [&] { return inside == count; });
      if (inside == count && ++finished == count) done.set_value();
    });
  }
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace mh::tasks
