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

#ifndef _WIN32
extern char** environ;
#endif

namespace mh::testing {

inline EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

#ifndef _WIN32
// This process's environment as NAME=VALUE entries, sorted by name, with
// `changes` applied: a value sets its variable, nullopt removes it.
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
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
  for (const auto& [name, value] : merged) text.push_back(name + "=" + value);
  return text;
}
#endif

}  // namespace mh::testing
