#pragma once
// Processes that must not outlive the launcher.

#include <chrono>
#include <expected>
#include <system_error>

#include "platform/process.hpp"

namespace mh::platform::win32 {

// Starts the program as start_process does, inside a job the system closes
// when the launcher's process ends (a quit, a crash, a kill, the console's
// close alike), which then ends it and every process it started. A process
// that cannot be put in the job is ended at once and its error answered.
std::expected<int, std::error_code> start_process_ending_with_launcher(
    const ProcessRequest& request);

// Asks the processes started that way to end as their user would: WM_CLOSE to
// every top-level window of theirs (as the system's own task ender does
// without force), then a wait of up to `grace` for all of them to end; what
// is left then is ended, as the launcher's end would end it. For a quit the
// launcher chose, so that a browser can close its window in order.
void close_processes_ending_with_launcher(std::chrono::milliseconds grace);

}  // namespace mh::platform::win32
