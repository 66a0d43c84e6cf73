/*
 * Linux versions of the descriptor helpers. Marking uses one close_range call over every
 * descriptor from 3 up, falling back to a walk over /proc/self/fd. Raising lifts the open-file
 * soft limit to the hard limit, or to the kernel's nr_open when the hard limit is unlimited.
 */
#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace mh::platform {
namespace {

std::error_code last_errno() {
  return {errno, std::system_category()};
}

// For kernels without close_range: walk /proc/self/fd.
bool mark_by_listing() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    // Skips the standard streams and the listing's own descriptor; "." and ".." parse as 0 through
    // atoi, so they are skipped too.
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(listing);
  return true;
}

// The kernel's ceiling for a hard limit given as unlimited.
rlim_t kernel_descriptor_ceiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  // Falls back to 1 << 20 = 1048576 when the file cannot be read or holds zero.
  if (!(file >> ceiling) || ceiling == 0) ceiling = 1 << 20;
  return ceiling;
}

}  // namespace

std::expected<std::uint64_t, std::error_code> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_errno());
  // Nothing to set when the soft limit already equals the hard one, including when both are
  // unlimited.
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kernel_descriptor_ceiling() : limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(last_errno());
  return raised.rlim_cur;
}

bool mark_inherited_descriptors_close_on_exec() {
  // ~0U as the upper bound covers every descriptor from 3 up; any failure of the call falls back
  // to the listing.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  return mark_by_listing();
}

}  // namespace mh::platform
