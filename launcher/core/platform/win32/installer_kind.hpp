#pragma once
// How this copy of the launcher was installed, learned from the uninstall
// entries its installer left: an MSI package marks its entry with
// WindowsInstaller = 1, the NSIS installer does not.

#include <windows.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mh::platform::win32 {

// A registry key whose subkeys are uninstall entries, read in the given view
// of the registry (KEY_WOW64_64KEY, KEY_WOW64_32KEY, or 0 for the caller's).
struct UninstallRoot {
  HKEY root = nullptr;
  std::wstring key;
  REGSAM view = 0;
};

// The system's uninstall entries: the user's, then the machine's in both of
// its views (a 32-bit installer writes to the 32-bit one).
std::vector<UninstallRoot> system_uninstall_roots();

// "msi" when the first entry below `roots` whose InstallLocation is `folder`
// (compared as Windows compares paths: without case, a trailing separator
// ignored) has WindowsInstaller = 1; otherwise "nsis", also when no entry
// names the folder (a portable copy, a developer's build).
std::string_view installer_kind(const std::filesystem::path& folder,
                                std::span<const UninstallRoot> roots);

}  // namespace mh::platform::win32
