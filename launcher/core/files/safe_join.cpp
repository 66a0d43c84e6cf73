#include "files/safe_join.hpp"

#include <algorithm>

namespace mh::files {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool refused_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ':';
}

// Length of the well-formed sequence at the start of `text`, or 0.
std::size_t sequence_length(std::string_view text) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::optional<std::vector<std::string_view>> safe_components(std::string_view relative) {
  if (relative.empty() || is_separator(relative.front())) return std::nullopt;
  if (std::ranges::any_of(relative, refused_character) || !is_valid_utf8(relative)) {
    return std::nullopt;
  }
  std::vector<std::string_view> components;
  while (!relative.empty()) {
    const auto end = std::ranges::find_if(relative, is_separator);
    const std::string_view component(relative.begin(), end);
    relative.remove_prefix(component.size());
    if (!relative.empty()) relative.remove_prefix(1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    components.push_back(component);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative) {
  auto components = safe_components(relative);
  if (!components) return std::nullopt;
  std::filesystem::path joined = base;
  for (std::string_view component : *components) joined /= component;
  return joined;
}

}  // namespace mh::files
