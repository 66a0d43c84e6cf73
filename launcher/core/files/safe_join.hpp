#pragma once
// Keeping a relative path that came from outside (a manifest, an archive entry,
// a registry) inside the folder it is meant for. The path is judged as text by
// the rules of both systems, so a name that would escape on either is refused
// wherever the launcher runs.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mh::files {

// The normal components of `relative`, split at '/' and '\', with empty and "."
// components dropped. None when the path is rooted (a leading separator), holds
// a ".." component, a ':' anywhere (drives, prefixes, alternate streams), a NUL
// or other control character, or text that is not UTF-8, or when nothing is left.
std::optional<std::vector<std::string_view>> safe_components(std::string_view relative);

// base joined with the safe components of `relative`, or none.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative);

}  // namespace mh::files
