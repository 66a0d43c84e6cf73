#pragma once
// A child process for the tests that wait for one: it lives about the given
// time and ends with code 0. On Windows it is the small program beside the
// test (sleep_child_win32.cpp), as no POSIX shell is there.

#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace mh::testing {

inline platform::ProcessRequest sleeping_child(const std::string& seconds,
                                               const std::filesystem::path& working_folder) {
#ifdef _WIN32
  return {.program = MH_SLEEP_CHILD, .args = {seconds}, .working_folder = working_folder};
#else
  return {
      .program = "/bin/sh", .args = {"-c", "sleep " + seconds}, .working_folder = working_folder};
#endif
}

}  // namespace mh::testing
