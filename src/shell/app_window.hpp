#pragma once
// The page's window where no web view is built into the launcher (Windows): the
// HTTP shell serves the page and a Chromium-based browser of the system shows
// it as an app window (`--app=URL`), Edge first, then Chrome; without either,
// the default browser opens the address.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.hpp"

namespace mh::shell {

// Where the browsers may be installed, read once at start-up.
struct BrowserPlaces {
  // The program folders the browsers install into, in the order they are
  // tried: ProgramFiles, ProgramFiles(x86), LOCALAPPDATA (each may be empty).
  std::vector<std::filesystem::path> program_folders;
  // The browsers' registered programs (the App Paths keys of the user, then of
  // the machine), each browser's in the order they are tried.
  std::vector<std::filesystem::path> edge_registered;
  std::vector<std::filesystem::path> chrome_registered;
};

// Every place a browser is looked for, in order: Edge's registered programs,
// Edge below each program folder, then the same for Chrome.
std::vector<std::filesystem::path> browser_candidates(const BrowserPlaces& places);

// The first candidate that is a regular file; none when there is none.
std::optional<std::filesystem::path> find_app_browser(const BrowserPlaces& places);

// The browser's arguments that show `url` alone in a window of `width` x
// `height`, with a profile of its own in `profile` (so the window is a browser
// process of its own, which ends when the window is closed).
std::vector<std::string> app_window_arguments(std::string_view url,
                                              const std::filesystem::path& profile, unsigned width,
                                              unsigned height);

// How the page's window was opened.
struct OpenedWindow {
  // The browser's process, when an app window was started; none when the
  // default browser was handed the address.
  std::optional<int> pid;
};

struct AppWindowSettings {
  std::optional<std::filesystem::path> browser;  // from find_app_browser
  std::filesystem::path profile;
  unsigned width = 1180;
  unsigned height = 740;
  platform::OpenerSettings opener;
};

// Starts the browser with `url` as an app window, or, when there is no
// browser or it cannot be started, opens `url` with the system's opener. On
// Windows the browser and what it starts end when the launcher's process ends.
std::expected<OpenedWindow, std::string> open_app_window(std::string_view url,
                                                         const AppWindowSettings& settings);

#ifdef _WIN32
// How long a quitting launcher waits for the browser to close its window.
inline constexpr std::chrono::milliseconds kAppWindowCloseGrace{2'000};

// On a quit the launcher chose: asks the browser's windows to close, as their
// user would, waits up to `grace` for the browser and what it started to end,
// then ends what is left (which the launcher's end would do anyway).
void close_app_window(std::chrono::milliseconds grace = kAppWindowCloseGrace);

// The places of this system: the three folders from the environment given, the
// App Paths keys from the registry.
BrowserPlaces system_browser_places(const std::filesystem::path& program_files,
                                    const std::filesystem::path& program_files_x86,
                                    const std::filesystem::path& local_app_data);
#endif

}  // namespace mh::shell
