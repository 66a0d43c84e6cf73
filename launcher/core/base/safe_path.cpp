#include "base/safe_path.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace mh {
namespace base {
namespace {

bool refused_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ':' || c == '\\';
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_device(std::string_view stem) {
  constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  const std::string upper = upper_ascii(stem);
  if (std::ranges::find(kPlain, upper) != kPlain.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // The superscript digits one, two and three in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool windows_refuses_name(std::string_view component) {
  if (component.empty()) return false;
  if (component.back() == '.' || component.back() == ' ') return true;
  if (component.find_first_of("<>\"|?*:") != std::string_view::npos) return true;
  // A device name stays one with any extension ("nul.txt") and with spaces
  // before the extension ("CON .log").
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return is_device(stem);
}

}  // namespace base

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view relative, NameRules rules) {
  if (relative.empty() || std::ranges::any_of(relative, base::refused_character))
    return std::nullopt;
  if (rules == NameRules::Windows) {
    // Judged as text: a backslash is refused above, so '/' alone separates.
    for (std::string_view rest = relative; !rest.empty();) {
      const std::string_view component = rest.substr(0, rest.find('/'));
      rest.remove_prefix(std::min(rest.size(), component.size() + 1));
      if (component != "." && component != ".." && base::windows_refuses_name(component)) {
        return std::nullopt;
      }
    }
  }
  // Read as UTF-8 on every system (a narrow string is the code page's on Windows).
  const std::filesystem::path candidate(
      std::u8string_view(reinterpret_cast<const char8_t*>(relative.data()), relative.size()));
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
