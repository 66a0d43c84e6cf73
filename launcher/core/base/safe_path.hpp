#pragma once
// Joining a path that came from outside below a folder of the launcher's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mh {
namespace base {

// Whose rules judge a name: every system's (POSIX), or also Windows' refusals
// and reinterpretations of names.
enum class NameRules : std::uint8_t { Posix, Windows };

// The rules of the system the launcher was built for.
constexpr NameRules host_name_rules() {
#ifdef _WIN32
  return NameRules::Windows;
#else
  return NameRules::Posix;
#endif
}

// Whether Windows refuses `component` as a file name or reads it as something
// else: a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and the
// superscript COM/LPT forms, in any case, also with an extension or spaces
// before it), a name ending in a dot or a space (Windows drops them), or one
// holding a character Windows refuses in names (< > " | ? * :).
bool windows_refuses_name(std::string_view component);

}  // namespace base

using base::NameRules;

// base/relative when `relative` is one relative path that stays below `base`:
// not empty, no root or drive, no ".." component, no ':' and no NUL or control
// character, and under the Windows rules no component Windows refuses. Anything
// else gives none.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative,
                                               NameRules rules = base::host_name_rules());

}  // namespace mh
