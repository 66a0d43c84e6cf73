#pragma once
// Small helpers of the Windows platform tests: a temporary folder, the test
// programs built beside this one, the echo child's report, and uninstall
// entries as installers leave them.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mh::platform::win32::testing {

// A fresh folder below the user's temporary folder, removed when dropped.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(std::wstring(base, length)) /
            (L"mh-win32-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++));
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program built into the same folder as the running test.
inline std::filesystem::path sibling_program(const wchar_t* name) {
  wchar_t own[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(own, length)).parent_path() / name;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The echo child's report: for each key ("crt", "shell", "cwd", "probe") its
// values in order, the hex decoded back to the UTF-8 text.
inline std::map<std::string, std::vector<std::string>> parse_echo_report(const std::string& text) {
  std::map<std::string, std::vector<std::string>> report;
  std::istringstream lines(text);
  std::string key;
  std::string value;
  while (lines >> key >> value) {
    if (key == "probe") {
      report[key].push_back(value);
      continue;
    }
    std::string bytes;
    if (value != "-") {
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16)));
      }
    }
    report[key].push_back(bytes);
  }
  return report;
}

// Uninstall entries written below the user's `key` (a subkey each), removed
// again when dropped; with `remove_key`, the key itself too.
class UninstallEntries {
 public:
  explicit UninstallEntries(std::wstring key, bool remove_key = false)
      : key_(std::move(key)), remove_key_(remove_key) {
    if (remove_key_) ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
  UninstallEntries(const UninstallEntries&) = delete;
  UninstallEntries& operator=(const UninstallEntries&) = delete;
  ~UninstallEntries() {
    for (const std::wstring& name : names_) {
      ::RegDeleteTreeW(HKEY_CURRENT_USER, (key_ + L"\\" + name).c_str());
    }
    if (remove_key_) ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
  const std::wstring& key() const { return key_; }

  // An entry `name` whose InstallLocation is `location` (of `type`, REG_SZ or
  // REG_EXPAND_SZ) and, if given, whose WindowsInstaller is that DWORD.
  // Whether the registry took it.
  bool add(const std::wstring& name, const std::wstring& location,
           std::optional<DWORD> windows_installer, DWORD type = REG_SZ) {
    const std::wstring entry = key_ + L"\\" + name;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, entry.c_str());
    names_.push_back(name);
    const auto bytes = static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t));
    if (::RegSetKeyValueW(HKEY_CURRENT_USER, entry.c_str(), L"InstallLocation", type,
                          location.c_str(), bytes) != ERROR_SUCCESS) {
      return false;
    }
    const std::wstring display = L"Test entry " + name;
    if (::RegSetKeyValueW(HKEY_CURRENT_USER, entry.c_str(), L"DisplayName", REG_SZ, display.c_str(),
                          static_cast<DWORD>((display.size() + 1) * sizeof(wchar_t))) !=
        ERROR_SUCCESS) {
      return false;
    }
    if (!windows_installer) return true;
    const DWORD value = *windows_installer;
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, entry.c_str(), L"WindowsInstaller", REG_DWORD,
                             &value, sizeof(value)) == ERROR_SUCCESS;
  }

 private:
  std::wstring key_;
  bool remove_key_;
  std::vector<std::wstring> names_;
};

}  // namespace mh::platform::win32::testing
