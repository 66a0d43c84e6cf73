#pragma once
// Processes that must not outlive the launcher.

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

}  // namespace mh::platform::win32
