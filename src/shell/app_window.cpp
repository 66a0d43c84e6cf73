/*
 * Finds a Chromium-based browser and opens the page in it as an app window, falling back to the
 * system's opener. Candidates come from the registry's App Paths values and from the program
 * folders, Edge's before Chrome's. find_app_browser takes the first absolute candidate that is a
 * regular file. open_app_window starts that browser with the arguments from app_window_arguments
 * and a profile folder of its own. On Windows the started process is tied to the launcher's end,
 * and close_app_window ends what is left after a grace period.
 */
#include "shell/app_window.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <system_error>

#include "platform/process.hpp"
#ifdef _WIN32
#include "platform/win32/process.hpp"
#endif

namespace mh::shell {

namespace fs = std::filesystem;

namespace {

// Each browser's program below a program folder.
const fs::path kEdgeProgram = fs::path("Microsoft") / "Edge" / "Application" / "msedge.exe";
const fs::path kChromeProgram = fs::path("Google") / "Chrome" / "Application" / "chrome.exe";

// Registered paths come before the folder guesses. Empty entries, such as an unset environment
// folder, are skipped rather than turned into a bare relative program path.
void add_browser(std::vector<fs::path>& out, const std::vector<fs::path>& registered,
                 const std::vector<fs::path>& folders, const fs::path& program) {
  for (const fs::path& path : registered) {
    if (!path.empty()) out.push_back(path);
  }
  for (const fs::path& folder : folders) {
    if (!folder.empty()) out.push_back(folder / program);
  }
}

#ifdef _WIN32
// The default value of an App Paths key, a program's full path (quotes around
// it dropped); none when the key or value is missing.
std::optional<fs::path> registered_program(HKEY root, const wchar_t* program) {
  const std::wstring key =
      std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
  // The buffer starts at MAX_PATH characters. When it is too small, RegGetValueW reports the
  // needed size in bytes through size, so the second attempt can fit the value.
  std::wstring value(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status =
        ::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // size is in bytes, so it is halved and one character is added; 600 bytes becomes 301 wide
      // characters.
      value.assign(size / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The returned byte count includes the terminating null, so the value is cut to that count and
    // any trailing nulls are then dropped.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    // The outer pair of quotes is removed only when both ends have one.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return fs::path(value);
  }
  // Reached only when the value was still too large on the second attempt.
  return std::nullopt;
}

std::vector<fs::path> registered_programs(const wchar_t* program) {
  std::vector<fs::path> found;
  // The user's key is tried before the machine's, so the user's registered program comes first
  // among the candidates.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto path = registered_program(root, program)) found.push_back(std::move(*path));
  }
  return found;
}
#endif

}  // namespace

std::vector<fs::path> browser_candidates(const BrowserPlaces& places) {
  std::vector<fs::path> candidates;
  add_browser(candidates, places.edge_registered, places.program_folders, kEdgeProgram);
  add_browser(candidates, places.chrome_registered, places.program_folders, kChromeProgram);
  return candidates;
}

std::optional<fs::path> find_app_browser(const BrowserPlaces& places) {
  for (const fs::path& candidate : browser_candidates(places)) {
    // A relative value names nothing the launcher could start on purpose.
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    // With the error_code form, a failed check does not throw; it simply counts as not a file.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> app_window_arguments(std::string_view url, const fs::path& profile,
                                              unsigned width, unsigned height) {
  const std::u8string profile_text = profile.u8string();
  // The profile path goes in as UTF-8 bytes; a width of 1180 and a height of 740 give
  // "--window-size=1180,740".
  return {"--app=" + std::string(url),
          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
          "--user-data-dir=" + std::string(profile_text.begin(), profile_text.end()),
          "--no-first-run", "--no-default-browser-check"};
}

std::expected<OpenedWindow, std::string> open_app_window(std::string_view url,
                                                         const AppWindowSettings& settings) {
  std::string browser_error;
  if (settings.browser) {
    platform::ProcessRequest request{
        .program = *settings.browser,
        .args = app_window_arguments(url, settings.profile, settings.width, settings.height),
        .working_folder = settings.browser->parent_path()};
    std::error_code ec;
    // A failure to create the profile folder is ignored, and the browser is started anyway.
    fs::create_directories(settings.profile, ec);
#ifdef _WIN32
    // The window is the launcher's: it must not stay open, showing a page
    // nothing serves any more, once the launcher has ended.
    auto started = platform::win32::start_process_ending_with_launcher(request);
#else
    auto started = platform::start_process(request);
#endif
    if (started) return OpenedWindow{.pid = *started};
    // The reason is kept so that a failing fallback can report both errors.
    browser_error = platform::os_error_text(started.error());
  }
  // Reached when no browser was found or when it could not be started; the opener gets the same
  // url.
  if (auto opened = platform::open_with_system_handler(url, settings.opener); !opened) {
    // When no browser was tried, only the opener's error is returned.
    if (browser_error.empty()) return std::unexpected(opened.error());
    return std::unexpected("the browser could not be started (" + browser_error + ") and " +
                           opened.error());
  }
  // An OpenedWindow without a pid tells the caller the address went to the default browser.
  return OpenedWindow{};
}

#ifdef _WIN32
void close_app_window(std::chrono::milliseconds grace) {
  platform::win32::close_processes_ending_with_launcher(grace);
}

BrowserPlaces system_browser_places(const fs::path& program_files,
                                    const fs::path& program_files_x86,
                                    const fs::path& local_app_data) {
  // The folders are given in the order ProgramFiles, ProgramFiles(x86), LOCALAPPDATA, which is the
  // order browser_candidates tries them in.
  return BrowserPlaces{.program_folders = {program_files, program_files_x86, local_app_data},
                       .edge_registered = registered_programs(L"msedge.exe"),
                       .chrome_registered = registered_programs(L"chrome.exe")};
}
#endif

}  // namespace mh::shell
