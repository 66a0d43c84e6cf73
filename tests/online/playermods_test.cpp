/*
 * Tests the player's own catalogue content: the registry file that records each installed item,
 * entry upsert and removal, file-name and path rules, choosing a file from a version, and the full
 * mod_install and mod_remove flows. The install flow is driven against the CatalogueWorld fixture.
 * Each install asks for the project's versions, then downloads one file, checks its SHA-1, writes
 * it into the kind's folder under game, and records an entry; any failure before the write leaves
 * game untouched. Threaded tests run installs and removals side by side to check that the registry
 * loses no entry. The pack's install state is consulted so that catalogue files never overwrite
 * names the server pack placed.
 */
#include "online/playermods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "catalogue_world.hpp"
#include "files/hash.hpp"
#include "store/store.hpp"

namespace mh::online {
namespace {

using testing::read_file;
using testing::write_file;

// Lets two threads start together. Not std::latch: the Windows compiler's
// library waits on it through a shared table that can miss the last arrival,
// leaving a thread waiting for good.
class StartGate {
 public:
  // count is the number of callers that must arrive before any of them goes on; the gate is meant
  // to open once.
  explicit StartGate(int count) : left_(count) {}
  // The last arrival wakes the others and returns at once; earlier arrivals wait with a predicate,
  // so a spurious wakeup does not release them early.
  void arrive_and_wait() {
    std::unique_lock hold(lock_);
    if (--left_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(hold, [this] { return left_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  int left_;
};

// A registry entry with no icon in the mods folder; its project id and file match the world's
// Sodium, so tests can seed it directly.
const PlayerModEntry kSodium{"AANobbMI", "SOD0613",    "Sodium", "sodium.jar",
                             "ab12",     std::nullopt, "mods"};

// Any flaw makes the whole file count as an empty registry rather than just the bad entry. The
// flaws are: trailing text, a duplicated key at either level, an entry missing fields, a
// non-string sha1, a null folder (unlike a null iconUrl), a non-object member, null mods, leading
// bytes, and ill-formed UTF-8 inside a value.
TEST(PlayerRegistryReading, AnythingUnreadableIsAnEmptyRegistry) {
  testing::TempDir dir;
  const fs::path file = dir / "player-mods.json";
  const std::string good =
      R"({"projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":"s"})";
  for (
      std::string text : {
          std::string("not json"),
          std::string("{\"mods\": [") + good + "]} x",
          std::string("{\"mods\": [], \"mods\": []}"),
          std::string("{\"mods\": [") + good + ", {\"projectId\": \"B\"}]}",
          std::string(
              R"({"mods": [{"projectId":"A","projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":"s"}]})"),
          std::string(
              R"({"mods": [{"projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":5}]})"),
          std::string(
              R"({"mods": [{"projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":"s","folder":null}]})"),
          std::string("{\"mods\": [\"x\"]}"),
          std::string("{\"mods\": null}"),
          std::string("\xEF\xBB\xBF{\"mods\": []}"),
          std::string("{\"mods\": "
                      "[{\"projectId\":\"\xFF\",\"versionId\":\"V\",\"title\":\"T\",\"file\":\"a\","
                      "\"sha1\":\"s\"}]}"),
      }) {
    write_file(file, text);
    EXPECT_EQ(read_player_registry(file), PlayerRegistry{}) << text;
  }
  // A file that does not exist reads as an empty registry too.
  EXPECT_EQ(read_player_registry(dir / "missing.json"), PlayerRegistry{});
}

// Entries may be objects with named keys or positional arrays of five to seven values. A top-level
// array holds the mods list as its first member. A missing or null icon gives nullopt, a missing
// folder gives "mods", and unknown keys are ignored.
TEST(PlayerRegistryReading, ReadsTheObjectAndArrayFormsWithTheirDefaults) {
  testing::TempDir dir;
  const fs::path file = dir / "player-mods.json";
  const PlayerModEntry a{"A", "V", "T", "a.jar", "s", std::nullopt, "mods"};
  const PlayerModEntry b{"B", "W", "U", "b.zip", "t", "https://i/b.png", "resourcepacks"};
  struct Case {
    std::string text;
    std::vector<PlayerModEntry> mods;
  };
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"other": 1})", {}},
      {R"({"mods": [{"projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":"s","x":1}]})",
       {a}},
      {R"({"mods": [{"projectId":"A","versionId":"V","title":"T","file":"a.jar","sha1":"s","iconUrl":null}]})",
       {a}},
      {R"([[["A","V","T","a.jar","s"],["B","W","U","b.zip","t","https://i/b.png","resourcepacks"]]])",
       {a, b}},
      {R"({"mods": [["A","V","T","a.jar","s",null]]})", {a}},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_player_registry(file).mods, c.mods) << c.text;
  }
}

// Writing uses a two-space indent, always writes iconUrl and folder, and ends at the closing
// brace; reading the file back gives the same entries.
TEST(PlayerRegistryWriting, WritesPrettyJsonWithNullIconsAndNoFinalNewline) {
  testing::TempDir dir;
  const fs::path file = dir / "game" / "player-mods.json";
  PlayerModEntry pack{"B", "W", "U", "b.zip", "t", "https://i/b.png", "resourcepacks"};
  ASSERT_TRUE(write_player_registry({kSodium, pack}, file));
  EXPECT_EQ(read_file(file), R"({
  "mods": [
    {
      "projectId": "AANobbMI",
      "versionId": "SOD0613",
      "title": "Sodium",
      "file": "sodium.jar",
      "sha1": "ab12",
      "iconUrl": null,
      "folder": "mods"
    },
    {
      "projectId": "B",
      "versionId": "W",
      "title": "U",
      "file": "b.zip",
      "sha1": "t",
      "iconUrl": "https://i/b.png",
      "folder": "resourcepacks"
    }
  ]
})");
  EXPECT_EQ(read_player_registry(file).mods, (std::vector<PlayerModEntry>{kSodium, pack}));
}

// When a folder sits at the file's path, the error detail is the system's own message for EISDIR.
TEST(PlayerRegistryWriting, AFolderInThePlaceOfTheFileIsTheSystemsError) {
  testing::TempDir dir;
  fs::create_directories(dir / "player-mods.json");
  auto written = write_player_registry({kSodium}, dir / "player-mods.json");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().detail, std::error_code(EISDIR, std::generic_category()).message());
}

// An upsert replaces the entry with the same project id where it stands. It returns the old file
// name only when the new entry names another file, so that the old file can be deleted; an id that
// matches no entry is appended and returns nullopt.
TEST(RegistryEntries, UpsertReplacesInPlaceAndTellsTheOldFileOnlyWhenItDiffers) {
  PlayerRegistry registry{{kSodium, {"B", "1", "B", "b.jar", "x", std::nullopt, "mods"}}};
  PlayerModEntry newer = kSodium;
  newer.version_id = "SOD0700";
  EXPECT_EQ(upsert_entry(registry, newer), std::nullopt);
  EXPECT_EQ(registry.mods[0], newer);
  newer.file = "sodium-0.7.jar";
  // After the version change above, only the file differs now, so the old name "sodium.jar" comes
  // back.
  EXPECT_EQ(upsert_entry(registry, newer), "sodium.jar");
  EXPECT_EQ(registry.mods[0].file, "sodium-0.7.jar");
  EXPECT_EQ(registry.mods[1].project_id, "B");
  // Project ids are compared byte for byte.
  PlayerModEntry other = kSodium;
  other.project_id = "aanobbmi";
  EXPECT_EQ(upsert_entry(registry, other), std::nullopt);
  ASSERT_EQ(registry.mods.size(), 3u);
  EXPECT_EQ(registry.mods[2].project_id, "aanobbmi");
}

// Removal takes out the first entry with that id, returns it so its file can be found, and keeps
// the order of the rest.
TEST(RegistryEntries, RemoveTakesTheFirstMatchAndKeepsTheOrder) {
  PlayerRegistry registry{{{"A", "1", "A", "a", "s", std::nullopt, "mods"},
                           {"B", "1", "B", "b", "s", std::nullopt, "mods"},
                           {"C", "1", "C", "c", "s", std::nullopt, "mods"}}};
  auto removed = remove_entry(registry, "B");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->file, "b");
  ASSERT_EQ(registry.mods.size(), 2u);
  EXPECT_EQ(registry.mods[0].project_id, "A");
  EXPECT_EQ(registry.mods[1].project_id, "C");
  // Matching is by exact bytes, so the lower-case id finds nothing.
  EXPECT_EQ(remove_entry(registry, "b"), std::nullopt);
}

// A plain name is non-empty, is neither "." nor "..", and has no "/", "\", ":" or control
// character (tab, newline, DEL, NUL). Dots elsewhere, spaces, "+" and non-ASCII characters are
// allowed.
TEST(PlainFileNames, RefuseSeparatorsDotsColonsAndControlCharacters) {
  for (std::string_view name : {"a.jar", "Sodium 0.6+mc.jar", "ş.zip", "..a.jar", "a..jar"}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
  for (std::string_view name :
       {"", ".", "..", "a/b.jar", "a\\b.jar", "c:a.jar", "a\tb.jar", "a\nb.jar", "a\x7f.jar"}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
  testing::TempDir dir;
  // A path is built only for a known content folder and a plain file name, as
  // root/game/folder/file; anything else gives nullopt.
  EXPECT_EQ(entry_file_path(dir.path(), "mods", "a.jar"), dir / "game" / "mods" / "a.jar");
  EXPECT_EQ(entry_file_path(dir.path(), "config", "a.jar"), std::nullopt);
  EXPECT_EQ(entry_file_path(dir.path(), "..", "a.jar"), std::nullopt);
  EXPECT_EQ(entry_file_path(dir.path(), "mods", "../options.txt"), std::nullopt);
}

// Fails the current test if the literal is not JSON, then reads it as one catalogue version.
std::optional<CatalogueFile> version_file(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? read_version_file(*value) : std::nullopt;
}

// A version uses its file whose "primary" is true, otherwise its first file; the digest is kept as
// the catalogue wrote it.
TEST(VersionFiles, ChooseThePrimaryFileElseTheFirstAndSkipUnusableVersions) {
  const std::string f1 = R"({"filename":"a.jar","url":"https://x/a","hashes":{"sha1":"AA"}})";
  const std::string f2 =
      R"({"filename":"b.jar","url":"https://x/b","hashes":{"sha1":"bb"},"primary":true})";
  EXPECT_EQ(version_file(R"({"id":"V","files":[)" + f1 + "," + f2 + "]}"),
            (CatalogueFile{"V", "b.jar", "https://x/b", "bb"}));
  EXPECT_EQ(version_file(R"({"id":"V","files":[)" + f1 + "]}"),
            (CatalogueFile{"V", "a.jar", "https://x/a", "AA"}));
  // "primary" must be the JSON value true.
  EXPECT_EQ(
      version_file(R"({"id":"V","files":[)" + f1 +
                   R"(,{"filename":"c.jar","url":"u","hashes":{"sha1":"c"},"primary":"true"}]})")
          ->filename,
      "a.jar");
  // Each of these makes the whole version unusable: no files, a non-string id, any non-object
  // member (even ahead of a good file), a missing or non-string sha1, a missing url, a file name
  // that is not plain, or a version that is not an object.
  for (std::string text : {
           std::string(R"({"id":"V","files":[]})"),
           std::string(R"({"id":"V"})"),
           std::string(R"({"id":5,"files":[)") + f1 + "]}",
           std::string(R"({"id":"V","files":["x",)") + f1 + "]}",
           std::string(R"({"id":"V","files":[{"filename":"a.jar","url":"u","hashes":{}}]})"),
           std::string(
               R"({"id":"V","files":[{"filename":"a.jar","url":"u","hashes":{"sha1":1}}]})"),
           std::string(R"({"id":"V","files":[{"filename":"a.jar","hashes":{"sha1":"s"}}]})"),
           std::string(
               R"({"id":"V","files":[{"filename":"a/b.jar","url":"u","hashes":{"sha1":"s"}}]})"),
           std::string(R"({"id":"V","files":[{"filename":"..","url":"u","hashes":{"sha1":"s"}}]})"),
           std::string(
               R"({"id":"V","files":[{"filename":"C:a.jar","url":"u","hashes":{"sha1":"s"}}]})"),
           std::string(R"({"id":"V","files":[{"filename":"","url":"u","hashes":{"sha1":"s"}}]})"),
           std::string(R"(["not", "a", "version"])"),
       }) {
    EXPECT_EQ(version_file(text), std::nullopt) << text;
  }
}

// The project id is percent-encoded as a path segment; in the query only the quotes are encoded,
// not the brackets. Loaders are sent for mods only.
TEST(VersionQuery, AsksForTheGameVersionAndForModsTheLoader) {
  EXPECT_EQ(
      version_query_url("https://c/v2", "AANobbMI", ContentKind::Mod),
      "https://c/v2/project/AANobbMI/version?game_versions=[%221.21.4%22]&loaders=[%22fabric%22]");
  EXPECT_EQ(version_query_url("https://c/v2", "a b/ş", ContentKind::ResourcePack),
            "https://c/v2/project/a%20b%2F%C5%9F/version?game_versions=[%221.21.4%22]");
  EXPECT_EQ(version_query_url("https://c/v2", "x", ContentKind::Shader),
            "https://c/v2/project/x/version?game_versions=[%221.21.4%22]");
}

// Paths and helpers around the temp root: content goes under game, and the registry is read fresh
// on every call.
class CatalogueInstall : public CatalogueWorld {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path mods() const { return dir_ / "game" / "mods"; }
  fs::path registry_file() const { return player_registry_path(root()); }
  PlayerRegistry registry() const { return read_player_registry(registry_file()); }

  // Builds the install request from id, title, optional icon and kind, with mods and no icon as
  // the defaults.
  std::expected<std::string, CoreError> install(std::string id, std::string title,
                                                ContentKind kind = ContentKind::Mod,
                                                std::optional<std::string> icon = std::nullopt) {
    return mod_install(catalogue_, root(),
                       {std::move(id), std::move(title), std::move(icon), kind});
  }
};

// Seeds the registry with one old entry so that the new one is seen to be appended after it.
TEST_F(CatalogueInstall, WritesThePrimaryFileAndAppendsItsEntry) {
  write_file(
      registry_file(),
      R"({"mods":[{"projectId":"Old","versionId":"1","title":"Old","file":"old.jar","sha1":"s"}]})");
  auto installed = install("AANobbMI", "Sodium", ContentKind::Mod, "https://cdn.example/s.png");
  ASSERT_TRUE(installed) << format_core_error(installed.error());
  EXPECT_EQ(*installed, "sodium-fabric-0.6.13+mc1.21.4.jar");
  // Exactly two requests are made: the version query, then the chosen file, whose "+" is
  // percent-encoded in the download path.
  EXPECT_EQ(seen_urls(),
            (std::vector<std::string>{
                "/v2/project/AANobbMI/version?game_versions=[%221.21.4%22]&loaders=[%22fabric%22]",
                "/files/AANobbMI/SOD0613/1/sodium-fabric-0.6.13%2Bmc1.21.4.jar"}));
  const std::string bytes = read_file(mods() / *installed);
  EXPECT_EQ(bytes, catalogue_file("AANobbMI", *installed));
  // Only the primary file is downloaded; the version's other file does not appear.
  EXPECT_FALSE(fs::exists(mods() / "sodium-fabric-0.6.13-sources.jar"));
  ASSERT_EQ(registry().mods.size(), 2u);
  // The entry records the SHA-1 of the bytes actually written, the icon from the request, and the
  // mods folder.
  EXPECT_EQ(registry().mods[1],
            (PlayerModEntry{"AANobbMI", "SOD0613", "Sodium", *installed, files::sha1_hex(bytes),
                            "https://cdn.example/s.png", "mods"}));
}

// The old recorded file is deleted, the updated entry keeps index 0, and a file the registry does
// not name is left alone.
TEST_F(CatalogueInstall, AReinstallUnderAnotherNameDeletesTheOldFileAndKeepsThePlace) {
  fs::create_directories(mods());
  write_file(mods() / "sodium-old.jar", "old sodium");
  write_file(mods() / "players-own.jar", "mine");
  ASSERT_TRUE(write_player_registry(
      {{"AANobbMI", "OLD", "Sodium", "sodium-old.jar", "s", std::nullopt, "mods"},
       {"Other", "1", "Other", "other.jar", "s", std::nullopt, "mods"}},
      registry_file()));
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_TRUE(installed) << format_core_error(installed.error());
  EXPECT_FALSE(fs::exists(mods() / "sodium-old.jar"));
  EXPECT_TRUE(fs::exists(mods() / *installed));
  EXPECT_EQ(read_file(mods() / "players-own.jar"), "mine");
  const auto mods_now = registry().mods;
  ASSERT_EQ(mods_now.size(), 2u);
  EXPECT_EQ(mods_now[0].project_id, "AANobbMI");
  EXPECT_EQ(mods_now[0].version_id, "SOD0613");
  EXPECT_EQ(mods_now[1].project_id, "Other");
}

// The hand-edited file at the same name is replaced by the catalogue's bytes, and the registry
// still holds a single entry.
TEST_F(CatalogueInstall, AReinstallUnderTheSameNameOverwritesAndDeletesNothing) {
  ASSERT_TRUE(install("AANobbMI", "Sodium"));
  const fs::path file = mods() / "sodium-fabric-0.6.13+mc1.21.4.jar";
  write_file(file, "changed by hand");
  auto again = install("AANobbMI", "Sodium");
  ASSERT_TRUE(again) << format_core_error(again.error());
  EXPECT_EQ(read_file(file), catalogue_file("AANobbMI", *again));
  EXPECT_EQ(registry().mods.size(), 1u);
}

// The old file is looked for in the folder recorded on the old entry, so the same-named file in
// mods survives.
TEST_F(CatalogueInstall, ReplacingDeletesTheOldFileInTheOldEntrysFolder) {
  fs::create_directories(dir_ / "game" / "resourcepacks");
  fs::create_directories(mods());
  write_file(dir_ / "game" / "resourcepacks" / "sodium-old.jar", "recorded");
  write_file(mods() / "sodium-old.jar", "the player's own");
  ASSERT_TRUE(write_player_registry(
      {{"AANobbMI", "OLD", "Sodium", "sodium-old.jar", "s", std::nullopt, "resourcepacks"}},
      registry_file()));
  ASSERT_TRUE(install("AANobbMI", "Sodium"));
  EXPECT_FALSE(fs::exists(dir_ / "game" / "resourcepacks" / "sodium-old.jar"));
  EXPECT_EQ(read_file(mods() / "sodium-old.jar"), "the player's own");
}

// The catalogue gives this file's digest in upper case: it matches the lower-case hash computed
// here, and the entry stores it in upper case.
TEST_F(CatalogueInstall, AnUpperCaseCatalogueDigestMatchesAndIsStoredAsWritten) {
  auto installed = install("P7dR8mSH", "Fabric API");
  ASSERT_TRUE(installed) << format_core_error(installed.error());
  const std::string digest = files::sha1_hex(read_file(mods() / *installed));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, digest);
  EXPECT_EQ(registry().mods.at(0).sha1, upper);
}

// Versions that fail the reading rules are passed over. The chosen version has no primary file, so
// its first file is taken and the second is not written.
TEST_F(CatalogueInstall, SkipsUnusableVersionsAndTakesTheFirstFileWithoutAPrimary) {
  auto installed = install("Skip0001", "Skipper");
  ASSERT_TRUE(installed) << format_core_error(installed.error());
  EXPECT_EQ(*installed, "skipper-1.0.jar");
  EXPECT_EQ(read_file(mods() / "skipper-1.0.jar"), "first file");
  EXPECT_FALSE(fs::exists(dir_ / "game" / "skipper-b.jar"));
  EXPECT_EQ(registry().mods.at(0).version_id, "NOPRIMARY");
}

// The message names the title, the game version and the kind's label, and no game folder is
// created.
TEST_F(CatalogueInstall, NoUsableVersionNamesTheTitleTheGameVersionAndTheKind) {
  EXPECT_EQ(
      install("Forge001", "Forge Only"),
      std::unexpected(CoreError::message("Forge Only: 1.21.4 ile uyumlu mod sürümü bulunamadı.")));
  EXPECT_EQ(install("Missing1", "Kayıp Paket", ContentKind::ResourcePack),
            std::unexpected(CoreError::message(
                "Kayıp Paket: 1.21.4 ile uyumlu kaynak paketi sürümü bulunamadı.")));
  EXPECT_EQ(
      install("Missing1", "Gölge", ContentKind::Shader),
      std::unexpected(CoreError::message("Gölge: 1.21.4 ile uyumlu shader sürümü bulunamadı.")));
  EXPECT_FALSE(fs::exists(dir_ / "game"));
}

// "." and ".." as ids give the same no-version message without any request being sent.
TEST_F(CatalogueInstall, ADotSegmentProjectIdAsksNothing) {
  for (std::string id : {".", ".."}) {
    EXPECT_EQ(
        install(id, "Nokta"),
        std::unexpected(CoreError::message("Nokta: 1.21.4 ile uyumlu mod sürümü bulunamadı.")));
  }
  EXPECT_TRUE(seen_urls().empty());
}

// Files land in the kind's own folder, the entry records that folder, and the resource-pack query
// carries no loaders.
TEST_F(CatalogueInstall, PutsResourcePacksAndShadersIntoTheirFolders) {
  auto pack = install("Pack0001", "Calm Pack", ContentKind::ResourcePack);
  auto shader = install("Shade001", "Soft Shade", ContentKind::Shader);
  ASSERT_TRUE(pack) << format_core_error(pack.error());
  ASSERT_TRUE(shader) << format_core_error(shader.error());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "game" / "resourcepacks" / "CalmPack-1.2.zip"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "game" / "shaderpacks" / "SoftShade_v2.zip"));
  const auto mods_now = registry().mods;
  ASSERT_EQ(mods_now.size(), 2u);
  EXPECT_EQ(mods_now[0].folder, "resourcepacks");
  EXPECT_EQ(mods_now[1].folder, "shaderpacks");
  EXPECT_EQ(seen_urls()[0], "/v2/project/Pack0001/version?game_versions=[%221.21.4%22]");
}

// The message gives the file name, the digest the catalogue promised and the digest of the bytes
// received, which here are "real"; nothing is created under game.
TEST_F(CatalogueInstall, AWrongDigestWritesNothing) {
  auto installed = install("BadSum01", "Bad Sum");
  ASSERT_FALSE(installed);
  EXPECT_EQ(format_core_error(installed.error()),
            "bütünlük hatası: bad-sum-1.jar beklenen 0000000000000000000000000000000000000000, "
            "bulunan " +
                files::sha1_hex("real"));
  EXPECT_FALSE(fs::exists(dir_ / "game"));
}

// This world item's file address uses another scheme; it is refused as a network error and nothing
// is written.
TEST_F(CatalogueInstall, AFileAddressOfAnotherProtocolIsNeverFetched) {
  auto installed = install("FileUrl1", "File Url");
  ASSERT_FALSE(installed);
  const std::string text = format_core_error(installed.error());
  EXPECT_TRUE(text.starts_with("ağ hatası: ")) << text;
  EXPECT_FALSE(fs::exists(dir_ / "game"));
}

// Calls mod_install directly, since the install helper always targets catalogue_.
TEST_F(CatalogueInstall, AnUnreachableCatalogueChangesNothing) {
  auto installed = mod_install(unreachable(), root(), {"AANobbMI", "Sodium", {}, ContentKind::Mod});
  ASSERT_FALSE(installed);
  const std::string text = format_core_error(installed.error());
  EXPECT_TRUE(text.starts_with("ağ hatası: ")) << text;
  EXPECT_FALSE(fs::exists(dir_ / "game"));
}

// A download cut off after 10 bytes is a network error, and not even the mods folder is created.
TEST_F(CatalogueInstall, AFailedDownloadChangesNothing) {
  world_->set_faults({{"catalogue",
                       {{"/files/AANobbMI/SOD0613/1/sodium-fabric-0.6.13%2Bmc1.21.4.jar",
                         {{{"truncate", 10}}}}}}});
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_FALSE(installed);
  const std::string text = format_core_error(installed.error());
  EXPECT_TRUE(text.starts_with("ağ hatası: ")) << text;
  EXPECT_FALSE(fs::exists(mods()));
}

// An unreadable registry counts as empty, so the install leaves only the new entry.
TEST_F(CatalogueInstall, ABrokenRegistryHoldsOnlyTheNewEntryAfterwards) {
  write_file(registry_file(), "{ broken");
  ASSERT_TRUE(install("AANobbMI", "Sodium"));
  ASSERT_EQ(registry().mods.size(), 1u);
  EXPECT_EQ(registry().mods[0].project_id, "AANobbMI");
}

// A symlink already at the target name is replaced by a regular file, and the file it pointed to
// keeps its content.
TEST_F(CatalogueInstall, ReplacesAFileOfTheSameNameAndNeverWritesThroughALink) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  fs::create_directories(mods());
  write_file(dir_ / "outside.txt", "keep me");
  fs::create_symlink(dir_ / "outside.txt", mods() / "sodium-fabric-0.6.13+mc1.21.4.jar");
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_TRUE(installed) << format_core_error(installed.error());
  EXPECT_EQ(read_file(dir_ / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(mods() / *installed));
  EXPECT_EQ(read_file(mods() / *installed), catalogue_file("AANobbMI", *installed));
}

// When the mods folder is itself a link, the install fails with a file error, writes nothing
// through it and records nothing.
TEST_F(CatalogueInstall, NeverWritesThroughALinkedContentFolder) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  fs::create_directories(dir_ / "game");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", mods());
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_FALSE(installed);
  const std::string text = format_core_error(installed.error());
  EXPECT_TRUE(text.starts_with("dosya hatası: ")) << text;
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(registry_file()));
}

// A directory at the file's name is not removed; the install fails as a file error before the
// registry is written.
TEST_F(CatalogueInstall, AFolderWhereTheFileBelongsIsAFileError) {
  fs::create_directories(mods() / "sodium-fabric-0.6.13+mc1.21.4.jar");
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_FALSE(installed);
  const std::string text = format_core_error(installed.error());
  EXPECT_TRUE(text.starts_with("dosya hatası: ")) << text;
  EXPECT_FALSE(fs::exists(registry_file()));
}

// The error text is the bare system message with no prefix, and the downloaded file stays in place
// although it is not recorded.
TEST_F(CatalogueInstall, ARegistryThatCannotBeWrittenGivesTheSystemsTextAndKeepsTheFile) {
  fs::create_directories(registry_file());
  auto installed = install("AANobbMI", "Sodium");
  ASSERT_FALSE(installed);
  EXPECT_EQ(format_core_error(installed.error()),
            std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_TRUE(fs::is_regular_file(mods() / "sodium-fabric-0.6.13+mc1.21.4.jar"));
}

// --- installs side by side ---------------------------------------------------------------

TEST_F(CatalogueInstall, TwoInstallsFinishingTogetherBothStayRecorded) {
  // Download paths as the fixture counts them; both downloads get the same delay.
  constexpr std::string_view kSodiumFile =
      "/files/AANobbMI/SOD0613/1/sodium-fabric-0.6.13%2Bmc1.21.4.jar";
  constexpr std::string_view kFabricFile =
      "/files/P7dR8mSH/FAPI1/0/fabric-api-0.119.2%2B1.21.4.jar";
  // Forty rounds give a lost registry update many chances to show; each round starts from an empty
  // game folder.
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(dir_ / "game");
    // Both downloads are held the same time, so they end together.
    world_->set_faults({{"catalogue",
                         {{std::string(kSodiumFile), {{{"delayMs", 30}}}},
                          {std::string(kFabricFile), {{{"delayMs", 30}}}}}}});
    // Both threads are released together so that their downloads and registry writes overlap.
    StartGate start(2);
    std::expected<std::string, CoreError> first;
    std::expected<std::string, CoreError> second;
    std::thread a([&] {
      start.arrive_and_wait();
      first = install("AANobbMI", "Sodium");
    });
    std::thread b([&] {
      start.arrive_and_wait();
      second = install("P7dR8mSH", "Fabric API");
    });
    a.join();
    b.join();
    ASSERT_TRUE(first) << format_core_error(first.error());
    ASSERT_TRUE(second) << format_core_error(second.error());
    std::vector<std::string> recorded;
    for (const PlayerModEntry& entry : registry().mods) recorded.push_back(entry.project_id);
    std::ranges::sort(recorded);
    ASSERT_EQ(recorded, (std::vector<std::string>{"AANobbMI", "P7dR8mSH"})) << "round " << round;
  }
  // Each install downloaded its file exactly once per round, with no retries.
  EXPECT_EQ(count(kSodiumFile), 40);
  EXPECT_EQ(count(kFabricFile), 40);
}

// Each round installs the shader first, then runs a Sodium install beside its removal. Exactly
// Sodium must remain, so neither registry write may overwrite the other's change.
TEST_F(CatalogueInstall, AnInstallBesideARemovalKeepsTheOtherEntry) {
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(dir_ / "game");
    ASSERT_TRUE(install("Shade001", "Soft Shade", ContentKind::Shader));
    StartGate start(2);
    std::expected<std::string, CoreError> installed;
    std::expected<void, CoreError> removed;
    std::thread a([&] {
      start.arrive_and_wait();
      installed = install("AANobbMI", "Sodium");
    });
    std::thread b([&] {
      start.arrive_and_wait();
      removed = mod_remove(root(), "Shade001");
    });
    a.join();
    b.join();
    ASSERT_TRUE(installed) << format_core_error(installed.error());
    ASSERT_TRUE(removed) << format_core_error(removed.error());
    const auto mods_now = registry().mods;
    ASSERT_EQ(mods_now.size(), 1U) << "round " << round;
    EXPECT_EQ(mods_now[0].project_id, "AANobbMI") << "round " << round;
  }
}

// --- the pack's own files -----------------------------------------------------------------

struct PackFileCase {
  // Names one case: which project to install, how the pack's install state is seeded, and the
  // exact refusal expected.
  std::string name;
  std::string project;
  std::string title;
  ContentKind kind;
  std::vector<std::string> mod_hashes;
  std::vector<std::string> overlay_files;
  std::string refusal;  // empty: installed
};

// Combines the install fixture with parameters.
class PackFiles : public CatalogueInstall, public ::testing::WithParamInterface<PackFileCase> {};

// Records the pack's files in the install state as "name:hash" entries. mod_hashes names live in
// mods; overlay_files names are paths under game. Real files are written at those names so that a
// clash would overwrite them.
TEST_P(PackFiles, ACatalogueFileNeverTakesTheNameOfOneThePackInstalls) {
  const PackFileCase& c = GetParam();
  InstallState state;
  state.mod_hashes = c.mod_hashes;
  state.overlay_files = c.overlay_files;
  ASSERT_TRUE(write_install_state(state, install_state_path(root())));
  const fs::path folder = dir_ / "game" / std::string(kind_info(c.kind).folder);
  fs::create_directories(folder);
  // What the pack put there, under each name it recorded in this folder.
  std::vector<fs::path> placed;
  // Everything before the first ":" is the file name; the hash part is not used here.
  for (const std::string& entry : c.mod_hashes) {
    placed.push_back(mods() / entry.substr(0, entry.find(':')));
  }
  for (const std::string& entry : c.overlay_files) {
    placed.push_back(dir_ / "game" / entry.substr(0, entry.find(':')));
  }
  for (const fs::path& file : placed) {
    fs::create_directories(file.parent_path());
    write_file(file, "the pack's own");
  }

  // A refusal must leave every pack file intact, write no registry, and come before any /files/
  // download.
  auto installed = install(c.project, c.title, c.kind);
  if (c.refusal.empty()) {
    ASSERT_TRUE(installed) << format_core_error(installed.error());
    EXPECT_EQ(registry().mods.size(), 1U);
    return;
  }
  ASSERT_FALSE(installed);
  EXPECT_EQ(format_core_error(installed.error()), c.refusal);
  for (const fs::path& file : placed) EXPECT_EQ(read_file(file), "the pack's own") << file;
  EXPECT_FALSE(fs::exists(registry_file()));
  // Refused before the download.
  for (const std::string& url : seen_urls()) EXPECT_FALSE(url.starts_with("/files/")) << url;
}

// Names are compared without regard to letter case. mod_hashes block only mod installs, so a
// resource pack with a name from that list installs; an overlay file blocks only in the kind's own
// folder, so one under config does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackFiles,
    ::testing::Values(
        PackFileCase{"server_mod",
                     "AANobbMI",
                     "Sodium",
                     ContentKind::Mod,
                     {"fabric-api.jar:aa", "sodium-fabric-0.6.13+mc1.21.4.jar:bb"},
                     {},
                     "Sodium: sodium-fabric-0.6.13+mc1.21.4.jar adlı dosya sunucu paketine ait; "
                     "bu içerik kurulamaz."},
        PackFileCase{"server_mod_in_other_letter_case",
                     "AANobbMI",
                     "Sodium",
                     ContentKind::Mod,
                     {"Sodium-Fabric-0.6.13+MC1.21.4.jar:bb"},
                     {},
                     "Sodium: sodium-fabric-0.6.13+mc1.21.4.jar adlı dosya sunucu paketine ait; "
                     "bu içerik kurulamaz."},
        PackFileCase{"overlay_file_in_the_kinds_folder",
                     "Shade001",
                     "Soft Shade",
                     ContentKind::Shader,
                     {},
                     {"shaderpacks/SoftShade_v2.zip:cc"},
                     "Soft Shade: SoftShade_v2.zip adlı dosya sunucu paketine ait; bu içerik "
                     "kurulamaz."},
        PackFileCase{"server_mod_name_for_a_resource_pack",
                     "Pack0001",
                     "Calm Pack",
                     ContentKind::ResourcePack,
                     {"CalmPack-1.2.zip:aa"},
                     {},
                     ""},
        PackFileCase{"overlay_file_in_another_folder",
                     "AANobbMI",
                     "Sodium",
                     ContentKind::Mod,
                     {"fabric-api.jar:aa"},
                     {"config/sodium-fabric-0.6.13+mc1.21.4.jar:cc"},
                     ""}),
    [](const auto& info) { return info.param.name; });

// The same fixture as installs; the alias only names the suite.
class CatalogueRemove : public CatalogueInstall {};

// Removal deletes only the recorded file in the entry's folder. Once the last entry is gone, the
// registry is rewritten with an empty list in the pretty layout.
TEST_F(CatalogueRemove, DeletesTheRecordedFileAndForgetsTheEntry) {
  ASSERT_TRUE(install("AANobbMI", "Sodium"));
  ASSERT_TRUE(install("Pack0001", "Calm Pack", ContentKind::ResourcePack));
  write_file(mods() / "players-own.jar", "mine");
  ASSERT_TRUE(mod_remove(root(), "AANobbMI"));
  EXPECT_FALSE(fs::exists(mods() / "sodium-fabric-0.6.13+mc1.21.4.jar"));
  EXPECT_EQ(read_file(mods() / "players-own.jar"), "mine");
  ASSERT_EQ(registry().mods.size(), 1u);
  EXPECT_EQ(registry().mods[0].project_id, "Pack0001");
  ASSERT_TRUE(mod_remove(root(), "Pack0001"));
  EXPECT_FALSE(fs::exists(dir_ / "game" / "resourcepacks" / "CalmPack-1.2.zip"));
  EXPECT_EQ(read_file(registry_file()), "{\n  \"mods\": []\n}");
}

// The file named in the entry was never created, yet the removal succeeds and the entry is
// forgotten.
TEST_F(CatalogueRemove, SucceedsWhenThePlayerAlreadyDeletedTheFile) {
  ASSERT_TRUE(write_player_registry({kSodium}, registry_file()));
  ASSERT_TRUE(mod_remove(root(), "AANobbMI"));
  EXPECT_TRUE(registry().mods.empty());
}

// Matching is exact, so the lower-case id is refused with the not-recorded message, and the
// registry bytes stay the same.
TEST_F(CatalogueRemove, AnUnknownProjectIsRefusedAndTheRegistryStaysAsItWas) {
  const std::string text =
      R"({"mods":[{"projectId":"AANobbMI","versionId":"1","title":"S","file":"s.jar","sha1":"s"}]})";
  write_file(registry_file(), text);
  EXPECT_EQ(mod_remove(root(), "aanobbmi"),
            std::unexpected(CoreError::message("Bu içerik kayıtlı değil.")));
  EXPECT_EQ(read_file(registry_file()), text);
  // A root with no registry at all is refused the same way.
  EXPECT_EQ(mod_remove(dir_ / "elsewhere", "x"),
            std::unexpected(CoreError::message("Bu içerik kayıtlı değil.")));
}

// Entries with a non-plain file name, an unknown or dotted folder, or a directory at the file's
// path are all dropped from the registry. Removing them succeeds, but no file or directory is
// deleted.
TEST_F(CatalogueRemove, DeletesNothingOutsideTheContentFoldersWhateverTheRegistrySays) {
  fs::create_directories(mods());
  fs::create_directories(dir_ / "game" / "config");
  write_file(dir_ / "game" / "options.txt", "options");
  write_file(dir_ / "game" / "config" / "a.json", "config");
  write_file(dir_ / "launcher-state.json", "state");
  write_file(mods() / "keep.jar", "keep");
  fs::create_directories(mods() / "folder.jar");
  ASSERT_TRUE(
      write_player_registry({{"A", "1", "A", "../options.txt", "s", std::nullopt, "mods"},
                             {"B", "1", "B", "a.json", "s", std::nullopt, "config"},
                             {"C", "1", "C", "launcher-state.json", "s", std::nullopt, ".."},
                             {"D", "1", "D", "keep.jar", "s", std::nullopt, "mods/.."},
                             {"E", "1", "E", "folder.jar", "s", std::nullopt, "mods"}},
                            registry_file()));
  for (std::string id : {"A", "B", "C", "D", "E"}) EXPECT_TRUE(mod_remove(root(), id)) << id;
  EXPECT_EQ(read_file(dir_ / "game" / "options.txt"), "options");
  EXPECT_EQ(read_file(dir_ / "game" / "config" / "a.json"), "config");
  EXPECT_EQ(read_file(dir_ / "launcher-state.json"), "state");
  EXPECT_EQ(read_file(mods() / "keep.jar"), "keep");
  EXPECT_TRUE(fs::is_directory(mods() / "folder.jar"));
  EXPECT_TRUE(registry().mods.empty());
}

// A symlink at the recorded name is deleted as the link itself; its target outside is not touched.
TEST_F(CatalogueRemove, RemovesALinkAtTheRecordedNameButNotItsTarget) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  fs::create_directories(mods());
  write_file(dir_ / "outside.jar", "outside");
  fs::create_symlink(dir_ / "outside.jar", mods() / "sodium.jar");
  ASSERT_TRUE(write_player_registry({kSodium}, registry_file()));
  ASSERT_TRUE(mod_remove(root(), "AANobbMI"));
  EXPECT_FALSE(fs::is_symlink(mods() / "sodium.jar"));
  EXPECT_EQ(read_file(dir_ / "outside.jar"), "outside");
}

}  // namespace
}  // namespace mh::online
