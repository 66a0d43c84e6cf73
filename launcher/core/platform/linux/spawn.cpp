/*
 * Starts a program through posix_spawn, never a shell. SpawnSetup turns one SpawnRequest into
 * spawn file actions and attributes. spawn_program then builds the NULL-terminated argument and
 * environment arrays and hands all of them to posix_spawn. The setup object must outlive the
 * posix_spawn call, which reads its actions and attributes; its destructor frees both. Every
 * nonzero error number, from a preparation step or from the spawn itself, is returned as a
 * system-category error code.
 */
#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace mh::platform {
namespace {

// Owns the spawn attributes and file actions of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    // Both init calls always run. ready_ stays true only when both returned 0; otherwise prepare
    // answers ENOMEM before touching either object.
    ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ready_ = ::posix_spawnattr_init(&attributes_) == 0 && ready_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const SpawnRequest& request) {
    if (!ready_) return ENOMEM;
    if (request.working_folder) {
      const char* folder = request.working_folder->c_str();
      if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, folder)) return e;
    }
    if (request.errors_to) {
      // File actions run in the child in the order they are added: input and output are reopened
      // on /dev/null first, then the errors descriptor is copied onto 2.
      if (int e = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) {
        return e;
      }
      if (int e = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) {
        return e;
      }
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, *request.errors_to, 2)) return e;
    }
    // This comes after the dup2 so that the errors descriptor, when it is above 2, is first copied
    // onto 2 and only then closed in the child.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    // A signal the launcher ignores or blocks (SIGPIPE, the shell's SIGINT and
    // SIGTERM) would otherwise stay ignored or blocked in the child.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigfillset(&defaults);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are kept out of the set
    // that is reset to default.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
    // The mask and default set above take effect only when these flags are set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // With POSIX_SPAWN_SETSID the child starts in a new session of its own.
    if (request.own_session) flags |= POSIX_SPAWN_SETSID;
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ready_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// The texts as the NULL-terminated array exec takes; they stay owned by `texts`.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  // The pointers point into `texts` itself, so `texts` must outlive the returned array and must
  // not be resized or reassigned meanwhile.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::error_code system_error(int e) {
  return {e, std::system_category()};
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_program(const SpawnRequest& request) {
  SpawnSetup setup;
  if (int e = setup.prepare(request)) return std::unexpected(system_error(e));
  // A mutable copy is made because exec takes char* const*, while the request is const.
  std::vector<std::string> arguments = request.arguments;
  std::vector<char*> argv = pointers_to(arguments);
  // Without an environment this is empty and yields just {nullptr}; that array is built but not
  // passed on.
  std::vector<std::string> entries = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> own_environment = pointers_to(entries);
  char* const* envp = request.environment ? own_environment.data() : environ;
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, and pid is only meaningful when
  // it returns 0.
  const int e = ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attributes(),
                              argv.data(), envp);
  if (e != 0) return std::unexpected(system_error(e));
  return pid;
}

}  // namespace mh::platform
