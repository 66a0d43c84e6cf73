/*
 * Opens a target with an external opener program. The program is found on the opener's own search
 * path and started in its own session, with its error output going into a non-blocking pipe and
 * PATH replaced. The launcher then waits up to settings.wait. An opener that ends in time is
 * judged by its exit status, with up to 2048 bytes of its error text as the message. One still
 * running counts as success and is handed to a blocking-pool thread that drains its errors and
 * reaps it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"

// The process environment, copied by child_environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace mh::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What is kept of the opener's error output.
constexpr std::size_t kMaxErrorText = 2048;

std::string start_failure(std::string_view name, std::error_code error) {
  return std::string(name) + " could not be started: " + os_error_text(error);
}

std::string start_failure(std::string_view name, int error) {
  return start_failure(name, std::error_code(error, std::system_category()));
}

// The text after the last slash, or the whole string when there is none: "/bin/tool" gives "tool".
std::string program_name(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// The launcher's environment with PATH replaced by the opener's.
std::vector<std::string> child_environment(std::string_view search_path) {
  std::vector<std::string> entries;
  // Every PATH= entry is dropped and exactly one, the opener's, is appended at the end.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("PATH=")) continue;
    entries.emplace_back(*entry);
  }
  entries.push_back("PATH=" + std::string(search_path));
  return entries;
}

// ended stays false when the deadline passed first; status is the raw waitpid status, 0 when
// unknown.
struct Outcome {
  bool ended = false;
  int status = 0;
  std::string errors;
};

// Reads until the pipe would block, keeping only the first kMaxErrorText bytes but still draining
// the rest. If into holds 2000 bytes and 100 arrive, room is 48 and 48 are appended. open becomes
// false on end-of-file or a real read error.
void take_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = kMaxErrorText - std::min(into.size(), kMaxErrorText);
      into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // errno is only consulted when got is negative, because got == 0 short-circuits.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
    return;
  }
}

// Reads the child's errors until it ends or the wait is over.
Outcome await_child(pid_t pid, int errors, SteadyClock::time_point deadline) {
  Outcome outcome;
  bool open = true;
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) {
      // ECHILD: someone else reaped it; nothing is known about its end.
      outcome.ended = true;
      // A status of 0 reads as a normal exit with code 0, so a child reaped elsewhere counts as a
      // success.
      outcome.status = reaped == pid ? status : 0;
      // Picks up what the child wrote just before ending.
      if (open) take_available(errors, outcome.errors, open);
      return outcome;
    }
    const auto now = SteadyClock::now();
    if (now >= deadline) return outcome;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // At most 20 ms per slice. The +1 keeps a sub-millisecond remainder from becoming a zero
    // timeout: 7 ms left gives 8, while 500 ms left gives 20.
    const int slice = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 20));
    if (open) {
      pollfd readable{.fd = errors, .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, slice) > 0) take_available(errors, outcome.errors, open);
    } else {
      // With the pipe closed there is nothing to poll, so the loop only paces its waitpid checks.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

// An opener still running after the wait goes on alone: its errors are read
// and dropped (so it never meets a closed pipe) and it is reaped at its end,
// by a thread of the blocking pool.
void leave_running(pid_t pid, base::UniqueFd errors) {
  // Holds the read end for as long as the task runs.
  auto held = std::make_shared<base::UniqueFd>(std::move(errors));
  tasks::spawn_blocking([pid, held] {
    const int flags = ::fcntl(held->get(), F_GETFL);
    // Blocking reads wait instead of spinning on EAGAIN. The loop ends at end-of-file, once every
    // holder of the write end has closed it.
    if (flags >= 0) (void)::fcntl(held->get(), F_SETFL, flags & ~O_NONBLOCK);
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(held->get(), buffer, sizeof buffer);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      break;
    }
    // The pipe is closed before the possibly long wait for the opener's end.
    held->reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

// Error text the opener wrote wins over its status; only when that text is empty is the signal or
// exit code described.
std::string failure_text(const std::string& name, const Outcome& outcome) {
  std::string errors(trim_unicode_white_space(replace_ill_formed_utf8(outcome.errors)));
  if (!errors.empty()) return errors;
  if (WIFSIGNALED(outcome.status)) {
    return name + " was ended by signal " + std::to_string(WTERMSIG(outcome.status));
  }
  return name + " exited with status " + std::to_string(WEXITSTATUS(outcome.status));
}

}  // namespace

std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  const auto runnable = [](const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
  };
  // An empty name, or one containing NUL, cannot be passed to exec.
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  // A name with a slash is taken as a path and is not searched.
  if (program.find('/') != std::string_view::npos) {
    std::string file(program);
    return runnable(file) ? std::optional(file) : std::nullopt;
  }
  std::size_t at = 0;
  // The <= lets a trailing colon produce one last, empty entry. "a:b" yields "a" then "b", after
  // which at is past the end.
  while (at <= search_path.size()) {
    std::size_t end = search_path.find(':', at);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view folder = search_path.substr(at, end - at);
    at = end + 1;
    // An empty entry would mean the current folder, which is never searched.
    if (folder.empty()) continue;
    std::string file = std::string(folder) + "/" + std::string(program);
    if (runnable(file)) return file;
  }
  return std::nullopt;
}

std::expected<void, std::string> open_with_system_handler(std::string_view target,
                                                          const OpenerSettings& settings) {
  const std::string name = program_name(settings.program);
  // A leading '-' is refused so the opener cannot read the target as an option; NUL cannot pass
  // through exec.
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) {
    return std::unexpected(name + " cannot open \"" + replace_ill_formed_utf8(target) + "\"");
  }
  const auto program = find_program(settings.program, settings.search_path);
  // A program that is not found is reported as ENOENT.
  if (!program) return std::unexpected(start_failure(name, ENOENT));

  int ends[2] = {-1, -1};
  // O_CLOEXEC keeps both ends from being inherited across exec; the child receives its end only
  // through errors_to.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(start_failure(name, errno));
  base::UniqueFd errors(ends[0]);
  base::UniqueFd errors_child(ends[1]);
  const int flags = ::fcntl(errors.get(), F_GETFL);
  // Non-blocking so take_available can drain whatever is there and return.
  if (flags >= 0) (void)::fcntl(errors.get(), F_SETFL, flags | O_NONBLOCK);

  // Input and output on /dev/null, errors into the pipe, in a session of its
  // own so that the launcher's ending or its terminal do not end what the
  // opener started.
  auto pid = spawn_program({.program = *program,
                            .arguments = {*program, std::string(target)},
                            .errors_to = errors_child.get(),
                            .own_session = true,
                            .environment = child_environment(settings.search_path)});
  // The parent's copy of the write end must close, or the read end would never see end-of-file.
  errors_child.reset();
  if (!pid) return std::unexpected(start_failure(name, pid.error()));

  const Outcome outcome = await_child(*pid, errors.get(), SteadyClock::now() + settings.wait);
  if (!outcome.ended) {
    // Still running at the deadline counts as success; its error output is no longer collected.
    leave_running(*pid, std::move(errors));
    return {};
  }
  // Only a normal exit with code 0 is success; a signal or any other code becomes the failure
  // text.
  if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) return {};
  return std::unexpected(failure_text(name, outcome));
}

}  // namespace mh::platform
