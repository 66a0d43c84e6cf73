// The data folder and the game root as start-up resolves them, from given
// environment values: the process environment is never changed here.

#include <gtest/gtest.h>

#include "store/store.hpp"

namespace mh {
namespace {

TEST(DataFolderResolution, AppDataComesFirstUsedUnchanged) {
  EXPECT_EQ(resolve_data_dir({.appdata = "/roaming", .xdg_data_home = "/xdg", .home = "/home/p"}),
            fs::path("/roaming/Morvenhald"));
  // An empty appdata still counts as given, so the folder name alone, the relative "Morvenhald",
  // comes back rather than a fall-through to the other values.
  EXPECT_EQ(resolve_data_dir({.appdata = ""}), fs::path("Morvenhald"));
}

TEST(DataFolderResolution, ThenTheXdgDataHomeThenTheHomesLocalShare) {
  EXPECT_EQ(resolve_data_dir({.xdg_data_home = "/xdg", .home = "/home/p"}),
            fs::path("/xdg/Morvenhald"));
  // An empty XDG value, unlike an empty appdata, is passed over, so home "/home/p" gives
  // "/home/p/.local/share/Morvenhald".
  EXPECT_EQ(resolve_data_dir({.xdg_data_home = "", .home = "/home/p"}),
            fs::path("/home/p/.local/share/Morvenhald"));
  EXPECT_EQ(resolve_data_dir({.home = "/home/p"}), fs::path("/home/p/.local/share/Morvenhald"));
}

TEST(DataFolderResolution, GivesNoneWithoutAnyOfThem) {
  EXPECT_EQ(resolve_data_dir({}), std::nullopt);
  // Empty XDG and home values count as absent, leaving nothing to build a folder from.
  EXPECT_EQ(resolve_data_dir({.xdg_data_home = "", .home = ""}), std::nullopt);
}

TEST(DataFolderResolution, RecordFilesLieInTheFolderGiven) {
  EXPECT_EQ(settings_file_path(fs::path("/d")), fs::path("/d/settings.json"));
  EXPECT_EQ(account_file_path(fs::path("/d")), fs::path("/d/account.json"));
  // The folder is joined as given, so "." yields the relative "./stats.json".
  EXPECT_EQ(stats_path(fs::path(".")), fs::path("./stats.json"));
}

TEST(GameRootResolution, IsTheTrimmedSettingOrTheDataFolderGiven) {
  EXPECT_EQ(resolve_game_root("  /games/mh\t", "/data"), fs::path("/games/mh"));
  // The ideographic space U+3000 is trimmed too, so a setting of only whitespace falls back to the
  // data folder.
  EXPECT_EQ(resolve_game_root("\u3000 ", "/data"), fs::path("/data"));
  EXPECT_EQ(resolve_game_root("", "."), fs::path("."));
  // A relative setting stays relative and is not joined to the data folder.
  EXPECT_EQ(resolve_game_root("oyun", "/data"), fs::path("oyun"));
}

}  // namespace
}  // namespace mh
