#include "base/safe_path.hpp"

#include <algorithm>

namespace mh {
namespace {

bool refused_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ':' || c == '\\';
}

}  // namespace

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative) {
  if (relative.empty() || std::ranges::any_of(relative, refused_character)) return std::nullopt;
  const std::filesystem::path candidate(relative);
  if (candidate.has_root_path()) return std::nullopt;
  bool has_name = false;
  for (const auto& component : candidate) {
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") has_name = true;
  }
  if (!has_name) return std::nullopt;
  return base / candidate;
}

}  // namespace mh
