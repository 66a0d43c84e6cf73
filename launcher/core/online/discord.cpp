#include "online/discord.hpp"

#include <condition_variable>
#include <mutex>

namespace mh {
namespace {

struct PresenceSwitch {
  std::mutex lock;
  std::condition_variable changed;
  bool enabled = false;
};

PresenceSwitch& presence_switch() {
  static PresenceSwitch instance;
  return instance;
}

}  // namespace

void set_presence_enabled(bool enabled) {
  PresenceSwitch& s = presence_switch();
  {
    std::lock_guard guard(s.lock);
    s.enabled = enabled;
  }
  s.changed.notify_all();
}

bool presence_enabled() {
  PresenceSwitch& s = presence_switch();
  std::lock_guard guard(s.lock);
  return s.enabled;
}

}  // namespace mh
