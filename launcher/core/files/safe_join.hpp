#pragma once
// Keeping a relative path that came from outside (a manifest, an archive entry,
// a registry) inside the folder it is meant for. The path is judged as text by
// the rules of both systems, so a name that would escape on either is refused
// wherever the launcher runs.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/safe_path.hpp"

namespace mh::files {

// The normal components of `relative`, split at '/' and '\', with empty and "."
// components dropped. None when the path is rooted (a leading separator), holds
// a ".." component, a ':' anywhere (drives, prefixes, alternate streams), a NUL
// or other control character, or text that is not UTF-8, or when nothing is left.
// Under the Windows rules (the host's on Windows) also none when a component is
// one Windows refuses or reads as something else: a device name, a trailing
// dot or space, a character Windows refuses (see windows_refuses_name).
std::optional<std::vector<std::string_view>> safe_components(
    std::string_view relative, NameRules rules = base::host_name_rules());

// base joined with the safe components of `relative`, or none. The components
// are read as UTF-8 on every system.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative,
                                               NameRules rules = base::host_name_rules());

}  // namespace mh::files
