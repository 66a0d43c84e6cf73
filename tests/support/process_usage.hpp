#pragma once
// This process's resident memory (from /proc on Linux, the working set on
// Windows) and the processor time it has used.

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// psapi.h after windows.h
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

namespace mh::testing {

inline std::int64_t resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) return 0;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
#else
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

// User and system time together.
inline std::chrono::microseconds cpu_time() {
#ifdef _WIN32
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto micros = [](const FILETIME& t) {
    return std::chrono::microseconds(((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) /
                                     10);
  };
  return micros(kernel) + micros(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
#endif
}

}  // namespace mh::testing
