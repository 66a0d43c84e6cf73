#include "platform/win32/installer_kind.hpp"

#include <optional>

#include "platform/win32/handle.hpp"

namespace mh::platform::win32 {
namespace {

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The path in the form it is compared in: absolute with backslashes, without
// the quotes some installers write around it and without trailing separators.
std::wstring comparable(std::wstring path) {
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  if (path.empty()) return path;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length > 0 && length < needed) path.assign(full.data(), length);
  }
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The system's case-insensitive comparison of names, as the file system uses.
bool same_path(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return false;
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> text_value(HKEY key, const wchar_t* subkey, const wchar_t* name) {
  DWORD bytes = 0;
  // A REG_EXPAND_SZ text passes as REG_SZ, expanded by RegGetValueW.
  const DWORD types = RRF_RT_REG_SZ;
  if (::RegGetValueW(key, subkey, name, types, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, subkey, name, types, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool windows_installer(HKEY key, const wchar_t* subkey) {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  return ::RegGetValueW(key, subkey, L"WindowsInstaller", RRF_RT_REG_DWORD, nullptr, &value,
                        &bytes) == ERROR_SUCCESS &&
         value == 1;
}

// Whether an entry below `root` names `folder`: none, or whether it is an MSI's.
std::optional<bool> entry_for(const std::wstring& folder, const UninstallRoot& root) {
  RegistryKey key;
  if (::RegOpenKeyExW(root.root, root.key.c_str(), 0,
                      KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | root.view,
                      key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Subkey names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    const LSTATUS got =
        ::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (got == ERROR_MORE_DATA) continue;
    if (got != ERROR_SUCCESS) return std::nullopt;  // ERROR_NO_MORE_ITEMS, or the key changed
    const auto location = text_value(key.get(), name, L"InstallLocation");
    if (location && same_path(comparable(*location), folder)) {
      return windows_installer(key.get(), name);
    }
  }
}

}  // namespace

std::vector<UninstallRoot> system_uninstall_roots() {
  return {
      {.root = HKEY_CURRENT_USER, .key = kUninstallKey, .view = 0},
      {.root = HKEY_LOCAL_MACHINE, .key = kUninstallKey, .view = KEY_WOW64_64KEY},
      {.root = HKEY_LOCAL_MACHINE, .key = kUninstallKey, .view = KEY_WOW64_32KEY},
  };
}

std::string_view installer_kind(const std::filesystem::path& folder,
                                std::span<const UninstallRoot> roots) {
  const std::wstring wanted = comparable(folder.native());
  for (const UninstallRoot& root : roots) {
    if (const auto msi = entry_for(wanted, root)) return *msi ? "msi" : "nsis";
  }
  return "nsis";
}

}  // namespace mh::platform::win32
