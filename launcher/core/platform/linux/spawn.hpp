#pragma once
// The one way the Linux platform starts a program: posix_spawn with an
// argument array, never a shell. The child inherits no descriptor above 2 and
// starts with every signal at its default, none blocked.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mh::platform {

struct SpawnRequest {
  // The program's file, started as it is (no search).
  std::string program;
  // The whole argument array, the program's name first.
  std::vector<std::string> arguments;
  // The folder the child starts in; none: the launcher's.
  std::optional<std::filesystem::path> working_folder;
  // Where the child's errors go, with its input and output on /dev/null;
  // none: the launcher's three standard streams.
  std::optional<int> errors_to;
  // A session of its own, so that the launcher's end or its terminal do not
  // end the child.
  bool own_session = false;
  // `NAME=value` entries; none: the launcher's environment.
  std::optional<std::vector<std::string>> environment;
};

// Starts the child; its process id, or the system's error.
std::expected<pid_t, std::error_code> spawn_program(const SpawnRequest& request);

}  // namespace mh::platform
