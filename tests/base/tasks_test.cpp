#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

}  // namespace
}  // namespace mh::tasks
