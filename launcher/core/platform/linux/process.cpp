/*
 * Starts programs on Linux through spawn_program, with the program's own path as the first
 * argument and the request's args after it, and waits for them to end.
 */
#include "platform/process.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "platform/linux/spawn.hpp"

namespace mh::platform {

std::expected<int, std::error_code> start_process(const ProcessRequest& request) {
  SpawnRequest spawn{.program = request.program.native(),
                     .arguments = {request.program.native()},
                     .working_folder = request.working_folder};
  spawn.arguments.insert(spawn.arguments.end(), request.args.begin(), request.args.end());
  auto pid = spawn_program(spawn);
  if (!pid) return std::unexpected(pid.error());
  return static_cast<int>(*pid);
}

std::optional<int> wait_for_exit(int pid) {
  int status = 0;
  // Retries only when interrupted; any other error, such as no such child, gives no exit code.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A signal is reported the way shells do, 128 plus its number: a child killed by signal 9 gives
  // 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// For example "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace mh::platform
