/*
 * Checks the helpers that read and replace files: read_whole_file with a size cap,
 * temporary_sibling naming, write_file_directly, and TemporaryFile. TemporaryFile is created
 * beneath an open folder descriptor under a name is_temporary_name recognizes. It is written
 * through fd() and then renamed over its target with put_in_place. If it is never placed, or
 * placing fails, no temporary name is left behind. write_file_directly always leaves a fresh
 * regular file at the name, never writing into a link's target, a pipe or a file shared by a hard
 * link.
 */
#include "files/replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_cache.hpp"
#include "temp_dir.hpp"

namespace mh::files {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  // Sorted so the listing can be compared with a fixed vector whatever order the folder gives.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(WholeFileRead, AFileThatGrowsPastTheCapWhileReadIsRefused) {
  TempDir dir;
  write_file(dir / "f", std::string(100, 'x'));
  // 100 bytes against a cap of 64 is refused with the system's "file too large" text.
  auto bytes = read_whole_file(dir / "f", 64);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().detail, std::make_error_code(std::errc::file_too_large).message());
  // A cap equal to the size, 100, is enough, so the cap is inclusive.
  EXPECT_EQ(read_whole_file(dir / "f", 100).value_or(""), std::string(100, 'x'));
}

TEST(Sibling, NamesThePrefixByReplacingTheLastExtension) {
  // The last extension is replaced, and here the suffix starts with it: ".json" becomes
  // ".json-part".
  EXPECT_EQ(temporary_sibling("/a/settings.json", "json-part"), fs::path("/a/settings.json-part"));
  EXPECT_EQ(temporary_sibling("/a/servers.dat", "dat-part"), fs::path("/a/servers.dat-part"));
  // Only ".gz" goes; "x.tar.gz" becomes "x.tar.mh-part".
  EXPECT_EQ(temporary_sibling("/a/x.tar.gz", "mh-part"), fs::path("/a/x.tar.mh-part"));
  // With no extension the suffix is added after a dot.
  EXPECT_EQ(temporary_sibling("/a/noext", "mh-part"), fs::path("/a/noext.mh-part"));
}

TEST(DirectWrite, CreatesTheFolderAndReplacesWhatWasThere) {
  TempDir dir;
  const fs::path file = dir / "a" / "b" / "x.json";
  ASSERT_TRUE(write_file_directly(file, "first, longer content"));
  // The second, shorter content must leave nothing of the first behind.
  ASSERT_TRUE(write_file_directly(file, "second"));
  EXPECT_EQ(read_file(file), "second");
}

TEST(DirectWrite, NeverWritesThroughALinkAPipeOrASecondName) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS && MH_TEST_HAS_FIFOS);
  TempDir dir;
  write_file(dir / "target.txt", "target");
  fs::create_symlink(dir / "target.txt", dir / "link.json");
  // The hard link shares target.txt's contents, so writing through it would change target.txt.
  fs::create_hard_link(dir / "target.txt", dir / "hard.json");
#if MH_TEST_HAS_FIFOS
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
#endif
  // Each name is taken by value as a std::string, so it can be joined to the folder path.
  for (std::string name : {"link.json", "hard.json", "pipe.json"}) {
    ASSERT_TRUE(write_file_directly(dir / name, "new")) << name;
    // symlink_status looks at the name itself, so a link left in place would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    EXPECT_EQ(read_file(dir / name), "new") << name;
  }
  // Neither the link nor the hard link wrote through to the target.
  EXPECT_EQ(read_file(dir / "target.txt"), "target");
}

TEST(DirectWrite, AFolderAtTheNameIsTheSystemsError) {
  TempDir dir;
  fs::create_directories(dir / "x.json");
  auto written = write_file_directly(dir / "x.json", "new");
  ASSERT_FALSE(written);
  // A folder at the name fails with the system's EISDIR message as the detail.
  EXPECT_EQ(written.error().detail, std::error_code(EISDIR, std::generic_category()).message());
}

TEST(TemporaryFile, IsPutInPlaceBeneathAnOpenFolderWithOrWithoutAFlush) {
  for (bool flush : {true, false}) {
    TempDir dir;
    write_file(dir / "core.jar", "old");
    // open_directory gives a result whose value is moved out into a UniqueFd that owns the
    // descriptor.
    const base::UniqueFd folder = std::move(base::open_directory(dir.path()).value());
    ASSERT_TRUE(folder);
    auto file = TemporaryFile::create(folder.get(), "core.mh-part", {.flush = flush});
    ASSERT_TRUE(file) << file.error().message();
    // The name the file got must count as a temporary name for the prefix it was given.
    EXPECT_TRUE(is_temporary_name(file->name(), "core.mh-part")) << file->name();
    ASSERT_TRUE(base::write_all(file->fd(), "new"));
    // Until placed, the written bytes don't show at the target, which keeps its old contents.
    EXPECT_EQ(read_file(dir / "core.jar"), "old");
    ASSERT_TRUE(file->put_in_place("core.jar"));
    EXPECT_EQ(read_file(dir / "core.jar"), "new");
    // After placing, only the target remains, so the temporary name is gone whether or not the
    // file was flushed.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"core.jar"}) << flush;
  }
}

TEST(TemporaryFile, AnUnflushedFileHasItsWriteBackStartedWhenPutInPlace) {
  TempDir dir;
  // The check needs a file system that starts a file's write-back on request; elsewhere the test
  // cannot tell.
  if (!testing::starts_write_back(dir.path())) {
    GTEST_SKIP() << "this file system does not start a file's write-back when asked";
  }
  const base::UniqueFd folder = std::move(base::open_directory(dir.path()).value());
  auto file = TemporaryFile::create(folder.get(), "big.mh-part", {.flush = false});
  ASSERT_TRUE(file);
  // Another process's sync of the same file system (tests in parallel) can
  // write the pages back first: write more until some are seen waiting.
  bool dirty = false;
  // Up to five rounds of 1 MiB (1 << 20 = 1048576 bytes) each are written until some pages are
  // seen dirty.
  for (int round = 0; round < 5 && !dirty; ++round) {
    ASSERT_TRUE(base::write_all(file->fd(), std::string(std::size_t{1} << 20, 'b')));
    dirty = testing::dirty_pages(dir / file->name()).value_or(0) > 0;
  }
  EXPECT_TRUE(dirty) << "the written pages were never seen waiting for write-back";
  ASSERT_TRUE(file->put_in_place("big.bin"));
  // After placing, none of the file's pages are left waiting for write-back.
  EXPECT_EQ(testing::dirty_pages(dir / "big.bin"), 0u);
}

TEST(TemporaryFile, DroppedBeforeItIsPlacedLeavesNothing) {
  TempDir dir;
  const base::UniqueFd folder = std::move(base::open_directory(dir.path()).value());
  ASSERT_TRUE(folder);
  {
    auto file = TemporaryFile::create(folder.get(), "x.mh-part");
    ASSERT_TRUE(file);
    ASSERT_TRUE(base::write_all(file->fd(), "half"));
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(TemporaryFile, AFolderAtTheTargetFailsAndRemovesTheTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "core.jar" / "inside");
  const base::UniqueFd folder = std::move(base::open_directory(dir.path()).value());
  auto file = TemporaryFile::create(folder.get(), "core.mh-part", {.flush = false});
  ASSERT_TRUE(file);
  // A folder at the target makes placing fail.
  EXPECT_FALSE(file->put_in_place("core.jar"));
  // The temporary file is removed, and the folder and its contents are left as they were.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"core.jar"});
  EXPECT_TRUE(fs::is_directory(dir / "core.jar" / "inside"));
}

struct NameCase {
  std::string name;
  bool temporary;
};

class TemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, IsThePrefixWithASuffixAReplacementAdds) {
  EXPECT_EQ(is_temporary_name(GetParam().name, "settings.json-part"), GetParam().temporary);
}

// The prefix alone counts, and so do some dotted suffixes, but not every one: a plain word,
// upper-case hex, the prefix without its suffix, and a different prefix are all refused.
INSTANTIATE_TEST_SUITE_P(Names, TemporaryName,
                         ::testing::Values(NameCase{"settings.json-part", true},
                                           NameCase{"settings.json-part.0123456789abcdef", true},
                                           NameCase{"settings.json-part.Ab3xY9", true},
                                           NameCase{"settings.json-part.notes", false},
                                           NameCase{"settings.json-part.0123456789ABCDEF", false},
                                           NameCase{"settings.json", false},
                                           NameCase{"other.json-part.0123456789abcdef", false}));

}  // namespace
}  // namespace mh::files
