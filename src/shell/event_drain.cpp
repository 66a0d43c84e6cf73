#include "shell/event_drain.hpp"

#include <utility>

namespace mh::shell {

void EventDrain::ran() {
  if (pending_ > 0) --pending_;
  if (pending_ == 0) finish();
}

void EventDrain::end_after_pending(std::function<void()> end) {
  end_ = std::move(end);
  if (pending_ == 0) finish();
}

void EventDrain::finish() {
  // Taken first: the ending may start another.
  if (std::function<void()> end = std::exchange(end_, nullptr)) end();
}

}  // namespace mh::shell
