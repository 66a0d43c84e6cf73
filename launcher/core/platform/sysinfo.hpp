#pragma once
// What the system says about its memory and processors, and about the memory
// of one process. Every reading is made afresh; nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mh::platform {

struct PhysicalMemory {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// Reads the kernel's process file system, "/proc" on a running system; the
// tests point it at a folder of their own.
class SystemInfoReader {
 public:
  explicit SystemInfoReader(std::filesystem::path proc_root = "/proc")
      : proc_root_(std::move(proc_root)) {}

  // Total and available physical memory; zeros when the system does not say.
  PhysicalMemory physical_memory() const;

  // The resident memory of process `pid`; none when there is no such process.
  std::optional<std::uint64_t> resident_bytes(std::uint32_t pid) const;

 private:
  std::filesystem::path proc_root_;
};

// Total physical memory in MB (bytes shifted right by 20).
std::uint64_t total_memory_mb(const SystemInfoReader& reader = SystemInfoReader());

// The number of logical processors online; 0 when the system does not say.
std::uint64_t logical_processor_count();

// The meminfo text's MemTotal and MemAvailable (MemFree where a kernel lacks
// it); none without MemTotal.
std::optional<PhysicalMemory> parse_meminfo(std::string_view text);

// The VmRSS line of a process status text, in bytes; none without it.
std::optional<std::uint64_t> parse_resident_bytes(std::string_view text);

}  // namespace mh::platform
