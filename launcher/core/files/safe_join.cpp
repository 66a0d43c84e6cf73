/*
 * Checks a relative path that came from outside, as text, and splits it into components that are
 * then appended to a base path. safe_components first rejects the whole text (empty, rooted,
 * control characters, ':', not UTF-8), then walks it separator by separator, dropping empty and
 * "." pieces and refusing "..". safe_join appends only what safe_components returned, so the
 * result has no root or ".." component.
 */
#include "files/safe_join.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace mh::files {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Below 0x20 covers NUL and the other control characters; 0x7F is DEL.
bool refused_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ':';
}

}  // namespace

std::optional<std::vector<std::string_view>> safe_components(std::string_view relative,
                                                             NameRules rules) {
  if (relative.empty() || is_separator(relative.front())) return std::nullopt;
  if (std::ranges::any_of(relative, refused_character) || !is_valid_utf8(relative)) {
    return std::nullopt;
  }
  std::vector<std::string_view> components;
  while (!relative.empty()) {
    const auto end = std::ranges::find_if(relative, is_separator);
    const std::string_view component(relative.begin(), end);
    // The separator after the component is dropped too, so "a//b/./c" yields a, b, c.
    relative.remove_prefix(component.size());
    if (!relative.empty()) relative.remove_prefix(1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    if (rules == NameRules::Windows && base::windows_refuses_name(component)) return std::nullopt;
    components.push_back(component);
  }
  // Text such as "." or "./" leaves nothing and is refused.
  if (components.empty()) return std::nullopt;
  return components;
}

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative, NameRules rules) {
  auto components = safe_components(relative, rules);
  if (!components) return std::nullopt;
  std::filesystem::path joined = base;
  for (std::string_view component : *components) {
    // Viewed as char8_t so the bytes are read as UTF-8 whatever the native narrow encoding.
    joined /=
        std::u8string_view(reinterpret_cast<const char8_t*>(component.data()), component.size());
  }
  return joined;
}

}  // namespace mh::files
