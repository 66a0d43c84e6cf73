#pragma once
// The system's opener for paths and URLs: a folder opens in the file manager, a
// file in its default program, a URL in the browser.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mh::platform {

struct OpenerSettings {
  // The opener program, looked up in `search_path` when it holds no '/'.
  std::string program = "xdg-open";
  // The PATH the program is looked up in and that it is started with; start-up
  // gives the launcher's own.
  std::string search_path = "/usr/local/bin:/usr/bin:/bin";
  // How long the opener is waited for. Most hand the target over and end at
  // once; one still running then is left to finish on its own and counts as
  // success.
  std::chrono::milliseconds wait = std::chrono::seconds(2);
};

// Opens `target` (an absolute path or a URL) with the opener, started with an
// argument array and no shell; it inherits no descriptor but /dev/null for its
// input and output and a pipe for its errors. Fails with a text when the opener
// cannot be started or ends unsuccessfully, carrying what it wrote to stderr.
// A target the opener would read as an option (leading '-') or that holds a NUL
// is refused.
std::expected<void, std::string> open_with_system_handler(std::string_view target,
                                                          const OpenerSettings& settings);

// The program's file: itself when it holds a '/', else the first regular,
// executable file of that name in `search_path`; none when there is none.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path);

}  // namespace mh::platform
