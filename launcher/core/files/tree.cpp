#include "files/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/safe_join.hpp"

namespace mh::files {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<base::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(base::last_error());
  return fd;
}

std::expected<std::vector<base::UniqueFd>, std::error_code> open_folders_below(
    int base_fd, std::span<const std::string_view> folders, bool create) {
  std::vector<base::UniqueFd> chain;
  chain.reserve(folders.size());
  for (std::string_view folder : folders) {
    const int parent = chain.empty() ? base_fd : chain.back().get();
    const std::string name(folder);
    if (create && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(base::last_error());
    }
    base::UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
    if (!fd) return std::unexpected(base::last_error());
    chain.push_back(std::move(fd));
  }
  return chain;
}

std::expected<std::uint64_t, CoreError> remove_files_and_prune(
    const std::filesystem::path& base, std::span<const std::string> relative_paths) {
  auto base_fd = open_folder(base);
  if (!base_fd) return 0;  // nothing below a missing base is a regular file
  std::uint64_t removed = 0;
  for (const std::string& relative : relative_paths) {
    auto components = safe_components(relative);
    if (!components) continue;
    const std::span<const std::string_view> folders(components->data(), components->size() - 1);
    auto chain = open_folders_below(base_fd->get(), folders, false);
    if (!chain) continue;
    auto folder_fd = [&](std::size_t depth) {
      return depth == 0 ? base_fd->get() : (*chain)[depth - 1].get();
    };
    const std::string leaf(components->back());
    struct stat info {};
    if (::fstatat(folder_fd(folders.size()), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::unlinkat(folder_fd(folders.size()), leaf.c_str(), 0) != 0) {
      return std::unexpected(CoreError::io(base::last_error()));
    }
    ++removed;
    // Remove the folders left empty, deepest first; a folder that still holds
    // anything, or cannot be removed, ends the pruning.
    for (std::size_t depth = folders.size(); depth > 0; --depth) {
      const std::string name(folders[depth - 1]);
      if (::unlinkat(folder_fd(depth - 1), name.c_str(), AT_REMOVEDIR) != 0) break;
    }
  }
  return removed;
}

}  // namespace mh::files
