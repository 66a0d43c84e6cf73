#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace mh::platform {
namespace {

// For kernels without close_range: walk /proc/self/fd.
bool mark_by_listing() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(listing);
  return true;
}

}  // namespace

bool mark_inherited_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  return mark_by_listing();
}

}  // namespace mh::platform
