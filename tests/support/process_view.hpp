#pragma once
// Another process as anyone on the machine sees it: whether it still runs, the
// command line the system shows for it (/proc on Linux; on Windows the one in
// the process's own parameter block, which any program that may read its
// memory sees), and a request to end it.

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <vector>
#else
#include <signal.h>
#include <sys/types.h>

#include "temp_dir.hpp"
#endif

namespace mh::testing {

// Whether process `pid` exists and has not ended.
inline bool process_runs(std::uint32_t pid) {
#ifdef _WIN32
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

// Asks process `pid` to end (SIGTERM on Linux); on Windows, which has no such
// request for a program without a window, ends it.
inline void end_process(std::uint32_t pid) {
#ifdef _WIN32
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
#else
  ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

// The command line of process `pid` as others read it: on Linux its arguments
// each ended by a zero byte, on Windows the one text (as UTF-8); "" when it
// cannot be read.
inline std::string visible_command_line(std::uint32_t pid) {
#ifdef _WIN32
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return "";
  std::string text;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) == 0 &&
      ::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
      ::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                          nullptr)) {
    std::vector<wchar_t> line(parameters.CommandLine.Length / sizeof(wchar_t));
    if (::ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                            line.size() * sizeof(wchar_t), nullptr)) {
      const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                             nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
      if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                              size, nullptr, nullptr);
      }
    }
  }
  ::CloseHandle(process);
  return text;
#else
  return read_file("/proc/" + std::to_string(pid) + "/cmdline");
#endif
}

}  // namespace mh::testing
