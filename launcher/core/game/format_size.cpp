// Sizes as the progress texts show them.

#include <array>
#include <cstdio>

#include "game/session.hpp"

namespace mh::game {

// Below 1024 the size is whole bytes; otherwise it is divided by 1024 at most three times, ending
// at GB with one decimal: 1536 gives "1.5 KB", and 2 TiB stays "2048.0 GB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<std::string_view, 3> kUnits{"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t divisions = 1;
  while (value >= 1024.0 && divisions < kUnits.size()) {
    value /= 1024.0;
    ++divisions;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", value);
  return std::string(number) + " " + std::string(kUnits[divisions - 1]);
}

}  // namespace mh::game
