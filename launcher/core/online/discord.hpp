#pragma once
// Rich presence: the process-wide switch shared between the window thread and
// the presence thread, and the status the presence thread reports back.

#include <optional>
#include <string>
#include <string_view>

namespace mh {

// Takes the switch lock, stores the value, releases it, then wakes every waiter.
void set_presence_enabled(bool enabled);

// The switch's current value, read under its lock.
bool presence_enabled();

// What the settings page shows before the presence thread's first report.
inline constexpr std::string_view kPresenceChecking = "Kontrol ediliyor…";

// The presence thread's report: the status text is stored under the status
// lock, then the connected flag (true while a connection holds an accepted
// activity) after the lock is released.
void report_presence(std::string status, bool connected);

// The last reported status text, copied under its lock; none before the first
// report.
std::optional<std::string> presence_status();

// The connected flag, read without a lock.
bool presence_connected();

}  // namespace mh
