// Descriptors on Windows: opening beneath a folder without passing a reparse
// point, exclusive creation, and replacement by rename while the old file is
// held open.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/fd.hpp"
#include "platform/win32/test_support.hpp"

namespace mh::base {
namespace {

namespace fs = std::filesystem;
using platform::win32::testing::TempFolder;

// Writes in binary mode so "\r\n" and every other byte lands unchanged, without going through the
// functions under test.
void put(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Reads the whole file in binary mode, to check results independently of the descriptor functions.
std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An open failure is recorded as a failed expectation, and an empty owner is returned so the
// caller fails at its next check.
UniqueFd folder_of(const fs::path& path) {
  auto folder = open_directory(path);
  EXPECT_TRUE(folder) << folder.error().message();
  return folder ? std::move(*folder) : UniqueFd();
}

// Reads up to 1 MiB through the descriptor; on failure it records the error and returns an empty
// string.
std::string read_through(int fd) {
  auto text = read_all(fd, 1 << 20);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

TEST(OpenBeneath, OpensAFileSeveralFoldersDownAndReadsIt) {
  TempFolder temp;
  fs::create_directories(temp.path() / "a" / "b");
  // The content holds "\r\n" and a 0x1a byte, which text-mode reading on Windows would translate
  // or stop at, so the comparison shows the descriptor reads raw bytes.
  put(temp.path() / "a" / "b" / "c.txt", "content\r\nwith\x1a bytes");
  const UniqueFd folder = folder_of(temp.path());
  auto file = open_beneath(folder.get(), fs::path("a") / "b" / "c.txt", O_RDONLY);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(read_through(file->get()), "content\r\nwith\x1a bytes");
  // A folder opened beneath with O_DIRECTORY can be the starting point of a further open, as the
  // next call shows.
  auto sub = open_beneath(folder.get(), fs::path("a") / "b", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(sub) << sub.error().message();
  auto again = open_beneath(sub->get(), "c.txt", O_RDONLY);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(read_through(again->get()), "content\r\nwith\x1a bytes");
}

TEST(OpenBeneath, WritesAndCreatesAsTheFlagsSay) {
  TempFolder temp;
  const UniqueFd folder = folder_of(temp.path());
  auto created = open_beneath(folder.get(), "new.bin", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(created) << created.error().message();
  // Built with an explicit length of 4 so the embedded NUL is kept; the comparison also shows the
  // newlines are written without translation.
  ASSERT_TRUE(write_all(created->get(), std::string("\n\n\0x", 4)));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(get(temp.path() / "new.bin"), std::string("\n\n\0x", 4));

  // O_CREAT with O_EXCL on an existing name fails with file_exists instead of opening it.
  auto twice = open_beneath(folder.get(), "new.bin", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), std::errc::file_exists);

  // O_TRUNC empties the file first, so only "ab" remains of the four bytes.
  auto truncated = open_beneath(folder.get(), "new.bin", O_WRONLY | O_TRUNC);
  ASSERT_TRUE(truncated) << truncated.error().message();
  ASSERT_TRUE(write_all(truncated->get(), "ab"));
  ASSERT_TRUE(truncated->close());
  EXPECT_EQ(get(temp.path() / "new.bin"), "ab");

  auto missing = open_beneath(folder.get(), "absent.txt", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// relative is UTF-8 text and is turned into a path with u8path.
struct RefusedCase {
  std::string relative;
  int flags;
  std::errc expected;
};

class OpenBeneathRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OpenBeneathRefuses, PathsThatLeaveTheFolderOrNameSomethingElse) {
  TempFolder temp;
  fs::create_directories(temp.path() / "sub");
  put(temp.path() / "file.txt", "x");
  const UniqueFd folder = folder_of(temp.path());
  auto opened = open_beneath(folder.get(), fs::u8path(GetParam().relative), GetParam().flags);
  ASSERT_FALSE(opened) << GetParam().relative;
  EXPECT_EQ(opened.error(), GetParam().expected)
      << GetParam().relative << ": " << opened.error().message();
  // Nothing was created by a refused name.
  EXPECT_FALSE(fs::exists(temp.path() / "NUL.txt"));
}

// An escape by dot-dot, drive or root gives cross_device_link. A stream suffix, a device name with
// or without an extension, or a trailing dot or space gives invalid_argument. A folder opened for
// writing gives is_a_directory, and a file used as a folder gives not_a_directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenBeneathRefuses,
    ::testing::Values(RefusedCase{"../file.txt", O_RDONLY, std::errc::cross_device_link},
                      RefusedCase{"sub/../../x", O_RDONLY, std::errc::cross_device_link},
                      RefusedCase{"C:/Windows/win.ini", O_RDONLY, std::errc::cross_device_link},
                      RefusedCase{"/file.txt", O_RDONLY, std::errc::cross_device_link},
                      RefusedCase{"file.txt:stream", O_WRONLY | O_CREAT,
                                  std::errc::invalid_argument},
                      RefusedCase{"NUL.txt", O_WRONLY | O_CREAT, std::errc::invalid_argument},
                      RefusedCase{"con", O_RDONLY, std::errc::invalid_argument},
                      RefusedCase{"sub./x", O_WRONLY | O_CREAT, std::errc::invalid_argument},
                      RefusedCase{"file.txt ", O_RDONLY, std::errc::invalid_argument},
                      RefusedCase{"sub", O_WRONLY, std::errc::is_a_directory},
                      RefusedCase{"file.txt/x", O_RDONLY, std::errc::not_a_directory},
                      RefusedCase{"file.txt", O_RDONLY | O_DIRECTORY, std::errc::not_a_directory}));

// The fixture's links are the host's symbolic links, which Wine shows as
// reparse points (its CreateSymbolicLinkW makes none, and it sets no junction).
TEST(OpenBeneathReparsePoints, AFolderLinkOnTheWayIsRefused) {
  // MH_LINK_FIXTURE names a folder holding "folder-link" and a real folder "real" that contains
  // file.txt.
  const UniqueFd folder = folder_of(fs::u8path(MH_LINK_FIXTURE));
  // A link anywhere on the way is refused with ELOOP, the same error the POSIX cases expect.
  auto through = open_beneath(folder.get(), fs::path("folder-link") / "file.txt", O_RDONLY);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), std::errc::too_many_symbolic_link_levels);
  // The same file reached through the real folder opens, so the refusal above comes from the link
  // alone.
  auto real = open_beneath(folder.get(), fs::path("real") / "file.txt", O_RDONLY);
  ASSERT_TRUE(real) << real.error().value() << " " << real.error().message();
  EXPECT_EQ(read_through(real->get()), "the real file\n");
}

TEST(OpenBeneathReparsePoints, AFolderLinkIsRefusedAsTheLastComponent) {
  const UniqueFd folder = folder_of(fs::u8path(MH_LINK_FIXTURE));
  // A link as the last component is refused both with and without O_DIRECTORY.
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_RDONLY}) {
    auto opened = open_beneath(folder.get(), "folder-link", flags);
    ASSERT_FALSE(opened) << flags;
    EXPECT_EQ(opened.error(), std::errc::too_many_symbolic_link_levels);
  }
}

// Removing or renaming through the link would reach the folder it names, as
// Wine opens the target: both are refused and the linked folder stays whole.
TEST(RenameBeneath, ALinkIsNeitherRenamedNorRemoved) {
  const fs::path fixture = fs::u8path(MH_LINK_FIXTURE);
  const UniqueFd folder = folder_of(fixture);
  auto renamed = rename_beneath(folder.get(), "folder-link", "renamed");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), std::errc::too_many_symbolic_link_levels);
  auto removed = remove_beneath(folder.get(), "folder-link");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), std::errc::too_many_symbolic_link_levels);
  // No "renamed" entry appears, and the file behind the link is untouched.
  EXPECT_FALSE(fs::exists(fixture / "renamed"));
  EXPECT_EQ(get(fixture / "real" / "file.txt"), "the real file\n");
}

// What the replace routine does: a new sibling created exclusively, filled,
// flushed, then renamed over the target.
std::expected<void, std::error_code> replace(int folder, const std::string& name,
                                             const std::string& sibling, std::string_view content) {
  // O_EXCL makes a leftover sibling of the same name fail the whole replace before the target is
  // touched.
  auto file = open_beneath(folder, sibling, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) return std::unexpected(file.error());
  // Each step returns its failure as is, so the caller sees the first error, and only the final
  // rename touches the target.
  if (auto ok = write_all(file->get(), content); !ok) return ok;
  if (auto ok = sync(file->get()); !ok) return ok;
  if (auto ok = file->close(); !ok) return ok;
  return rename_beneath(folder, sibling, name);
}

TEST(RenameBeneath, ReplacesTheTargetAndLeavesNoSibling) {
  TempFolder temp;
  put(temp.path() / "state.json", "old content");
  const UniqueFd folder = folder_of(temp.path());
  ASSERT_TRUE(replace(folder.get(), "state.json", "state.json-part.Ab3xYz", "new content"));
  EXPECT_EQ(get(temp.path() / "state.json"), "new content");
  EXPECT_FALSE(fs::exists(temp.path() / "state.json-part.Ab3xYz"));
  // A second replace with another sibling name works on a target that was itself produced by a
  // rename.
  ASSERT_TRUE(replace(folder.get(), "state.json", "state.json-part.Zz9yXw", "newer"));
  EXPECT_EQ(get(temp.path() / "state.json"), "newer");
}

// With POSIX semantics (Windows 10 1709 on, NTFS) the rename replaces a file a
// reader holds and the reader keeps the old content; without them (older
// systems, Wine 8) the rename is refused and the old file stays whole. Either
// way the name never goes missing, and the replacement goes through once the
// reader has closed.
TEST(RenameBeneath, AReaderHoldingTheTargetNeverSeesItMissingOrTorn) {
  TempFolder temp;
  put(temp.path() / "state.json", "old content");
  const UniqueFd folder = folder_of(temp.path());
  auto reader = open_beneath(folder.get(), "state.json", O_RDONLY);
  ASSERT_TRUE(reader) << reader.error().message();

  // The replacement is attempted while reader still holds the target open.
  auto replaced = replace(folder.get(), "state.json", "state.json-part.Ab3xYz", "new content");
  if (replaced) {
    EXPECT_EQ(get(temp.path() / "state.json"), "new content");
  } else {
    EXPECT_EQ(replaced.error(), std::errc::device_or_resource_busy);
    EXPECT_EQ(get(temp.path() / "state.json"), "old content");
    // The refused rename leaves the written sibling behind, so it is removed before the final
    // checks.
    ASSERT_TRUE(remove_beneath(folder.get(), "state.json-part.Ab3xYz"));
  }
  // In either branch the held descriptor still reads the old content.
  EXPECT_EQ(read_through(reader->get()), "old content");
  // Once reset closes the reader, a further replacement must succeed.
  reader->reset();
  ASSERT_TRUE(replace(folder.get(), "state.json", "state.json-part.Cc4vBn", "newer"));
  EXPECT_EQ(get(temp.path() / "state.json"), "newer");
  // The sibling from the first attempt is gone in either branch.
  EXPECT_FALSE(fs::exists(temp.path() / "state.json-part.Ab3xYz"));
}

// Opens `path` as another program might: reading shared, deleting not.
HANDLE hold_without_delete_sharing(const fs::path& path) {
  // Only FILE_SHARE_READ is granted, so while this handle is open Windows refuses to rename the
  // file or delete it.
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(RenameBeneath, AHolderThatSharesNoDeletingLeavesTheOldFileWhole) {
  TempFolder temp;
  put(temp.path() / "state.json", "old content");
  const UniqueFd folder = folder_of(temp.path());
  const fs::path target = temp.path() / "state.json";
  HANDLE holder = hold_without_delete_sharing(target);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  auto replaced = replace(folder.get(), "state.json", "state.json-part.Qq1wEe", "new content");
  // The rename over the held target fails and the target keeps its content; the sibling written
  // before it stays and must be removed.
  ASSERT_FALSE(replaced);
  EXPECT_EQ(get(target), "old content");
  ASSERT_TRUE(remove_beneath(folder.get(), "state.json-part.Qq1wEe"));
  EXPECT_FALSE(fs::exists(temp.path() / "state.json-part.Qq1wEe"));

  ::CloseHandle(holder);
  // After the holder closes, the same replacement succeeds.
  ASSERT_TRUE(replace(folder.get(), "state.json", "state.json-part.Rr2tYy", "new content"));
  EXPECT_EQ(get(target), "new content");
}

// A holder that closes soon (another thread's read, a scanner) delays the
// replacement instead of failing it.
TEST(RenameBeneath, AHolderThatClosesSoonOnlyDelaysTheReplacement) {
  TempFolder temp;
  put(temp.path() / "state.json", "old content");
  const UniqueFd folder = folder_of(temp.path());
  const fs::path target = temp.path() / "state.json";
  HANDLE holder = hold_without_delete_sharing(target);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The holder is closed from another thread after 100 ms, while replace is still running.
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::CloseHandle(holder);
  });

  // The test expects success, so the rename has to outlast the 100 ms hold instead of failing at
  // the first refusal.
  auto replaced = replace(folder.get(), "state.json", "state.json-part.Tt5uIi", "new content");
  release.join();
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(get(target), "new content");
  EXPECT_FALSE(fs::exists(temp.path() / "state.json-part.Tt5uIi"));
}

TEST(RenameBeneath, AFolderAtTheTargetIsNotReplaced) {
  TempFolder temp;
  // The target name is a folder, so the rename must fail and leave both the folder and the sibling
  // as they were.
  fs::create_directories(temp.path() / "state.json");
  put(temp.path() / "sibling", "x");
  const UniqueFd folder = folder_of(temp.path());
  EXPECT_FALSE(rename_beneath(folder.get(), "sibling", "state.json"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "state.json"));
  EXPECT_EQ(get(temp.path() / "sibling"), "x");
}

TEST(RemoveBeneath, RemovesAFileAndRefusesAFolder) {
  TempFolder temp;
  put(temp.path() / "gone.txt", "x");
  fs::create_directories(temp.path() / "kept");
  const UniqueFd folder = folder_of(temp.path());
  ASSERT_TRUE(remove_beneath(folder.get(), "gone.txt"));
  EXPECT_FALSE(fs::exists(temp.path() / "gone.txt"));
  EXPECT_FALSE(remove_beneath(folder.get(), "kept"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "kept"));
}

TEST(OpenDirectory, AFileIsNotAFolder) {
  TempFolder temp;
  put(temp.path() / "file.txt", "x");
  auto opened = open_directory(temp.path() / "file.txt");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::errc::not_a_directory);
}

TEST(ListFolder, GivesEachNameAsUtf8WithItsKindAndTheLinkAsALink) {
  TempFolder temp;
  // The name is given as escaped UTF-8 bytes through u8path; list_folder must return it in the
  // same UTF-8 form.
  put(temp.path() / fs::u8path("\xC3\xBC\x62\x65r.txt"), "x");
  fs::create_directory(temp.path() / "sub");
  const UniqueFd folder = folder_of(temp.path());
  auto entries = list_folder(folder.get());
  ASSERT_TRUE(entries) << entries.error().message();
  std::map<std::string, FileKind> kinds;
  // Entries are keyed by name, so listing order does not matter; the expected map has exactly two
  // entries, so "." and ".." must not be listed.
  for (const FolderEntry& entry : *entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"\xC3\xBC\x62\x65r.txt", FileKind::regular},
                                                    {"sub", FileKind::folder}}));
  const UniqueFd links = folder_of(fs::u8path(MH_LINK_FIXTURE));
  auto fixture = list_folder(links.get());
  ASSERT_TRUE(fixture);
  kinds.clear();
  for (const FolderEntry& entry : *fixture) kinds[entry.name] = entry.kind;
  // The link is listed as a link and not as the folder it names.
  EXPECT_EQ(kinds["folder-link"], FileKind::link);
  EXPECT_EQ(kinds["real"], FileKind::folder);
  // info_beneath on the link describes the link itself rather than its target.
  auto info = info_beneath(links.get(), "folder-link");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::link);
}

TEST(Folders, AreMadeAndRemovedBeneathAFolder) {
  TempFolder temp;
  const UniqueFd folder = folder_of(temp.path());
  ASSERT_TRUE(make_folder_beneath(folder.get(), "made"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "made"));
  auto again = make_folder_beneath(folder.get(), "made");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  put(temp.path() / "made" / "inside.txt", "x");
  auto full = remove_folder_beneath(folder.get(), "made");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), std::errc::directory_not_empty);
  fs::remove(temp.path() / "made" / "inside.txt");
  ASSERT_TRUE(remove_folder_beneath(folder.get(), "made"));
  EXPECT_FALSE(fs::exists(temp.path() / "made"));
}

TEST(PositionalIo, WritesAndReadsAtAnOffsetAndReportsTheFile) {
  TempFolder temp;
  const UniqueFd folder = folder_of(temp.path());
  auto file = open_beneath(folder.get(), "data.bin", O_RDWR | O_CREAT | O_EXCL);
  ASSERT_TRUE(file) << file.error().message();
  // "world" at offset 6 goes first, leaving bytes 0 to 5 unwritten; "hello " then fills them,
  // making 11 bytes in all.
  ASSERT_TRUE(write_all_at(file->get(), "world", 6));
  ASSERT_TRUE(write_all_at(file->get(), "hello ", 0));
  char buffer[16] = {};
  // 16 bytes are asked for from offset 6, but only the 5 to the end of the file come back, and
  // *got holds that count.
  auto got = read_at(file->get(), buffer, sizeof buffer, 6);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "world");
  auto info = info_of(file->get());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::regular);
  // 6 bytes of "hello " plus 5 of "world" give 11.
  EXPECT_EQ(info->size, 11u);
  // Resizing to 5 leaves "hello"; the descriptor is closed before the file is read back by path.
  ASSERT_TRUE(resize(file->get(), 5));
  file->reset();
  EXPECT_EQ(get(temp.path() / "data.bin"), "hello");
}

TEST(AdvisoryLock, IsHeldByOneDescriptorAtATimeAndFreedWithIt) {
  TempFolder temp;
  // Two separate descriptors on the same file; O_NOFOLLOW refuses a link at this path.
  auto first = open_path(temp.path() / "session.lock", O_RDWR | O_CREAT | O_NOFOLLOW);
  auto second = open_path(temp.path() / "session.lock", O_RDWR | O_CREAT | O_NOFOLLOW);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(try_lock_exclusive(first->get()), true);
  // A lock held by another descriptor gives false, not an error.
  EXPECT_EQ(try_lock_exclusive(second->get()), false);
  first->reset();
  // Closing the first descriptor frees its lock, so the second now gets it.
  EXPECT_EQ(try_lock_exclusive(second->get()), true);
}

}  // namespace
}  // namespace mh::base
