#pragma once
// What the window tests share: an X display of their own under Xvfb when the
// environment has none, a run of the shell that cannot hang, and small process
// helpers.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace mh::testing {

// Runs a command line of fixed words and paths; its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "re");
  if (pipe == nullptr) return out;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  pclose(pipe);
  return out;
}

inline bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A virtual display of our own when the environment has none.
class VirtualDisplay {
 public:
  // Starts Xvfb on a display it picks itself; false when that fails.
  bool start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int target = fds[1] == 3 ? 4 : 3;
    posix_spawn_file_actions_adddup2(&actions, fds[1], target);
    const std::string fd_text = std::to_string(target);
    std::vector<char*> argv = {const_cast<char*>("Xvfb"),
                               const_cast<char*>("-displayfd"),
                               const_cast<char*>(fd_text.c_str()),
                               const_cast<char*>("-screen"),
                               const_cast<char*>("0"),
                               const_cast<char*>("1920x1080x24"),
                               const_cast<char*>("-nolisten"),
                               const_cast<char*>("tcp"),
                               nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid_ = -1;
      return false;
    }
    const std::string number = read_line(fds[0]);
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  // Xvfb writes the display number once it accepts clients; ten seconds at most.
  static std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char c = 0;
      const ssize_t n = read(fd, &c, 1);
      if (n == 1 && c == '\n') return line;
      if (n == 1) line += c;
      if (n == 0) return "";
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  pid_t pid_ = -1;
};

// Makes sure there is an X display; the reason when there can be none. Xvfb
// lives until the program ends, since WebKit's helper processes outlast a shell.
inline std::string prepare_display() {
  setenv("GDK_BACKEND", "x11", 1);
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return "";
  if (!on_path("Xvfb")) return "Xvfb is not installed";
  static VirtualDisplay virtual_display;
  return virtual_display.start() ? "" : "Xvfb did not start";
}

// A test that needs the window: skipped, with the reason, when no display can be had.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_reason_ = prepare_display(); }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  static inline std::string skip_reason_;
};

// Runs the shell's loop, ended with 99 after `seconds` whatever happens, so no
// test can hang; the exit code.
inline int run_with_deadline(platform::Shell& shell, unsigned seconds = 20) {
  const guint deadline = g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        static_cast<platform::Shell*>(data)->request_exit(99);
        return G_SOURCE_REMOVE;
      },
      &shell);
  const int code = shell.run();
  if (code != 99) g_source_remove(deadline);
  return code;
}

}  // namespace mh::testing
