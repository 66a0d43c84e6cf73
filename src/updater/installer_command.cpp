/*
 * Builds the argument vector for a silent Windows installer run: msiexec from the system folder
 * for "msi", and the package itself with /S for any other kind.
 */
#include "updater/installer.hpp"

namespace mh::updater {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  // The UTF-8 bytes are reinterpreted as chars without any conversion.
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace

std::vector<std::string> quiet_installer_command(std::string_view kind, const fs::path& package,
                                                 const fs::path& system_folder) {
  if (kind == "msi") {
    return {utf8(system_folder / "msiexec.exe"), "/i", utf8(package), "/quiet", "/norestart"};
  }
  return {utf8(package), "/S"};
}

}  // namespace mh::updater
