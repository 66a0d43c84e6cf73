#include "online/discord.hpp"

#include <atomic>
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

// Its own lock, never held with the switch's.
struct PresenceReport {
  std::mutex lock;
  std::optional<std::string> status;
  std::atomic<bool> connected{false};
};

PresenceReport& presence_report() {
  static PresenceReport instance;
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

void report_presence(std::string status, bool connected) {
  PresenceReport& r = presence_report();
  {
    std::lock_guard guard(r.lock);
    r.status = std::move(status);
  }
  r.connected.store(connected);
}

std::optional<std::string> presence_status() {
  PresenceReport& r = presence_report();
  std::lock_guard guard(r.lock);
  return r.status;
}

bool presence_connected() {
  return presence_report().connected.load();
}

}  // namespace mh
