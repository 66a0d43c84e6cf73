#pragma once
// Joining a path that came from outside below a folder of the launcher's.

#include <filesystem>
#include <optional>
#include <string_view>

namespace mh {

// base/relative when `relative` is one relative path that stays below `base`:
// not empty, no root or drive, no ".." component, no ':' and no NUL or control
// character. Anything else gives none.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative);

}  // namespace mh
