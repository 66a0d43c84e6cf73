#pragma once
// A retry wait for the tests: it records every delay a retry asks for and lets
// it pass at once, so a test shows the waits without spending them.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "net/fetch.hpp"

namespace mh::testing {

class RecordingWait {
 public:
  net::RetryWait wait() {
    return [this](std::chrono::milliseconds delay, const std::function<void()>& resume) {
      {
        std::lock_guard guard(lock_);
        waits_.push_back(delay.count());
      }
      resume();
    };
  }
  // The delays asked for so far, in milliseconds, in order.
  std::vector<long> waits() const {
    std::lock_guard guard(lock_);
    return waits_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<long> waits_;
};

}  // namespace mh::testing
