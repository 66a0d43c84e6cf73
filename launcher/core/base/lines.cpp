/*
 * Splits text into views of its lines, scanning from one LF to the next; empty text gives no
 * lines.
 */
#include "base/lines.hpp"

namespace mh::base {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    // With no LF left, the rest is the last line and keeps any trailing CR.
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, feed - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

}  // namespace mh::base
