// Start-up: the setup hook, the second-instance callback, and the launcher
// process's own ends (panic, a shell that cannot start, a second copy).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "environment.hpp"
#include "fake_shell.hpp"
#include "mh/install_settings_values.hpp"
#include "online/discord.hpp"
#include "platform/shell.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mh::platform::WindowOp;
using mh::testing::FakeShell;
using mh::testing::read_file;
using mh::testing::TempDir;
using mh::testing::write_file;

// Fixed text around every crash report; message_in_report strips it to compare only the message.
const std::string& kHead = mh::testing::kCrashReportHead;
const std::string& kTail = mh::testing::kCrashReportTail;

// The setup hook reads the settings of a data folder of its own.
class SetupHook : public ::testing::Test {
 protected:
  // Data folder inside the fixture's own temporary folder; it need not exist until a test writes
  // settings into it.
  fs::path data() const { return temp_ / "Morvenhald"; }
  void write_settings(const std::string& json) { write_file(data() / "settings.json", json); }

  // Runs a FakeShell whose setup hook calls app_setup with env_, then returns the folders the hook
  // allowed.
  std::vector<fs::path> allowed_after_setup() {
    FakeShell shell({.setup = [this](mh::platform::Shell& s) { mh::app::app_setup(s, env_); }});
    shell.run();
    return shell.allowed_folders();
  }

  TempDir temp_;
  // Initialised from data(), which reads temp_; this works only because temp_ is declared first
  // and so is constructed first.
  mh::commands::CommandEnvironment env_{.data_folder = data()};
};

// The configured gameRoot replaces the data folder as the base of game/screenshots.
TEST_F(SetupHook, AllowsTheScreenshotsFolderBelowTheConfiguredGameRoot) {
  const fs::path root = temp_ / "oyun";
  write_settings(R"({"gameRoot": ")" + root.string() + R"("})");
  EXPECT_EQ(allowed_after_setup(), std::vector{root / "game" / "screenshots"});
}

// The JSON holds leading spaces and an escaped tab after the path; both must be trimmed before
// use.
TEST_F(SetupHook, GameRootIsTrimmedOfWhiteSpace) {
  const fs::path root = temp_ / "oyun";
  write_settings(R"({"gameRoot": "  )" + root.string() + R"(\t"})");
  EXPECT_EQ(allowed_after_setup(), std::vector{root / "game" / "screenshots"});
}

// No settings file is written, so the data folder is the base.
TEST_F(SetupHook, WithoutAGameRootAllowsTheScreenshotsFolderOfTheDataFolder) {
  EXPECT_EQ(allowed_after_setup(), std::vector{data() / "game" / "screenshots"});
}

// A value that is empty after trimming counts as missing.
TEST_F(SetupHook, BlankGameRootFallsBackToTheDataFolder) {
  write_settings(R"({"gameRoot": "   "})");
  EXPECT_EQ(allowed_after_setup(), std::vector{data() / "game" / "screenshots"});
}

// A directory at the settings path makes reading it fail, and the hook must fall back rather than
// give up.
TEST_F(SetupHook, UnreadableSettingsFallBackToTheDataFolder) {
  fs::create_directories(data() / "settings.json");
  EXPECT_EQ(allowed_after_setup(), std::vector{data() / "game" / "screenshots"});
}

// The working folder is moved to temp_ so that the relative "oyun" resolves against a known place;
// the expected path is built from current_path().
TEST_F(SetupHook, ARelativeGameRootIsAllowedAsAnAbsoluteFolder) {
  mh::testing::ScopedCwd cwd(temp_.path());
  write_settings(R"({"gameRoot": "oyun"})");
  EXPECT_EQ(allowed_after_setup(),
            std::vector{fs::current_path() / "oyun" / "game" / "screenshots"});
}

// The "." component survives in the expected path: the allowed folder is made absolute but not
// normalised.
TEST_F(SetupHook, WithoutADataFolderTheCurrentFolderIsAllowedAbsolute) {
  mh::testing::ScopedCwd cwd(temp_.path());
  env_.data_folder = ".";  // start-up's folder when there is no data folder
  EXPECT_EQ(allowed_after_setup(), std::vector{fs::current_path() / "." / "game" / "screenshots"});
}

// Exactly one folder is allowed, and allowing it must not create it on disk.
TEST_F(SetupHook, ScreenshotsFolderIsAllowedBeforeItExists) {
  const std::vector<fs::path> allowed = allowed_after_setup();
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_FALSE(fs::exists(allowed[0]));
}

// settings is the file content, or none to write no file; before is the switch state set first,
// and after is the state expected once setup has run.
struct PresenceCase {
  const char* name;
  std::optional<std::string> settings;
  bool before;
  bool after;
};

class SetupPresence : public SetupHook, public ::testing::WithParamInterface<PresenceCase> {};

// Each case starts from the opposite of the expected state, which proves app_setup sets the switch
// rather than leaving it as it was.
TEST_P(SetupPresence, SwitchFollowsTheDiscordSetting) {
  const PresenceCase& c = GetParam();
  if (c.settings) write_settings(*c.settings);
  mh::set_presence_enabled(c.before);
  allowed_after_setup();
  EXPECT_EQ(mh::presence_enabled(), c.after);
}

// A settings file without a discord key, or no file at all, leaves presence on. The lambda turns
// each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Settings, SetupPresence,
    ::testing::Values(PresenceCase{"off", R"({"discord": false})", true, false},
                      PresenceCase{"on", R"({"discord": true})", false, true},
                      PresenceCase{"default_is_on", R"({"username": "Aras"})", false, true},
                      PresenceCase{"no_settings_file", std::nullopt, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The recorded calls must be exactly Show, Unminimize and SetFocus, in that order, and all three
// must target the window labelled "main".
TEST(SecondInstance, ShowsUnminimisesAndFocusesTheMainWindowInThatOrder) {
  FakeShell shell;
  mh::app::on_second_instance(shell, {{"morvenhald-launcher"}, "/home"});
  const auto calls = shell.window_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, WindowOp::Show);
  EXPECT_EQ(calls[1].op, WindowOp::Unminimize);
  EXPECT_EQ(calls[2].op, WindowOp::SetFocus);
  for (const auto& call : calls) EXPECT_EQ(call.label, "main");
}

// Every window operation fails, yet all three must still be attempted.
TEST(SecondInstance, EveryStepIsTriedWhenTheOnesBeforeFail) {
  FakeShell shell;
  shell.fail_window_ops("window is gone");
  mh::app::on_second_instance(shell, {});
  EXPECT_EQ(shell.window_calls().size(), 3u);
}

// With no main window, not one window operation may be recorded.
TEST(SecondInstance, DoesNothingWithoutAMainWindow) {
  FakeShell shell({}, false);
  mh::app::on_second_instance(shell, {});
  EXPECT_TRUE(shell.window_calls().empty());
}

// A child process with its standard output and error read through pipes.
class Process {
 public:
  using Env = std::map<std::string, std::optional<std::string>>;

  // Both pipes are close-on-exec, so the parent's ends do not leak into the child. The dup2 copies
  // made onto stdout and stderr do not carry that flag, so the child keeps them. If a pipe cannot
  // be made, pid_ stays -1 and started() is false.
  Process(const std::string& program, const std::vector<std::string>& args, const Env& changes) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // argv_text owns the strings, and argv points into it, so the pointers stay valid until
    // posix_spawn has copied them; argv[0] is the program path.
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The current environment with `changes` applied; the fixtures use std::nullopt to drop a
    // variable.
    std::vector<std::string> env_text = mh::testing::environment_with(changes);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so `program` must be a path. A failed spawn marks the
    // process as not started.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    // The parent closes its write ends so that a read returns end-of-file once the child side
    // closes.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  // A child that was never reaped is killed and waited for, so no test leaves a process behind; a
  // set status_ means it was already reaped.
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  bool started() const { return pid_ > 0; }

  // The first line on standard output, without its line break.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // Polls in 20 ms slices until a newline arrives, stdout closes or the deadline passes. Nothing
    // is consumed, so a later call returns the same first line.
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (out_.find('\n') == std::string::npos && out_fd_ >= 0 &&
           std::chrono::steady_clock::now() < give_up) {
      drain(20);
    }
    const std::size_t end = out_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return out_.substr(0, end);
  }

  // The wait status once the process ended, none when it runs past `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // waitpid with WNOHANG only checks; between checks, the pipes are drained so a child blocked
    // on a full pipe can still exit.
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        drain(20);
      }
    }
    // Output can still be sitting in the pipes after the exit, so after a known status they are
    // read for up to 100 rounds of 20 ms, or until both close.
    for (int i = 0; status_ && i < 100 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) drain(20);
    return status_;
  }

  // Sends the signal without waiting; callers follow with wait().
  void signal(int number) const { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void drain(int timeout_ms) {
    // poll ignores a negative descriptor and reports no events for it, so a closed pipe can stay
    // in the array.
    pollfd watched[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(watched, 2, timeout_ms) <= 0) return;
    read_from(watched[0], out_fd_, out_);
    read_from(watched[1], err_fd_, err_);
  }

  // One read per ready pipe. End-of-file or an error closes it and sets it to -1, which is what
  // ends the loops in read_line and wait.
  static void read_from(const pollfd& watched, int& fd, std::string& into) {
    if (fd < 0 || watched.revents == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

// A Process whose program is the built launcher, at the path given by MH_LAUNCHER_EXE.
class Launcher : public Process {
 public:
  Launcher(const std::vector<std::string>& args, const Env& changes)
      : Process(MH_LAUNCHER_EXE, args, changes) {}
};

// The program's path on PATH, or none.
std::optional<std::string> find_program(std::string_view name) {
  // Uses the test process's own PATH; an unset PATH finds nothing.
  const char* path = std::getenv("PATH");
  std::string_view folders = path == nullptr ? std::string_view() : std::string_view(path);
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const fs::path candidate = fs::path(folders.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // On the last entry there is no colon, so the whole remainder is dropped and the loop ends.
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  return std::nullopt;
}

// How a process ended, in words a failing check can show.
std::string ending(std::optional<int> status) {
  // No status means the process was still running when wait() timed out.
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  // sigabbrev_np gives the name without its "SIG" prefix, so SIGKILL reads as "signal KILL", which
  // matches the expectations below.
  if (WIFSIGNALED(*status)) return std::string("signal ") + sigabbrev_np(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// Each run gets its own data folder and runtime folder, and no display.
class LauncherProcess : public ::testing::Test {
 protected:
  // Skips when the launcher binary is absent, and creates the runtime folder before any launcher
  // starts.
  void SetUp() override {
    if (!fs::exists(MH_LAUNCHER_EXE)) GTEST_SKIP() << "the launcher is not built";
    fs::create_directories(runtime());
  }

  fs::path runtime() const { return temp_ / "run"; }
  // APPDATA points at temp_, so the launcher's data folder and its crash report land inside the
  // fixture.
  fs::path report_file() const { return temp_ / "Morvenhald" / "launcher-hata.txt"; }

  // Display variables and MH_TEST_PANIC are removed so the host's values cannot leak in. Entries
  // in `extra` override, so env({{"DISPLAY", ":1"}}) puts a display back.
  Process::Env env(Process::Env extra = {}) const {
    Process::Env changes = {{"APPDATA", temp_.path().string()},
                            {"XDG_RUNTIME_DIR", runtime().string()},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"MH_TEST_PANIC", std::nullopt}};
    for (auto& [name, value] : extra) changes[name] = value;
    return changes;
  }

  // The message inside the report, or a failure when the file is no report.
  std::string message_in_report() const {
    // The size check rejects a report whose head and tail would overlap, before the substring is
    // taken.
    const std::string report = read_file(report_file());
    if (!report.starts_with(kHead) || !report.ends_with(kTail) ||
        report.size() < kHead.size() + kTail.size()) {
      ADD_FAILURE() << "not a crash report: " << report;
      return {};
    }
    return report.substr(kHead.size(), report.size() - kHead.size() - kTail.size());
  }

  TempDir temp_;
};

// mode is the MH_TEST_PANIC value; signal is the one the launcher must die of; message_start and
// message_end bracket the message in the report.
struct PanicCase {
  const char* mode;
  int signal;
  std::string message_start;
  std::string message_end;
};

class DevPanicTrigger : public LauncherProcess, public ::testing::WithParamInterface<PanicCase> {};

TEST_P(DevPanicTrigger, WritesTheReportAndEndsTheLauncherAbnormally) {
  if (!MH_DEV_OVERRIDES) GTEST_SKIP() << "the trigger exists in development builds only";
  const PanicCase& c = GetParam();
  Launcher launcher({}, env({{"MH_TEST_PANIC", c.mode}}));
  ASSERT_TRUE(launcher.started());
  // The launcher must die of the case's signal, not exit, and stderr must carry exactly the
  // reported message plus one newline.
  EXPECT_EQ(ending(launcher.wait(30s)), std::string("signal ") + sigabbrev_np(c.signal));
  const std::string message = message_in_report();
  EXPECT_TRUE(message.starts_with(c.message_start)) << message;
  EXPECT_TRUE(message.ends_with(c.message_end)) << message;
  EXPECT_EQ(launcher.err(), message + "\n");
  EXPECT_EQ(launcher.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DevPanicTrigger,
    ::testing::Values(
        PanicCase{"1", SIGABRT, "panicked at ", ":\nMH_TEST_PANIC asked for a panic"},
        PanicCase{"config", SIGABRT, "panicked at ",
                  ":\nMH_TEST_PANIC asked for a panic while configuring"},
        PanicCase{"exception", SIGABRT, "uncaught exception of type std::runtime_error:\n",
                  "MH_TEST_PANIC asked for an uncaught exception"},
        PanicCase{"signal", SIGSEGV, "fatal signal SIGSEGV", "(invalid memory reference)"}),
    [](const auto& info) {
      // The "1" case is named "panic" in the test's suffix; every other case keeps its mode.
      return std::string(info.param.mode) == "1" ? std::string("panic")
                                                 : std::string(info.param.mode);
    });

TEST_F(LauncherProcess, PanicMessageNamesRunsSourceLocationThenTheText) {
  if (!MH_DEV_OVERRIDES) GTEST_SKIP() << "the trigger exists in development builds only";
  Launcher launcher({}, env({{"MH_TEST_PANIC", "1"}}));
  // A bare truthiness check: only ending, within 30 s, is required here.
  ASSERT_TRUE(launcher.wait(30s));
  const std::string message = message_in_report();
  const std::size_t location_end = message.find(":\n");
  ASSERT_NE(location_end, std::string::npos) << message;
  const std::string location = message.substr(0, location_end);
  EXPECT_TRUE(location.starts_with("panicked at ")) << location;
  EXPECT_NE(location.find("src/app/run.cpp:"), std::string::npos) << location;
  // FILE:LINE:COLUMN, both numbers present.
  const std::size_t column = location.rfind(':');
  const std::size_t line = location.rfind(':', column - 1);
  EXPECT_GT(std::stoi(location.substr(line + 1, column - line - 1)), 0) << location;
  EXPECT_GT(std::stoi(location.substr(column + 1)), 0) << location;
  EXPECT_EQ(message.substr(location_end + 2), "MH_TEST_PANIC asked for a panic");
}

// No display is set, so the window shell cannot start: the launcher must exit with 1, write a
// report whose prefix is followed by a non-empty reason, and echo it on stderr.
TEST_F(LauncherProcess, WindowShellWithoutADisplayIsReportedAndEndsWithOne) {
  Launcher launcher({}, env());
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(ending(launcher.wait(30s)), "exit 1") << launcher.err();
  const std::string message = message_in_report();
  EXPECT_TRUE(message.starts_with("WebKitGTK başlatılamadı: ")) << message;
  EXPECT_GT(message.size(), std::string("WebKitGTK başlatılamadı: ").size()) << message;
  EXPECT_NE(launcher.err().find(message + "\n"), std::string::npos) << launcher.err();
  EXPECT_EQ(launcher.out(), "");
}

// A first copy serving on loopback, as a second copy finds it.
class RunningLauncher : public LauncherProcess {
 protected:
  // GTEST_SKIP in the base SetUp only returns from that function, hence the IsSkipped check. The
  // first copy's first stdout line must be its serving line before any test runs.
  void SetUp() override {
    LauncherProcess::SetUp();
    if (IsSkipped()) return;
    first_.emplace(std::vector<std::string>{"--serve"}, env());
    ASSERT_TRUE(first_->started());
    const auto line = first_->read_line(30s);
    ASSERT_TRUE(line) << "no serving line; stderr: " << first_->err();
    ASSERT_TRUE(line->starts_with("serving http://127.0.0.1:")) << *line;
  }

  std::optional<Launcher> first_;
};

// The hand-over is silent and clean: exit 0, no output, no crash report, and the first copy keeps
// running.
TEST_F(RunningLauncher, SecondCopyHandsOverAndEndsWithZeroPrintingNothing) {
  Launcher second({"--serve"}, env());
  EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
  EXPECT_EQ(second.out(), "");
  EXPECT_FALSE(fs::exists(report_file()));
  EXPECT_EQ(ending(first_->wait(200ms)), "still running") << first_->err();
}

// With no display, an exit of 0 shows that the hand-over happens before any window is attempted.
TEST_F(RunningLauncher, SecondCopyWithoutADisplayEndsBeforeTryingAWindow) {
  // Were it to build its window shell it would fail with 1 for want of a display.
  Launcher second({}, env());
  EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
  EXPECT_FALSE(fs::exists(report_file()));
}

// The octal open flags of each descriptor of `pid` above the standard streams.
std::map<int, unsigned long> descriptor_flags(pid_t pid) {
  std::map<int, unsigned long> flags;
  // Each file in /proc/<pid>/fdinfo is named by its descriptor number, and its "flags:" line holds
  // the open flags in octal, hence base 8.
  const fs::path folder = fs::path("/proc") / std::to_string(pid) / "fdinfo";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    // Descriptors 0 to 2 are the pipes the test gave the child, so they are skipped.
    if (fd <= 2) continue;
    std::istringstream info(read_file(entry.path()));
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("flags:")) flags[fd] = std::stoul(line.substr(6), nullptr, 8);
    }
  }
  return flags;
}

TEST_F(RunningLauncher, HoldsOnlyCloseOnExecDescriptorsBeyondItsStandardStreams) {
  // Hold an event stream open so that an accepted connection is among them.
  const std::string& line = first_->out();
  const std::size_t port_at = line.find("127.0.0.1:") + 10;
  const int port = std::stoi(line.substr(port_at));
  // The 64 characters that follow "token=" in the serving line; the request below sends them in
  // the X-MH-Token header.
  const std::string token = line.substr(line.find("token=") + 6, 64);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-MH-Token: " + token + "\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char head[64];
  // Waiting for the first bytes of the reply ensures the first copy has accepted the connection
  // before its descriptors are listed.
  ASSERT_GT(::recv(client, head, sizeof head, 0), 0);

  const auto flags = descriptor_flags(first_->pid());
  EXPECT_GE(flags.size(), 3u);  // at least the listener, the connection and the guard
  for (const auto& [fd, value] : flags) {
    EXPECT_NE(value & O_CLOEXEC, 0u) << "descriptor " << fd << " flags " << std::oct << value;
  }
  ::close(client);
}

// SIGTERM must lead to a clean exit of 0 that takes the socket away.
TEST_F(RunningLauncher, EndedFirstCopyRemovesItsSocket) {
  EXPECT_TRUE(fs::is_socket(runtime() / "morvenhald-launcher.sock"));
  first_->signal(SIGTERM);
  EXPECT_EQ(ending(first_->wait(30s)), "exit 0") << first_->err();
  EXPECT_FALSE(fs::exists(runtime() / "morvenhald-launcher.sock"));
}

// SIGKILL gives no chance to clean up, so the stale socket remains, and a fresh start must replace
// it and serve.
TEST_F(RunningLauncher, KilledFirstCopyLeavesASocketTheNextStartReplaces) {
  first_->signal(SIGKILL);
  ASSERT_EQ(ending(first_->wait(10s)), "signal KILL");
  ASSERT_TRUE(fs::is_socket(runtime() / "morvenhald-launcher.sock"));
  Launcher next({"--serve"}, env());
  const auto line = next.read_line(30s);
  ASSERT_TRUE(line) << next.err();
  EXPECT_TRUE(line->starts_with("serving http://127.0.0.1:")) << *line;
}

// Waits until `path` is a socket again.
bool becomes_a_socket(const fs::path& path) {
  // 500 tries 10 ms apart, about five seconds. symlink_status is used so a link pointing at a
  // socket does not count.
  for (int i = 0; i < 500; ++i) {
    if (fs::is_socket(fs::symlink_status(path))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// After the socket is removed, the running copy recreates it, and a second copy can then reach it
// and hand over.
TEST_F(RunningLauncher, FirstCopyPutsBackARemovedSocketAndTheSecondCopyHandsOver) {
  const fs::path socket = runtime() / "morvenhald-launcher.sock";
  ASSERT_TRUE(fs::remove(socket));
  EXPECT_TRUE(becomes_a_socket(socket));
  Launcher second({"--serve"}, env());
  EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
  EXPECT_EQ(second.out(), "");
}

// Runs once with a planted regular file and once with a planted link. Each time the first copy
// must put its socket back, and the file the link pointed at must keep its content.
TEST_F(RunningLauncher, FirstCopyReplacesAFileOrLinkPlantedAtItsSocketLeavingTheTargetAlone) {
  const fs::path socket = runtime() / "morvenhald-launcher.sock";
  write_file(temp_ / "outside" / "victim.txt", "precious");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    // remove() is false when nothing is there, which is also accepted.
    ASSERT_TRUE(fs::remove(socket) || !fs::exists(fs::symlink_status(socket)));
    if (link) {
      fs::create_symlink(temp_ / "outside" / "victim.txt", socket);
    } else {
      write_file(socket, "planted");
    }
    EXPECT_TRUE(becomes_a_socket(socket));
    Launcher second({"--serve"}, env());
    EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
  }
  EXPECT_EQ(read_file(temp_ / "outside" / "victim.txt"), "precious");
}

// Something holds the lock while the socket cannot be reached: the way a first
// copy looks to a second one when its socket is gone and not yet put back.
class LockedWithoutAnswer : public LauncherProcess {
 protected:
  // Holds an exclusive flock on the launcher's lock file until TearDown. O_CLOEXEC keeps the
  // launchers started here from inheriting the descriptor.
  void SetUp() override {
    LauncherProcess::SetUp();
    if (IsSkipped()) return;
    lock_ = ::open((runtime() / "morvenhald-launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                   0600);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
  }
  void TearDown() override {
    if (lock_ >= 0) ::close(lock_);
  }

  // Starts a copy and checks it is refused without a shell, naming `why`.
  void expect_refused(const std::string& why) {
    // A refused copy exits with 3, prints nothing on stdout, and writes no crash report; stderr
    // must name both the refusal and its reason.
    Launcher second({"--serve"}, env());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(ending(second.wait(20s)), "exit 3") << second.err();
    EXPECT_EQ(second.out(), "");  // no serving line: the shell never started
    EXPECT_NE(second.err().find("not started: another copy is running"), std::string::npos)
        << second.err();
    EXPECT_NE(second.err().find(why), std::string::npos) << second.err();
    EXPECT_FALSE(fs::exists(report_file()));
  }

  fs::path socket() const { return runtime() / "morvenhald-launcher.sock"; }

  int lock_ = -1;
};

TEST_F(LockedWithoutAnswer, ARemovedSocketKeepsTheSecondCopyFromStarting) {
  // With no socket at all, the reason is the system's text for a missing file.
  expect_refused("No such file or directory");
}

// The planted file must survive the refusal unchanged.
TEST_F(LockedWithoutAnswer, AFilePlantedAtTheSocketKeepsTheSecondCopyFromStarting) {
  write_file(socket(), "planted");
  expect_refused("is not a socket");
  EXPECT_EQ(read_file(socket()), "planted");
}

TEST_F(LockedWithoutAnswer, ALinkPlantedAtTheSocketKeepsTheSecondCopyFromStarting) {
  write_file(temp_ / "outside" / "victim.txt", "precious");
  fs::create_symlink(temp_ / "outside" / "victim.txt", socket());
  expect_refused("is not a socket");
  EXPECT_EQ(read_file(temp_ / "outside" / "victim.txt"), "precious");
}

// With XDG_RUNTIME_DIR dropped, the socket moves to the data folder under temp_, and a second copy
// still finds it there and hands over.
TEST_F(LauncherProcess, WithoutARuntimeFolderTheSocketLivesInTheDataFolder) {
  Launcher first({"--serve"}, env({{"XDG_RUNTIME_DIR", std::nullopt}}));
  ASSERT_TRUE(first.read_line(30s)) << first.err();
  EXPECT_TRUE(fs::is_socket(temp_ / "Morvenhald" / "morvenhald-launcher.sock"));
  Launcher second({}, env({{"XDG_RUNTIME_DIR", std::nullopt}}));
  EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
}

// The window shell on a virtual display: a second copy's hand-over reaches the
// first copy's window, which takes the focus (without a window manager nothing
// else focuses it).
class WindowLauncher : public LauncherProcess {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    if (IsSkipped()) return;
    // Both tools are looked up on the test process's PATH, and the test is skipped if either is
    // missing.
    const auto xvfb = find_program("Xvfb");
    xdotool_ = find_program("xdotool").value_or("");
    if (!xvfb || xdotool_.empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    // Xvfb picks a free display and writes its number to standard output.
    server_.emplace(*xvfb, std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp"},
                    Process::Env{});
    // With -displayfd 1, Xvfb writes the display number to its stdout pipe, so the first line is
    // the number, such as "99" for display ":99".
    const auto number = server_->read_line(30s);
    ASSERT_TRUE(number) << server_->err();
    display_ = ":" + *number;
  }

  // Same environment as env(), but with the virtual display put back.
  Process::Env window_env() const { return env({{"DISPLAY", display_}}); }

  // What xdotool prints for `args`, first line only; its complaints go to `errors`.
  std::string xdotool(const std::vector<std::string>& args, std::string* errors = nullptr) const {
    // xdotool runs against the virtual display only; its first line is read, and the process is
    // then reaped before its stderr is copied out.
    Process tool(xdotool_, args, {{"DISPLAY", display_}});
    const auto line = tool.read_line(60s);
    tool.wait(10s);
    if (errors) *errors = tool.err();
    return line.value_or("");
  }

  // The id of the window titled `title`, waiting for it to be mapped.
  std::string find_window(const std::string& title, std::string* errors) const {
    // Retries every 200 ms for up to 60 s; an empty result means no match yet.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < give_up) {
      window = xdotool({"search", "--sync", "--name", title}, errors);
      if (window.empty()) std::this_thread::sleep_for(200ms);
    }
    return window;
  }

  std::string xdotool_;
  std::string display_;
  // Destroyed with the fixture, and the Process destructor then kills and reaps Xvfb.
  std::optional<Process> server_;
};

TEST_F(WindowLauncher, SecondCopyBringsTheFirstCopysWindowForward) {
  Launcher first({}, window_env());
  std::string errors;
  const std::string window = find_window("^Morven Hald$", &errors);
  ASSERT_FALSE(window.empty()) << "launcher: " << first.err() << "\nxdotool: " << errors;
  // The window must not be focused yet, or the focus check below would prove nothing about the
  // hand-over.
  ASSERT_NE(xdotool({"getwindowfocus"}), window);

  Launcher second({}, window_env());
  EXPECT_EQ(ending(second.wait(10s)), "exit 0") << second.err();
  EXPECT_EQ(second.out(), "");

  std::string focused;
  // Polls up to 100 times, 100 ms apart, because the first copy handles the hand-over
  // asynchronously.
  for (int i = 0; i < 100 && focused != window; ++i) {
    focused = xdotool({"getwindowfocus"});
    if (focused != window) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(focused, window);
  // A zero timeout checks once: the first copy must still be running after bringing its window
  // forward.
  EXPECT_EQ(ending(first.wait(0ms)), "still running") << first.err();
}

}  // namespace
