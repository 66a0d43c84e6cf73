// A child for the browser window's tests on Windows, in three parts by its
// first argument. "launcher MODE PROFILE" stands in for the launcher: it opens
// the page's window with this same program as the browser, waits until that
// browser has started its own child, then returns (MODE "return") or waits to
// be ended (MODE "wait"). "--app=..." (the browser's arguments) stands in for
// the browser: it starts a copy of this program as its renderer and waits.
// "renderer" waits. Each part writes "NAME PID" lines to the file named by
// MH_WINDOW_REPORT.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "platform/process.hpp"
#include "platform/win32/environment.hpp"
#include "shell/app_window.hpp"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kWaitLongest = 120'000;

fs::path own_program() {
  wchar_t own[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  return fs::path(std::wstring(own, length));
}

fs::path report_file() {
  wchar_t file[MAX_PATH * 4];
  const DWORD length = ::GetEnvironmentVariableW(L"MH_WINDOW_REPORT", file, MAX_PATH * 4);
  return fs::path(std::wstring(file, length));
}

void report(const std::string& name, DWORD pid) {
  const HANDLE file =
      ::CreateFileW(report_file().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = name + " " + std::to_string(pid) + "\n";
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

bool renderer_reported() {
  std::ifstream in(report_file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("renderer ") != std::string::npos;
}

int as_launcher(const std::string& mode, const fs::path& profile) {
  const mh::shell::AppWindowSettings settings{.browser = own_program(), .profile = profile};
  auto opened = mh::shell::open_app_window("http://127.0.0.1:9/", settings);
  if (!opened || !opened->pid) return 2;
  report("browser", static_cast<DWORD>(*opened->pid));
  for (int i = 0; i < 600 && !renderer_reported(); ++i) ::Sleep(100);
  if (!renderer_reported()) return 3;
  if (mode == "wait") ::Sleep(kWaitLongest);
  return 0;
}

int as_browser() {
  report("browser-started", ::GetCurrentProcessId());
  auto renderer = mh::platform::start_process({.program = own_program(), .args = {"renderer"}});
  if (!renderer) return 2;
  report("renderer", static_cast<DWORD>(*renderer));
  ::Sleep(kWaitLongest);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = mh::platform::win32::command_line_arguments();
  const std::string part = args.size() > 1 ? args[1] : "";
  if (part == "launcher" && args.size() == 4) {
    return as_launcher(args[2], mh::base::utf8_path(args[3]));
  }
  if (part.starts_with("--app=")) return as_browser();
  if (part == "renderer") {
    ::Sleep(kWaitLongest);
    return 0;
  }
  return 1;
}
