#include <fcntl.h>
#include <tbb/parallel_for_each.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "files/flush.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;

// The regular files below `folder` (relative to the root), depth first; links
// and what cannot be listed are passed over.
void collect(int folder, const fs::path& prefix, std::vector<fs::path>& out) {
  auto entries = base::list_folder(folder);
  if (!entries) return;
  for (const base::FolderEntry& entry : *entries) {
    const fs::path name = base::utf8_path(entry.name);
    if (entry.kind == base::FileKind::folder) {
      auto child = base::open_beneath(folder, name, O_RDONLY | O_DIRECTORY);
      if (child) collect(child->get(), prefix / name, out);
    } else if (entry.kind == base::FileKind::regular) {
      out.push_back(prefix / name);
    }
  }
}

}  // namespace

std::expected<void, std::error_code> flush_below(const fs::path& root) {
  auto root_fd = base::open_directory(root);
  if (!root_fd) return std::unexpected(root_fd.error());
  std::vector<fs::path> found;
  collect(root_fd->get(), fs::path(), found);
  std::mutex lock;
  std::error_code first_error;
  // Each flush waits on the disk; several in flight keep it busy.
  tbb::parallel_for_each(found.begin(), found.end(), [&](const fs::path& relative) {
    auto file = base::open_beneath(root_fd->get(), relative, O_WRONLY);
    auto synced = file ? base::sync(file->get())
                       : std::expected<void, std::error_code>(std::unexpected(file.error()));
    // A file gone since the listing needs no flush.
    if (!synced && synced.error() != std::errc::no_such_file_or_directory) {
      std::lock_guard guard(lock);
      if (!first_error) first_error = synced.error();
    }
  });
  if (first_error) return std::unexpected(first_error);
  return {};
}

}  // namespace mh::files
