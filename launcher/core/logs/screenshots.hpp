#pragma once
// The game's screenshots as the gallery shows them: the pictures in
// game/screenshots, newest first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"

namespace mh::logs {

struct Screenshot {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // Unix seconds, 0 before 1970
  bool operator==(const Screenshot&) const = default;
};

// Whether a file name has the extension png or jpg in any letter case (jpeg
// and everything else are not taken). The extension follows the last dot that
// is not the name's first character, and must be valid text.
bool is_screenshot_name(std::string_view name);

// The screenshots folder below the game root.
std::filesystem::path screenshots_folder(const std::filesystem::path& game_root);

// The regular files of `folder` (one level, links not followed) with a
// screenshot name, newest first, equal times by name in byte order. Names and
// paths get U+FFFD for bytes that are not text. An unreadable folder gives none;
// unreadable entries are skipped.
std::vector<Screenshot> list_screenshots(const std::filesystem::path& folder);

}  // namespace mh::logs

namespace mh::json {

template <>
struct RecordTraits<logs::Screenshot> {
  static constexpr std::string_view name = "Screenshot";
  static constexpr auto fields = std::tuple{
      field("name", &logs::Screenshot::name),
      field("path", &logs::Screenshot::path),
      field("size", &logs::Screenshot::size),
      field("modified", &logs::Screenshot::modified),
  };
};

}  // namespace mh::json
