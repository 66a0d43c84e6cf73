/*
 * Tests reading of the game's version metadata and the steps that turn it into launch inputs. The
 * parsers read the version list, version documents and asset indexes, and refuse duplicate keys
 * except repeated names inside an asset index's objects map. Rule evaluation decides per target
 * platform which libraries and arguments apply. merge_version lays a loader profile over the game
 * version, and the item builders turn the result into download items, a class path and argument
 * lists. The path builders refuse names that would leave their folder. The counts in the "real"
 * tests are pinned to the fixture files under tests/fixtures/real.
 */
#include "game/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace mh::game {
namespace {

namespace fs = std::filesystem;

// Both fixed targets are x86_64, so the two differ only by operating system.
constexpr TargetPlatform kWindows{TargetOs::Windows, TargetArch::X86_64};
constexpr TargetPlatform kLinux{TargetOs::Linux, TargetArch::X86_64};

// Reads in binary mode so the bytes reach the parser unchanged. A missing file gives an empty
// string, which the parser then refuses.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path real(std::string_view name) {
  return fs::path(MH_SOURCE_DIR) / "tests/fixtures/real" / name;
}

// On a parse failure it records a non-fatal failure and returns a default VersionJson, so the
// caller's later checks fail instead of dereferencing an empty result.
VersionJson real_version(std::string_view name) {
  auto version = parse_version_json(read_text(real(name)));
  EXPECT_TRUE(version.has_value()) << (version ? "" : format_core_error(version.error()));
  return version ? *version : VersionJson{};
}

VersionJson game_version() {
  return real_version("vendor/1.21.4.json");
}

VersionJson loader_profile() {
  return real_version("fabric/fabric-loader-0.16.10-1.21.4.json");
}

// An OsRule is attached only when an os name or an arch is given; its version is always left
// empty. With neither given, the rule applies on every platform.
Rule rule(std::string action, std::optional<std::string> os = {},
          std::optional<std::string> arch = {}) {
  Rule r;
  r.action = std::move(action);
  if (os || arch) r.os = OsRule{std::move(os), std::move(arch), std::nullopt};
  return r;
}

Library library(std::string name) {
  Library l;
  l.name = std::move(name);
  return l;
}

// --- The real documents ----------------------------------------------------

TEST(RealDocuments, TheVersionListNamesEveryVersionAndFindsTheGameVersion) {
  // The list holds 791 entries. Lookup is by exact id, so "1.21.4 " with a trailing space finds
  // nothing.
  auto manifest = parse_version_manifest(read_text(real("vendor/version_manifest_v2.json")));
  ASSERT_TRUE(manifest.has_value()) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->versions.size(), 791U);
  const VersionEntry* entry = find_version_entry(manifest->versions, "1.21.4");
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->url.find("1.21.4.json"), std::string::npos);
  EXPECT_EQ(find_version_entry(manifest->versions, "1.21.4 "), nullptr);
  EXPECT_EQ(find_version_entry(manifest->versions, "9.99"), nullptr);
}

TEST(RealDocuments, LibrariesThatApplyDependOnThePlatform) {
  const VersionJson version = game_version();
  EXPECT_EQ(version.libraries.size(), 113U);
  // Of the 113 libraries, 68 apply on Windows and 70 on Linux, because each platform drops the
  // other platforms' native entries.
  EXPECT_EQ(applicable_libraries(version.libraries, kWindows).size(), 68U);
  EXPECT_EQ(applicable_libraries(version.libraries, kLinux).size(), 70U);
}

TEST(RealDocuments, TheMergedListPutsTheLoadersLibrariesFirst) {
  const VersionJson profile = loader_profile();
  const VersionJson merged = merge_version(profile, game_version());
  // The merged result takes the child's id and main class, drops inherits_from, and gets the asset
  // index and client download only from the parent game version.
  EXPECT_EQ(merged.id, "fabric-loader-0.16.10-1.21.4");
  EXPECT_EQ(merged.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_FALSE(merged.inherits_from.has_value());
  ASSERT_TRUE(merged.asset_index.has_value());
  EXPECT_EQ(merged.asset_index->id, "19");
  ASSERT_TRUE(merged.downloads && merged.downloads->client);

  const auto applicable = applicable_libraries(merged.libraries, kWindows);
  std::vector<DownloadItem> items;
  for (const Library* l : applicable) {
    if (auto item = library_item(*l, "/g")) items.push_back(std::move(*item));
  }
  // The loader's 8 libraries come first. Their items come from the loader repository, and a digest
  // is attached only where the profile gives a non-empty sha1.
  ASSERT_EQ(items.size(), 76U);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(applicable[k]->name, profile.libraries[k].name);
    EXPECT_TRUE(items[k].url.starts_with("https://maven.fabricmc.net/")) << items[k].url;
    // The loader profile's own digest is checked where it gives one.
    EXPECT_EQ(items[k].hash.has_value(), !profile.libraries[k].sha1.empty());
    if (items[k].hash) {
      EXPECT_EQ(items[k].hash->text, profile.libraries[k].sha1);
    }
    EXPECT_EQ(items[k].size, profile.libraries[k].size);
  }
  // Only 6 of the first 8 items carry a digest, because two of the loader's libraries list no
  // sha1.
  EXPECT_EQ(std::ranges::count_if(items.begin(), items.begin() + 8,
                                  [](const DownloadItem& i) { return i.hash.has_value(); }),
            6);
  EXPECT_EQ(items[0].url, "https://maven.fabricmc.net/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
  ASSERT_TRUE(items[0].hash);
  EXPECT_EQ(items[0].hash->text, "f0ed132a49244b042cd0e15702ab9f2ce3cc8436");
  EXPECT_EQ(items[0].path, fs::path("/g/libraries/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"));
}

// The 76 download items become 75 class-path entries. The game's asm 9.6 is left off the class
// path so that the loader's asm 9.7.1 is the only one loaded.
TEST(RealDocuments, TheClassPathKeepsTheLoadersAsm) {
  const VersionJson merged = merge_version(loader_profile(), game_version());
  const auto applicable = applicable_libraries(merged.libraries, kWindows);
  const auto class_path = class_path_libraries(applicable, "/g");
  EXPECT_EQ(class_path.size(), 75U);
  auto holds = [&](std::string_view tail) {
    return std::ranges::any_of(
        class_path, [&](const fs::path& p) { return p.generic_string().ends_with(tail); });
  };
  EXPECT_TRUE(holds("org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"));
  EXPECT_FALSE(holds("org/ow2/asm/asm/9.6/asm-9.6.jar"));
  // Both jars are still downloaded.
  std::size_t asm_items = 0;
  // Each true comparison adds 1, counting how many applicable libraries are an asm artifact.
  for (const Library* l : applicable) asm_items += l->name.starts_with("org.ow2.asm:asm:");
  EXPECT_EQ(asm_items, 2U);
  EXPECT_EQ(client_jar_path("/g", "1.21.4"), fs::path("/g/versions/1.21.4/1.21.4.jar"));
}

// Feature-gated entries, such as --demo, are dropped, and values keep their inner spaces. The
// Windows-only heap dump flag makes the JVM list 10 entries on Windows and 9 on Linux.
TEST(RealDocuments, CollectedArgumentsDropFeatureGatedEntriesAndKeepSpaces) {
  const VersionJson merged = merge_version(loader_profile(), game_version());
  ASSERT_TRUE(merged.arguments.has_value());
  const auto jvm = collect_arguments(merged.arguments->jvm, kWindows);
  ASSERT_EQ(jvm.size(), 10U);
  EXPECT_EQ(jvm.back(), "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_TRUE(jvm.front().starts_with("-XX:HeapDumpPath="));
  // The projection keeps the text after the first '='. For an entry with no '=', find returns npos
  // and npos + 1 wraps to 0, so the whole entry is compared.
  EXPECT_EQ(std::ranges::count(jvm, "${natives_directory}",
                               [](const std::string& a) { return a.substr(a.find('=') + 1); }),
            4);
  const auto game = collect_arguments(merged.arguments->game, kWindows);
  EXPECT_EQ(game.size(), 22U);
  EXPECT_EQ(std::ranges::count(game, "--demo"), 0);
  EXPECT_EQ(game.front(), "--username");
  // On linux the windows-only heap dump flag is gone.
  EXPECT_EQ(collect_arguments(merged.arguments->jvm, kLinux).size(), 9U);
}

// The client item takes the given path, while the asset index item is placed under
// assets/indexes/<id>.json. Both carry the digest and size from the version document.
TEST(RealDocuments, ClientAndAssetIndexItemsCarryTheirDigests) {
  const VersionJson version = game_version();
  auto client = client_item(version, "/g/versions/1.21.4/1.21.4.jar");
  ASSERT_TRUE(client && client->hash);
  EXPECT_EQ(client->hash->text, "a7e5a6024bfd3cd614625aa05629adf760020304");
  EXPECT_EQ(client->size, 28335587U);
  auto index = asset_index_item(version, "/g");
  ASSERT_TRUE(index && index->hash);
  EXPECT_EQ(index->path, fs::path("/g/assets/indexes/19.json"));
  EXPECT_EQ(index->size, 463728U);
  EXPECT_EQ(index->hash->text, "87954e1d978096bd2cb1cd5a507a55fe25690a51");
}

// --- Rules -------------------------------------------------------------------------

struct RulesCase {
  // what labels the case in failure output; allowed is the expected result of rules_allow.
  const char* what;
  std::vector<Rule> rules;
  TargetPlatform platform;
  bool allowed;
};

// The last rule that matches the platform decides, and an empty list allows. A rule with a
// features block never matches. The action must be exactly "allow". Os names are case-sensitive.
// An x86 arch rule does not match x86_64. An "aarch64" arch rule matches Arm64.
TEST(RulesAllow, FollowsTheLastApplyingRule) {
  Rule with_features = rule("allow");
  with_features.features = AnyJson{};
  const RulesCase cases[] = {
      {"no rules", {}, kWindows, true},
      {"allow without os", {rule("allow")}, kWindows, true},
      {"allow; disallow osx", {rule("allow"), rule("disallow", "osx")}, kWindows, true},
      {"allow; disallow windows", {rule("allow"), rule("disallow", "windows")}, kWindows, false},
      {"allow osx only", {rule("allow", "osx")}, kWindows, false},
      {"allow windows x86 on x86_64", {rule("allow", "windows", "x86")}, kWindows, false},
      {"allow windows x86 on x86",
       {rule("allow", "windows", "x86")},
       {TargetOs::Windows, TargetArch::X86},
       true},
      {"allow with features", {with_features}, kWindows, false},
      {"capital Allow", {rule("Allow")}, kWindows, false},
      {"os name case matters", {rule("allow", "Windows")}, kWindows, false},
      {"allow linux on linux", {rule("allow", "linux")}, kLinux, true},
      {"aarch64 by arch",
       {rule("allow", std::nullopt, "aarch64")},
       {TargetOs::Osx, TargetArch::Arm64},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_allow(c.rules, c.platform), c.allowed) << c.what;
}

// The os version pattern is ignored, so only the name and the arch are compared.
TEST(RulesAllow, TheOsVersionPlaysNoPart) {
  Rule r = rule("allow", "windows");
  r.os->version = "^10\\.";
  EXPECT_TRUE(rules_allow({r}, kWindows));
}

// A natives classifier that names an architecture applies only on that architecture, while
// natives-linux on Windows still passes. Other classifiers always pass, but the library's own
// rules still apply, as osx_only shows.
TEST(LibraryApplies, NativesFollowTheirArchitectureOnly) {
  EXPECT_TRUE(library_applies(library("com.example:gfx:3.0:natives-windows"), kWindows));
  EXPECT_FALSE(library_applies(library("com.example:gfx:3.0:natives-windows-arm64"), kWindows));
  EXPECT_FALSE(library_applies(library("com.example:gfx:3.0:natives-windows-x86"), kWindows));
  EXPECT_TRUE(library_applies(library("com.example:gfx:3.0:natives-linux"), kWindows));
  EXPECT_TRUE(library_applies(library("com.example:gfx:3.0:natives-windows-arm64"),
                              {TargetOs::Windows, TargetArch::Arm64}));
  EXPECT_TRUE(library_applies(library("com.example:gfx:3.0:sources"), kWindows));
  Library osx_only = library("com.example:gfx:3.0:natives-macos");
  osx_only.rules = {rule("allow", "osx")};
  EXPECT_FALSE(library_applies(osx_only, kWindows));
}

// --- Paths and items ---------------------------------------------------------------

TEST(MavenPath, BuildsTheRepositoryPath) {
  // Dots in the group become folders, and a fourth part is added after a dash. In "a:b:1::extra"
  // the fourth part is empty and the fifth is not used, giving "b-1-.jar". Fewer than three parts
  // gives nullopt.
  EXPECT_EQ(maven_path("com.example.tools:core:1.2"), "com/example/tools/core/1.2/core-1.2.jar");
  EXPECT_EQ(maven_path("com.example:gfx:3.0:natives-windows"),
            "com/example/gfx/3.0/gfx-3.0-natives-windows.jar");
  EXPECT_EQ(maven_path("a:b:1::extra"), "a/b/1/b-1-.jar");
  EXPECT_EQ(maven_path("a:b"), std::nullopt);
  EXPECT_EQ(maven_path(""), std::nullopt);
}

// A part is refused when it contains "..", is ".", starts with a dot, holds a forward slash or a
// backslash, or is empty.
TEST(MavenPath, RefusesPartsThatWouldLeaveTheFolder) {
  for (const char* name : {"..:b:1", "a..b:c:1", "a:..:1", "a:b:..", "a:b:.", ".a:b:1", "a:b/c:1",
                           "a:b:1\\x", "a:b:1:x/y", ":b:1", "a::1", "a:b:"}) {
    EXPECT_EQ(maven_path(name), std::nullopt) << name;
  }
}

// Trailing slashes on the repository address are collapsed to a single separator. An item built
// from the repository has no digest and size 0.
TEST(LibraryItem, TakesTheArtifactOrTheRepository) {
  Library from_repo = library("com.example:core:1.2");
  from_repo.url = "https://repo.example/maven///";
  auto item = library_item(from_repo, "/g");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->url, "https://repo.example/maven/com/example/core/1.2/core-1.2.jar");
  EXPECT_FALSE(item->hash.has_value());
  EXPECT_EQ(item->size, 0U);

  Library with_artifact = library("com.example:core:1.2");
  with_artifact.downloads = LibraryDownloads{Artifact{"x/y/core.jar", "ab", 7, "https://a/b.jar"}};
  item = library_item(with_artifact, "/g");
  ASSERT_TRUE(item && item->hash);
  EXPECT_EQ(item->path, fs::path("/g/libraries/x/y/core.jar"));
  EXPECT_EQ(item->url, "https://a/b.jar");
  EXPECT_EQ(item->size, 7U);

  // An artifact with an empty address falls back to the repository.
  with_artifact.downloads->artifact->url.clear();
  with_artifact.url = "https://r";
  item = library_item(with_artifact, "/g");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->url, "https://r/com/example/core/1.2/core-1.2.jar");
  EXPECT_EQ(item->path, fs::path("/g/libraries/x/y/core.jar"));

  // With neither an artifact nor a repository address, no item is made.
  EXPECT_FALSE(library_item(library("com.example:core:1.2"), "/g"));
}

// Parent steps, absolute paths, drive-letter paths, and paths that climb back out after first
// descending are all refused.
TEST(LibraryItem, AnArtifactPathThatClimbsOutGetsNoItem) {
  Library l = library("com.example:core:1.2");
  for (const char* path : {"../../etc/passwd", "/abs/core.jar", "C:/x.jar", "a/../../b.jar"}) {
    l.downloads = LibraryDownloads{Artifact{path, "", 0, "https://a/b.jar"}};
    EXPECT_FALSE(library_item(l, "/g")) << path;
  }
}

// The id must be one non-empty name with no separator, no drive colon, and not "." or "..".
TEST(AssetIndexPath, TheIdIsOnePlainName) {
  EXPECT_EQ(asset_index_path("/g/assets", "19"), fs::path("/g/assets/indexes/19.json"));
  for (const char* id : {"", "..", ".", "a/b", "a\\b", "../19", "c:x"}) {
    EXPECT_EQ(asset_index_path("/g/assets", id), std::nullopt) << id;
  }
}

// Hashes that are not exactly 40 hex digits are dropped without failing the parse. For a repeated
// hash, the first by name wins, so a/first with size 1 is kept. The first two characters form the
// folder in both the address and the path, and their case is kept.
TEST(AssetItems, OneItemPerHashInNameOrder) {
  auto index = parse_asset_index(R"({"objects":{
      "b/second": {"hash": "ab11111111111111111111111111111111111111", "size": 2},
      "a/first": {"hash": "ab11111111111111111111111111111111111111", "size": 1},
      "c/other": {"hash": "CD22222222222222222222222222222222222222", "size": 3},
      "d/short": {"hash": "a", "size": 4},
      "e/not-hex": {"hash": "zz22222222222222222222222222222222222222"},
      "f/long": {"hash": "ab111111111111111111111111111111111111110"},
      "g/climb": {"hash": "../1111111111111111111111111111111111111"}}})");
  ASSERT_TRUE(index.has_value()) << format_core_error(index.error());
  const auto items = asset_download_items(*index, "/g", "https://assets.example");
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].size, 1U);
  EXPECT_EQ(items[0].url, "https://assets.example/ab/ab11111111111111111111111111111111111111");
  EXPECT_EQ(items[0].path,
            fs::path("/g/assets/objects/ab/ab11111111111111111111111111111111111111"));
  EXPECT_EQ(items[1].url, "https://assets.example/CD/CD22222222222222222222222222222222222222");
  ASSERT_TRUE(items[1].hash);
}

// --- Reading rules ---------------------------------------------------------------

TEST(Reading, TheObjectsMapKeepsTheLaterOfARepeatedName) {
  // A repeated name inside objects does not fail: the later entry replaces the earlier one,
  // leaving a single object of size 2.
  auto index = parse_asset_index(R"({"objects":{
      "x": {"hash": "1111111111111111111111111111111111111111", "size": 1},
      "x": {"hash": "2222222222222222222222222222222222222222", "size": 2}}})");
  ASSERT_TRUE(index.has_value()) << format_core_error(index.error());
  ASSERT_EQ(index->objects.size(), 1U);
  EXPECT_EQ(index->objects.at("x").size, 2U);
}

// Outside the objects map, a repeated key fails at any depth, including inside unknown values such
// as "extra" and "note".
TEST(Reading, EveryOtherRepeatedKeyIsRefused) {
  const char* documents[] = {
      R"({"objects":{}, "objects":{}})",
      R"({"objects":{"x": {"hash": "11", "hash": "22"}}})",
      R"({"objects":{}, "extra": 1, "extra": 2})",
      R"({"objects":{"x": {"hash": "11", "note": {"a": 1, "a": 2}}}})",
  };
  for (const char* document : documents) {
    auto index = parse_asset_index(document);
    ASSERT_FALSE(index.has_value()) << document;
    EXPECT_EQ(index.error().kind, CoreErrorKind::Json);
    EXPECT_NE(index.error().detail.find("duplicate field"), std::string::npos)
        << index.error().detail;
  }
  auto version = parse_version_json(R"({"id":"a","mainClass":"x","mainClass":"y"})");
  ASSERT_FALSE(version.has_value());
  EXPECT_NE(version.error().detail.find("duplicate field `mainClass`"), std::string::npos);
}

// Each document must fail with Json kind, and its detail must mention the named key, the expected
// type, or the argument entry form that did not match.
TEST(Reading, MissingAndMistypedKeysAreUnreadable) {
  struct Case {
    const char* document;
    const char* message;
  };
  const Case versions[] = {
      {R"({"mainClass":"x"})", "missing field `id`"},
      {R"([1])", "invalid type"},
      {R"({"id":"a","libraries":[{"url":"x"}]})", "missing field `name`"},
      {R"({"id":"a","libraries":[5]})", "struct Library"},
      {R"({"id":"a","libraries":[{"name":"a:b:c","rules":[7]}]})", "struct Rule"},
      {R"({"id":"a","arguments":{"game":[5]}})",
       "data did not match any variant of untagged enum ArgEntry"},
      {R"({"id":"a","arguments":{"jvm":[{"rules":[],"value":5}]}})",
       "data did not match any variant of untagged enum ArgEntry"},
      {R"({"id":"a","arguments":{"jvm":[{"value":"x"}]}})",
       "data did not match any variant of untagged enum ArgEntry"},
      {R"({"id":"a","mainClass":null})", "invalid type"},
      {"5", "struct VersionJson"},
  };
  for (const auto& c : versions) {
    auto version = parse_version_json(c.document);
    ASSERT_FALSE(version.has_value()) << c.document;
    EXPECT_EQ(version.error().kind, CoreErrorKind::Json);
    EXPECT_NE(version.error().detail.find(c.message), std::string::npos)
        << c.document << " → " << version.error().detail;
  }
  auto index = parse_asset_index(R"({})");
  ASSERT_FALSE(index.has_value());
  EXPECT_NE(index.error().detail.find("missing field `objects`"), std::string::npos);
  index = parse_asset_index(R"({"objects":[]})");
  ASSERT_FALSE(index.has_value());
  EXPECT_NE(index.error().detail.find("a map"), std::string::npos);
}

// A null optional key is treated as absent. A rule whose os and features are null matches every
// platform, and a conditional argument can hold a list of values.
TEST(Reading, AbsentAndNullOptionalKeysTakeTheirDefaults) {
  auto version = parse_version_json(
      R"({"id":"a","inheritsFrom":null,"arguments":{"jvm":[{"rules":[],"value":["p","q"]}]},
          "libraries":[{"name":"a:b:c","rules":[{"action":"allow","os":null,"features":null}]}]})");
  ASSERT_TRUE(version.has_value()) << format_core_error(version.error());
  EXPECT_EQ(version->main_class, "");
  EXPECT_FALSE(version->inherits_from);
  EXPECT_TRUE(rules_allow(version->libraries[0].rules, kWindows));
  ASSERT_TRUE(version->arguments);
  EXPECT_TRUE(version->arguments->game.empty());
  const auto& entry = std::get<ConditionalArg>(version->arguments->jvm[0].entry);
  EXPECT_EQ(entry.value, (std::vector<std::string>{"p", "q"}));
  // An empty rule list forbids nothing.
  EXPECT_EQ(collect_arguments(version->arguments->jvm, kLinux),
            (std::vector<std::string>{"p", "q"}));
  auto bare = parse_version_json(R"({"id":"a"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->libraries.empty());
}

// --- Merge and small helpers ------------------------------------------------------

TEST(MergeVersion, TheChildWinsWhereItSpeaks) {
  // For scalars the child wins when it sets a value. Libraries list the child's first. Arguments
  // list the parent's first. A child downloads block replaces the parent's even when it has no
  // client.
  VersionJson parent;
  parent.id = "p";
  parent.main_class = "Parent";
  parent.libraries = {library("p:a:1")};
  parent.assets = "19";
  parent.downloads = VersionDownloads{Artifact{"", "s", 1, "u"}};
  parent.arguments = Arguments{{ArgEntry{"pg"}}, {ArgEntry{"pj"}}};
  VersionJson child;
  child.id = "c";
  child.inherits_from = "p";
  child.libraries = {library("c:a:1")};
  child.downloads = VersionDownloads{};
  child.arguments = Arguments{{ArgEntry{"cg"}}, {ArgEntry{"cj"}}};

  const VersionJson merged = merge_version(child, parent);
  EXPECT_EQ(merged.id, "c");
  EXPECT_FALSE(merged.inherits_from);
  EXPECT_EQ(merged.main_class, "Parent");
  ASSERT_EQ(merged.libraries.size(), 2U);
  EXPECT_EQ(merged.libraries[0].name, "c:a:1");
  EXPECT_EQ(merged.assets, "19");
  ASSERT_TRUE(merged.downloads);
  EXPECT_FALSE(merged.downloads->client)
      << "a child downloads without client replaces the parent's";
  EXPECT_EQ(collect_arguments(merged.arguments->jvm, kWindows),
            (std::vector<std::string>{"pj", "cj"}));
  EXPECT_EQ(collect_arguments(merged.arguments->game, kWindows),
            (std::vector<std::string>{"pg", "cg"}));

  // When the child has no arguments the parent's are used. When neither has any, the merged result
  // has none.
  child.arguments.reset();
  EXPECT_EQ(collect_arguments(merge_version(child, parent).arguments->jvm, kWindows),
            (std::vector<std::string>{"pj"}));
  parent.arguments.reset();
  EXPECT_FALSE(merge_version(child, parent).arguments);
}

// Splits at the last colon. A name starting with a colon gives an empty name, and a name with no
// colon gives nullopt.
TEST(HashEntryName, TakesTheTextBeforeTheLastColon) {
  EXPECT_EQ(hash_entry_name("a:b:c"), "a:b");
  EXPECT_EQ(hash_entry_name("mod.jar:abc"), "mod.jar");
  EXPECT_EQ(hash_entry_name(":abc"), "");
  EXPECT_EQ(hash_entry_name("plain"), std::nullopt);
}

// Each path is appended to the given base address, and the version and loader values are placed in
// the profile path in that order.
TEST(Endpoints, AreBuiltOnTheServiceBases) {
  EXPECT_EQ(fabric_profile_url("https://meta.example", "1.21.4", "0.16.10"),
            "https://meta.example/v2/versions/loader/1.21.4/0.16.10/profile/json");
  EXPECT_EQ(version_manifest_url("https://m.example"),
            "https://m.example/mc/game/version_manifest_v2.json");
}

}  // namespace
}  // namespace mh::game
