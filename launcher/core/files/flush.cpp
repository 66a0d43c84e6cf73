/*
 * Flushes the entire file system holding `root` with syncfs on a folder descriptor, returning the
 * first error.
 */
#include "files/flush.hpp"

#include <unistd.h>

#include "base/fd.hpp"

namespace mh::files {

std::expected<void, std::error_code> flush_below(const std::filesystem::path& root) {
  auto fd = base::open_directory(root);
  if (!fd) return std::unexpected(fd.error());
  if (::syncfs(fd->get()) != 0) return std::unexpected(base::last_error());
  return {};
}

}  // namespace mh::files
