#include "files/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/safe_join.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `folder` relative to `root` when it lies strictly below it (compared as
// written, "." and ".." resolved lexically), else none.
std::optional<fs::path> below(const fs::path& root, const fs::path& folder) {
  if (root.empty()) return std::nullopt;
  const fs::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative == "." || relative.is_absolute() || *relative.begin() == "..") {
    return std::nullopt;
  }
  return relative;
}

CoreError link_error(const fs::path& path) {
  return CoreError::io(path.string() +
                       ": klasör yerine bir bağlantı (link) var; bağlantılar izlenmez");
}

}  // namespace

std::expected<base::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), kFolderFlags));
  if (!fd) return std::unexpected(base::last_error());
  return fd;
}

std::expected<base::UniqueFd, std::error_code> open_folder_below(const fs::path& root,
                                                                 const fs::path& folder) {
  const std::optional<fs::path> relative = below(root, folder);
  if (!relative) return open_folder(folder);
  base::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::unexpected(base::last_error());
  return base::open_beneath(root_fd.get(), *relative, O_RDONLY | O_DIRECTORY);
}

std::expected<void, CoreError> refuse_links_below(const fs::path& root, const fs::path& folder) {
  const std::optional<fs::path> relative = below(root, folder);
  if (!relative) return {};
  fs::path here = root;
  for (const fs::path& component : *relative) {
    if (component.empty() || component == ".") continue;
    here /= component;
    struct stat info {};
    if (::lstat(here.c_str(), &info) != 0) return {};  // missing: made as a real folder later
    if (S_ISLNK(info.st_mode)) return std::unexpected(link_error(here));
  }
  return {};
}

CoreError folder_error(const fs::path& folder, const std::error_code& code) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return link_error(folder);
  return CoreError::io(folder.string() + ": " + code.message());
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
  if (!base_fd && base_fd.error() == std::errc::no_such_file_or_directory) {
    return 0;  // nothing below a missing base is a regular file
  }
  if (!base_fd) return std::unexpected(folder_error(base, base_fd.error()));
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
