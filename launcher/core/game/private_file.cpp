/*
 * Creates a new file only the current user can open, using mkostemps with O_CLOEXEC, and returns
 * its descriptor along with the name the call filled in.
 */
#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "game/private_file.hpp"

namespace mh::game {

std::expected<std::pair<base::UniqueFd, std::filesystem::path>, std::error_code>
create_private_file(const std::filesystem::path& folder, std::string_view prefix,
                    std::string_view suffix) {
  // mkostemps rewrites the six X characters in place, so name ends up holding the real path
  // returned below.
  std::string name = (folder / std::string(prefix)).native() + "XXXXXX" + std::string(suffix);
  // mkostemps creates the file exclusively with mode 0600.
  base::UniqueFd file(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!file) return std::unexpected(base::last_error());
  return std::pair{std::move(file), std::filesystem::path(name)};
}

}  // namespace mh::game
