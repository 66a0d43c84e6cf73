/*
 * Exercises the store layer: resolving the data folder and game root, the game folder layout,
 * reading and writing the settings, account, stats and install-state records, and the clock
 * helpers. Readers are expected to give default values for any malformed, oversized or non-regular
 * file instead of failing. The writer tests show that a save goes through a sibling file that then
 * replaces the target, so a failed, concurrent or killed write never leaves a torn target, planted
 * links are not followed, and leftover siblings are cleared. Account tests check that the token is
 * stored protected and, where POSIX modes apply, that the files get mode 0600.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "files/replace.hpp"
#include "platform/token_protection.hpp"
#include "temp_dir.hpp"

#if MH_TEST_HAS_POSIX_PROCESSES
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace mh {
namespace {

using testing::read_file;
using testing::ScopedCwd;
using testing::TempDir;
using testing::write_file;

// The exact text write_settings gives for default Settings: ten keys in a fixed order, a two-space
// indent and no trailing newline; several tests compare files against it byte for byte.
constexpr std::string_view kDefaultSettingsFile = R"({
  "username": "",
  "memoryMb": 0,
  "closeBehaviour": "hide",
  "gpu": "auto",
  "gameRoot": "",
  "fullscreen": false,
  "width": 0,
  "height": 0,
  "discord": true,
  "jvmArgs": ""
})";

TEST(DataFolder, WithoutOneTheRecordsLiveInTheCurrentFolder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // When resolve_data_dir gives no folder, the fallback "." makes the current folder, here dir,
  // the data folder.
  const fs::path folder = resolve_data_dir({}).value_or(".");
  Settings settings;
  settings.username = "Steve";
  ASSERT_TRUE(write_settings(settings, settings_file_path(folder)).has_value());
  EXPECT_TRUE(fs::is_regular_file(dir / "settings.json"));
  EXPECT_EQ(read_settings(settings_file_path(folder)).username, "Steve");
  // An empty game-root setting falls back to the data folder, which is "." here.
  EXPECT_EQ(resolve_game_root("", folder), fs::path("."));
}

struct RootCase {
  std::string setting;
  std::string expected;
};

class GameRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(GameRoot, TrimsUnicodeWhiteSpaceAndFallsBackToTheDataFolder) {
  // With appdata "/data" the data folder is "/data/Morvenhald", the folder a blank setting falls
  // back to; the expected text goes through base::utf8_path so that non-ASCII expectations compare
  // as paths.
  EXPECT_EQ(resolve_game_root(GetParam().setting, resolve_data_dir({.appdata = "/data"}).value()),
            base::utf8_path(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Store, GameRoot,
    ::testing::Values(RootCase{"", "/data/Morvenhald"}, RootCase{"   ", "/data/Morvenhald"},
                      RootCase{"\t\n\r\v\f", "/data/Morvenhald"},
                      // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE are white space.
                      RootCase{"\xC2\xA0\xE3\x80\x80\xC2\x85", "/data/Morvenhald"},
                      RootCase{"  /games/mh  ", "/games/mh"},
                      RootCase{"\xE2\x80\x83/games/mh\xE2\x80\xA8", "/games/mh"},
                      // ZERO WIDTH SPACE is not White_Space, so it stays.
                      RootCase{"\xE2\x80\x8B", "\xE2\x80\x8B"},
                      RootCase{"relative dir", "relative dir"}));

TEST(Layout, NamesTheGameFoldersBelowTheRoot) {
  const fs::path root = "/r";
  EXPECT_EQ(mods_dir(root), fs::path("/r/game/mods"));
  EXPECT_EQ(resourcepacks_dir(root), fs::path("/r/game/resourcepacks"));
  EXPECT_EQ(pack_dir(root, "Morven Pack"), fs::path("/r/game/resourcepacks/Morven Pack"));
  using namespace std::string_view_literals;
  // Each refused name would leave or misname the folder under resourcepacks: an empty name, parent
  // steps, an absolute path, a drive-relative name, a backslash, an embedded NUL (the sv literal
  // keeps that byte), and a name that comes down to the folder itself.
  for (std::string_view refused :
       {""sv, ".."sv, "../x"sv, "a/../../b"sv, "/abs"sv, "C:pack"sv, "a\\b"sv, "x\0y"sv, "./."sv}) {
    EXPECT_EQ(pack_dir(root, refused), std::nullopt) << refused;
  }
}

TEST(Layout, DevModeNeedsARegularMarkerFile) {
  TempDir dir;
  EXPECT_FALSE(is_dev_mode(dir.path()));
  fs::create_directories(dir / "game" / ".mhdev");
  // A folder named .mhdev does not count; only the regular file written next turns dev mode on.
  EXPECT_FALSE(is_dev_mode(dir.path()));
  fs::remove(dir / "game" / ".mhdev");
  write_file(dir / "game" / ".mhdev", "");
  EXPECT_TRUE(is_dev_mode(dir.path()));
}

struct BadSettings {
  std::string name;
  std::string content;
};

class SettingsReader : public ::testing::TestWithParam<BadSettings> {};

// Every malformed input below makes read_settings return a whole default Settings, never a partly
// filled one; for example, "unknown_gpu" also holds a valid username "a", and that username must
// not survive.
TEST_P(SettingsReader, GivesTheDefaultsForABadFile) {
  TempDir dir;
  write_file(dir / "settings.json", GetParam().content);
  EXPECT_EQ(read_settings(dir / "settings.json"), Settings{});
}

INSTANTIATE_TEST_SUITE_P(
    Store, SettingsReader,
    ::testing::Values(BadSettings{"unknown_gpu", R"({"username": "a", "gpu": "fast"})"},
                      BadSettings{"negative_memory", R"({"username": "a", "memoryMb": -1})"},
                      BadSettings{"null_width", R"({"username": "a", "width": null})"},
                      BadSettings{"width_above_32_bits",
                                  R"({"username": "a", "width": 4294967296})"},
                      BadSettings{"fractional_memory", R"({"memoryMb": 1.5})"},
                      BadSettings{"text_for_boolean", R"({"fullscreen": "true"})"},
                      BadSettings{"duplicate_key", R"({"username": "a", "username": "b"})"},
                      BadSettings{"byte_order_mark", "\xEF\xBB\xBF{\"username\": \"a\"}"},
                      BadSettings{"trailing_text", R"({"username": "a"} x)"},
                      BadSettings{"truncated", R"({"username": "a", "memo)"},
                      BadSettings{"invalid_utf8", "{\"username\": \"\xFF\"}"},
                      BadSettings{"not_an_object", R"("settings")"},
                      BadSettings{"too_many_array_values",
                                  R"(["a", 0, "hide", "auto", "", false, 0, 0, true, "", 1])"},
                      BadSettings{"case_of_key_differs_and_value_wrong",
                                  R"({"MemoryMB": 5, "closeBehaviour": "Hide"})"},
                      BadSettings{"empty", ""}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsReaderFile, AFolderOrAPipeInItsPlaceGivesDefaults) {
  TempDir dir;
#if MH_TEST_HAS_FIFOS
  // A FIFO with no writer would block an ordinary open for reading, so the test only finishes if
  // read_settings returns defaults without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(read_settings(dir / "pipe.json"), Settings{});  // returns instead of waiting
#endif
  fs::create_directories(dir / "settings.json");
  EXPECT_EQ(read_settings(dir / "settings.json"), Settings{});
  // A missing file also gives the defaults.
  EXPECT_EQ(read_settings(dir / "missing.json"), Settings{});
}

// Builds a valid settings object of exactly size bytes by padding jvmArgs with spaces; size must
// be at least the 30-byte head plus the 2-byte tail.
std::string settings_padded_to(std::size_t size) {
  const std::string head = R"({"username": "a", "jvmArgs": ")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST(SettingsReaderFile, AnOversizedFileGivesDefaults) {
  TempDir dir;
  // Well-formed settings one byte past the cap: the size alone refuses them.
  write_file(dir / "settings.json", settings_padded_to(files::kMaxRecordFileSize + 1));
  EXPECT_EQ(read_settings(dir / "settings.json"), Settings{});
  // The same record at the cap is read.
  write_file(dir / "settings.json", settings_padded_to(files::kMaxRecordFileSize));
  // At exactly files::kMaxRecordFileSize bytes the record is still read, so the cap itself is
  // allowed.
  EXPECT_EQ(read_settings(dir / "settings.json").username, "a");
}

TEST(SettingsReaderFile, ReadsObjectAndArrayFormsAndSkipsUnknownKeys) {
  TempDir dir;
  write_file(dir / "a.json",
             R"({"username": "Steve", "extra": {"x": [1]}, "gpu": {"powerSaving": null},
                 "closeBehaviour": "exit", "memoryMb": 18446744073709551615, "width": 4294967295})");
  Settings a = read_settings(dir / "a.json");
  EXPECT_EQ(a.username, "Steve");
  EXPECT_EQ(a.gpu, GpuPreference::PowerSaving);
  EXPECT_EQ(a.close_behaviour, CloseBehaviour::Exit);
  EXPECT_EQ(a.memory_mb, 18446744073709551615ull);
  EXPECT_EQ(a.width, 4294967295u);
  // discord is absent from the file, so it keeps its default of true.
  EXPECT_TRUE(a.discord);

  // The array form fills settings by position (username, memoryMb, closeBehaviour); settings that
  // are not given keep their defaults, so gpu stays Auto.
  write_file(dir / "b.json", R"(["Alex", 4096, "keep"])");
  Settings b = read_settings(dir / "b.json");
  EXPECT_EQ(b.username, "Alex");
  EXPECT_EQ(b.memory_mb, 4096u);
  EXPECT_EQ(b.close_behaviour, CloseBehaviour::Keep);
  EXPECT_EQ(b.gpu, GpuPreference::Auto);
  EXPECT_TRUE(b.discord);
}

TEST(SettingsWriter, WritesTheTenKeysInOrderAndDropsUnknownOnes) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  write_file(file, R"({"extra": 1})");
  // Reading and then writing drops the unknown "extra" key: the result is exactly the default
  // text, and no settings.json-part sibling remains.
  ASSERT_TRUE(write_settings(read_settings(file), file).has_value());
  EXPECT_EQ(read_file(file), kDefaultSettingsFile);
  EXPECT_FALSE(fs::exists(dir / "settings.json-part"));
}

TEST(SettingsWriter, CreatesMissingParentFolders) {
  TempDir dir;
  const fs::path file = dir / "a" / "b" / "settings.json";
  Settings s;
  // The quotes and the non-ASCII letter in jvm_args must survive JSON escaping on the way out and
  // back.
  s.jvm_args = "-Xss2m \"quoted\" ç";
  ASSERT_TRUE(write_settings(s, file).has_value());
  EXPECT_EQ(read_settings(file), s);
}

// The names in `folder` other than `keep`.
std::vector<std::string> other_entries(const fs::path& folder, std::set<std::string> keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!keep.contains(name)) names.push_back(name);
  }
  // The names are sorted so that the result can be compared with a fixed vector whatever order the
  // folder lists them in.
  std::sort(names.begin(), names.end());
  return names;
}

#if MH_TEST_HAS_POSIX_PROCESSES
// Lowers the file-size limit for the scope, so that writing a file fails (a limit
// binds root as well) with EFBIG instead of the signal.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restoring in the destructor keeps the lowered limit from reaching later tests; copying is
  // deleted so the restore happens only once.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};
#endif

TEST(SettingsWriter, AFailedWriteKeepsThePreviousFileAndLeavesNoSibling) {
  MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_PROCESSES);
#if MH_TEST_HAS_POSIX_PROCESSES
  TempDir dir;
  const fs::path file = dir / "settings.json";
  Settings old;
  old.username = "old";
  ASSERT_TRUE(write_settings(old, file).has_value());
  Settings next;
  next.username = "new";
  // 4096 bytes of jvm_args make the record larger than the 1024-byte limit below, so writing the
  // sibling fails partway.
  next.jvm_args = std::string(4096, 'x');
  std::expected<void, CoreError> failed;
  {
    ScopedFileSizeLimit limit(1024);  // the sibling cannot be written whole
    // The limit is confined to this block, so the reads that follow are not constrained by it.
    failed = write_settings(next, file);
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, CoreErrorKind::Io);
  // The detail is the system's text for EFBIG; the previous record must still read back, and no
  // sibling may remain.
  EXPECT_EQ(failed.error().detail, "File too large");
  EXPECT_EQ(read_settings(file).username, "old");
  EXPECT_EQ(other_entries(dir.path(), {"settings.json"}), std::vector<std::string>{});
#endif
}

TEST(SettingsWriter, LeftOverSiblingsAreRemovedAndOtherFilesKept) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // Only settings.json-part and settings.json-part.Ab3xY9 are expected to go; the names ending in
  // .notes and -partial and the folder must stay, as the expected list shows.
  write_file(dir / "settings.json-part", std::string(5000, 'x'));
  write_file(dir / "settings.json-part.Ab3xY9", "a dead writer's");
  write_file(dir / "settings.json-part.notes", "not a sibling's name");
  write_file(dir / "settings.json-partial", "nor this");
  fs::create_directories(dir / "settings.json-part.Folder");  // a folder is left alone
  ASSERT_TRUE(write_settings(Settings{}, file).has_value());
  EXPECT_EQ(read_file(file), kDefaultSettingsFile);
  EXPECT_EQ(other_entries(dir.path(), {"settings.json"}),
            (std::vector<std::string>{"settings.json-part.Folder", "settings.json-part.notes",
                                      "settings.json-partial"}));
}

TEST(SettingsWriter, AFolderAtTheTargetFailsWithoutLosingIt) {
  TempDir dir;
  fs::create_directories(dir / "settings.json");
  // The write fails, the folder stays a folder, and no sibling is left behind.
  EXPECT_FALSE(write_settings(Settings{}, dir / "settings.json").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  EXPECT_EQ(other_entries(dir.path(), {"settings.json"}), std::vector<std::string>{});
}

TEST(SettingsWriter, ALinkPlantedAtTheSiblingNameIsNeitherFollowedNorKept) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  write_file(dir / "outside" / "victim.txt", "precious");
  fs::create_directories(dir / "data");
  // Two links are planted: one at the plain sibling name pointing to an existing file, and one at
  // a suffixed sibling name pointing to a file that does not exist. Neither may be written through
  // or cause a file to be created, and both links must be gone afterwards.
  fs::create_symlink(dir / "outside" / "victim.txt", dir / "data" / "settings.json-part");
  fs::create_symlink(dir / "outside" / "absent.txt", dir / "data" / "settings.json-part.Zz0000");
  Settings settings;
  settings.username = "Steve";
  ASSERT_TRUE(write_settings(settings, dir / "data" / "settings.json").has_value());
  EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "precious");
  EXPECT_FALSE(fs::exists(dir / "outside" / "absent.txt"));
  EXPECT_EQ(read_settings(dir / "data" / "settings.json").username, "Steve");
  EXPECT_EQ(other_entries(dir / "data", {"settings.json"}), std::vector<std::string>{});
  // Nothing new appears in the outside folder, so absent.txt was never created through the
  // dangling link.
  EXPECT_EQ(other_entries(dir / "outside", {}), std::vector<std::string>{"victim.txt"});
}

TEST(SettingsWriter, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  write_file(dir / "outside" / "victim.txt", "precious");
  fs::create_symlink(dir / "outside" / "victim.txt", dir / "settings.json");
  ASSERT_TRUE(write_settings(Settings{}, dir / "settings.json").has_value());
  EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "settings.json"));
  // The link is replaced by a regular file holding the default text, and its target is untouched.
  EXPECT_EQ(read_file(dir / "settings.json"), kDefaultSettingsFile);
}

TEST(SettingsWriter, TwoWritersAtOnceNeverTearTheFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // Large records, so that each write takes many system calls and writers overlap.
  Settings page;
  page.username = "FromThePage";
  page.jvm_args = std::string(256 * 1024, 'p');
  Settings sign_in;
  sign_in.username = "FromSignIn";
  sign_in.jvm_args = std::string(300 * 1024, 's');
  ASSERT_TRUE(write_settings(page, file).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  auto writer = [&](const Settings& settings) {
    for (int i = 0; i < 60; ++i) {
      if (!write_settings(settings, file)) ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      const Settings read = read_settings(file);
      if (read != page && read != sign_in) ++torn;
    }
  });
  std::thread a(writer, std::cref(page));
  std::thread b(writer, std::cref(sign_in));
  a.join();
  b.join();
  // done is set only after both writers have joined, so the reader runs through the whole writing
  // period.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  const Settings last = read_settings(file);
  EXPECT_TRUE(last == page || last == sign_in);
  // No sibling is left over, even though both writers shared one target.
  EXPECT_EQ(other_entries(dir.path(), {"settings.json"}), std::vector<std::string>{});
}

TEST(SettingsWriter, AWriterKilledMidSaveNeverLeavesATornFile) {
  MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_PROCESSES);
#if MH_TEST_HAS_POSIX_PROCESSES
  TempDir dir;
  const fs::path file = dir / "settings.json";
  Settings first;
  first.username = "First";
  first.jvm_args = std::string(128 * 1024, '1');
  Settings second = first;
  second.username = "Second";
  second.jvm_args = std::string(160 * 1024, '2');
  ASSERT_TRUE(write_settings(first, file).has_value());
  for (int round = 0; round < 50; ++round) {
    // Each round forks a child that saves without end and kills it after a delay that grows by 373
    // microseconds a round (2000 in round 0, 2373 in round 1), so the kills land at different
    // points of a save.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child loops forever and ends only through the SIGKILL below, so it never runs the rest
      // of the test.
      for (int i = 0;; ++i) (void)write_settings(i % 2 == 0 ? second : first, file);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + 373 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After every kill the target must hold one whole record.
    const Settings left = read_settings(file);
    ASSERT_TRUE(left == first || left == second) << "round " << round;
  }
  // The next save clears whatever the killed writers left behind.
  ASSERT_TRUE(write_settings(first, file).has_value());
  EXPECT_EQ(other_entries(dir.path(), {"settings.json"}), std::vector<std::string>{});
#endif
}

TEST(SettingsWriter, AReplacementGetsAFreshFileUnderAUniqueName) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  ASSERT_TRUE(write_settings(Settings{}, file).has_value());
  const auto before = testing::file_identity(file);
  // Another name for the old file: a replacement must not write into it.
  fs::create_hard_link(file, dir / "old-settings.json");
  Settings next;
  next.username = "next";
  ASSERT_TRUE(write_settings(next, file).has_value());
  const auto after = testing::file_identity(file);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(after.has_value());
  // A different identity, with old-settings.json still holding the default text, shows that the
  // new record went into a new file that took over the name.
  EXPECT_NE(before, after);
  EXPECT_EQ(read_file(dir / "old-settings.json"), kDefaultSettingsFile);
}

TEST(AccountStore, StoresTheTokenProtectedInAPrivateFile) {
  TempDir dir;
  const fs::path file = dir / "account.json";
  // The fields are the username, the token and the uuid, as the later .token and .uuid checks
  // show.
  const Account account{"Steve", "secret-token-123", "0123abcd"};
  ASSERT_TRUE(write_account(account, file).has_value());
  const std::string stored = read_file(file);
  // The raw token must not appear in the file; the stored token starts with the mhp1: prefix
  // instead.
  EXPECT_EQ(stored.find("secret-token-123"), std::string::npos);
  EXPECT_NE(stored.find("\"token\": \"mhp1:"), std::string::npos);
#if MH_TEST_HAS_POSIX_MODES
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The key file token-key, in the same folder, is also created with mode 0600.
  ASSERT_EQ(::stat((dir / "token-key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(read_account(file), account);
}

TEST(AccountStore, ReadsAPlainTokenAndProtectsItOnTheNextWrite) {
  TempDir dir;
  const fs::path file = dir / "account.json";
  write_file(file, R"({"username": "Steve", "token": "plain"})");
  Account account = read_account(file);
  // A plain token is accepted on reading, with an empty uuid; the next write then stores it
  // protected.
  EXPECT_EQ(account, (Account{"Steve", "plain", ""}));
  ASSERT_TRUE(write_account(account, file).has_value());
  EXPECT_EQ(read_file(file).find("\"plain\""), std::string::npos);
  EXPECT_EQ(read_account(file).token, "plain");
}

TEST(AccountStore, AnUnreadableProtectedTokenGivesNoAccount) {
  TempDir dir;
  const fs::path file = dir / "account.json";
  ASSERT_TRUE(write_account({"Steve", "tok", ""}, file).has_value());
  std::string stored = read_file(file);
  // Skips the five characters of "mhp1:" and three more, then changes one character so the sealed
  // value no longer matches; read_account must then give an empty account rather than a wrong
  // token.
  const auto at = stored.find("mhp1:") + 8;
  stored[at] = stored[at] == 'A' ? 'B' : 'A';  // alter the sealed bytes
  write_file(file, stored);
  EXPECT_TRUE(read_account(file).empty());

#if MH_TEST_TOKEN_KEY_IS_A_FILE
  ASSERT_TRUE(write_account({"Steve", "tok", ""}, file).has_value());
  // Without the key file the protected token cannot be read back, so the account comes out empty.
  fs::remove(dir / "token-key");
  EXPECT_TRUE(read_account(file).empty());
#endif
}

TEST(AccountStore, RequiresUsernameAndToken) {
  TempDir dir;
  const fs::path file = dir / "account.json";
  write_file(file, R"({"username": "Steve", "token": "t"})");
  // The uuid is optional, while a missing token or a one-element array leaves the account empty.
  EXPECT_EQ(read_account(file).uuid, "");
  write_file(file, R"({"username": "Steve", "uuid": "u"})");
  EXPECT_TRUE(read_account(file).empty());
  write_file(file, R"(["Steve"])");
  EXPECT_TRUE(read_account(file).empty());
  write_file(file, R"(["Steve", "t"])");
  EXPECT_EQ(read_account(file), (Account{"Steve", "t", ""}));
}

TEST(AccountStore, AKeyFileThatCannotBeCreatedFailsTheWriteAndKeepsTheOldAccount) {
  MH_SKIP_UNLESS(MH_TEST_TOKEN_KEY_IS_A_FILE);
  TempDir dir;
  const fs::path file = dir / "account.json";
  write_file(file, R"({"username": "Old", "token": "plain"})");
  // A folder where the key belongs makes protection fail with a detail starting "token protection
  // failed"; the old account must still read back unchanged.
  fs::create_directories(dir / "token-key");  // a folder where the key belongs
  auto failed = write_account({"Steve", "tok", "u"}, file);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(failed.error().detail.starts_with("token protection failed"))
      << failed.error().detail;
  EXPECT_EQ(read_account(file), (Account{"Old", "plain", ""}));
  EXPECT_TRUE(fs::is_directory(dir / "token-key"));
}

TEST(AccountStore, ALooseKeyFileIsMadePrivateByTheNextWrite) {
  MH_SKIP_UNLESS(MH_TEST_TOKEN_KEY_IS_A_FILE && MH_TEST_HAS_POSIX_MODES);
  TempDir dir;
  const fs::path file = dir / "account.json";
  ASSERT_TRUE(write_account({"Steve", "tok", ""}, file).has_value());
#if MH_TEST_HAS_POSIX_MODES
  // A key loosened to 0644 is set back to 0600 by the next write, and the new token still reads
  // back.
  ASSERT_EQ(::chmod((dir / "token-key").c_str(), 0644), 0);
  ASSERT_TRUE(write_account({"Steve", "next", ""}, file).has_value());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "token-key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_account(file).token, "next");
#endif
}

TEST(AccountStore, ALinkWhereTheKeyBelongsFailsTheWriteAndLeavesItsTarget) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS && MH_TEST_TOKEN_KEY_IS_A_FILE);
  TempDir dir;
  write_file(dir / "outside" / "victim.txt", "precious");
  fs::create_symlink(dir / "outside" / "victim.txt", dir / "token-key");
  auto failed = write_account({"Steve", "tok", ""}, dir / "account.json");
  ASSERT_FALSE(failed.has_value());
  // A link at token-key is refused with a detail that mentions "is a link"; the link's target
  // keeps its contents, and no account file is written.
  EXPECT_NE(failed.error().detail.find("is a link"), std::string::npos) << failed.error().detail;
  EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "precious");
  EXPECT_FALSE(fs::exists(dir / "account.json"));
}

TEST(AccountStore, AFolderWhereTheAccountBelongsFailsTheWrite) {
  TempDir dir;
  fs::create_directories(dir / "account.json");
  EXPECT_FALSE(write_account({"Steve", "tok", ""}, dir / "account.json").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "account.json"));
}

TEST(AccountStore, DeletingAnAbsentFileSucceeds) {
  TempDir dir;
  // Deleting an absent file succeeds, and deleting an existing file succeeds and removes it; a
  // folder at that name is an error.
  EXPECT_TRUE(delete_account_file(dir / "account.json").has_value());
  write_file(dir / "account.json", "{}");
  EXPECT_TRUE(delete_account_file(dir / "account.json").has_value());
  EXPECT_FALSE(fs::exists(dir / "account.json"));
  fs::create_directories(dir / "account.json");
  EXPECT_FALSE(delete_account_file(dir / "account.json").has_value());
}

TEST(StatsStore, RoundTripsAndRejectsOverwideSessions) {
  TempDir dir;
  const fs::path file = dir / "stats.json";
  // The fields are, in order, totalSeconds, sessions and lastPlayed, as the written text shows.
  ASSERT_TRUE(write_stats({3600, 4, 1700000000}, file).has_value());
  EXPECT_EQ(read_file(file),
            "{\n  \"totalSeconds\": 3600,\n  \"sessions\": 4,\n  \"lastPlayed\": 1700000000\n}");
  EXPECT_EQ(read_stats(file), (Stats{3600, 4, 1700000000}));
  // 4294967296 sessions is one past the 32-bit unsigned maximum, so the whole record falls back to
  // Stats{}.
  write_file(file, R"({"sessions": 4294967296})");
  EXPECT_EQ(read_stats(file), Stats{});
}

TEST(InstallStateStore, WritesListsOnePerLineAndEmptyListsInline) {
  TempDir dir;
  const fs::path file = install_state_path(dir.path());
  InstallState state;
  state.pack_hash = "abc";
  state.mod_hashes = {"a.jar:01", "b.jar:02"};
  ASSERT_TRUE(write_install_state(state, file).has_value());
  // A non-empty list is written with one element per line at a four-space indent, and an empty
  // list is written inline as [].
  EXPECT_EQ(read_file(file), R"({
  "packHash": "abc",
  "packVersion": "",
  "minecraft": "",
  "fabricLoader": "",
  "javaRelease": "",
  "modHashes": [
    "a.jar:01",
    "b.jar:02"
  ],
  "overlayFiles": []
})");
  EXPECT_EQ(read_install_state(file), state);
}

TEST(InstallStateStore, ANullListGivesTheEmptyState) {
  TempDir dir;
  write_file(dir / "launcher-state.json", R"({"packHash": "abc", "modHashes": null})");
  // A null where a list belongs discards the whole state, including the valid packHash.
  EXPECT_EQ(read_install_state(dir / "launcher-state.json"), InstallState{});
}

TEST(Clock, IsZeroBefore1970AndTruncatesToWholeSeconds) {
  using namespace std::chrono;
  // Times before 1970 give 0 rather than a negative or wrapped count, and 1999 ms is cut down to 1
  // second.
  EXPECT_EQ(unix_secs_at(system_clock::time_point(-seconds(5))), 0u);
  EXPECT_EQ(unix_secs_at(system_clock::time_point(milliseconds(1999))), 1u);
  EXPECT_EQ(unix_secs_at(system_clock::time_point(seconds(1700000000))), 1700000000u);
}

TEST(Clock, CountsWholeSecondsSinceTheEpoch) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const auto now = now_unix_secs();
  EXPECT_GE(now, before);
  // The upper bound of before plus 2 allows the clock to tick between the two readings.
  EXPECT_LE(now, before + 2);
}

}  // namespace
}  // namespace mh
