/*
 * Checks the screenshot listing: which names count as pictures, which folder entries
 * list_screenshots keeps and in what order, how it reports names, sizes and times, and where the
 * folder sits under a game root. The helpers write small files and then stamp their modification
 * time in whole seconds since 1970, so each test can predict the order exactly.
 */
#include "logs/screenshots.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace mh::logs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Converts Unix seconds to a system_clock point and then to the filesystem clock with from_sys. An
// ASSERT failure here ends only this helper, and the calling test goes on after recording it.
void set_modified(const fs::path& file, std::int64_t unix_secs) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(unix_secs));
  std::error_code ec;
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(at), ec);
  ASSERT_FALSE(ec) << file << ": " << ec.message();
}

// The time is set after the write, because writing would move the modification time to now.
void picture(const fs::path& file, std::int64_t unix_secs, std::string_view bytes = "pic") {
  write_file(file, bytes);
  set_modified(file, unix_secs);
}

std::vector<std::string> names(const std::vector<Screenshot>& shots) {
  std::vector<std::string> out;
  for (const Screenshot& shot : shots) out.push_back(shot.name);
  return out;
}

TEST(ScreenshotNames, TakePngAndJpgInAnyLetterCase) {
  // The extension is matched in any letter case. A name like "..png" still has a one-dot stem, so
  // it counts.
  for (std::string_view name :
       {"a.png", "a.PNG", "b.jpg", "b.JpG", "x.y.png", "..png", "a b.jpg"}) {
    EXPECT_TRUE(is_screenshot_name(name)) << name;
  }
  // These are rejected: other extensions, a bare ".png" with nothing before it, a name without a
  // dot, an extension that is too short or too long, and one holding a non-text byte.
  for (std::string_view name :
       {"c.jpeg", "d.gif", ".png", "png", "a.png.txt", "a.", "a.pn", "a.pngx", "a.p\xffg"}) {
    EXPECT_FALSE(is_screenshot_name(name)) << name;
  }
}

TEST(Screenshots, ListOnlyRegularPicturesNewestFirst) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS && MH_TEST_HAS_FIFOS);
  TempDir dir;
  const fs::path folder = dir / "shots";
  picture(folder / "a.PNG", 2000);
  picture(folder / "b.jpg", 3000, "jpeg bytes");
  picture(folder / "c.jpeg", 4000);
  picture(folder / "d.gif", 4000);
  fs::create_directories(folder / "e.png");
  set_modified(folder / "e.png", 5000);
  picture(dir / "outside.png", 6000);
  fs::create_symlink(dir / "outside.png", folder / "f.png");
#if MH_TEST_HAS_FIFOS
  ASSERT_EQ(::mkfifo((folder / "g.png").c_str(), 0600), 0);
#endif
  picture(folder / "sub" / "deeper.png", 7000);

  // Only b.jpg and a.PNG remain. c.jpeg and d.gif fail the name rule, e.png is a folder, f.png is
  // a link, g.png is a pipe, and deeper.png sits in a subfolder. They come newest first, 3000
  // before 2000, and b.jpg's size is the 10 bytes of "jpeg bytes".
  const auto shots = list_screenshots(folder);
  EXPECT_EQ(names(shots), (std::vector<std::string>{"b.jpg", "a.PNG"}));
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].path, (folder / "b.jpg").string());
  EXPECT_EQ(shots[0].size, 10u);
  EXPECT_EQ(shots[0].modified, 3000u);
  EXPECT_EQ(shots[1].modified, 2000u);
}

TEST(Screenshots, WithTheSameTimeGoByNameInByteOrder) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  TempDir dir;
  for (std::string_view name : {"b.png", "ab.png", "a.png", "B.png", "a.png.jpg"}) {
    picture(dir / name, 1000);
  }
  picture(dir / "z.png", 1001);
  // All but z.png share time 1000, so they sort by raw bytes. 'B' (0x42) comes before 'a' (0x61),
  // "a.png" comes before its longer "a.png.jpg", and '.' (0x2E) comes before 'b' from "ab.png".
  EXPECT_EQ(names(list_screenshots(dir.path())),
            (std::vector<std::string>{"z.png", "B.png", "a.png", "a.png.jpg", "ab.png", "b.png"}));
}

TEST(Screenshots, ReplaceNameBytesThatAreNotText) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  TempDir dir;
  picture(dir / "bad\xff.png", 1000);
  const auto shots = list_screenshots(dir.path());
  ASSERT_EQ(shots.size(), 1u);
  // The invalid byte becomes U+FFFD in both the name and the full path.
  EXPECT_EQ(shots[0].name, "bad\uFFFD.png");
  EXPECT_EQ(shots[0].path, dir.path().string() + "/bad\uFFFD.png");
}

TEST(Screenshots, TakenBefore1970CountAsZero) {
  TempDir dir;
  picture(dir / "old.png", -86400);
  // A time of -86400, one day before 1970, is clamped to 0 rather than wrapping around.
  const auto shots = list_screenshots(dir.path());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].modified, 0u);
}

TEST(Screenshots, OfAMissingFolderOrAFileAreNone) {
  TempDir dir;
  // A missing folder and a path that is a regular file both give an empty list rather than an
  // error.
  EXPECT_TRUE(list_screenshots(dir / "missing").empty());
  write_file(dir / "file", "x");
  EXPECT_TRUE(list_screenshots(dir / "file").empty());
}

TEST(Screenshots, AreFoundBelowTheGameRoot) {
  EXPECT_EQ(screenshots_folder("/r"), fs::path("/r/game/screenshots"));
}

}  // namespace
}  // namespace mh::logs
