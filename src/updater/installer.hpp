#pragma once
// The installer. On Linux the update package is the launcher executable
// itself; on Windows it is the release's installer (NSIS or MSI), started in
// quiet mode (installer_win32.cpp).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mh::updater {

// The running launcher's executable, its links resolved.
std::expected<std::filesystem::path, std::string> running_executable();

// The quiet command of a Windows installer of `kind` ("nsis" or "msi") saved
// at `package`: the program and its arguments. NSIS runs silently with /S;
// an MSI package is installed by msiexec from `system_folder` with /quiet and
// without a restart of the machine.
std::vector<std::string> quiet_installer_command(std::string_view kind,
                                                 const std::filesystem::path& package,
                                                 const std::filesystem::path& system_folder);

// Linux: writes `package` beside `executable` under a unique name, flushes it,
// makes it executable (0755) and renames it over `executable`. On any failure
// the executable is left as it was.
// Windows: writes the installer to a new folder of its own below the user's
// temporary folder, starts it in quiet mode and ends the launcher at once with
// exit code 0, so that the installer can replace the executable; returns only
// when the installer could not be written or started.
std::expected<void, std::string> install_package(const std::filesystem::path& executable,
                                                 std::string_view package);

#ifdef _WIN32
// Writes the installer `package` of `kind` to a new folder of its own below
// `temporary_root` (created exclusively, so nothing planted there is reused)
// and starts it in quiet mode; the installer's process id.
std::expected<int, std::string> start_quiet_installer(std::string_view kind,
                                                      std::string_view package,
                                                      const std::filesystem::path& temporary_root);
#endif

// Starts `executable` again in this process with `args` (the first is the
// program name); returns only when that fails.
std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& args);

}  // namespace mh::updater
