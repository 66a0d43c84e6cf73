/*
 * Tests the listing of installed items: titles made from jar names, which names count as jars, the
 * cache that maps file digests to catalogue projects, the digest lookup's body and projects
 * address, and mods_installed run against the catalogue test world. InstalledListing fetches the
 * bytes of two catalogue jars and then resets the world, so each test's counts and posted bodies
 * hold only its own listing's requests. Each test plants files in game/mods, and sometimes a
 * player registry or a cache, then lists and checks the items, the POST bodies the world recorded,
 * the request counts and the cache file.
 */
#include "online/installed.hpp"

#include <gtest/gtest.h>

#include "catalogue_world.hpp"
#include "files/hash.hpp"
#include "online/playermods.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

#if MH_TEST_HAS_FIFOS
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace mh::online {
namespace {

using testing::read_file;
using testing::write_file;

// The cases pin the rules down: the text before the first digit loses trailing separators such as
// "-", "+", "_" and ".", and the separators inside it become spaces ("Xaeros_Minimap_24..." gives
// "Xaeros Minimap"). A leading "-" becomes a space, as " foo" shows. A name that starts with a
// digit keeps its whole stem ("1.2.3"), and only a lower-case ".jar" ending is removed, so
// "x.JAR.jar" gives "x.JAR".
TEST(JarTitles, AreMadeFromTheNameBeforeItsFirstDigit) {
  struct Case {
    std::string name;
    std::string title;
  };
  const Case cases[] = {
      {"sodium-fabric-0.6.13+mc1.21.4.jar", "sodium fabric"},
      {"Xaeros_Minimap_24.6.1_Fabric_1.21.4.jar", "Xaeros Minimap"},
      {"1.2.3.jar", "1.2.3"},
      {"a.jar.jar", "a"},
      {"-foo-1.jar", " foo"},
      {"plain.jar", "plain"},
      {"mod+-_.9.jar", "mod"},
      {"x.JAR.jar", "x.JAR"},
      {".jar", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_jar_name(c.name), c.title) << c.name;
}

// The check is case-sensitive and needs the name to end in ".jar", so ".jar" alone counts, while
// "jar" and "MOD.JAR" do not.
TEST(JarNames, EndInLowerCaseJarAndHaveFourBytesAtLeast) {
  EXPECT_TRUE(is_jar_name("a.jar"));
  EXPECT_TRUE(is_jar_name(".jar"));
  EXPECT_FALSE(is_jar_name("MOD.JAR"));
  EXPECT_FALSE(is_jar_name("a.jar.disabled"));
  EXPECT_FALSE(is_jar_name("jar"));
}

// The file maps each digest under "kayitlar" to a triple [project, title, icon or null]. A
// one-element array around the object and unknown top-level keys are accepted, and a repeated
// digest keeps its later triple. A repeated "kayitlar" key, a triple of the wrong length or types,
// a non-object "kayitlar", broken JSON or a longer array each give an empty cache, not a partial
// one.
TEST(LookupCache, ReadsItsFormsAndTakesTheLaterOfARepeatedDigest) {
  testing::TempDir dir;
  const fs::path file = dir / "sistem-modlari.json";
  struct Case {
    std::string text;
    LookupCache cache;
  };
  const KnownJar a{"A", "Alpha", "https://i/a.png"};
  const KnownJar b{"B", "", std::nullopt};
  const Case cases[] = {
      {"{}", {}},
      {R"({"kayitlar": {"aa": ["A", "Alpha", "https://i/a.png"]}, "other": 1})", {{"aa", a}}},
      {R"([{"kayitlar": {"bb": ["B", "", null]}}])", {{"bb", b}}},
      {R"({"kayitlar": {"aa": ["B", "", null], "aa": ["A", "Alpha", "https://i/a.png"]}})",
       {{"aa", a}}},
      {R"({"kayitlar": {}, "kayitlar": {"aa": ["A", "Alpha", null]}})", {}},
      {R"({"kayitlar": {"aa": ["A", "Alpha"], "bb": ["B", "", null]}})", {}},
      {R"({"kayitlar": {"aa": ["A", 5, null]}})", {}},
      {R"({"kayitlar": {"aa": ["A", "Alpha", 5]}})", {}},
      {R"({"kayitlar": []})", {}},
      {"broken", {}},
      {R"([{"kayitlar": {}}, 1])", {}},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_lookup_cache(file), c.cache) << c.text;
  }
}

// The "data" folder does not exist beforehand, so a true result means the write made it too; the
// text must then read back as the same cache.
TEST(LookupCache, IsWrittenPrettyWithEachTripleOneItemPerLine) {
  testing::TempDir dir;
  const fs::path file = dir / "data" / "sistem-modlari.json";
  const LookupCache cache{{"aa", {"A", "Alpha", "https://i/a.png"}}, {"bb", {"B", "", {}}}};
  ASSERT_TRUE(write_lookup_cache(cache, file));
  EXPECT_EQ(read_file(file), R"({
  "kayitlar": {
    "aa": [
      "A",
      "Alpha",
      "https://i/a.png"
    ],
    "bb": [
      "B",
      "",
      null
    ]
  }
})");
  EXPECT_EQ(read_lookup_cache(file), cache);
}

// The body keeps the order and repeats of the digests and only lower-cases them. The projects
// address instead drops the repeat and sorts by byte order, so "A" comes before "b", before the
// JSON array is percent-encoded into ids.
TEST(DigestLookup, SendsEveryDigestInLowerCaseAndAsksForTheProjectsSorted) {
  EXPECT_EQ(version_files_body({"AB", "cd", "AB"}),
            R"({"hashes":["ab","cd","ab"],"algorithm":"sha1"})");
  EXPECT_EQ(projects_url("https://c/v2", {"b", "A", "b"}),
            "https://c/v2/projects?ids=%5B%22A%22%2C%22b%22%5D");
}

class InstalledListing : public CatalogueWorld {
 protected:
  void SetUp() override {
    CatalogueWorld::SetUp();
    fs::create_directories(mods());
    // These fetches go through the world too; the reset below clears their counts and bodies, so
    // each test starts from zero.
    sodium_ = catalogue_file("AANobbMI", "sodium-fabric-0.6.13+mc1.21.4.jar");
    fabric_api_ = catalogue_file("P7dR8mSH", "fabric-api-0.119.2+1.21.4.jar");
    ASSERT_FALSE(sodium_.empty());
    world_->reset();
  }

  fs::path mods() const { return dir_ / "game" / "mods"; }
  fs::path data() const { return dir_ / "data"; }

  // The lambda gives mods_installed the catalogue it may use; std::nullopt stands for having no
  // client at all.
  std::vector<InstalledItem> list(std::optional<Catalogue> reached) {
    return mods_installed(dir_.path(), data(), [reached] { return reached; });
  }
  std::vector<InstalledItem> list() { return list(catalogue_); }

  static std::vector<std::string> titles(const std::vector<InstalledItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.title);
    return out;
  }

  std::string sodium_;
  std::string fabric_api_;
};

// With no mods folder and no registry, nothing is listed and no digest lookup is sent.
TEST_F(InstalledListing, IsEmptyWithoutAModsFolderOrRegistry) {
  fs::remove(mods());
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(count("/v2/version_files"), 0);
}

// Foreign items come first in byte order, so the capital "Zeta" comes before "alpha". The "x.jar"
// folder is listed by its name, and registry entries follow in registry order with system false.
// "MOD.JAR" and "notes.txt" are skipped. Only sodium, which the catalogue knows, gets its
// catalogue title and icon.
TEST_F(InstalledListing, ListsForeignJarsInByteOrderThenTheRegistryWithCatalogueTitles) {
  write_file(mods() / "sodium-fabric-0.6.13+mc1.21.4.jar", sodium_);
  write_file(mods() / "Zeta_Tools-2.0.jar", "zeta");
  write_file(mods() / "alpha-mod-1.1.jar", "alpha");
  write_file(mods() / "MOD.JAR", "not a jar");
  write_file(mods() / "notes.txt", "not a jar");
  write_file(mods() / "recorded.jar", "recorded");
  fs::create_directories(mods() / "x.jar");
  ASSERT_TRUE(write_player_registry(
      {{"Pack0001", "PACK1", "Calm Pack", "calm.zip", "s", std::nullopt, "resourcepacks"},
       {"R1", "1", "Recorded", "recorded.jar", "s", "https://i/r.png", "mods"}},
      player_registry_path(dir_.path())));
  const auto items = list();
  const std::vector<InstalledItem> expected{
      {"Zeta Tools", "Zeta_Tools-2.0.jar", true, "", std::nullopt, "mods"},
      {"alpha mod", "alpha-mod-1.1.jar", true, "", std::nullopt, "mods"},
      {"Sodium", "sodium-fabric-0.6.13+mc1.21.4.jar", true, "AANobbMI",
       "https://cdn.example/sodium.png", "mods"},
      {"x", "x.jar", true, "", std::nullopt, "mods"},
      {"Calm Pack", "calm.zip", false, "Pack0001", std::nullopt, "resourcepacks"},
      {"Recorded", "recorded.jar", false, "R1", "https://i/r.png", "mods"},
  };
  EXPECT_EQ(items, expected);
  // The last request is the projects lookup, and it names only the one digest the catalogue
  // recognised.
  EXPECT_EQ(seen_urls().back(), "/v2/projects?ids=%5B%22AANobbMI%22%5D");
  // The folder is not hashed, so not asked about; the recorded jar is not foreign.
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["body"],
            version_files_body(
                {files::sha1_hex("zeta"), files::sha1_hex("alpha"), files::sha1_hex(sodium_)}));
  EXPECT_EQ(bodies[0]["contentType"], "application/json");
  EXPECT_EQ(count("/v2/projects"), 1);
  // Only the digest the catalogue knew is cached; the unknown jars' digests are not written.
  EXPECT_EQ(read_lookup_cache(lookup_cache_path(data())),
            (LookupCache{{files::sha1_hex(sodium_),
                          {"AANobbMI", "Sodium", "https://cdn.example/sodium.png"}}}));
}

TEST_F(InstalledListing, AsksNothingWhenEveryDigestIsCached) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(mods() / "b-1.jar", fabric_api_);
  const auto first = list();
  EXPECT_EQ(count("/v2/version_files"), 1);
  EXPECT_EQ(count("/v2/projects"), 1);
  EXPECT_EQ(titles(first), (std::vector<std::string>{"Sodium", "Fabric API"}));
  // The second listing is served wholly from the cache: equal items and no further requests of
  // either kind.
  const auto second = list();
  EXPECT_EQ(second, first);
  EXPECT_EQ(count("/v2/version_files"), 1);
  EXPECT_EQ(count("/v2/projects"), 1);
}

// Unknown digests are never cached, so each listing asks about them again, and the second POST
// carries only the unknown one.
TEST_F(InstalledListing, AsksAgainAboutJarsTheCatalogueDoesNotKnow) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(mods() / "unknown-1.jar", "unknown");
  list();
  const auto items = list();
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Sodium", "unknown"}));
  EXPECT_EQ(count("/v2/version_files"), 2);
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["body"], version_files_body({files::sha1_hex("unknown")}));
  // Nothing named: no projects request the second time.
  EXPECT_EQ(count("/v2/projects"), 1);
}

// Two jars with equal bytes are still two items, and their digest is sent twice rather than
// merged.
TEST_F(InstalledListing, SendsTheDigestOfTwoEqualJarsTwice) {
  write_file(mods() / "a-1.jar", "same");
  write_file(mods() / "b-1.jar", "same");
  EXPECT_EQ(list().size(), 2u);
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["body"],
            version_files_body({files::sha1_hex("same"), files::sha1_hex("same")}));
}

// Sodium falls back to its name title "a" from "a-1.jar", while Fabric API keeps its cached title.
// The cache file's bytes stay unchanged when the catalogue cannot be reached and also when there
// is no client.
TEST_F(InstalledListing, AnswersWithNameTitlesAndKeepsTheCacheWhenTheCatalogueIsUnreachable) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(mods() / "b-1.jar", fabric_api_);
  const fs::path cache = lookup_cache_path(data());
  write_file(cache, R"({"kayitlar": {")" + files::sha1_hex(fabric_api_) +
                        R"(": ["P7dR8mSH", "Fabric API", null]}})");
  const std::string before = read_file(cache);
  EXPECT_EQ(titles(list(unreachable())), (std::vector<std::string>{"a", "Fabric API"}));
  EXPECT_EQ(read_file(cache), before);
  // No client at all: the same.
  EXPECT_EQ(titles(list(std::nullopt)), (std::vector<std::string>{"a", "Fabric API"}));
  EXPECT_EQ(read_file(cache), before);
}

// With every projects request dropped, the title falls back to the name and no cache file is made,
// even though the digest lookup itself succeeded.
TEST_F(InstalledListing, CachesNothingWhenTheProjectsRequestFails) {
  write_file(mods() / "a-1.jar", sodium_);
  world_->set_faults({{"catalogue", {{"/v2/projects", {{{"drop", true}, {"times", -1}}}}}}});
  EXPECT_EQ(titles(list()), (std::vector<std::string>{"a"}));
  EXPECT_GE(count("/v2/projects"), 1);
  EXPECT_FALSE(fs::exists(lookup_cache_path(data())));
}

// A 500 answer whose body is an array leaves the title at its name fallback and sends no projects
// request. The cache keeps its entry but comes back in the form lookup_cache_text writes.
TEST_F(InstalledListing, AnAnswerOfAnotherShapeWritesTheCacheBackUnchanged) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(lookup_cache_path(data()), R"({"kayitlar": {"ff": ["X", "Ex", null]}})");
  world_->set_faults(
      {{"catalogue", {{"/v2/version_files", {{{"status", 500}, {"body", "[1, 2]"}}}}}}});
  EXPECT_EQ(titles(list()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(read_file(lookup_cache_path(data())),
            lookup_cache_text({{"ff", {"X", "Ex", std::nullopt}}}));
  EXPECT_EQ(count("/v2/projects"), 0);
}

// Opening a FIFO for hashing would block with no writer, so the pipe is listed by its name and its
// digest is left out of the lookup body.
TEST_F(InstalledListing, NeverHangsOnAPipeNamedLikeAJarAndListsItByName) {
  MH_SKIP_UNLESS(MH_TEST_HAS_FIFOS);
#if MH_TEST_HAS_FIFOS
  ASSERT_EQ(::mkfifo((mods() / "pipe-1.jar").c_str(), 0644), 0);
  write_file(mods() / "a-1.jar", sodium_);
  const auto items = list();
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Sodium", "pipe"}));
  EXPECT_EQ(posted()[0]["body"], version_files_body({files::sha1_hex(sodium_)}));
#endif
}

// mknod works only where device nodes may be made; elsewhere the test is skipped. The device is
// listed by its name and is not hashed.
TEST_F(InstalledListing, NeverOpensADeviceNamedLikeAJar) {
  // Root may make device nodes; elsewhere there is nothing to plant.
  MH_SKIP_UNLESS(MH_TEST_HAS_FIFOS);
#if MH_TEST_HAS_FIFOS
  if (::mknod((mods() / "tty-1.jar").c_str(), S_IFCHR | 0644, makedev(5, 0)) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  write_file(mods() / "a-1.jar", sodium_);
  EXPECT_EQ(titles(list()), (std::vector<std::string>{"Sodium", "tty"}));
  EXPECT_EQ(posted()[0]["body"], version_files_body({files::sha1_hex(sodium_)}));
#endif
}

TEST_F(InstalledListing, LeavesThePlayersFilesAsTheyWere) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(mods() / "mine-1.jar", "mine");
  write_file(mods() / "notes.txt", "notes");
  // The snapshot records each file's name and contents, so two listings must neither change nor
  // add nor remove any file in the mods folder.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(mods())) {
      files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  };
  const auto before = snapshot();
  list();
  list();
  EXPECT_EQ(snapshot(), before);
}

// The registry names "shared.jar" for shaderpacks, yet the jar of that name in mods is still not
// listed as foreign. The missing "gone.jar" is listed from the registry anyway, and with no
// foreign jar left no lookup is sent.
TEST_F(InstalledListing, ListsARegistryEntryWhoseFileIsGoneAndHidesAJarOfARecordedName) {
  write_file(mods() / "shared.jar", "a jar the registry names from another folder");
  ASSERT_TRUE(
      write_player_registry({{"S1", "1", "Shared", "shared.jar", "s", std::nullopt, "shaderpacks"},
                             {"G1", "1", "Gone", "gone.jar", "s", std::nullopt, "mods"}},
                            player_registry_path(dir_.path())));
  const auto items = list();
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Shared", "Gone"}));
  EXPECT_FALSE(items[0].system);
  EXPECT_EQ(count("/v2/version_files"), 0);
}

// A cached empty title is shown as empty rather than replaced by the name title "a", and the cache
// hit means no lookup is sent.
TEST_F(InstalledListing, ListsAProjectWithAnEmptyTitleAsTheCatalogueNamedIt) {
  write_file(mods() / "a-1.jar", sodium_);
  write_file(lookup_cache_path(data()),
             R"({"kayitlar": {")" + files::sha1_hex(sodium_) + R"(": ["AANobbMI", "", null]}})");
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "");
  EXPECT_EQ(items[0].project_id, "AANobbMI");
  EXPECT_EQ(count("/v2/version_files"), 0);
}

}  // namespace
}  // namespace mh::online
