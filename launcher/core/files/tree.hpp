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

// Opens the folder itself; a link to it is followed, since it is the launcher's own.
std::expected<base::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder);

// Opens each of `folders` in turn below `base_fd`, creating the missing ones when
// `create` is set; a link or a non-folder on the way is an error. Returns one
// descriptor per component, the deepest last.
std::expected<std::vector<base::UniqueFd>, std::error_code> open_folders_below(
    int base_fd, std::span<const std::string_view> folders, bool create);

// Deletes each listed regular file (paths relative to `base`, '/' or '\'
// separated) and then removes the folders its deletion left empty, up to but
// never including `base`. Refused paths, missing files, folders and links are
// passed over. A failed delete stops with the file kind of the error.
std::expected<std::uint64_t, CoreError> remove_files_and_prune(
    const std::filesystem::path& base, std::span<const std::string> relative_paths);

}  // namespace mh::files
