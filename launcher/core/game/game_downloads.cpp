/*
 * Shapes the game's download items for the download engine. It keeps the items whose file name is
 * on a list, builds pack overlay items under a base folder once the path passes a check, and turns
 * a missing Java path into an error. It also sums or concatenates the client, library and asset
 * lists of a GameDownloads. The functions share no state. all_game_items takes its argument by
 * value and moves the items out, so a caller that still needs the lists must pass a copy.
 */
#include "game/game_downloads.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "files/safe_join.hpp"

namespace mh::game {

namespace fs = std::filesystem;
using net::DownloadItem;

std::vector<DownloadItem> keep_named_items(std::vector<DownloadItem> items,
                                           const std::vector<std::string>& names) {
  std::vector<DownloadItem> out;
  for (auto& item : items) {
    const std::string name = base::utf8_text(item.path.filename());
    // An item whose file name is empty or fails the UTF-8 check is dropped even when `names` lists
    // it; the match is exact byte comparison.
    if (name.empty() || !is_valid_utf8(name)) continue;
    if (std::ranges::find(names, name) != names.end()) out.push_back(std::move(item));
  }
  return out;
}

std::optional<DownloadItem> overlay_item(const fs::path& base, std::string_view path,
                                         std::string sha1, std::uint64_t size, std::string url,
                                         NameRules rules) {
  // The refusal comes entirely from safe_join; this only turns its empty result into no item.
  auto joined = files::safe_join(base, path, rules);
  if (!joined) return std::nullopt;
  DownloadItem item;
  item.hash = net::sha1_hash(std::move(sha1));
  item.url = std::move(url);
  item.path = std::move(*joined);
  item.size = size;
  return item;
}

std::expected<fs::path, CoreError> require_java(std::optional<fs::path> found) {
  if (found) return std::move(*found);
  return std::unexpected(CoreError::message("Java çalıştırılabiliri bulunamadı"));
}

std::uint64_t total_item_bytes(const GameDownloads& downloads) {
  std::uint64_t total = 0;
  for (const auto* list : {&downloads.client, &downloads.libraries, &downloads.assets}) {
    for (const auto& item : *list) total += item.size;
  }
  return total;
}

std::vector<DownloadItem> all_game_items(GameDownloads downloads) {
  // The client vector becomes the output, so its items are not copied.
  std::vector<DownloadItem> out = std::move(downloads.client);
  for (auto* list : {&downloads.libraries, &downloads.assets}) {
    out.insert(out.end(), std::make_move_iterator(list->begin()),
               std::make_move_iterator(list->end()));
  }
  return out;
}

}  // namespace mh::game
