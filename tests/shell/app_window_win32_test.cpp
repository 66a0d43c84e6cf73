// The page's browser window ends with the launcher on Windows: a stand-in
// launcher opens it with a stand-in browser that starts a renderer of its own,
// then ends by returning or is ended from outside; the browser and its
// renderer must end with it. On a quit the browser's window is first asked to
// close (the AppWindowClose cases: their browser makes a window, which Wine
// does only on a display, so they run apart, under Xvfb).

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using platform::win32::UniqueHandle;
using platform::win32::testing::read_file;
using platform::win32::testing::sibling_program;
using platform::win32::testing::TempFolder;

constexpr DWORD kEndsWithin = 60'000;

// The processes the children reported, by name.
std::map<std::string, DWORD> reported(const fs::path& file) {
  std::map<std::string, DWORD> found;
  std::istringstream lines(read_file(file));
  std::string name;
  DWORD pid = 0;
  while (lines >> name >> pid) found[name] = pid;
  return found;
}

bool wait_for_report(const fs::path& file, const std::string& name) {
  for (int i = 0; i < 600; ++i) {
    if (reported(file).contains(name)) return true;
    ::Sleep(100);
  }
  return false;
}

// Whether the process ends within a minute; one still running then is ended
// here, so that no case leaves one behind.
bool ends(DWORD pid) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  if (!process) return true;  // already gone
  if (::WaitForSingleObject(process.get(), kEndsWithin) == WAIT_OBJECT_0) return true;
  ::TerminateProcess(process.get(), 1);
  return false;
}

enum class Ending { Returns, IsKilled };

void check_the_window_ends_with_the_launcher(Ending ending) {
  TempFolder folder;
  const fs::path report = folder.path() / L"report.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_WINDOW_REPORT", report.c_str()));
  auto launcher = platform::start_process(
      {.program = sibling_program(L"app_window_child_win32.exe"),
       .args = {"launcher", ending == Ending::Returns ? "return" : "wait",
                platform::win32::narrow((folder.path() / L"profile").native())},
       .working_folder = folder.path()});
  ::SetEnvironmentVariableW(L"MH_WINDOW_REPORT", nullptr);
  ASSERT_TRUE(launcher.has_value()) << platform::os_error_text(launcher.error());
  if (ending == Ending::IsKilled) {
    EXPECT_TRUE(wait_for_report(report, "renderer"));
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*launcher)));
    ASSERT_TRUE(process);
    ::TerminateProcess(process.get(), 9);
  }
  const std::optional<int> status = platform::wait_for_exit(*launcher);
  if (ending == Ending::Returns) {
    EXPECT_EQ(status, std::optional<int>(0));
  }
  const auto processes = reported(report);
  ASSERT_TRUE(processes.contains("browser"));
  ASSERT_TRUE(processes.contains("renderer"));
  EXPECT_EQ(processes.at("browser"), processes.at("browser-started"));
  EXPECT_TRUE(ends(processes.at("browser"))) << "the browser outlived the launcher";
  EXPECT_TRUE(ends(processes.at("renderer"))) << "the browser's renderer outlived the launcher";
}

TEST(AppWindowLifetime, TheBrowserAndWhatItStartedEndWhenTheLauncherReturns) {
  check_the_window_ends_with_the_launcher(Ending::Returns);
}

TEST(AppWindowLifetime, TheBrowserAndWhatItStartedEndWhenTheLauncherIsKilled) {
  check_the_window_ends_with_the_launcher(Ending::IsKilled);
}

// Starts the stand-in launcher in `mode` (its browser's window obeys or ignores
// WM_CLOSE) and waits for it to quit; the reports, the browser's exit status.
struct Quit {
  std::map<std::string, DWORD> reports;
  std::optional<DWORD> browser_status;
};

Quit quit_with(const char* mode) {
  TempFolder folder;
  const fs::path report = folder.path() / L"report.txt";
  Quit quit;
  ::SetEnvironmentVariableW(L"MH_WINDOW_REPORT", report.c_str());
  auto launcher = platform::start_process(
      {.program = sibling_program(L"app_window_child_win32.exe"),
       .args = {"launcher", mode, platform::win32::narrow((folder.path() / L"profile").native())},
       .working_folder = folder.path()});
  ::SetEnvironmentVariableW(L"MH_WINDOW_REPORT", nullptr);
  EXPECT_TRUE(launcher.has_value());
  if (!launcher) return quit;
  UniqueHandle browser;
  if (wait_for_report(report, "browser")) {
    browser.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                reported(report).at("browser")));
  }
  EXPECT_EQ(platform::wait_for_exit(*launcher), std::optional<int>(0));
  quit.reports = reported(report);
  DWORD status = 0;
  if (browser && ::WaitForSingleObject(browser.get(), kEndsWithin) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(browser.get(), &status)) {
    quit.browser_status = status;
  }
  if (quit.reports.contains("renderer")) {
    EXPECT_TRUE(ends(quit.reports.at("renderer"))) << "the renderer outlived the launcher";
  }
  return quit;
}

// The stand-in browser's status when it ended on its window's WM_CLOSE.
constexpr DWORD kClosedItself = 7;

TEST(AppWindowClose, AQuitAsksTheBrowsersWindowToCloseAndTheBrowserEndsOnItsOwn) {
  const Quit quit = quit_with("quit");
  ASSERT_TRUE(quit.reports.contains("window")) << "the stand-in browser made no window";
  EXPECT_TRUE(quit.reports.contains("asked"));
  EXPECT_EQ(quit.browser_status, std::optional<DWORD>(kClosedItself));
  EXPECT_EQ(quit.reports.at("browser-running"), 0u);
}

TEST(AppWindowClose, ABrowserThatKeepsItsWindowOpenIsEndedAfterTheWait) {
  const Quit quit = quit_with("quit-stubborn");
  ASSERT_TRUE(quit.reports.contains("window")) << "the stand-in browser made no window";
  EXPECT_TRUE(quit.reports.contains("asked"));
  ASSERT_TRUE(quit.browser_status.has_value());
  EXPECT_NE(*quit.browser_status, kClosedItself);
  // Ended by the quit itself, before the launcher's own end.
  EXPECT_EQ(quit.reports.at("browser-running"), 0u);
}

}  // namespace
}  // namespace mh::shell
