/*
 * Checks the download-list helpers. It covers filtering items by exact file name and building
 * overlay items that must resolve below a base folder. It also covers turning a missing Java path
 * into an error, and summing and joining the client, library and asset lists of a GameDownloads.
 */
#include "game/game_downloads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using net::DownloadItem;

// Builds a bare item with only a path and a size, leaving every other field at its default.
DownloadItem item_at(fs::path path, std::uint64_t size = 0) {
  DownloadItem item;
  item.path = std::move(path);
  item.size = size;
  return item;
}

TEST(GameDownloads, KeepNamedItemsMatchesFileNamesExactly) {
  std::vector<DownloadItem> items{item_at("/g/mods/a.jar"), item_at("/g/mods/A.jar"),
                                  item_at("/g/mods/b.jar"), item_at("/g/other/a.jar")};
  // Only the final file name is compared, case-sensitively, so "A.jar" is dropped while the same
  // name in another folder is kept, in input order.
  auto kept = keep_named_items(items, {"a.jar"});
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[0].path, fs::path("/g/mods/a.jar"));
  EXPECT_EQ(kept[1].path, fs::path("/g/other/a.jar"));
  EXPECT_TRUE(keep_named_items(items, {}).empty());
  // A name holding a byte that is not valid UTF-8 is never matched, even against the same bytes.
  EXPECT_TRUE(keep_named_items({item_at("/g/mods/\xff.jar")}, {"\xff.jar"}).empty());
}

TEST(GameDownloads, OverlayItemsStayBelowTheBase) {
  auto item = overlay_item("/g/game", "config/x.txt", "abc", 5, "https://h/x");
  ASSERT_TRUE(item && item->hash);
  EXPECT_EQ(item->path, fs::path("/g/game/config/x.txt"));
  EXPECT_EQ(item->hash->text, "abc");
  EXPECT_EQ(item->size, 5U);
  EXPECT_EQ(item->url, "https://h/x");
  // Relative paths that climb out of the base through "..", directly or after a folder, yield no
  // item, and so do drive-rooted paths.
  EXPECT_FALSE(overlay_item("/g/game", "../x.txt", "abc", 5, "u"));
  EXPECT_FALSE(overlay_item("/g/game", "config/../../x.txt", "abc", 5, "u"));
  EXPECT_FALSE(overlay_item("/g/game", "C:/x.txt", "abc", 5, "u"));
  // An empty digest still asks for one: that item can never verify.
  auto empty = overlay_item("/g/game", "x", "", 1, "u");
  ASSERT_TRUE(empty && empty->hash);
  EXPECT_EQ(empty->hash->text, "");
}

TEST(GameDownloads, RequireJavaAndTheGameLists) {
  EXPECT_EQ(require_java(fs::path("/j/bin/java")), fs::path("/j/bin/java"));
  auto missing = require_java(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_core_error(missing.error()), "Java çalıştırılabiliri bulunamadı");

  GameDownloads downloads;
  downloads.client = {item_at("/c", 10)};
  downloads.libraries = {item_at("/l1", 1), item_at("/l2", 2)};
  downloads.assets = {item_at("/a1", 100)};
  // 10 from the client, 1 + 2 from the libraries and 100 from the assets.
  EXPECT_EQ(total_item_bytes(downloads), 113U);
  // The order is the client, then the libraries in their own order, then the assets.
  auto all = all_game_items(downloads);
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[0].path, fs::path("/c"));
  EXPECT_EQ(all[1].path, fs::path("/l1"));
  EXPECT_EQ(all[2].path, fs::path("/l2"));
  EXPECT_EQ(all[3].path, fs::path("/a1"));
}

}  // namespace
}  // namespace mh::game
