#pragma once
// Writing and deleting below a folder of the launcher's without following links:
// every folder below the base is opened relative to its parent with O_NOFOLLOW,
// so a link planted inside the tree cannot send a write or a delete elsewhere.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace mh::files {

// Opens the folder itself; a link in its place is refused (ENOTDIR).
std::expected<base::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder);

// Opens `folder` below `root` without following a link on the way or in its
// place (the root itself is taken as it stands); a folder outside the root is
// opened as open_folder does.
std::expected<base::UniqueFd, std::error_code> open_folder_below(
    const std::filesystem::path& root, const std::filesystem::path& folder);

// Fails with the file kind, naming the link, when a folder from below `root`
// down to `folder` itself is a link; the ones that do not exist yet are fine.
std::expected<void, CoreError> refuse_links_below(const std::filesystem::path& root,
                                                  const std::filesystem::path& folder);

// The file kind of `code` for `folder`, saying so when a link stands there.
CoreError folder_error(const std::filesystem::path& folder, const std::error_code& code);

// Opens each of `folders` in turn below `base_fd`, creating the missing ones when
// `create` is set; a link or a non-folder on the way is an error. Returns one
// descriptor per component, the deepest last.
std::expected<std::vector<base::UniqueFd>, std::error_code> open_folders_below(
    int base_fd, std::span<const std::string_view> folders, bool create);

// Deletes each listed regular file (paths relative to `base`, '/' or '\'
// separated) and then removes the folders its deletion left empty, up to but
// never including `base`. Refused paths, missing files, folders and links are
// passed over. A link in the base's place, or a failed delete, stops with the
// file kind of the error.
std::expected<std::uint64_t, CoreError> remove_files_and_prune(
    const std::filesystem::path& base, std::span<const std::string> relative_paths);

}  // namespace mh::files
