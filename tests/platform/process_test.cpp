/*
 * Checks start_process, which runs a program with a list of arguments in a working folder and
 * answers a process ID or a system error code, and wait_for_exit, which waits for that process and
 * answers its status. Most tests go through run_script, which starts /bin/sh -c with a script that
 * writes what the child sees into a file in its folder; the test then reads that file back. The
 * child must get each argument unchanged, no inherited descriptor beyond the standard three, and
 * no blocked or ignored signal.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "temp_dir.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Runs a shell script in `folder` and answers its exit status.
std::optional<int> run_script(const fs::path& folder, const std::string& script,
                              std::vector<std::string> extra = {}) {
  // After -c and the script, sh takes the next argument as $0, so the extras become $1 onwards.
  std::vector<std::string> args{"-c", script, "script"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto pid = start_process({.program = "/bin/sh", .args = args, .working_folder = folder});
  // A failed start is recorded as a test failure and answers no status.
  if (!pid) {
    ADD_FAILURE() << os_error_text(pid.error());
    return std::nullopt;
  }
  return wait_for_exit(*pid);
}

TEST(StartProcess, PassesEveryArgumentUnchangedAndUnquoted) {
  TempDir dir;
  const std::vector<std::string> args{"", "a b", "$HOME", "\"q\"", "*", "ç\ttab", "-x"};
  ASSERT_EQ(run_script(dir.path(), R"(for a in "$@"; do printf '%s|' "$a"; done > seen)", args),
            std::optional<int>(0));
  // The empty first argument shows as the leading bar.
  EXPECT_EQ(read_file(dir / "seen"), "|a b|$HOME|\"q\"|*|ç\ttab|-x|");
}

TEST(StartProcess, RunsInTheWorkingFolder) {
  TempDir dir;
  fs::create_directories(dir / "game folder");
  // pwd -P resolves links, so the expected folder is made canonical too.
  ASSERT_EQ(run_script(dir / "game folder", "pwd -P > where"), std::optional<int>(0));
  EXPECT_EQ(read_file(dir / "game folder/where"),
            fs::canonical(dir / "game folder").native() + "\n");
}

TEST(StartProcess, InheritsNoDescriptorAboveTheStandardStreams) {
  TempDir dir;
  // Neither close-on-exec: only the start itself keeps them out of the child.
  base::UniqueFd file(::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  base::UniqueFd read_end(pipe_ends[0]);
  base::UniqueFd write_end(pipe_ends[1]);
  ASSERT_TRUE(file);
  ASSERT_EQ(run_script(dir.path(), "ls /proc/self/fd > fds"), std::optional<int>(0));
  // ls itself holds one more descriptor for the folder it lists.
  const std::string listed = read_file(dir / "fds");
  std::vector<int> fds;
  std::size_t at = 0;
  while (at < listed.size()) {
    const std::size_t end = listed.find('\n', at);
    fds.push_back(std::stoi(listed.substr(at, end - at)));
    at = end + 1;
  }
  // The three standard streams plus the one ls opens, so the fourth number is not checked.
  ASSERT_EQ(fds.size(), 4U) << listed;
  EXPECT_EQ(fds[0], 0);
  EXPECT_EQ(fds[1], 1);
  EXPECT_EQ(fds[2], 2);
}

TEST(StartProcess, StartsWithNoSignalBlockedOrIgnored) {
  TempDir dir;
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t before;
  // SIGUSR1 is blocked in this thread and SIGUSR2 ignored in the whole process; both are put back
  // before any assertion can return early.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &before), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr2 {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);
  const auto status = run_script(dir.path(), "grep -E '^Sig(Blk|Ign)' /proc/self/status > sig");
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_EQ(status, std::optional<int>(0));
  const std::string seen = read_file(dir / "sig");
  // grep keeps the file's order, so SigBlk comes first; each value is 16 hex digits after the
  // 8-character label and tab.
  ASSERT_TRUE(seen.starts_with("SigBlk:\t")) << seen;
  const std::size_t ignored_at = seen.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << seen;
  const std::uint64_t blocked = std::stoull(seen.substr(8, 16), nullptr, 16);
  const std::uint64_t ignored = std::stoull(seen.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(blocked, 0U) << seen;
  // Signals 1 to 31; the C library keeps 32 and 33 for itself, out of any program's reach.
  EXPECT_EQ(ignored & 0x7fffffffU, 0U) << seen;
}

TEST(StartProcess, AMissingProgramIsTheSystemsError) {
  TempDir dir;
  // The program's folder does not exist, so the start fails with ENOENT, and os_error_text adds
  // the number after the system's message.
  auto pid = start_process({.program = dir / "java/bin/java", .working_folder = dir.path()});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(os_error_text(pid.error()), "No such file or directory (os error 2)");
}

TEST(StartProcess, AMissingWorkingFolderFails) {
  TempDir dir;
  auto pid = start_process({.program = "/bin/true", .working_folder = dir / "nowhere"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().value(), ENOENT);
}

TEST(WaitForExit, AnswersTheExitStatusOrTheSignal) {
  TempDir dir;
  EXPECT_EQ(run_script(dir.path(), "exit 7"), std::optional<int>(7));
  // A process killed by a signal answers 128 plus the signal number, here 137 for SIGKILL.
  EXPECT_EQ(run_script(dir.path(), "kill -9 $$"), std::optional<int>(128 + 9));
}

TEST(WaitForExit, FailsForAProcessThatIsNoChild) {
  // Process 1 is not a child of the test process, so there is nothing to wait for.
  EXPECT_EQ(wait_for_exit(1), std::nullopt);
}

}  // namespace
}  // namespace mh::platform
