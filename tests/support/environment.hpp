#pragma once
// An environment of a test's own, handed to what start-up would give the
// process environment to, so no test sets a variable of its process; and the
// environment a test starts a child process with.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/install_settings.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/win32/text.hpp"
#else
#include <unistd.h>  // environ
#endif

namespace mh::testing {

inline EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

#ifdef _WIN32
// Windows compares the names of its variables without case.
struct VariableNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return ::_stricmp(a.c_str(), b.c_str()) < 0;
  }
};
using VariableMap = std::map<std::string, std::string, VariableNameLess>;

// This process's environment as NAME=VALUE texts in UTF-8 (the entries of the
// current drives' folders, "=C:=...", left out).
inline std::vector<std::string> own_environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    if (*e != L'=') entries.push_back(platform::win32::narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}
#else
using VariableMap = std::map<std::string, std::string>;

inline std::vector<std::string> own_environment_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}
#endif

// This process's environment as NAME=VALUE entries, sorted by name, with
// `changes` applied: a value sets its variable, nullopt removes it.
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  VariableMap merged;
  for (const std::string& entry : own_environment_entries()) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> text;
  text.reserve(merged.size());
  for (const auto& [name, value] : merged)
    text.push_back(std::string(name).append("=").append(value));
  return text;
}

}  // namespace mh::testing
