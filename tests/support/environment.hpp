#pragma once
// An environment of a test's own, handed to what start-up would give the
// process environment to, so no test sets a variable of its process.

#include <map>
#include <string>
#include <utility>

#include "base/install_settings.hpp"

namespace mh::testing {

inline EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

}  // namespace mh::testing
