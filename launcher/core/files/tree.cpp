/*
 * Opens and walks folders below a base by descriptor, each child opened relative to its parent, so
 * that a link inside the tree does not redirect the work. below decides lexically whether a folder
 * lies under a root; open_folder_below and refuse_links_below work relative to the root when it
 * does and fall back otherwise. open_folders_below builds the chain of descriptors that
 * remove_files_and_prune uses to delete a regular file and then prune the parents it emptied.
 */
#include "files/tree.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "files/safe_join.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW fails when the last component is a link, O_DIRECTORY fails on a non-folder, and
// O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `folder` relative to `root` when it lies strictly below it (compared as
// written, "." and ".." resolved lexically), else none.
std::optional<fs::path> below(const fs::path& root, const fs::path& folder) {
  // An empty root would make every relative path count as below it.
  if (root.empty()) return std::nullopt;
  const fs::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
  // Root "/g" with folder "/g/a/../b" gives "b"; folder "/g" gives "." and "/x" gives "../x", so
  // both are none.
  if (relative.empty() || relative == "." || relative.is_absolute() || *relative.begin() == "..") {
    return std::nullopt;
  }
  return relative;
}

CoreError link_error(const fs::path& path) {
  return CoreError::io(base::utf8_text(path) +
                       ": klasör yerine bir bağlantı (link) var; bağlantılar izlenmez");
}

}  // namespace

std::expected<base::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder) {
  return base::open_path(folder, kFolderFlags);
}

std::expected<base::UniqueFd, std::error_code> open_folder_below(const fs::path& root,
                                                                 const fs::path& folder) {
  const std::optional<fs::path> relative = below(root, folder);
  if (!relative) return open_folder(folder);
  auto root_fd = base::open_directory(root);
  if (!root_fd) return std::unexpected(root_fd.error());
  // Only the root is opened by path; the rest is resolved beneath its descriptor.
  return base::open_beneath(root_fd->get(), *relative, O_RDONLY | O_DIRECTORY);
}

std::expected<void, CoreError> refuse_links_below(const fs::path& root, const fs::path& folder) {
  const std::optional<fs::path> relative = below(root, folder);
  if (!relative) return {};
  fs::path here = root;
  for (const fs::path& component : *relative) {
    if (component.empty() || component == ".") continue;
    here /= component;
    auto info = base::info_at(here, false);
    // Any failure to inspect, not only absence, ends the check without an error.
    if (!info) return {};  // missing: made as a real folder later
    if (info->kind == base::FileKind::link) return std::unexpected(link_error(here));
  }
  return {};
}

CoreError folder_error(const fs::path& folder, const std::error_code& code) {
  auto info = base::info_at(folder, false);
  // Any other failure keeps the code's own message.
  if (info && info->kind == base::FileKind::link) return link_error(folder);
  return CoreError::io(base::utf8_text(folder) + ": " + code.message());
}

std::expected<std::vector<base::UniqueFd>, std::error_code> open_folders_below(
    int base_fd, std::span<const std::string_view> folders, bool create) {
  std::vector<base::UniqueFd> chain;
  chain.reserve(folders.size());
  for (std::string_view folder : folders) {
    // The first folder is opened beneath base_fd, each later one beneath the previous one, so {a,
    // b} gives the chain [a, a/b].
    const int parent = chain.empty() ? base_fd : chain.back().get();
    const std::filesystem::path name = base::utf8_path(folder);
    if (create) {
      auto made = base::make_folder_beneath(parent, name);
      // An existing entry is accepted here; the open below fails if it is not a folder.
      if (!made && made.error() != std::errc::file_exists) return std::unexpected(made.error());
    }
    auto fd = base::open_beneath(parent, name, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    chain.push_back(std::move(*fd));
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
    // safe_components never returns an empty list, so size() - 1 cannot wrap; every component but
    // the last is a folder.
    const std::span<const std::string_view> folders(components->data(), components->size() - 1);
    auto chain = open_folders_below(base_fd->get(), folders, false);
    // A missing folder or a link on the way skips this path without an error.
    if (!chain) continue;
    auto folder_fd = [&](std::size_t depth) {
      // Depth 0 is the base; depth d is chain[d - 1], so with folders {a, b} depth 2 is a/b.
      return depth == 0 ? base_fd->get() : (*chain)[depth - 1].get();
    };
    const std::filesystem::path leaf = base::utf8_path(components->back());
    auto info = base::info_beneath(folder_fd(folders.size()), leaf);
    if (!info || info->kind != base::FileKind::regular) continue;
    if (auto removed_file = base::remove_beneath(folder_fd(folders.size()), leaf); !removed_file) {
      return std::unexpected(CoreError::io(removed_file.error()));
    }
    ++removed;
    // Remove the folders left empty, deepest first; a folder that still holds
    // anything, or cannot be removed, ends the pruning.
    for (std::size_t depth = folders.size(); depth > 0; --depth) {
      // Closed first: Windows removes a folder only once no handle holds it.
      (*chain)[depth - 1].reset();
      // At depth 1 the parent is the base, which is itself never removed.
      if (!base::remove_folder_beneath(folder_fd(depth - 1), base::utf8_path(folders[depth - 1]))) {
        break;
      }
    }
  }
  // Counts deleted files only, not pruned folders.
  return removed;
}

}  // namespace mh::files
