/*
 * Tests extract_zip and extract_java_runtime against archives made by the host's zip tool or by a
 * Python builder script driven by a JSON layout. The runtime extractor drops a single common top
 * folder and unpacks into a sibling "-part" folder. It runs an optional check on that folder and
 * only then replaces the target, so on failure the old runtime stays and the staging folder goes.
 * The pack extractor refuses unsafe names, encrypted or repeated entries and oversized archives
 * before writing. Tests compare whole folder trees through tree(), along with error kinds,
 * formatted messages and POSIX modes. A small tmpfs shows what happens when the disk fills.
 */
#include "files/archive.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host_command.hpp"
#include "page_cache.hpp"
#include "temp_dir.hpp"

#if MH_TEST_HAS_POSIX_PROCESSES
#include <sys/mount.h>
#include <sys/stat.h>
#endif

namespace mh::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Debian's interpreter, not whatever shim comes first on PATH.
const std::string kBuilder = "/usr/bin/python3 " + testing::host_path(fs::path(MH_SOURCE_DIR) /
                                                                      "tests/files/zip_builder.py");

// The archives are built by the host's tools, also for the Windows build.
int run(const std::string& command) {
  // Returns the command's exit status; the tests treat 0 as success.
  return testing::run_on_host(command);
}

std::string quoted(const fs::path& path) {
  // Single quotes keep names with spaces or '+', such as jdk-21.0.5+11, as one shell argument.
  return "'" + testing::host_path(path) + "'";
}

// Builds an archive with Python's zipfile from a layout (see zip_builder.py).
fs::path build(const fs::path& dir, const std::string& name, const json& layout) {
  // The layout file stays next to the archive as name.json, which is why the hostile-name test
  // expects hostile.zip.json in the folder.
  const fs::path layout_path = dir / (name + ".json");
  write_file(layout_path, layout.dump());
  const fs::path out = dir / name;
  // EXPECT rather than ASSERT: a failed build still returns the path, and the test then fails at
  // extraction.
  EXPECT_EQ(run(kBuilder + " " + quoted(out) + " " + quoted(layout_path)), 0);
  return out;
}

json entry(const std::string& name, const std::string& text = "x") {
  return {{"name", name}, {"text", text}};
}

json entries(std::initializer_list<json> items) {
  json list = json::array();
  for (const json& item : items) list.push_back(item);
  // Wraps the items as {"entries": [...]}; the other layout form used below is {"bomb": {...}}.
  return {{"entries", list}};
}

// Every path below `folder` with its contents ("/" after folders).
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Errors end the walk quietly through ec, so a missing folder gives an empty map and the
  // comparison shows what is absent.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    // Links are recorded as "-> target" and not followed; folders get a "/" suffix and an empty
    // value.
    if (it->is_symlink()) {
      out[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[relative + "/"] = "";
    } else {
      out[relative] = read_file(it->path());
    }
  }
  return out;
}

#if MH_TEST_HAS_POSIX_MODES
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
  return info.st_mode & 07777;
}
#endif

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::host_commands_available()) GTEST_SKIP() << "the host's tools cannot be run";
  }
  TempDir dir;
  // The target sits two levels down, so dir/"out" holds it and any sibling "target-part", and
  // tests can check that folder for leftovers.
  fs::path target = dir / "out" / "target";
};

TEST_F(Archives, TheRuntimeLosesItsOneTopFolder) {
  // Built with the zip tool, which also stores folder entries and Unix modes.
  const fs::path source = dir / "src" / "jdk-21.0.5+11";
  write_file(source / "bin" / "java", "#!java");
  write_file(source / "lib" / "modules", "modules");
  write_file(source / "release", "JAVA_VERSION=\"21.0.5\"");
  fs::permissions(source / "bin" / "java", fs::perms(0755));
  ASSERT_EQ(run("cd " + quoted(dir / "src") + " && zip -qr ../jre.zip jdk-21.0.5+11"), 0);
  auto count = extract_java_runtime(dir / "jre.zip", target);
  ASSERT_TRUE(count) << format_core_error(count.error());
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(tree(target),
            (std::map<std::string, std::string>{{"bin/", ""},
                                                {"bin/java", "#!java"},
                                                {"lib/", ""},
                                                {"lib/modules", "modules"},
                                                {"release", "JAVA_VERSION=\"21.0.5\""}}));
#if MH_TEST_HAS_POSIX_MODES
  EXPECT_EQ(mode_of(target / "bin" / "java"), 0755u);
#endif
  // The staging folder is gone after a successful install.
  EXPECT_FALSE(fs::exists(dir / "out" / "target-part"));
}

TEST_F(Archives, WindowsNamesLoseTheTopFolderToo) {
  const auto archive =
      build(dir.path(), "jre.zip",
            entries({entry("jdk-21\\bin\\javaw.exe", "exe"), entry("jdk-21\\lib\\x.dll", "dll")}));
  auto count = extract_java_runtime(archive, target);
  ASSERT_TRUE(count) << format_core_error(count.error());
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(target / "bin" / "javaw.exe"), "exe");
  EXPECT_EQ(read_file(target / "lib" / "x.dll"), "dll");
}

TEST_F(Archives, ARuntimeWithATopLevelFileKeepsItsNames) {
  const auto archive =
      build(dir.path(), "jre.zip", entries({entry("jdk/bin/java", "j"), entry("README", "r")}));
  auto count = extract_java_runtime(archive, target);
  ASSERT_TRUE(count) << format_core_error(count.error());
  EXPECT_EQ(tree(target),
            (std::map<std::string, std::string>{
                {"README", "r"}, {"jdk/", ""}, {"jdk/bin/", ""}, {"jdk/bin/java", "j"}}));
}

TEST_F(Archives, TwoTopFoldersAreNoCommonTop) {
  const auto archive =
      build(dir.path(), "jre.zip", entries({entry("a/x", "1"), entry("b/y", "2")}));
  ASSERT_TRUE(extract_java_runtime(archive, target));
  EXPECT_EQ(read_file(target / "a" / "x"), "1");
  EXPECT_EQ(read_file(target / "b" / "y"), "2");
}

TEST_F(Archives, ANewRuntimeReplacesTheOldOneWhole) {
  write_file(target / "old-only.txt", "old");
  write_file(target / "bin" / "java", "old java");
  const auto archive = build(dir.path(), "jre.zip", entries({entry("jdk/bin/java", "new java")}));
  ASSERT_TRUE(extract_java_runtime(archive, target));
  // old-only.txt is gone, so the new runtime replaces the old folder whole rather than merging,
  // and nothing else is left under "out".
  EXPECT_EQ(tree(target),
            (std::map<std::string, std::string>{{"bin/", ""}, {"bin/java", "new java"}}));
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"target/", ""}, {"target/bin/", ""}, {"target/bin/java", "new java"}}));
}

TEST_F(Archives, ARuntimeTargetWithATrailingSeparatorIsTheSameFolder) {
  write_file(target / "old.txt", "old");
  const auto archive = build(dir.path(), "jre.zip", entries({entry("jdk/bin/java", "j")}));
  // A trailing slash still names the same folder, and no extra staging folder is left beside it.
  ASSERT_TRUE(extract_java_runtime(archive, target.string() + "/"));
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"target/", ""}, {"target/bin/", ""}, {"target/bin/java", "j"}}));
}

TEST_F(Archives, AnEncryptedEntryIsRefusedBeforeAnythingIsWritten) {
  write_file(dir / "src" / "a.txt", "a");
  write_file(dir / "src" / "b.txt", "b");
  // Only b.txt is password-protected; one encrypted entry refuses the whole archive, and the old
  // target is left as it was.
  ASSERT_EQ(run("cd " + quoted(dir / "src") +
                " && zip -q ../plain.zip a.txt && zip -q -P secret ../plain.zip b.txt"),
            0);
  write_file(target / "old.txt", "old");
  auto count = extract_zip(dir / "plain.zip", target);
  ASSERT_FALSE(count);
  EXPECT_EQ(format_core_error(count.error()), "arşiv hatası: encrypted entry: b.txt");
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

TEST_F(Archives, AFailedRuntimeLeavesTheOldOneInPlace) {
  write_file(target / "bin" / "java", "old java");
  // A stored entry with a flipped byte fails its checksum while it is written, after jdk/lib/a was
  // already unpacked into staging.
  const auto archive = build(dir.path(), "jre.zip",
                             {{"entries",
                               {entry("jdk/lib/a", "fine"),
                                {{"name", "jdk/bin/java"},
                                 {"text", "new java"},
                                 {"stored", true},
                                 {"flip_byte", true}}}}});
  auto count = extract_java_runtime(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"target/", ""}, {"target/bin/", ""}, {"target/bin/java", "old java"}}));
}

TEST_F(Archives, ARuntimeTheCheckRefusesLeavesTheOldOneInPlace) {
  write_file(target / "bin" / "java", "old java");
  const auto archive =
      build(dir.path(), "jre.zip", entries({entry("jdk/lib/readme.txt", "no bin here")}));
  std::map<std::string, std::string> seen;
  // The check receives the staged folder's path; an error from it aborts the install and becomes
  // the returned error.
  auto check = [&](const fs::path& staged) -> std::expected<void, CoreError> {
    seen = tree(staged);
    return std::unexpected(CoreError::message("refused"));
  };
  auto count = extract_java_runtime(archive, target, check);
  ASSERT_FALSE(count);
  EXPECT_EQ(format_core_error(count.error()), "refused");
  // The check saw the whole staged runtime; the old one stays, the staged one goes.
  EXPECT_EQ(seen,
            (std::map<std::string, std::string>{{"lib/", ""}, {"lib/readme.txt", "no bin here"}}));
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"target/", ""}, {"target/bin/", ""}, {"target/bin/java", "old java"}}));
}

TEST_F(Archives, ARuntimeTheCheckAcceptsIsSwappedIn) {
  write_file(target / "bin" / "java", "old java");
  const auto archive = build(dir.path(), "jre.zip", entries({entry("jdk/bin/java", "new java")}));
  auto check = [](const fs::path& staged) -> std::expected<void, CoreError> {
    if (!fs::is_regular_file(staged / "bin" / "java")) {
      return std::unexpected(CoreError::message("no java"));
    }
    return {};
  };
  ASSERT_TRUE(extract_java_runtime(archive, target, check));
  EXPECT_EQ(read_file(target / "bin" / "java"), "new java");
  EXPECT_FALSE(fs::exists(dir / "out" / "target-part"));
}

TEST_F(Archives, ATargetThatIsALinkIsRefusedAndWhatItPointsAtStays) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  write_file(dir / "victim" / "keep.txt", "victim");
  fs::create_directories(target.parent_path());
  fs::create_directory_symlink(dir / "victim", target);
  const auto archive = build(dir.path(), "jre.zip", entries({entry("jdk/bin/java", "j")}));
  // Both extractors must refuse a target that is a directory link, leave the folder it points at
  // untouched, and create no staging folder.
  auto pack = extract_zip(archive, target);
  auto runtime = extract_java_runtime(archive, target);
  for (const auto* refused : {&pack, &runtime}) {
    ASSERT_FALSE(*refused);
    EXPECT_EQ(format_core_error(refused->error()),
              "dosya hatası: " + target.string() +
                  ": klasör yerine bir bağlantı (link) var; bağlantılar izlenmez");
  }
  EXPECT_EQ(tree(dir / "victim"), (std::map<std::string, std::string>{{"keep.txt", "victim"}}));
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_FALSE(fs::exists(dir / "out" / "target-part"));
}

// A small file system of its own, full after a few hundred KiB.
class SmallDisk : public ::testing::Test {
 protected:
  // Mounting needs privileges, so the test skips instead of failing when the mount is refused.
  void SetUp() override {
    MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_PROCESSES);
#if MH_TEST_HAS_POSIX_PROCESSES
    fs::create_directories(disk);
    // 256 KiB, so the 1 MiB entries below cannot fit.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted = true;
#endif
  }
  void TearDown() override {
#if MH_TEST_HAS_POSIX_PROCESSES
    // Lazy detach runs before the TempDir member is destroyed, so the folder can then be removed.
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
#endif
  }

  TempDir dir;
  fs::path disk = dir / "disk";
  bool mounted = false;
};

TEST_F(SmallDisk, AFullDiskDuringExtractionNamesTheFileAndLeavesNoPartOfIt) {
  const auto archive = build(
      dir.path(), "pack.zip",
      entries({entry("first.txt", "first"), entry("textures/big.bin", std::string(1 << 20, 'x'))}));
  const fs::path target = disk / "pack";
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(
      format_core_error(count.error()),
      "dosya hatası: " + (target / "textures" / "big.bin").string() + ": No space left on device");
  // The earlier file and the folder stay; the partly written big.bin is removed.
  EXPECT_EQ(tree(target),
            (std::map<std::string, std::string>{{"first.txt", "first"}, {"textures/", ""}}));
}

TEST_F(SmallDisk, AFullDiskDuringARuntimeInstallNamesTheFileAndKeepsTheOldRuntime) {
  const fs::path target = disk / "java";
  write_file(target / "bin" / "java", "old java");
  const auto archive = build(dir.path(), "jre.zip",
                             entries({entry("jdk/bin/java", "new java"),
                                      entry("jdk/lib/modules", std::string(1 << 20, 'm'))}));
  auto count = extract_java_runtime(archive, target);
  ASSERT_FALSE(count);
  // The message names the file inside java-part, and the tree check shows java-part removed and
  // the old runtime kept.
  EXPECT_EQ(format_core_error(count.error()),
            "dosya hatası: " + (disk / "java-part" / "lib" / "modules").string() +
                ": No space left on device");
  EXPECT_EQ(tree(disk), (std::map<std::string, std::string>{
                            {"java/", ""}, {"java/bin/", ""}, {"java/bin/java", "old java"}}));
}

// Each unpacked file is sent towards the disk once it is whole, so that the
// session's one flush before it records the install finds little left to write.
TEST_F(Archives, EachUnpackedFileHasItsWriteBackStarted) {
  // Some file systems ignore a request to start write-back, which would make the zero-dirty-pages
  // check below meaningless.
  if (!testing::starts_write_back(dir.path())) {
    GTEST_SKIP() << "this file system does not start a file's write-back when asked";
  }
  const std::string large(std::size_t{1} << 20, 'z');
  const auto runtime =
      build(dir.path(), "jre.zip",
            entries({entry("jdk/bin/java", "java"), entry("jdk/lib/modules", large)}));
  const auto pack = build(dir.path(), "pack.zip",
                          entries({entry("pack.mcmeta", "{}"), entry("textures/big.png", large)}));
  ASSERT_TRUE(extract_java_runtime(runtime, dir / "java"));
  ASSERT_TRUE(extract_zip(pack, dir / "pack"));
  for (const fs::path& file :
       {dir / "java" / "bin" / "java", dir / "java" / "lib" / "modules",
        dir / "pack" / "pack.mcmeta", dir / "pack" / "textures" / "big.png"}) {
    // Zero dirty pages means each file's write-back was started after it was unpacked.
    const auto dirty = testing::dirty_pages(file);
    ASSERT_TRUE(dirty) << file;
    EXPECT_EQ(*dirty, 0u) << file;
  }
  // What a file written plainly looks like at this point, so the check can fail.
  write_file(dir / "plain.bin", large);
  EXPECT_GT(testing::dirty_pages(dir / "plain.bin").value_or(0), 0u);
}

TEST_F(Archives, PermissionBitsAreMaskedAndNeverSetuid) {
  MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_MODES);
#if MH_TEST_HAS_POSIX_MODES
  // The mode includes the file-type bits; 0100000 marks a regular file.
  auto with_mode = [](const std::string& name, int mode) {
    return json{{"name", name}, {"text", name}, {"mode", mode}};
  };
  const auto archive = build(dir.path(), "jre.zip",
                             entries({with_mode("j/setuid", 0104755),
                                      with_mode("j/all", 0100777),
                                      with_mode("j/private", 0100600),
                                      with_mode("j/readonly", 0100444),
                                      with_mode("j/sticky", 0101755),
                                      {{"name", "j/dos"}, {"text", "d"}, {"dos", true}}}));
  ASSERT_TRUE(extract_java_runtime(archive, target));
  // Together these show owner read/write always set, execute bits kept, group and other write
  // dropped, and setuid and sticky dropped: 0104755 and 0101755 give 0755, 0777 gives 0755, 0444
  // gives 0644 and 0600 stays 0600. A DOS entry with no Unix mode gets 0644.
  EXPECT_EQ(mode_of(target / "setuid"), 0755u);
  EXPECT_EQ(mode_of(target / "all"), 0755u);
  EXPECT_EQ(mode_of(target / "private"), 0600u);
  EXPECT_EQ(mode_of(target / "readonly"), 0644u);
  EXPECT_EQ(mode_of(target / "sticky"), 0755u);
  EXPECT_EQ(mode_of(target / "dos"), 0644u);
#endif
}

TEST_F(Archives, AClimbingRuntimeEntryIsNamedInTheMessage) {
  // The message shows the name as stored, and nothing is written, not even the "out" folder.
  for (const std::string name : {"jdk/../../evil.dll", "../evil.dll"}) {
    const auto archive =
        build(dir.path(), "jre.zip", entries({entry("jdk/bin/java"), entry(name)}));
    auto count = extract_java_runtime(archive, target);
    ASSERT_FALSE(count) << name;
    EXPECT_EQ(count.error().kind, CoreErrorKind::Message);
    EXPECT_EQ(format_core_error(count.error()), "JRE arşivinde güvenli olmayan yol: " + name);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "evil.dll"));
  }
}

TEST_F(Archives, ThePackArchiveKeepsItsNames) {
  // The zip tool over a tree with nested and non-ASCII names.
  const fs::path source = dir / "pack-src";
  write_file(source / "pack.mcmeta", "{\"pack\":{}}");
  // A 70,000-byte file under a non-ASCII name plus an empty file; three files in all, which is the
  // count.
  write_file(source / "assets" / "minecraft" / "textures" / "çiçek.png", std::string(70000, 'p'));
  write_file(source / "assets" / "empty.txt", "");
  ASSERT_EQ(run("cd " + quoted(source) + " && zip -qr ../pack.zip ."), 0);
  write_file(target / "stale.txt", "from the old pack");
  auto count = extract_zip(dir / "pack.zip", target);
  ASSERT_TRUE(count) << format_core_error(count.error());
  EXPECT_EQ(*count, 3u);
  // stale.txt is gone, so a successful pack extraction leaves exactly the archive's tree.
  EXPECT_EQ(tree(target), tree(source));
}

TEST_F(Archives, FolderEntriesAloneGiveAnEmptyTarget) {
  const auto archive = build(dir.path(), "pack.zip",
                             entries({entry("a/", ""), entry("a/b/", ""), entry("c\\", "")}));
  auto count = extract_zip(archive, target);
  ASSERT_TRUE(count) << format_core_error(count.error());
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(Archives, ARepeatedNameIsRefused) {
  // Which of two entries of one name counts differs between readers; neither is taken.
  const auto archive =
      build(dir.path(), "pack.zip", entries({entry("a.txt", "first"), entry("a.txt", "second")}));
  write_file(target / "old.txt", "old");
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Archive);
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"old.txt", "old"}}));
  // A bomb of 1,000 entries sharing one name is refused too, and the old target is again left as
  // it was.
  const auto bomb = build(dir.path(), "bomb.zip",
                          {{"bomb", {{"count", 1000}, {"size", 1 << 20}, {"same_name", true}}}});
  ASSERT_FALSE(extract_zip(bomb, target));
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

// One refused-name case: the gtest name suffix, its layout entry and the expected message name.
struct HostileEntry {
  std::string test_name;
  json layout;        // the hostile entry
  std::string shown;  // the name as the message gives it
};

class HostilePackArchive : public ::testing::TestWithParam<HostileEntry> {};

TEST_P(HostilePackArchive, IsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path target = dir / "pack";
  write_file(target / "old.txt", "old pack");
  const auto archive = build(dir.path(), "hostile.zip",
                             {{"entries", {entry("fine/first.txt", "first"), GetParam().layout}}});
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count) << "extracted " << *count;
  EXPECT_EQ(count.error().kind, CoreErrorKind::Message);
  EXPECT_EQ(format_core_error(count.error()), "arşivde güvenli olmayan yol: " + GetParam().shown);
  // The whole temporary folder holds only the archive, its layout and the untouched old pack, so
  // nothing was written anywhere.
  EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{
                                  {"hostile.zip", read_file(archive)},
                                  {"hostile.zip.json", read_file(dir / "hostile.zip.json")},
                                  {"pack/", ""},
                                  {"pack/old.txt", "old pack"}}));
}

// Backslashes show as slashes in the expected message; link, device and pipe entries are refused
// by name just like climbing or absolute paths.
INSTANTIATE_TEST_SUITE_P(
    Names, HostilePackArchive,
    ::testing::Values(
        HostileEntry{"Parent", entry("../evil.dll"), "../evil.dll"},
        HostileEntry{"ParentWithBackslashes", entry("..\\evil.dll"), "../evil.dll"},
        HostileEntry{"ParentDeeper", entry("fine/../../evil.dll"), "fine/../../evil.dll"},
        HostileEntry{"Absolute", entry("/tmp/evil.dll"), "/tmp/evil.dll"},
        HostileEntry{"AbsoluteBackslash", entry("\\evil.dll"), "/evil.dll"},
        HostileEntry{"Drive", entry("C:/evil.dll"), "C:/evil.dll"},
        HostileEntry{"DriveBackslash", entry("C:\\Windows\\evil.dll"), "C:/Windows/evil.dll"},
        HostileEntry{"ShareName", entry("\\\\server\\share\\evil.dll"), "//server/share/evil.dll"},
        HostileEntry{"Colon", entry("a/b:c"), "a/b:c"},
        HostileEntry{"ControlCharacter", entry("a\x01.txt"), "a\x01.txt"},
        HostileEntry{
            "Symlink", {{"name", "fine/link"}, {"symlink", "../../../etc/passwd"}}, "fine/link"},
        HostileEntry{"DeviceEntry", {{"name", "dev"}, {"text", ""}, {"mode", 020644}}, "dev"},
        HostileEntry{"PipeEntry", {{"name", "fifo"}, {"text", ""}, {"mode", 010644}}, "fifo"}),
    [](const auto& info) { return info.param.test_name; });

TEST_F(Archives, TheZipToolsStoredLinksAreRefused) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  const fs::path source = dir / "src";
  write_file(source / "real.txt", "real");
  fs::create_symlink("/etc/passwd", source / "link");
  // -y stores the link itself rather than the file it points at.
  ASSERT_EQ(run("cd " + quoted(source) + " && zip -qy ../links.zip real.txt link"), 0);
  auto count = extract_zip(dir / "links.zip", target);
  ASSERT_FALSE(count);
  EXPECT_EQ(format_core_error(count.error()), "arşivde güvenli olmayan yol: link");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Archives, ABombOfRepeatedEntriesMeetsTheCaps) {
  const auto archive =
      build(dir.path(), "bomb.zip", {{"bomb", {{"count", 50}, {"size", 1 << 20}}}});
  // 50 entries of 1 MiB make 50 MiB, over the 10 MiB cap (10 << 20 = 10485760); with a high byte
  // cap, 50 entries exceed the entry cap of 10.
  auto by_size = extract_zip(archive, target, {.max_entries = 1000, .max_total_bytes = 10 << 20});
  ASSERT_FALSE(by_size);
  EXPECT_EQ(format_core_error(by_size.error()),
            "arşiv hatası: uncompressed size exceeds 10485760 bytes");
  auto by_count = extract_zip(archive, target, {.max_entries = 10, .max_total_bytes = 1ull << 40});
  ASSERT_FALSE(by_count);
  EXPECT_EQ(format_core_error(by_count.error()), "arşiv hatası: too many entries (50, at most 10)");
  EXPECT_FALSE(fs::exists(target));
  // Within both caps the same archive unpacks.
  auto within = extract_zip(archive, target, {.max_entries = 50, .max_total_bytes = 50 << 20});
  ASSERT_TRUE(within) << format_core_error(within.error());
  EXPECT_EQ(*within, 50u);
  EXPECT_EQ(fs::file_size(target / "file000049.bin"), 1u << 20);
}

TEST_F(Archives, TheDefaultCapsRefuseAnArchiveThatWouldFillTheDisk) {
  // 9,000 entries of 1 MiB each, 9 MiB on disk, more than 8 GiB unpacked.
  const auto archive =
      build(dir.path(), "bomb.zip", {{"bomb", {{"count", 9000}, {"size", 1 << 20}}}});
  // The default caps refuse the archive before the target or the "out" folder is created.
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Archive);
  EXPECT_FALSE(fs::exists(target));
  auto runtime = extract_java_runtime(archive, target);
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().kind, CoreErrorKind::Archive);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Archives, AnEntryLongerThanItsHeadersSayIsCutOffAndRemoved) {
  // The headers declare 1000 bytes but the data holds 1 MiB; writing stops and the partial file is
  // removed, leaving an empty target.
  const auto archive = build(dir.path(), "lie.zip",
                             {{"bomb", {{"count", 1}, {"size", 1 << 20}, {"declared", 1000}}}});
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(format_core_error(count.error()), "arşiv hatası: entry larger than its recorded size");
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(Archives, AFlippedChecksumFailsThatEntryAndKeepsTheEarlierOnes) {
  const auto archive = build(
      dir.path(), "pack.zip",
      {{"entries",
        {entry("good.txt", "good"),
         {{"name", "bad.txt"}, {"text", "some stored text"}, {"stored", true}, {"flip_byte", true}},
         entry("after.txt", "after")}}});
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(format_core_error(count.error()).starts_with("dosya hatası: "))
      << format_core_error(count.error());
  // good.txt stays, bad.txt is removed, and after.txt is never reached.
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"good.txt", "good"}}));
}

TEST_F(Archives, AFileInTheWayOfAFolderIsAFileError) {
  // The file "a" blocks the folder a/b needs, which is an Io error; the file already written
  // stays.
  const auto archive =
      build(dir.path(), "pack.zip", entries({entry("a", "file"), entry("a/b", "inside")}));
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(read_file(target / "a"), "file");
}

TEST_F(Archives, ArchivesThatCannotBeOpenedOrRead) {
  // A missing archive is a file error, a text file is an archive error, and a folder passed as the
  // archive is an Io error; none of them creates the target.
  auto missing = extract_zip(dir / "missing.zip", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_core_error(missing.error()), "dosya hatası: No such file or directory");
  write_file(dir / "text.zip", "this is not an archive at all");
  auto text = extract_zip(dir / "text.zip", target);
  ASSERT_FALSE(text);
  EXPECT_EQ(format_core_error(text.error()), "arşiv hatası: Not a zip archive");
  fs::create_directories(dir / "folder.zip");
  auto folder = extract_java_runtime(dir / "folder.zip", target);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, CoreErrorKind::Io);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Archives, ATruncatedArchiveIsAnArchiveError) {
  const auto archive =
      build(dir.path(), "pack.zip", entries({entry("a.txt", std::string(5000, 'a'))}));
  const std::string bytes = read_file(archive);
  // Cutting the last 30 bytes damages the end-of-central-directory record, which makes it an
  // archive error rather than a file error.
  write_file(archive, bytes.substr(0, bytes.size() - 30));
  auto count = extract_zip(archive, target);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, CoreErrorKind::Archive);
}

}  // namespace
}  // namespace mh::files
