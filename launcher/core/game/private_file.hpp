#pragma once
// A new file only the current user may read, for secrets handed to the game.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/fd.hpp"

namespace mh::game {

// Creates `prefix`, a unique part and `suffix` in `folder`, exclusively (never
// an existing file or a link), open for writing: mode 0600 on Linux; on Windows
// a protected ACL that gives the current user alone access.
std::expected<std::pair<base::UniqueFd, std::filesystem::path>, std::error_code>
create_private_file(const std::filesystem::path& folder, std::string_view prefix,
                    std::string_view suffix);

}  // namespace mh::game
