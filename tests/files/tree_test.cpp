/*
 * Tests for deleting listed files below a base folder, pruning the folders those deletions leave
 * empty, and the symlink checks that guard the walk. Each test builds a small tree in a TempDir
 * and calls remove_files_and_prune through the local remove wrapper, or the folder helpers
 * directly. It then checks the returned count of deleted files and what is left on disk. The cases
 * cover pruning that stops at the base or at a non-empty folder, entries that are passed over
 * instead of failing, links that are never followed, a base that is itself a link, a missing base,
 * a delete that fails, and opening folder chains below an open handle.
 */
#include "files/tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Takes the list by value so each test can pass a braced list of string literals. The result is
// the number of files actually deleted, or the CoreError that stopped the call.
std::expected<std::uint64_t, CoreError> remove(const fs::path& base,
                                               std::vector<std::string> paths) {
  return remove_files_and_prune(base, paths);
}

TEST(RemoveAndPrune, RemovesTheFoldersADeleteLeftEmptyButNeverTheBase) {
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(pack / "a" / "b" / "c.png", "c");
  // Only c.png is named, yet b and then a are pruned once each becomes empty. The base pack is
  // kept even though it ends up empty.
  auto removed = remove(pack, {"a/b/c.png"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(pack / "a"));
  EXPECT_TRUE(fs::is_directory(pack));
}

TEST(RemoveAndPrune, StopsPruningAtAFolderThatStillHoldsSomething) {
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(pack / "a" / "b" / "c.png", "c");
  write_file(pack / "a" / "keep.txt", "k");
  // Backslash separators name the same file as forward slashes. b is pruned, but pruning stops at
  // a because keep.txt is still in it.
  auto removed = remove(pack, {"a\\b\\c.png"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(pack / "a" / "b"));
  EXPECT_EQ(read_file(pack / "a" / "keep.txt"), "k");
}

TEST(RemoveAndPrune, EmptiesTheBaseWithoutRemovingIt) {
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(pack / "only.txt", "o");
  write_file(pack / "x" / "y.txt", "y");
  // Both files are deleted and x is pruned, so the count is 2. The base remains as an empty
  // directory.
  auto removed = remove(pack, {"only.txt", "x/y.txt"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(fs::is_directory(pack));
  EXPECT_TRUE(fs::is_empty(pack));
}

TEST(RemoveAndPrune, PassesOverRefusedMissingAndFolderPaths) {
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(dir / "outside.txt", "outside");
  write_file(pack / "kept" / "file.txt", "kept");
  write_file(pack / "gone.txt", "gone");
  // Of the eight entries only gone.txt is deleted. Parent-relative, absolute, drive-rooted,
  // missing, folder, empty and "." entries are each passed over without failing the call.
  auto removed = remove(pack, {"../outside.txt", "/etc/hostname", "C:\\x", "missing.txt", "kept",
                               "", ".", "gone.txt"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(read_file(dir / "outside.txt"), "outside");
  EXPECT_EQ(read_file(pack / "kept" / "file.txt"), "kept");
  EXPECT_FALSE(fs::exists(pack / "gone.txt"));
}

TEST(RemoveAndPrune, NeverFollowsALinkOutOfTheBase) {
  // The test is skipped where the run cannot create symlinks.
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(dir / "elsewhere" / "victim.txt", "victim");
  write_file(pack / "real.txt", "r");
  fs::create_directory_symlink(dir / "elsewhere", pack / "linked");
  fs::create_symlink(dir / "elsewhere" / "victim.txt", pack / "file-link.txt");
  // Neither the path through the directory link nor the file link counts as deleted, so the count
  // is 0. The target outside the base keeps its content, and the file link itself stays in place.
  auto removed = remove(pack, {"linked/victim.txt", "file-link.txt"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(read_file(dir / "elsewhere" / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_symlink(pack / "file-link.txt"));
}

TEST(RemoveAndPrune, ABaseThatIsALinkIsAFileErrorNamingIt) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  write_file(dir / "victim" / "a" / "b.png", "victim");
  fs::create_directory_symlink(dir / "victim", dir / "pack");
  // A base that is a link fails the whole call instead of returning 0, and the error text is built
  // from the base path.
  auto removed = remove(dir / "pack", {"a/b.png"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(format_core_error(removed.error()),
            "dosya hatası: " + (dir / "pack").string() +
                ": klasör yerine bir bağlantı (link) var; bağlantılar izlenmez");
  EXPECT_EQ(read_file(dir / "victim" / "a" / "b.png"), "victim");
}

TEST(RefuseLinksBelow, NamesTheFirstLinkBetweenTheRootAndTheFolder) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  fs::create_directories(dir / "victim" / "x");
  fs::create_directories(dir / "root" / "game");
  // A folder that does not exist yet passes, as long as no link lies on the way to it.
  EXPECT_TRUE(refuse_links_below(dir / "root", dir / "root" / "game" / "not-yet" / "made"));
  fs::create_directory_symlink(dir / "victim", dir / "root" / "game" / "packs");
  for (const fs::path& folder :
       {dir / "root" / "game" / "packs", dir / "root/game/packs/x", dir / "root/game/./packs/x/"}) {
    auto refused = refuse_links_below(dir / "root", folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error().kind, CoreErrorKind::Io);
    EXPECT_TRUE(refused.error().detail.starts_with((dir / "root" / "game" / "packs").string() +
                                                   ": klasör yerine bir bağlantı"))
        << refused.error().detail;
  }
  // The root itself is the player's to place, a link or not.
  fs::create_directory_symlink(dir / "root", dir / "root-link");
  EXPECT_TRUE(refuse_links_below(dir / "root-link", dir / "root-link" / "game"));
}

TEST(RemoveAndPrune, AMissingBaseRemovesNothing) {
  TempDir dir;
  // A base that does not exist is a success with a count of 0, not an error.
  auto removed = remove(dir / "absent", {"a.txt"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
}

TEST(RemoveAndPrune, AFailedDeleteStopsWithTheFileKind) {
  // Files of /proc are regular but cannot be deleted, even by root.
  auto removed = remove("/proc/self", {"status", "comm"});
  // A delete that fails ends the call with an Io error instead of being passed over like a missing
  // path.
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(format_core_error(removed.error()).starts_with("dosya hatası: "));
}

TEST(FoldersBelow, CreatesMissingFoldersAndRefusesLinks) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  // The handle from open_folder is the parent that the chain below is opened from.
  auto base = open_folder(dir.path());
  ASSERT_TRUE(base);
  const std::vector<std::string_view> path{"x", "y"};
  // With the last argument true, each missing component is created. The result holds one entry per
  // component, two here.
  auto chain = open_folders_below(base->get(), path, true);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 2u);
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  fs::create_directory_symlink(dir / "x", dir / "link");
  const std::vector<std::string_view> through_link{"link", "y"};
  // A component that is a symlink fails the open even when creation is allowed.
  EXPECT_FALSE(open_folders_below(base->get(), through_link, true));
  const std::vector<std::string_view> missing{"nope"};
  // With the last argument false, a missing component fails the open and nothing is created.
  EXPECT_FALSE(open_folders_below(base->get(), missing, false));
  EXPECT_FALSE(fs::exists(dir / "nope"));
}

}  // namespace
}  // namespace mh::files
