#pragma once
// Events handed to the page but not yet run there, and an ending held back
// until they have run: the last events before a close (an update's restart
// among them) reach the page. The ending also goes ahead when its deadline
// passes, so a page that does not answer cannot hold it. One thread only.

#include <cstddef>
#include <functional>

namespace mh::shell {

class EventDrain {
 public:
  // One more event handed to the page.
  void sent() { ++pending_; }
  // One of them has run (or failed to).
  void ran();

  // Calls `end` once: at once when nothing is pending, else when the last
  // pending event has run or expire() is called. A later call replaces an
  // ending that has not happened yet.
  void end_after_pending(std::function<void()> end);
  // The deadline passed: the ending waits no longer.
  void expire() { finish(); }

  bool ending() const { return static_cast<bool>(end_); }
  std::size_t pending() const { return pending_; }

 private:
  void finish();

  std::size_t pending_ = 0;
  std::function<void()> end_;
};

}  // namespace mh::shell
