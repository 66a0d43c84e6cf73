#pragma once
// The Linux installer: the update package is the launcher executable itself.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mh::updater {

// The running launcher's executable, its links resolved.
std::expected<std::filesystem::path, std::string> running_executable();

// Writes `package` beside `executable` under a unique name, flushes it, makes
// it executable (0755) and renames it over `executable`. On any failure the
// executable is left as it was.
std::expected<void, std::string> install_package(const std::filesystem::path& executable,
                                                 std::string_view package);

// Starts `executable` again in this process with `args` (the first is the
// program name); returns only when that fails.
std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& args);

}  // namespace mh::updater
