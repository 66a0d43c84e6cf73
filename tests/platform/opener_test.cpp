/*
 * Checks open_with_system_handler, which hands one target to the opener program found on the
 * settings' search path, and find_program, which looks a program up on a colon-separated path. The
 * settings an OpenerRecorder gives point the launcher at the recorder. The recorder reports each
 * call's arguments, standard input, path and a probed descriptor, and fails or sleeps when asked.
 * The tests check that the target goes over unchanged without a shell, that failures come back as
 * readable text, that option-like targets are refused, and that a slow opener is left running yet
 * still reaped.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "opener_recorder.hpp"
#include "temp_dir.hpp"

namespace mh::platform {
namespace {

using testing::OpenerRecorder;
using testing::TempDir;

// The children of every thread of this process that have not been reaped.
std::string unreaped_children() {
  // Each thread's children file lists the process IDs it started; the error_code keeps the
  // iteration from throwing, giving an empty string if the task folder cannot be read.
  std::string children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    children += testing::read_file(task.path() / "children");
  }
  return children;
}

TEST(Opener, HandsTheTargetOverAsOneArgumentWithoutAShell) {
  OpenerRecorder recorder;
  TempDir dir;
  const std::string planted = (dir / "planted").string();
  // Spaces, command substitution in both forms and shell operators: if any shell read the target,
  // the touch commands would create the planted file.
  const std::string target = "/a b/$(touch " + planted + ")`touch " + planted + "`;|&*";
  ASSERT_TRUE(open_with_system_handler(target, recorder.settings()));
  EXPECT_EQ(recorder.opened(), (std::vector<std::string>{target}));
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(Opener, GivesTheOpenerNullInputAndItsOwnPath) {
  OpenerRecorder recorder;
  ASSERT_TRUE(open_with_system_handler("https://example.invalid/x?a=1&b=2", recorder.settings()));
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"https://example.invalid/x?a=1&b=2"}));
  EXPECT_EQ(calls[0].stdin_target, "/dev/null");
  EXPECT_EQ(calls[0].path, recorder.settings().search_path);
}

TEST(Opener, PassesOnNoDescriptorOfTheLauncher) {
  OpenerRecorder recorder;
  // A descriptor without close-on-exec, as a careless library might leave one.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // F_DUPFD gives the lowest free number of at least 40, as a copy without close-on-exec; closing
  // the original leaves only the copy open.
  const int leaked = ::fcntl(plain, F_DUPFD, 40);
  ::close(plain);
  ASSERT_GE(leaked, 40);
  // The recorder reports whether this number is open inside the opener, so the launcher must close
  // it before the opener runs.
  recorder.probe_descriptor(leaked);
  const auto opened = open_with_system_handler("/x", recorder.settings());
  ::close(leaked);
  ASSERT_TRUE(opened) << opened.error();
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].probe, "closed");
}

TEST(Opener, ReportsWhatAFailingOpenerWrote) {
  OpenerRecorder recorder;
  // The opener's output comes back as the error with its trailing line break removed.
  recorder.fail_with("xdg-open: no method available for opening '/x'\n");
  const auto opened = open_with_system_handler("/x", recorder.settings());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "xdg-open: no method available for opening '/x'");
}

TEST(Opener, ReportsTheStatusOfAFailingOpenerThatWroteNothing) {
  OpenerRecorder recorder;
  recorder.fail_with("");
  const auto opened = open_with_system_handler("/x", recorder.settings());
  ASSERT_FALSE(opened);
  // With nothing written, the error names the exit status the recorder's failing opener gives.
  EXPECT_EQ(opened.error(), "xdg-open exited with status 4");
}

TEST(Opener, WithoutTheProgramSaysItCouldNotStart) {
  TempDir empty;
  OpenerSettings settings;
  // A folder with no programs is the only search path, so no opener is found and the system's
  // ENOENT text is reported.
  settings.search_path = empty.path().string();
  const auto opened = open_with_system_handler("/x", settings);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "xdg-open could not be started: No such file or directory (os error 2)");
}

TEST(Opener, RefusesATargetItWouldReadAsAnOption) {
  OpenerRecorder recorder;
  // Options for the opener, an empty target and one with a NUL byte inside, which no argument list
  // can carry; none of them may start the opener.
  for (std::string_view target : {std::string_view("--help"), std::string_view("-x"),
                                  std::string_view(""), std::string_view("/a\0b", 4)}) {
    EXPECT_FALSE(open_with_system_handler(target, recorder.settings())) << target;
  }
  EXPECT_TRUE(recorder.calls().empty());
}

TEST(Opener, LeavesAnOpenerThatKeepsRunningAndSucceeds) {
  OpenerRecorder recorder;
  recorder.sleep_for(std::chrono::seconds(2));
  OpenerSettings settings = recorder.settings();
  // The launcher waits 200 ms for the opener to end, well short of its 2 s sleep, and then reports
  // success without it; the 1500 ms bound shows it did not wait for the sleep.
  settings.wait = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_with_system_handler("/x", settings));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // Nothing is recorded yet because the opener is still asleep.
  EXPECT_TRUE(recorder.calls().empty());
  // It goes on alone and records once its sleep is over.
  for (int i = 0; i < 100 && recorder.calls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(recorder.opened(), (std::vector<std::string>{"/x"}));
  // Once it has ended, the launcher reaps it: no zombie is left behind.
  for (int i = 0; i < 100 && !unreaped_children().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The poll above gives up after 100 rounds of 50 ms, so a child left unreaped fails here rather
  // than hanging the test.
  EXPECT_EQ(unreaped_children(), "");
}

TEST(ProgramLookup, TakesTheFirstExecutableFileAndNeverTheCurrentFolder) {
  TempDir dir;
  testing::write_file(dir / "a" / "tool", "#!/bin/sh\n");
  testing::write_file(dir / "b" / "tool", "#!/bin/sh\n");
  ::chmod((dir / "b" / "tool").c_str(), 0755);
  std::filesystem::create_directories(dir / "c" / "tool");
  testing::write_file(dir / "cwd-tool", "#!/bin/sh\n");
  ::chmod((dir / "cwd-tool").c_str(), 0755);
  // Searched in order: c holds a folder named tool, and a holds a file without the execute bit.
  // The empty entry between a and b must not stand for the current folder, and b holds the
  // executable that wins.
  const std::string path =
      (dir / "c").string() + ":" + (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(find_program("tool", path), (dir / "b" / "tool").string());
  testing::ScopedCwd here(dir.path());
  // Empty entries only, while the current folder holds an executable cwd-tool: the lookup still
  // finds nothing.
  EXPECT_FALSE(find_program("cwd-tool", "::" + (dir / "a").string()));
  // An absolute name is taken as it stands, even with an empty path.
  EXPECT_EQ(find_program((dir / "b" / "tool").string(), ""), (dir / "b" / "tool").string());
  // An empty name finds nothing.
  EXPECT_FALSE(find_program("", path));
}

}  // namespace
}  // namespace mh::platform
