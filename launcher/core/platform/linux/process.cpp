#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace mh::platform {
namespace {

// Owns the spawn attributes and file actions of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ready_ = ::posix_spawnattr_init(&attributes_) == 0 && ready_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const std::filesystem::path& working_folder) {
    if (!ready_) return ENOMEM;
    if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str())) {
      return e;
    }
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    // A signal the launcher ignores or blocks (SIGPIPE, the shell's SIGINT and
    // SIGTERM) would otherwise stay ignored or blocked in the game.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ready_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace

std::expected<int, std::error_code> start_process(const ProcessRequest& request) {
  SpawnSetup setup;
  if (int e = setup.prepare(request.working_folder)) {
    return std::unexpected(std::error_code(e, std::system_category()));
  }
  std::string program = request.program.native();
  std::vector<std::string> texts = request.args;
  std::vector<char*> argv;
  argv.reserve(texts.size() + 2);
  argv.push_back(program.data());
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                              argv.data(), environ);
  if (e != 0) return std::unexpected(std::error_code(e, std::system_category()));
  return static_cast<int>(pid);
}

std::optional<int> wait_for_exit(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace mh::platform
