#pragma once
// This process's resident memory, for the tests that show a body is streamed
// rather than held: how far it rose while a piece of work ran.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/process_usage.hpp"

namespace mh::testing {

// How far resident memory rose above its level at the start while the object
// lived, sampled every few milliseconds.
class ResidentRise {
 public:
  ResidentRise()
      : base_(resident_bytes()), sampler_([this] {
          while (!done_.load()) {
            const std::int64_t now = resident_bytes();
            std::int64_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ResidentRise() { stop(); }
  ResidentRise(const ResidentRise&) = delete;
  ResidentRise& operator=(const ResidentRise&) = delete;

  // The highest rise seen, in MiB; sampling ends here.
  std::int64_t mebibytes() {
    stop();
    return std::max<std::int64_t>(0, peak_.load() - base_) >> 20;
  }

 private:
  void stop() {
    done_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }

  std::int64_t base_;
  std::atomic<std::int64_t> peak_{0};
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

}  // namespace mh::testing
