#pragma once
// The graphics-card preferences a test's launches recorded, removed again. On
// Windows they are values in the user's registry key, which outlives the test
// (and, under Wine, every later run in the same prefix); on Linux the store lies
// in the test's own data folder and goes with it.

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.hpp"
#endif

namespace mh::testing {

inline void remove_gpu_preferences([[maybe_unused]] const std::vector<std::string>& names) {
#ifdef _WIN32
  for (const std::string& name : names) {
    if (auto wide = platform::win32::widen(name)) {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                           wide->c_str());
    }
  }
#endif
}

}  // namespace mh::testing
