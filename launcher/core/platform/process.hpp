#pragma once
// Starting a program with an argument array and waiting for its end.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mh::platform {

struct ProcessRequest {
  std::filesystem::path program;
  // The arguments after the program, each one passed as it is.
  std::vector<std::string> args;
  std::filesystem::path working_folder;
};

// Starts the program (never through a shell) in its working folder with the
// launcher's environment and standard streams. Nothing else the launcher holds
// reaches it: every descriptor above 2 is closed and every signal starts at its
// default, unblocked. Answers the process id, or the system's error.
std::expected<int, std::error_code> start_process(const ProcessRequest& request);

// Waits without a time-out until the process `pid` (a child of this process)
// has ended; its exit status, or the signal number plus 128 when a signal
// ended it; none when the wait failed.
std::optional<int> wait_for_exit(int pid);

// The system's text for an error, as reported to the player.
std::string os_error_text(const std::error_code& error);

}  // namespace mh::platform
