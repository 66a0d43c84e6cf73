// Memory and processors as Windows reports them. The reader's process-file-
// system root is not used here.
#include "platform/sysinfo.hpp"

#include <windows.h>

#include <psapi.h>

#include "platform/win32/handle.hpp"

namespace mh::platform {

PhysicalMemory SystemInfoReader::physical_memory() const {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!::GlobalMemoryStatusEx(&status)) return {};
  return PhysicalMemory{status.ullTotalPhys, status.ullAvailPhys};
}

std::optional<std::uint64_t> SystemInfoReader::resident_bytes(std::uint32_t pid) const {
  if (pid == 0) return std::nullopt;
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                            static_cast<DWORD>(pid)));
  if (!process) return std::nullopt;
  // A process that has ended can still be opened while a handle to it is held
  // (the launcher holds one until its wait returns); it has no memory any more.
  if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::GetProcessMemoryInfo(process.get(), &counters, sizeof(counters))) return std::nullopt;
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

std::uint64_t total_memory_mb(const SystemInfoReader& reader) {
  return reader.physical_memory().total_bytes >> 20;
}

std::uint64_t logical_processor_count() {
  // Every processor group, not only the calling thread's.
  return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

}  // namespace mh::platform
