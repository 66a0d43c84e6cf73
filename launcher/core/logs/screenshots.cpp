/*
 * Lists the picture files of one folder for the gallery. list_screenshots opens the folder and
 * lists its entries. It keeps the names is_screenshot_name accepts, checks each one is a regular
 * file through the open folder handle, builds its display path and converts its time to Unix
 * seconds. It then sorts them newest first. Found keeps the raw byte name beside the lossily
 * converted one, so the sort has a final tie-breaker.
 */
#include "logs/screenshots.hpp"

#include <algorithm>
#include <chrono>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "store/store.hpp"

namespace mh::logs {
namespace {

struct Found {
  Screenshot shot;
  std::string raw_name;  // orders names that read the same once made text
};

// Goes through system_clock so the store's own unix_secs_at decides the conversion.
std::uint64_t unix_secs_of(std::int64_t secs) {
  using namespace std::chrono;
  return unix_secs_at(
      system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs))));
}

// Closes the listing when dropped.
}  // namespace

bool is_screenshot_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name like ".png" has no part before its dot and is refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // Exactly three bytes, so "jpeg" fails here before any case folding.
  if (extension.size() != 3 || !is_valid_utf8(extension)) return false;
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower == "png" || lower == "jpg";
}

std::filesystem::path screenshots_folder(const std::filesystem::path& game_root) {
  return game_root / "game" / "screenshots";
}

std::vector<Screenshot> list_screenshots(const std::filesystem::path& folder) {
  auto fd = base::open_directory(folder);
  if (!fd) return {};
  auto entries = base::list_folder(fd->get());
  if (!entries) return {};
  const std::string folder_text = base::utf8_text(folder);
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

  std::vector<Found> found;
  for (const base::FolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (!is_screenshot_name(name)) continue;
    // Looked up relative to the already open folder, so each entry is checked in the same folder
    // that was listed.
    auto info = base::info_beneath(fd->get(), base::utf8_path(name));
    if (!info || info->kind != base::FileKind::regular) continue;
    std::string path = folder_text;
    // A separator is added only when the folder text lacks one: "shots" and "a.png" give
    // "shots/a.png" on POSIX.
    if (!path.ends_with('/') && !path.ends_with(kSeparator)) path += kSeparator;
    path += name;
    found.push_back({Screenshot{replace_ill_formed_utf8(name), replace_ill_formed_utf8(path),
                                info->size, unix_secs_of(info->modified_secs)},
                     name});
  }

  std::ranges::sort(found, [](const Found& a, const Found& b) {
    if (a.shot.modified != b.shot.modified) return a.shot.modified > b.shot.modified;
    if (a.shot.name != b.shot.name) return a.shot.name < b.shot.name;
    // Two names that read the same once bad bytes become U+FFFD are ordered by their raw bytes, so
    // the order never depends on the listing's order.
    return a.raw_name < b.raw_name;
  });
  std::vector<Screenshot> shots;
  shots.reserve(found.size());
  for (Found& f : found) shots.push_back(std::move(f.shot));
  return shots;
}

}  // namespace mh::logs
