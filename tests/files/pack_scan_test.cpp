/*
 * Checks scan_pack_folder, which hashes every regular file below a pack folder and returns each
 * relative path with its SHA-1 digest. It keeps a cache file, pack-tarama.json, in the game root.
 * Each entry keyed by relative path holds the file's size, whole-second modification time and
 * digest (Kayit). A file whose size and second both match its entry is not read again.
 * parse_pack_scan_cache reads either the object form written by the scan or an older array form,
 * and counts any damaged text as an empty cache. The tests also pin down what the scan leaves out
 * (links, pipes, sockets, names that are not UTF-8), when the cache is left untouched, and that a
 * pack folder reached through a link is treated as absent.
 */
#include "files/pack_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "files/hash.hpp"
#include "host_command.hpp"
#include "temp_dir.hpp"

#if MH_TEST_HAS_FIFOS
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace mh::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// sha1sum's digest of every file below `folder`, by path relative to it, the
// command run by the host's shell.
std::map<std::string, std::string> sha1sum_of_tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // "find -type f" lists only regular files, and "xargs -r" runs nothing for an empty folder, so
  // an empty tree gives an empty map.
  const std::string command =
      "cd '" + testing::host_path(folder) + "' && find . -type f -print0 | xargs -0 -r sha1sum";
  std::string output;
  testing::run_on_host(command, &output);
  std::size_t start = 0;
  // The output is split at each newline; text after the last newline, if any, is not taken.
  for (std::size_t end = 0; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string text = output.substr(start, end - start);
    // Offset 44 is 40 hex digits, two spaces and "./", so for "<40 digits>  ./sub/a.txt" the key
    // is "sub/a.txt", the same relative form the scan returns.
    out[text.substr(44)] = text.substr(0, 40);  // "<digest>  ./<path>"
  }
  return out;
}

std::map<std::string, std::string> as_map(const std::vector<ScannedDigest>& scan) {
  std::map<std::string, std::string> out;
  // A ScannedDigest unpacks into its path and digest, in that order.
  for (const auto& [path, sha1] : scan) out[path] = sha1;
  return out;
}

// With nanoseconds left at zero, the time falls exactly on a whole second.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  ASSERT_TRUE(testing::set_file_times(path, seconds, nanoseconds));
}

PackScanCache cache_in(const fs::path& root) {
  // Parses the cache file just written in the game root.
  return parse_pack_scan_cache(read_file(root / "pack-tarama.json"));
}

class PackScan : public ::testing::Test {
 protected:
  TempDir dir;
  // The game root is the temporary folder itself, and the pack sits three levels below it at
  // game/resourcepacks/Pack.
  fs::path root = dir.path();
  fs::path pack = dir / "game" / "resourcepacks" / "Pack";
};

TEST_F(PackScan, HashesEveryRegularFileAsSha1sumDoes) {
  MH_SKIP_UNLESS(testing::host_commands_available());
  write_file(pack / "pack.mcmeta", "{}");
  write_file(pack / "assets" / "minecraft" / "textures" / "a.png", std::string(300000, 'a'));
  write_file(pack / "assets" / "b c.txt", "b");
  write_file(pack / "empty", "");
  for (int k = 0; k < 300; ++k)
    write_file(pack / "many" / (std::to_string(k) + ".bin"), std::to_string(k));
  const auto scan = scan_pack_folder(root, pack);
  // Four named files plus 300 in "many" gives 304 entries.
  EXPECT_EQ(scan.size(), 304u);
  // The file with a space in its name and the empty file must also agree with sha1sum.
  EXPECT_EQ(as_map(scan), sha1sum_of_tree(pack));
}

TEST_F(PackScan, WritesTheCacheCompactWithEachFilesSizeAndSecond) {
  write_file(pack / "sub" / "a.txt", "hello");
  // The time is just short of the next second; the cache must still record 1700000000, so the
  // fraction is dropped, not rounded.
  set_mtime(pack / "sub" / "a.txt", 1700000000, 999999999);
  scan_pack_folder(root, pack);
  // The cache is written with no spaces, keys in the order size, mtime, sha1, and the relative
  // path joined with "/".
  EXPECT_EQ(read_file(root / "pack-tarama.json"),
            R"({"dosyalar":{"sub/a.txt":{"size":5,"mtime":1700000000,"sha1":")" +
                sha1_hex("hello") + R"("}}})");
  // No "-part" file may be left next to the cache once the scan is done.
  EXPECT_FALSE(fs::exists(root / "pack-tarama.json-part"));
}

TEST_F(PackScan, AnEmptyPackFolderWritesAnEmptyCache) {
  fs::create_directories(pack);
  EXPECT_TRUE(scan_pack_folder(root, pack).empty());
  // An empty folder still writes a cache, with an empty map.
  EXPECT_EQ(read_file(root / "pack-tarama.json"), R"({"dosyalar":{}})");
}

TEST_F(PackScan, AFileUnchangedInSizeAndSecondKeepsItsCachedDigest) {
  write_file(pack / "a.txt", "aaaa");
  set_mtime(pack / "a.txt", 1700000000, 100);
  // The first scan has no cache, so the contents are read: "aaaa".
  ASSERT_EQ(scan_pack_folder(root, pack).front().sha1, sha1_hex("aaaa"));
  // New contents of the same size within the same second are not read again.
  write_file(pack / "a.txt", "bbbb");
  // Same size (4) and same second (1700000000), only the fraction differs, so the cached digest of
  // "aaaa" is returned even though the bytes are now "bbbb".
  set_mtime(pack / "a.txt", 1700000000, 900000000);
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, sha1_hex("aaaa"));
  // Another second, or another size, is hashed afresh.
  set_mtime(pack / "a.txt", 1700000001);
  // The second moves to 1700000001, so the file is read again and gives "bbbb".
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, sha1_hex("bbbb"));
  write_file(pack / "a.txt", "ccccc");
  set_mtime(pack / "a.txt", 1700000001);
  // Same second as before but size 5 instead of 4, so the file is read again.
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, sha1_hex("ccccc"));
  // The cache ends up holding the newest size, second and digest.
  EXPECT_EQ(cache_in(root).dosyalar.at("a.txt"), (Kayit{5, 1700000001, sha1_hex("ccccc")}));
}

TEST_F(PackScan, TakesCachedDigestsFromAnyReadableCacheForm) {
  write_file(pack / "a.txt", "real");
  set_mtime(pack / "a.txt", 1600000000);
  // The array form with a second element is not accepted; the whole cache counts as empty and the
  // file is hashed.
  write_file(root / "pack-tarama.json", R"([{"a.txt": [4, 1600000000, "cached"]}, "ignored?"])");
  // A surplus array element makes the top level unreadable: hashed from contents.
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, sha1_hex("real"));
  write_file(root / "pack-tarama.json", R"([{"a.txt": [4, 1600000000, "cached"]}])");
  // With only the map in the array, the entry matches size 4 and second 1600000000, so its digest
  // "cached" is used as given, unchecked.
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, "cached");
  write_file(
      root / "pack-tarama.json",
      R"({"other": 1, "dosyalar": {"a.txt": {"sha1": "object form", "x": [], "mtime": 1600000000, "size": 4}}})");
  // The object form is read with unknown keys at both levels and with its entry's keys in any
  // order.
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, "object form");
}

struct BadCache {
  std::string name;
  std::string text;
};

class DamagedCache : public ::testing::TestWithParam<BadCache> {};

// Each damaged text must be treated as no cache at all: the file is hashed afresh and a good entry
// is written over it.
TEST_P(DamagedCache, CountsAsEmptyAndIsRewritten) {
  TempDir dir;
  const fs::path pack = dir / "pack";
  write_file(pack / "a.txt", "real");
  set_mtime(pack / "a.txt", 1600000000);
  write_file(dir / "pack-tarama.json", GetParam().text);
  const auto scan = scan_pack_folder(dir.path(), pack);
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan.front().sha1, sha1_hex("real"));
  EXPECT_EQ(cache_in(dir.path()).dosyalar.at("a.txt"), (Kayit{4, 1600000000, sha1_hex("real")}));
}

// Among the cases, repeated keys, a negative size, a null map, a leading byte order mark and a key
// that is not valid UTF-8 all make the text unreadable; the lambda turns each case's name into the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Cache, DamagedCache,
    ::testing::Values(
        BadCache{"Empty", ""}, BadCache{"NotJson", "pack"},
        BadCache{"Truncated", R"({"dosyalar":{"a.txt":{"size":4,"mtime":1600000000,"sha1":"x"})"},
        BadCache{"MissingSha1", R"({"dosyalar":{"a.txt":{"size":4,"mtime":1600000000}}})"},
        BadCache{"NegativeSize",
                 R"({"dosyalar":{"a.txt":{"size":-4,"mtime":1600000000,"sha1":"x"}}})"},
        BadCache{"DuplicateKey",
                 R"({"dosyalar":{"a.txt":{"size":4,"size":4,"mtime":1600000000,"sha1":"x"}}})"},
        BadCache{"DuplicateDosyalar", R"({"dosyalar":{},"dosyalar":{"a.txt":[4,1600000000,"x"]}})"},
        BadCache{"NullMap", R"({"dosyalar":null})"}, BadCache{"ByteOrderMark", "\xEF\xBB\xBF{}"},
        BadCache{"InvalidUtf8", "{\"dosyalar\":{\"\xff\":[4,1600000000,\"x\"]}}"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PackScan, AnEmptyArrayOrAMissingMapIsAnEmptyCache) {
  // An empty array and an object without a "dosyalar" key are both readable, and both give no
  // entries.
  EXPECT_TRUE(parse_pack_scan_cache("[]").dosyalar.empty());
  EXPECT_TRUE(parse_pack_scan_cache(R"({"other": {"a": 1}})").dosyalar.empty());
}

TEST_F(PackScan, DropsEntriesOfFilesNoLongerPresent) {
  write_file(pack / "kept.txt", "k");
  write_file(pack / "gone.txt", "g");
  scan_pack_folder(root, pack);
  ASSERT_EQ(cache_in(root).dosyalar.size(), 2u);
  fs::remove(pack / "gone.txt");
  // The second scan writes back only the files it found, so the entry for the removed file is
  // gone.
  scan_pack_folder(root, pack);
  const auto cache = cache_in(root);
  EXPECT_EQ(cache.dosyalar.size(), 1u);
  EXPECT_TRUE(cache.dosyalar.contains("kept.txt"));
}

TEST_F(PackScan, AFileAddedBesideCachedOnesJoinsTheCache) {
  write_file(pack / "old.txt", "o");
  scan_pack_folder(root, pack);
  write_file(pack / "new" / "file.txt", "n");
  // The old file's entry is reused and the new file in a new subfolder is hashed; both come back
  // and both end up in the cache.
  const auto scan = scan_pack_folder(root, pack);
  EXPECT_EQ(as_map(scan), (std::map<std::string, std::string>{{"new/file.txt", sha1_hex("n")},
                                                              {"old.txt", sha1_hex("o")}}));
  EXPECT_EQ(cache_in(root).dosyalar.size(), 2u);
}

TEST_F(PackScan, ACacheThatWouldNotChangeIsLeftInPlace) {
  write_file(pack / "a.txt", "a");
  scan_pack_folder(root, pack);
  // file_identity tells whether the cache file was replaced, not only whether its text changed.
  const auto before = testing::file_identity(root / "pack-tarama.json");
  scan_pack_folder(root, pack);
  const auto after = testing::file_identity(root / "pack-tarama.json");
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(before, after);
  // The same entries in another form are not rewritten either.
  const std::string array_form = R"([{"a.txt": [1, )" +
                                 std::to_string(testing::mtime_seconds(pack / "a.txt")) +
                                 R"(, "cached"]}])";
  write_file(root / "pack-tarama.json", array_form);
  EXPECT_EQ(scan_pack_folder(root, pack).front().sha1, "cached");
  // The entry is reused and the file is left in its array form byte for byte, so the decision to
  // rewrite compares entries, not text.
  EXPECT_EQ(read_file(root / "pack-tarama.json"), array_form);
}

TEST_F(PackScan, LeavesOutWhatIsNotARegularFileAndKeepsTheOthers) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS && MH_TEST_HAS_FIFOS);
#if MH_TEST_HAS_FIFOS
  write_file(pack / "a.txt", "a");
  write_file(pack / "sub" / "b.txt", "b");
  write_file(dir / "outside" / "secret.txt", "secret");
  ASSERT_EQ(::mkfifo((pack / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "outside" / "secret.txt", pack / "file-link.txt");
  fs::create_directory_symlink(dir / "outside", pack / "folder-link");
  // A listening-capable local socket is one more kind of file that is not a regular file.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // The address is value-initialized, so the bytes after the copied path are zero.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (pack / "sock").string();
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto scan = scan_pack_folder(root, pack);
  ::close(sock);
  // The pipe, the socket, and the links to a file and to a folder outside the pack are all left
  // out, while the regular files beside them, including one in a subfolder, are kept.
  EXPECT_EQ(as_map(scan), (std::map<std::string, std::string>{{"a.txt", sha1_hex("a")},
                                                              {"sub/b.txt", sha1_hex("b")}}));
  const auto cache = cache_in(root);
  EXPECT_EQ(cache.dosyalar.size(), 2u);
  EXPECT_EQ(cache.dosyalar.at("sub/b.txt").sha1, sha1_hex("b"));
#endif
}

TEST_F(PackScan, APackFolderOrItsParentLinkedElsewhereIsNoPackFolder) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  const fs::path victim = dir / "victim";
  write_file(victim / "Pack" / "secret.txt", "secret");
  write_file(victim / "other.txt", "other");
  // The pack folder itself as a link, then game/resourcepacks as one.
  const std::vector<std::pair<fs::path, fs::path>> links = {{pack, victim / "Pack"},
                                                            {pack.parent_path(), victim}};
  for (const auto& [link, to] : links) {
    SCOPED_TRACE(link.string());
    // Each round starts from a fresh game folder, so the two link setups don't mix.
    fs::remove_all(dir / "game");
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(to, link);
    // Through either link the scan returns nothing and writes no cache, even though the files it
    // would reach are readable.
    EXPECT_TRUE(scan_pack_folder(root, pack).empty());
    EXPECT_FALSE(fs::exists(root / "pack-tarama.json"));
  }
}

TEST_F(PackScan, TurnsBackslashesIntoSlashesAndDropsNamesThatAreNotUtf8) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  // Only on systems where a name is a run of bytes can a backslash and a byte like this sit inside
  // a file name.
  write_file(pack / "odd\\name.txt", "odd");
  write_file(pack / "bad\xff.txt", "bad");
  const auto scan = scan_pack_folder(root, pack);
  // The backslash comes back as "/", and the other name is left out.
  EXPECT_EQ(as_map(scan), (std::map<std::string, std::string>{{"odd/name.txt", sha1_hex("odd")}}));
}

TEST_F(PackScan, AMissingPackFolderLeavesTheCacheAlone) {
  write_file(root / "pack-tarama.json", "not even json");
  // With the pack folder missing, the scan returns nothing and does not touch even an unreadable
  // cache.
  EXPECT_TRUE(scan_pack_folder(root, pack).empty());
  EXPECT_EQ(read_file(root / "pack-tarama.json"), "not even json");
  // A regular file at the pack folder's path is treated the same as no folder.
  write_file(dir / "game" / "resourcepacks" / "Pack", "a file, not a folder");
  EXPECT_TRUE(scan_pack_folder(root, pack).empty());
  EXPECT_EQ(read_file(root / "pack-tarama.json"), "not even json");
}

TEST_F(PackScan, AnUnwritableCacheDoesNotStopTheScan) {
  write_file(pack / "a.txt", "a");
  // A folder at the cache's name makes writing the cache fail.
  fs::create_directories(root / "pack-tarama.json" / "in the way");
  const auto scan = scan_pack_folder(root, pack);
  // The digests are still returned, and the folder is left in place.
  EXPECT_EQ(as_map(scan), (std::map<std::string, std::string>{{"a.txt", sha1_hex("a")}}));
  EXPECT_TRUE(fs::is_directory(root / "pack-tarama.json"));
}

TEST_F(PackScan, CreatesAMissingGameRootForTheCache) {
  write_file(pack / "a.txt", "a");
  const fs::path elsewhere = dir / "new" / "root";
  // The game root does not exist yet; the scan creates it to hold the cache.
  scan_pack_folder(elsewhere, pack);
  EXPECT_EQ(cache_in(elsewhere).dosyalar.at("a.txt").sha1, sha1_hex("a"));
}

TEST_F(PackScan, EscapesPathsInTheCacheAndReadsThemBack) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_TAKE_ANY_CHARACTER);
  write_file(pack / "quote\"back\x01.txt", "q");
  scan_pack_folder(root, pack);
  const std::string text = read_file(root / "pack-tarama.json");
  EXPECT_NE(text.find(R"("quote\"back\u0001.txt")"), std::string::npos) << text;
  // Reading the cache back gives the original bytes of the name as the key.
  EXPECT_EQ(cache_in(root).dosyalar.at("quote\"back\x01.txt").sha1, sha1_hex("q"));
}

TEST_F(PackScan, ASecondScanOfAnUnchangedFolderReadsNoFile) {
  for (int k = 0; k < 50; ++k) write_file(pack / (std::to_string(k) + ".txt"), std::to_string(k));
  const auto first = scan_pack_folder(root, pack);
  // Unreadable contents would show if any file were opened: replace each file's
  // bytes with same-length garbage and keep its times.
  for (const auto& [path, sha1] : first) {
    const auto size = fs::file_size(pack / path);
    const auto mtime = fs::last_write_time(pack / path);
    write_file(pack / path, std::string(static_cast<std::size_t>(size), '#'));
    // Restoring the time keeps the second that the cache entry holds.
    fs::last_write_time(pack / path, mtime);
  }
  // Equal results mean every digest came from the cache and no file was opened.
  EXPECT_EQ(as_map(scan_pack_folder(root, pack)), as_map(first));
}

}  // namespace
}  // namespace mh::files
