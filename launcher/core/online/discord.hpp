#pragma once
// Rich presence: the process-wide switch shared between the window thread and
// the presence thread.

namespace mh {

// Takes the switch lock, stores the value, releases it, then wakes every waiter.
void set_presence_enabled(bool enabled);

// The switch's current value, read under its lock.
bool presence_enabled();

}  // namespace mh
