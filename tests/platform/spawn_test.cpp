// The one spawn helper of the Linux platform, beneath the opener and the game's
// process: what each kind of request gives the child.

#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "temp_dir.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Waits for the child and retries when a signal interrupts the wait. It answers the exit code only
// for a normal exit, and none when the wait fails or the child ended by a signal.
std::optional<int> exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

// Runs `script` with /bin/sh as `request` says, and answers its exit status.
std::optional<int> run(SpawnRequest request, const std::string& script) {
  // Program and arguments are overwritten here, so a caller's request only sets the other fields.
  // Argument zero is "sh", and -c runs the script.
  request.program = "/bin/sh";
  request.arguments = {"sh", "-c", script};
  auto pid = spawn_program(request);
  // A failed spawn is recorded as a test failure and answered as no status, so the caller's
  // comparison with 0 fails too.
  if (!pid) {
    ADD_FAILURE() << pid.error().message();
    return std::nullopt;
  }
  return exit_status(*pid);
}

TEST(SpawnProgram, RedirectedErrorsGoToTheDescriptorAndInputAndOutputToDevNull) {
  int ends[2] = {-1, -1};
  // Both ends are close-on-exec, so the child cannot inherit the write end by accident. The child
  // can reach it only through the request's errors_to.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  // The shell's own descriptors, read from a command substitution.
  const std::string script =
      "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3; "
      "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] || exit 4; echo oops >&2; echo lost";
  // The script exits 3 if its input is not /dev/null and 4 if its output is not. "lost" goes to
  // /dev/null, and only "oops" reaches the pipe.
  const auto status = run({.errors_to = write_end.get()}, script);
  // The write end is closed before reading. Once the child has exited, no writer is left and the
  // read cannot block waiting for more.
  write_end.reset();
  ASSERT_EQ(status, std::optional<int>(0));
  char buffer[64] = {};
  const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
  // A failed or empty read counts as zero bytes, so a negative length never reaches the string
  // constructor.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "oops\n");
}

TEST(SpawnProgram, AnOwnSessionOnlyWhenAsked) {
  TempDir dir;
  // The sixth field of the stat line is the session's id.
  const std::string script = "cut -d' ' -f6 /proc/$$/stat > '" + (dir / "sid").string() + "'";
  ASSERT_EQ(run({.own_session = true}, script), std::optional<int>(0));
  const std::string own = read_file(dir / "sid");
  // The same file is rewritten by the second run. `own` was read first, so the two sessions can be
  // compared.
  ASSERT_EQ(run({}, script), std::optional<int>(0));
  const std::string shared = read_file(dir / "sid");
  // Without own_session the child keeps the test process's session, which getsid(0) reports.
  EXPECT_EQ(shared, std::to_string(::getsid(0)) + "\n");
  EXPECT_NE(own, shared);
}

TEST(SpawnProgram, TheEnvironmentGivenReplacesTheLaunchersAndNoneKeepsIt) {
  TempDir dir;
  const std::string script = "/usr/bin/env > '" + (dir / "env").string() + "'";
  // Given an environment, the child sees only its entries, so the launcher's HOME is absent.
  ASSERT_EQ(run({.environment = std::vector<std::string>{"ONLY=this"}}, script),
            std::optional<int>(0));
  const std::string given = read_file(dir / "env");
  EXPECT_NE(given.find("ONLY=this\n"), std::string::npos) << given;
  EXPECT_EQ(given.find("HOME="), std::string::npos) << given;
  // With no environment in the request, the launcher's own variables reach the child, seen here by
  // PATH.
  ASSERT_EQ(run({}, script), std::optional<int>(0));
  const std::string kept = read_file(dir / "env");
  EXPECT_EQ(kept.find("ONLY=this"), std::string::npos) << kept;
  EXPECT_NE(kept.find("PATH="), std::string::npos) << kept;
}

TEST(SpawnProgram, WithoutAWorkingFolderTheChildStartsInTheLaunchers) {
  TempDir dir;
  const std::string script = "pwd -P > '" + (dir / "pwd").string() + "'";
  ASSERT_EQ(run({}, script), std::optional<int>(0));
  std::error_code ignored;
  // pwd -P resolves symbolic links, so the expected folder is resolved with canonical before
  // comparing.
  EXPECT_EQ(read_file(dir / "pwd"), fs::canonical(fs::current_path(), ignored).string() + "\n");
  ASSERT_EQ(run({.working_folder = dir.path()}, script), std::optional<int>(0));
  EXPECT_EQ(read_file(dir / "pwd"), fs::canonical(dir.path(), ignored).string() + "\n");
}

TEST(SpawnProgram, AProgramThatCannotStartIsTheSystemsError) {
  TempDir dir;
  auto pid = spawn_program({.program = (dir / "missing").string(), .arguments = {"missing"}});
  ASSERT_FALSE(pid);
  // The missing program surfaces as ENOENT in the spawn result, not as a child's exit status.
  EXPECT_EQ(pid.error(), std::error_code(ENOENT, std::system_category()));
}

}  // namespace
}  // namespace mh::platform
