// The Windows installer hand-over: the release's installer is saved to a new
// folder below the user's temporary folder and started without user interface;
// the launcher then ends so that the installer can replace its files.

#include <windows.h>

#include <cstdio>
#include <random>
#include <string>

#include "base/fd.hpp"
#include "platform/process.hpp"
#include "updater/installer.hpp"
#include "updater/update_manifest.hpp"

namespace mh::updater {

namespace fs = std::filesystem;

namespace {

// Turns a Win32 error code into the system's message text through std::system_category.
std::string system_text(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

fs::path system_folder() {
  wchar_t folder[MAX_PATH + 1];
  // GetSystemDirectoryW returns the copied length, or the size it needs when the buffer is too
  // small. Either 0 or a length beyond MAX_PATH falls back to the fixed default path.
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? fs::path(L"C:\\Windows\\System32")
                                          : fs::path(std::wstring(folder, length));
}

fs::path temporary_folder() {
  wchar_t folder[MAX_PATH + 1];
  // The temporary folder follows the same rule; when it cannot be read, the current folder is used
  // instead.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  return length == 0 || length > MAX_PATH ? fs::path(".") : fs::path(std::wstring(folder, length));
}

// A folder no one else holds: CreateDirectoryW fails on anything already there.
std::expected<fs::path, std::string> new_folder_below(const fs::path& root) {
  std::random_device random;
  // Up to 16 random names are tried. Only a name collision leads to another try; any other failure
  // ends the loop, and its error code goes into the message.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder = root / (L"morvenhald-update-" + std::to_wstring(random()));
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected("no folder for the installer below " + base::utf8_text(root) + ": " +
                         system_text(::GetLastError()));
}

}  // namespace

std::expected<fs::path, std::string> running_executable() {
  // Starts with MAX_PATH wide characters and doubles the buffer until the whole name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::unexpected("the launcher's own file is unknown: " +
                             system_text(::GetLastError()));
    }
    // GetModuleFileNameW returns the full buffer size when it truncates. Only a length strictly
    // below the size proves the path is complete; for example, 260 characters in a 260-character
    // buffer leads to a retry with 520.
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(path.size() * 2);
  }
}

std::expected<int, std::string> start_quiet_installer(std::string_view kind,
                                                      std::string_view package,
                                                      const fs::path& temporary_root) {
  if (package.empty()) return std::unexpected(std::string("the package is empty"));
  auto folder = new_folder_below(temporary_root);
  if (!folder) return std::unexpected(folder.error());
  // Windows chooses how to open the file by its extension, so the name follows the kind.
  const fs::path name =
      kind == "msi" ? L"morvenhald-launcher-setup.msi" : L"morvenhald-launcher-setup.exe";
  // The file is opened beneath the fresh folder's handle with O_EXCL, so it must be new. It is
  // synced and closed before anything starts it, and an error on close counts as a failed write.
  auto written = [&]() -> std::expected<void, std::error_code> {
    auto directory = base::open_directory(*folder);
    if (!directory) return std::unexpected(directory.error());
    auto file = base::open_beneath(directory->get(), name, O_WRONLY | O_CREAT | O_EXCL);
    if (!file) return std::unexpected(file.error());
    if (auto ok = base::write_all(file->get(), package); !ok) return ok;
    if (auto ok = base::sync(file->get()); !ok) return ok;
    return file->close();
  }();
  const fs::path installer = *folder / name;
  if (!written) {
    return std::unexpected("the installer could not be written to " + base::utf8_text(installer) +
                           ": " + written.error().message());
  }
  std::vector<std::string> command = quiet_installer_command(kind, installer, system_folder());
  platform::ProcessRequest request;
  // command[0] holds UTF-8 text. It is reread as char8_t so that the path converts it from UTF-8
  // rather than through the narrow code page.
  request.program = fs::path(
      std::u8string(reinterpret_cast<const char8_t*>(command[0].data()), command[0].size()));
  request.args.assign(command.begin() + 1, command.end());
  // The installer runs with its own new folder as its working folder.
  request.working_folder = *folder;
  auto started = platform::start_process(request);
  if (!started) {
    return std::unexpected("the installer could not be started: " +
                           platform::os_error_text(started.error()));
  }
  return *started;
}

std::expected<void, std::string> install_package(const fs::path&, std::string_view package) {
  // The executable argument is not used here. The kind comes from running_target, so an executable
  // put in place by an MSI package is updated by the MSI package.
  auto started =
      start_quiet_installer(running_target().installer_kind, package, temporary_folder());
  if (!started) return std::unexpected(started.error());
  // The installer replaces the executable, which a running launcher holds.
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(0);
}

std::string restart_as(const fs::path&, const std::vector<std::string>&) {
  // On Windows nothing is restarted in-process; this only reports why, and install_package never
  // returns on success.
  return "the Windows launcher is started again by its installer";
}

}  // namespace mh::updater
