#pragma once
// How much of a file the kernel still holds as dirty pages (written, not yet
// sent to the disk), read with cachestat(2) (Linux 6.5 and later). Elsewhere
// nothing can be told, and no file system starts a write-back when asked.

#ifdef __linux__
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>

namespace mh::testing {

#ifdef __linux__

// Dirty pages of the file at `path`; none where the kernel cannot tell.
inline std::optional<std::uint64_t> dirty_pages(const std::filesystem::path& path) {
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  };
  constexpr long kCachestat = 451;  // the same number on every architecture
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Range range;
  Counts counts{};
  const long status = ::syscall(kCachestat, fd, &range, &counts, 0);
  ::close(fd);
  if (status != 0) return std::nullopt;
  return counts.dirty;
}

// Whether the file system holding `folder` starts a file's write-back when asked
// (tmpfs, for one, keeps its pages dirty): a probe file is written, its
// write-back started, and its dirty pages counted.
inline bool starts_write_back(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "write-back-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char page[4096] = {'p'};
  bool written = ::write(fd, page, sizeof page) == static_cast<ssize_t>(sizeof page);
  written = written && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  ::close(fd);
  const auto dirty = dirty_pages(probe);
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return written && dirty == 0u;
}

#else

inline std::optional<std::uint64_t> dirty_pages(const std::filesystem::path&) {
  return std::nullopt;
}

inline bool starts_write_back(const std::filesystem::path&) {
  return false;
}

#endif

}  // namespace mh::testing
