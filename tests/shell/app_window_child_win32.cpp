// A child for the browser window's tests on Windows, in three parts by its
// first argument. "launcher MODE PROFILE" stands in for the launcher: it opens
// the page's window with this same program as the browser, waits until that
// browser has started its own child, then returns (MODE "return") or waits to
// be ended (MODE "wait"); with MODE "quit" or "quit-stubborn" it waits for the
// browser's window too, closes the page's window as a quitting launcher does,
// reports whether the browser still runs ("browser-running 1" or 0), and
// returns. "--app=..." (the browser's arguments) stands in for the browser: it
// starts a copy of this program as its renderer; with "window=closes" in its
// address it makes a hidden top-level window that reports WM_CLOSE ("asked")
// and ends the browser with kClosedItself, with "window=stays" one that
// reports it and stays; then it waits. "renderer" waits. Each part writes
// "NAME PID" lines to the file named by MH_WINDOW_REPORT.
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
// The browser's exit status when it ended on its window's WM_CLOSE.
constexpr int kClosedItself = 7;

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

bool reported(const std::string& name) {
  std::ifstream in(report_file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find(name + " ") != std::string::npos;
}

bool wait_for_report(const std::string& name) {
  for (int i = 0; i < 600 && !reported(name); ++i) ::Sleep(100);
  return reported(name);
}

bool still_running(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

int as_launcher(const std::string& mode, const fs::path& profile) {
  const bool quits = mode == "quit" || mode == "quit-stubborn";
  const std::string url = std::string("http://127.0.0.1:9/") +
                          (quits ? (mode == "quit" ? "?window=closes" : "?window=stays") : "");
  const mh::shell::AppWindowSettings settings{.browser = own_program(), .profile = profile};
  auto opened = mh::shell::open_app_window(url, settings);
  if (!opened || !opened->pid) return 2;
  const auto browser = static_cast<DWORD>(*opened->pid);
  report("browser", browser);
  if (!wait_for_report("renderer")) return 3;
  if (quits) {
    if (!wait_for_report("window")) return 4;
    mh::shell::close_app_window();
    report("browser-running", still_running(browser) ? 1 : 0);
  }
  if (mode == "wait") ::Sleep(kWaitLongest);
  return 0;
}

// Whether the hidden window ends the browser when asked to close.
bool g_window_closes = false;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    report("asked", ::GetCurrentProcessId());
    if (g_window_closes) ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(kClosedItself);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// A hidden top-level window, then its messages until it is destroyed.
int run_window() {
  WNDCLASSW kind{};
  kind.lpfnWndProc = window_procedure;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.lpszClassName = L"MhStandInBrowser";
  if (::RegisterClassW(&kind) == 0) return 5;
  const HWND window = ::CreateWindowExW(0, kind.lpszClassName, L"Morven Hald", WS_OVERLAPPEDWINDOW,
                                        0, 0, 1180, 740, nullptr, nullptr, kind.hInstance, nullptr);
  if (window == nullptr) return 6;
  report("window", ::GetCurrentProcessId());
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return static_cast<int>(message.wParam);
}

int as_browser(const std::string& app) {
  report("browser-started", ::GetCurrentProcessId());
  auto renderer = mh::platform::start_process({.program = own_program(), .args = {"renderer"}});
  if (!renderer) return 2;
  report("renderer", static_cast<DWORD>(*renderer));
  g_window_closes = app.find("window=closes") != std::string::npos;
  if (g_window_closes || app.find("window=stays") != std::string::npos) return run_window();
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
  if (part.starts_with("--app=")) return as_browser(part);
  if (part == "renderer") {
    ::Sleep(kWaitLongest);
    return 0;
  }
  return 1;
}
