/*
 * Reads memory figures from text in the kernel's proc format and the online processor count from
 * sysconf. Each file is read whole, up to 1 MiB, and parsed by kilobyte_field, which finds a
 * "Key:" line and converts its kB number to bytes. Every call reads its file afresh. An unreadable
 * file yields zeros for the system memory and none for a process.
 */
#include <unistd.h>

#include <charconv>
#include <string>

#include "files/replace.hpp"
#include "platform/sysinfo.hpp"

namespace mh::platform {
namespace {

// The files read here are a few kilobytes long.
constexpr std::size_t kMaxProcFileSize = std::size_t{1} << 20;

// The value of the "<key>:   <number> kB" line, in bytes.
std::optional<std::uint64_t> kilobyte_field(std::string_view text, std::string_view key) {
  // Scans the text one line at a time; only the first line whose key matches is used. Example:
  // "MemTotal:       16384000 kB" gives 16384000 * 1024 = 16777216000.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The colon must follow the key directly, so the key "MemTotal" does not match a line such as
    // "MemTotalX:" or "Mem:".
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    const std::size_t digits = line.find_first_not_of(" \t");
    // A matching key with nothing after its colon ends the search with none; later lines are not
    // tried.
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    std::uint64_t kilobytes = 0;
    // from_chars stops at the first non-digit, so the trailing " kB" is ignored. No digits at all
    // yields none.
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
    if (error != std::errc{} || rest == line.data()) return std::nullopt;
    // Guards the multiplication by 1024 against wrapping past the uint64 range.
    if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  auto text = files::read_whole_file(path, kMaxProcFileSize);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::optional<PhysicalMemory> parse_meminfo(std::string_view text) {
  const auto total = kilobyte_field(text, "MemTotal");
  if (!total) return std::nullopt;
  auto available = kilobyte_field(text, "MemAvailable");
  if (!available) available = kilobyte_field(text, "MemFree");
  // When neither MemAvailable nor MemFree is present, available reads as 0 while total is kept.
  return PhysicalMemory{*total, available.value_or(0)};
}

std::optional<std::uint64_t> parse_resident_bytes(std::string_view text) {
  return kilobyte_field(text, "VmRSS");
}

PhysicalMemory SystemInfoReader::physical_memory() const {
  const auto text = read_proc_file(proc_root_ / "meminfo");
  if (!text) return {};
  return parse_meminfo(*text).value_or(PhysicalMemory{});
}

std::optional<std::uint64_t> SystemInfoReader::resident_bytes(std::uint32_t pid) const {
  // The pid 0 has no status file of its own, so it is answered with none at once.
  if (pid == 0) return std::nullopt;
  const auto text = read_proc_file(proc_root_ / std::to_string(pid) / "status");
  if (!text) return std::nullopt;
  // A process that has ended but not yet been reaped has no VmRSS line.
  return parse_resident_bytes(*text);
}

std::uint64_t total_memory_mb(const SystemInfoReader& reader) {
  // Bytes shifted right by 20. For example, 16777216000 >> 20 = 16000. An unreadable meminfo gives
  // 0.
  return reader.physical_memory().total_bytes >> 20;
}

std::uint64_t logical_processor_count() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell; that case, like 0, is reported as 0.
  return online > 0 ? static_cast<std::uint64_t>(online) : 0;
}

}  // namespace mh::platform
