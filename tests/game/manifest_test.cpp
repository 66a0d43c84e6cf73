/*
 * Tests manifest reading. parse_manifest turns manifest text, written either as a keyed object or
 * as positional arrays, into a typed Manifest. It refuses malformed input with a Json-kind
 * CoreError that carries the reader's message and its position. It refuses a schema number above 1
 * with a Message-kind error, and does so before any field error. fetch_manifest first reports
 * progress through a ManifestSource, then fetches the address, then parses the body. Most cases
 * start from the kFull or kMinimal fixture and change one spot with replaced; two loops also check
 * every truncation and many single-bit changes of kFull.
 */
#include "game/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::game {
namespace {

// A manifest holding every key, with values that differ from the defaults.
constexpr std::string_view kFull = R"({
  "schema": 1,
  "generatedAt": "2026-12-01T10:00:00Z",
  "packVersion": " 3.2.1 ",
  "packHash": "AbC123",
  "minecraft": {"version": "1.21.4"},
  "fabric": {"loader": "0.16.9"},
  "java": {"major": 21, "release": "21.0.5+11", "url": "https://cdn.example/jre.zip",
           "sha256": "ABCDEF", "size": 123456789},
  "server": {"host": "play.example", "port": 25565, "vanillaHost": "v.example"},
  "site": {"baseUrl": "https://site.example"},
  "publish": {"fullZipThreshold": 42},
  "pack": {
    "name": "MorvenPack",
    "totalSize": 9000,
    "fileCount": 3,
    "blobBaseUrl": "https://cdn.example/blobs/",
    "fullZip": {"url": "https://cdn.example/pack.zip", "size": 5000},
    "files": [
      {"path": "assets/a.png", "sha1": "1111", "size": 10},
      {"path": "assets/a.png", "sha1": "1111", "size": 10},
      {"path": "pack.mcmeta", "sha1": "2222"}
    ]
  },
  "mods": [
    {"name": "b.jar", "sha1": "BBBB", "size": 7, "url": "https://cdn.example/b.jar"},
    {"name": "a.jar", "sha1": "aaaa", "url": "https://cdn.example/a.jar"}
  ],
  "overlay": [
    {"path": "config/ui.json", "sha1": "cccc", "size": 3, "url": "https://cdn.example/ui.json"}
  ]
})";

// Only the required keys.
constexpr std::string_view kMinimal = R"({
  "schema": 1,
  "packVersion": "1",
  "packHash": "h",
  "minecraft": {"version": "1.21.4"},
  "fabric": {"loader": "0.16.9"},
  "java": {"major": 21, "url": "u"},
  "server": {"host": "s", "port": 1},
  "pack": {"name": "p", "blobBaseUrl": "b", "fullZip": {"url": "z"}, "files": []}
})";

// Only the first match is replaced. If the pattern is absent, a non-fatal failure is recorded and
// the text comes back unchanged, so a fixture that drifts away from a pattern shows up as a
// failure instead of quietly testing the unchanged manifest.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from << " in the manifest";
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// Values are kept exactly as written: the spaces around packVersion, the mixed case of packHash,
// both identical file entries, and the mod order b-then-a all survive.
TEST(ManifestReading, KeepsEveryValueAsPublished) {
  auto manifest = parse_manifest(kFull);
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->schema, 1u);
  EXPECT_EQ(manifest->generated_at, "2026-12-01T10:00:00Z");
  EXPECT_EQ(manifest->pack_version, " 3.2.1 ");
  EXPECT_EQ(manifest->pack_hash, "AbC123");
  EXPECT_EQ(manifest->minecraft.version, "1.21.4");
  EXPECT_EQ(manifest->fabric.loader, "0.16.9");
  EXPECT_EQ(manifest->java,
            (JavaInfo{21, "21.0.5+11", "https://cdn.example/jre.zip", "ABCDEF", 123456789}));
  EXPECT_EQ(manifest->server, (ServerInfo{"play.example", 25565, "v.example"}));
  EXPECT_EQ(manifest->site.base_url, "https://site.example");
  EXPECT_EQ(manifest->publish.full_zip_threshold, 42u);
  EXPECT_EQ(manifest->pack.name, "MorvenPack");
  EXPECT_EQ(manifest->pack.total_size, 9000u);
  EXPECT_EQ(manifest->pack.file_count, 3u);
  EXPECT_EQ(manifest->pack.blob_base_url, "https://cdn.example/blobs/");
  EXPECT_EQ(manifest->pack.full_zip, (FullZip{"https://cdn.example/pack.zip", 5000}));
  // The repeated "assets/a.png" entry stays twice, and pack.mcmeta, which gives no size, reads as
  // 0.
  const std::vector<PackFile> files{
      {"assets/a.png", "1111", 10}, {"assets/a.png", "1111", 10}, {"pack.mcmeta", "2222", 0}};
  EXPECT_EQ(manifest->pack.files, files);
  const std::vector<ModEntry> mods{{"b.jar", "BBBB", 7, "https://cdn.example/b.jar"},
                                   {"a.jar", "aaaa", 0, "https://cdn.example/a.jar"}};
  EXPECT_EQ(manifest->mods, mods);
  const std::vector<OverlayEntry> overlay{
      {"config/ui.json", "cccc", 3, "https://cdn.example/ui.json"}};
  EXPECT_EQ(manifest->overlay, overlay);
}

// Defaults apply only when a key is absent. With publish missing the threshold is 300, but the
// EmptyPublishObject hostile case shows that an empty publish object is refused because it lacks
// fullZipThreshold.
TEST(ManifestReading, OptionalKeysTakeTheirDefaults) {
  auto manifest = parse_manifest(kMinimal);
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->generated_at, "");
  EXPECT_EQ(manifest->site.base_url, "");
  EXPECT_EQ(manifest->publish.full_zip_threshold, 300u);
  EXPECT_TRUE(manifest->mods.empty());
  EXPECT_TRUE(manifest->overlay.empty());
  // The java record keeps major and url, while the absent release, sha256 and size become "", ""
  // and 0.
  EXPECT_EQ(manifest->java, (JavaInfo{21, "", "u", "", 0}));
  EXPECT_EQ(manifest->server.vanilla_host, "");
  EXPECT_EQ(manifest->pack.total_size, 0u);
  EXPECT_EQ(manifest->pack.file_count, 0u);
  EXPECT_EQ(manifest->pack.full_zip.size, 0u);
}

// Unlike publish, an empty site object is accepted, because baseUrl is optional inside it.
TEST(ManifestReading, AnEmptySiteObjectGivesAnEmptyBaseUrl) {
  auto manifest =
      parse_manifest(replaced(kMinimal, R"("schema": 1,)", R"("schema": 1, "site": {},)"));
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->site.base_url, "");
}

// Array form is positional and the top level has 13 slots, as the ShortArray case reports. Here
// the last slot (overlay) is left out, so it is empty; the server's third slot is left out, so
// vanilla_host is ""; and b.txt has no size, so it reads as 0.
TEST(ManifestReading, RecordsMayComeInArrayForm) {
  // The whole manifest as an array, its records as arrays too, trailing optional values left out.
  constexpr std::string_view kArrays = R"([1, "", "2.0", "h", ["1.21.4"], ["0.16.9"],
      [17, "17.0.1", "https://j", "", 77], ["s.example", 25565], ["https://site"], [5],
      ["p", 1, 2, "https://b/", ["https://z", 9], [["a.txt", "ffff", 4], ["b.txt", "eeee"]]],
      [["m.jar", "dddd", 3, "https://m"]]])";
  auto manifest = parse_manifest(kArrays);
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->pack_version, "2.0");
  EXPECT_EQ(manifest->java, (JavaInfo{17, "17.0.1", "https://j", "", 77}));
  EXPECT_EQ(manifest->server, (ServerInfo{"s.example", 25565, ""}));
  EXPECT_EQ(manifest->site.base_url, "https://site");
  EXPECT_EQ(manifest->publish.full_zip_threshold, 5u);
  EXPECT_EQ(manifest->pack.full_zip, (FullZip{"https://z", 9}));
  EXPECT_EQ(manifest->pack.files,
            (std::vector<PackFile>{{"a.txt", "ffff", 4}, {"b.txt", "eeee", 0}}));
  EXPECT_EQ(manifest->mods, (std::vector<ModEntry>{{"m.jar", "dddd", 3, "https://m"}}));
  EXPECT_TRUE(manifest->overlay.empty());
}

// Key matching is case-sensitive, so "Schema" and "PORT" count as unknown keys. Their values are
// skipped without type checks: "PORT": -5 raises no u16 error, and the finite 1e300 raises no
// range error.
TEST(ManifestReading, SkipsUnknownKeysAtEveryLevelWhateverTheirValue) {
  std::string text = replaced(kMinimal, R"("schema": 1,)",
                              R"("schema": 1, "extra": {"deep": [1, {"x": null}, "y"], "n": 1e300},
                                 "Schema": "not the schema",)");
  text = replaced(text, R"({"host": "s", "port": 1})",
                  R"({"host": "s", "port": 1, "motd": {"a": [[[[]]]]}, "PORT": -5})");
  auto manifest = parse_manifest(text);
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->server, (ServerInfo{"s", 1, ""}));
}

// The port is read as a u16, so 0 and 65535 are the extremes. The PortAboveSixteenBits hostile
// case shows 70000 being refused.
TEST(ManifestReading, AcceptsPortsAtBothEndsOfTheirRange) {
  for (std::string_view port : {"0", "65535"}) {
    auto manifest = parse_manifest(
        replaced(kMinimal, R"("port": 1)", std::string(R"("port": )") + std::string(port)));
    ASSERT_TRUE(manifest) << port;
    // Converting back to text checks that the exact number was stored, not just that parsing
    // succeeded.
    EXPECT_EQ(std::to_string(manifest->server.port), port);
  }
}

// schema is the literal spliced in after the key, and accepted tells whether parsing must succeed.
struct SchemaCase {
  std::string schema;
  bool accepted;
};

class ManifestSchema : public ::testing::TestWithParam<SchemaCase> {};

// The pattern has no trailing comma, so only the number after "schema": changes and the comma
// stays in place.
TEST_P(ManifestSchema, ZeroAndOneAreRead) {
  auto manifest = parse_manifest(
      replaced(kMinimal, R"("schema": 1)", std::string(R"("schema": )") + GetParam().schema));
  if (GetParam().accepted) {
    ASSERT_TRUE(manifest) << format_core_error(manifest.error());
    EXPECT_EQ(std::to_string(manifest->schema), GetParam().schema);
  } else {
    ASSERT_FALSE(manifest);
  }
}

// 0 and 1 are read; 2 is the first version too new. The same prefix is reused with a different
// suite name below.
INSTANTIATE_TEST_SUITE_P(Manifest, ManifestSchema,
                         ::testing::Values(SchemaCase{"0", true}, SchemaCase{"1", true},
                                           SchemaCase{"2", false}));

// A newer schema is a Message-kind error, not Json. Its text names both the supported version 1
// and the received version 2.
TEST(ManifestSchemaCheck, ANewerSchemaNamesBothNumbers) {
  auto manifest = parse_manifest(replaced(kMinimal, R"("schema": 1)", R"("schema": 2)"));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind, CoreErrorKind::Message);
  EXPECT_EQ(format_core_error(manifest.error()),
            "Bu sürüm manifest şeması 1 ile çalışıyor, sunucu 2 gönderdi. Launcher'ı güncelleyin.");
}

// The schema is checked first even when required keys are missing or renamed. 4294967295 is the
// largest u32, so it still parses as a schema number. In array form, the first element 3 is taken
// as the schema.
TEST(ManifestSchemaCheck, ANewerSchemaWithChangedKeysStillGetsTheSchemaMessage) {
  // A future format that renamed every other key: the field errors must not hide the schema.
  for (std::string_view text : {R"({"packHash": "h", "schema": 7, "game": {"id": "1.22"}})",
                                R"({"schema": 4294967295})", R"([3, {"renamed": true}])"}) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind, CoreErrorKind::Message) << text;
    EXPECT_TRUE(format_core_error(manifest.error()).starts_with("Bu sürüm manifest şeması 1 ile"))
        << format_core_error(manifest.error());
  }
  // The error's detail alone carries the received number, here 7.
  auto sevenfold = parse_manifest(R"({"schema": 7, "game": {}})");
  ASSERT_FALSE(sevenfold);
  // Checking detail rather than the formatted text shows that the number lives in the error
  // itself.
  EXPECT_NE(sevenfold.error().detail.find("sunucu 7 gönderdi"), std::string::npos);
}

// With a supported schema, the first missing required field is reported with its position. The
// object `{"schema": 1, "game": {}}` is 25 characters long, so column 25 is the closing brace,
// where the reader finds packVersion missing.
TEST(ManifestSchemaCheck, AnOldSchemaWithBrokenKeysGivesTheFieldError) {
  auto manifest = parse_manifest(R"({"schema": 1, "game": {}})");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind, CoreErrorKind::Json);
  EXPECT_EQ(format_core_error(manifest.error()),
            "manifest okunamadı: missing field `packVersion` at line 1 column 25");
}

// name becomes the parameterized test's name suffix through hostile_name, so it must contain only
// characters valid in a test name.
struct Hostile {
  std::string name;
  std::string body;
  std::string message;  // the reader's message the display must carry
};

std::string hostile_name(const ::testing::TestParamInfo<Hostile>& info) {
  return info.param.name;
}

class HostileManifest : public ::testing::TestWithParam<Hostile> {};

// Every hostile body must fail with Json kind. The formatted text must begin with the fixed prefix
// followed by the reader's message and must contain a position.
TEST_P(HostileManifest, IsUnreadableWithTheReadersMessage) {
  auto manifest = parse_manifest(GetParam().body);
  ASSERT_FALSE(manifest) << "accepted";
  EXPECT_EQ(manifest.error().kind, CoreErrorKind::Json);
  const std::string shown = format_core_error(manifest.error());
  EXPECT_TRUE(shown.starts_with("manifest okunamadı: " + GetParam().message)) << shown;
  EXPECT_NE(shown.find(" at line "), std::string::npos) << shown;
}

// Builds depth opening brackets followed by as many closing ones, 2 × depth bytes in total. With
// depth 100000 it is valid JSON that still exceeds the reader's recursion limit.
std::string deep_nesting(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each case changes kMinimal at one spot, except the cases that give a whole body. Of note:
// DuplicateEqualPackHash shows duplicates are refused even when the values are equal.
// HugeExponentAnywhere shows 1e999 is refused even under an unknown key, unlike the 1e300 accepted
// earlier. DeepNestingInUnknownKey shows the depth limit also holds while an unknown value is
// being skipped.
std::vector<Hostile> hostile_cases() {
  const std::string m(kMinimal);
  return {
      {"MissingPackHash", replaced(m, R"("packHash": "h",)", ""), "missing field `packHash`"},
      {"MissingSchema", replaced(m, R"("schema": 1,)", ""), "missing field `schema`"},
      {"MissingNestedVersion", replaced(m, R"({"version": "1.21.4"})", "{}"),
       "missing field `version`"},
      {"MissingPackFiles", replaced(m, R"(, "files": [])", ""), "missing field `files`"},
      {"MissingModUrl",
       replaced(m, R"("schema": 1,)", R"("schema": 1, "mods": [{"name": "a", "sha1": "b"}],)"),
       "missing field `url`"},
      {"EmptyPublishObject", replaced(m, R"("schema": 1,)", R"("schema": 1, "publish": {},)"),
       "missing field `fullZipThreshold`"},
      {"DuplicateEqualPackHash",
       replaced(m, R"("packHash": "h",)", R"("packHash": "h", "packHash": "h",)"),
       "duplicate field `packHash`"},
      {"DuplicateNestedKey", replaced(m, R"({"host": "s",)", R"({"host": "s", "host": "s",)"),
       "duplicate field `host`"},
      {"PortAboveSixteenBits", replaced(m, R"("port": 1)", R"("port": 70000)"),
       "invalid value: integer `70000`, expected u16"},
      {"NegativeSize",
       replaced(m, R"("major": 21, "url": "u")", R"("major": 21, "url": "u", "size": -1)"),
       "invalid value: integer `-1`, expected u64"},
      {"NegativeSchema", replaced(m, R"("schema": 1)", R"("schema": -1)"),
       "invalid value: integer `-1`, expected u32"},
      {"SchemaAboveThirtyTwoBits", replaced(m, R"("schema": 1)", R"("schema": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"SchemaAsText", replaced(m, R"("schema": 1)", R"("schema": "2")"),
       "invalid type: string \"2\", expected u32"},
      {"FractionalMajor", replaced(m, R"("major": 21)", R"("major": 21.5)"),
       "invalid type: floating point `21.5`, expected u32"},
      {"HugeInteger", replaced(m, R"("port": 1)", R"("port": 99999999999999999999999999999999)"),
       "invalid value: integer `99999999999999999999999999999999`, expected u16"},
      {"HugeExponentAnywhere", replaced(m, R"("schema": 1,)", R"("schema": 1, "junk": 1e999,)"),
       "number out of range"},
      {"NullMods", replaced(m, R"("schema": 1,)", R"("schema": 1, "mods": null,)"),
       "invalid type: null, expected a sequence"},
      {"NullOptionalText", replaced(m, R"("schema": 1,)", R"("schema": 1, "generatedAt": null,)"),
       "invalid type: null"},
      {"ModsAsObject", replaced(m, R"("schema": 1,)", R"("schema": 1, "mods": {},)"),
       "invalid type: map, expected a sequence"},
      {"TopLevelText", R"("manifest")",
       "invalid type: string \"manifest\", expected struct Manifest"},
      {"TopLevelNumber", "1", "invalid type: integer `1`, expected struct Manifest"},
      {"ShortArray", R"([1, "", "v"])",
       "invalid length 3, expected struct Manifest with 13 elements"},
      {"LongArray",
       "[" + std::string(R"(1,"","v","h",["x"],["l"],[1,"","u"],["s",1],[""],[1],)") +
           R"(["p",0,0,"b",["z"],[]],[],[],"surplus"])",
       "invalid length 14, expected fewer elements in array"},
      {"EmptyBody", "", "EOF while parsing a value"},
      {"OnlyWhiteSpace", " \t\r\n ", "EOF while parsing a value"},
      {"SecondValue", m + " {}", "trailing characters"},
      {"TrailingCharacter", m + "x", "trailing characters"},
      {"ByteOrderMark", "\xEF\xBB\xBF" + m, "expected value"},
      {"SyntaxError", replaced(m, R"("packHash": "h",)", R"("packHash": "h")"),
       "expected `,` or `}`"},
      {"TrailingComma", replaced(m, R"("files": [])", R"("files": [],)"), "trailing comma"},
      {"DeepNestingInUnknownKey",
       replaced(m, R"("schema": 1,)", "\"schema\": 1, \"deep\": " + deep_nesting(100000) + ","),
       "recursion limit exceeded"},
      {"InvalidUtf8InValue", replaced(m, R"("packHash": "h")", "\"packHash\": \"h\xC3\x28\""),
       "invalid unicode code point"},
      {"InvalidUtf8InKey", replaced(m, R"("schema": 1,)", "\"schema\": 1, \"\xFF\": 0,"),
       "invalid unicode code point"},
      {"OverlongUtf8", replaced(m, R"("packHash": "h")", "\"packHash\": \"\xC0\xAF\""),
       "invalid unicode code point"},
      {"EncodedSurrogate", replaced(m, R"("packHash": "h")", "\"packHash\": \"\xED\xA0\x80\""),
       "invalid unicode code point"},
      {"LoneSurrogateEscape", replaced(m, R"("packHash": "h")", R"("packHash": "\udc00")"),
       "lone trailing surrogate"},
      {"RawControlCharacter", replaced(m, R"("packHash": "h")", "\"packHash\": \"a\x01\""),
       "control character"},
      {"NulByte", replaced(m, R"("packHash": "h")", std::string("\"packHash\": \"a\0\"", 15)),
       "control character"},
  };
}

// hostile_name turns each case's name field into the generated test's name suffix.
INSTANTIATE_TEST_SUITE_P(Manifest, HostileManifest, ::testing::ValuesIn(hostile_cases()),
                         hostile_name);

// Every proper prefix, from the empty string up to one byte short, must fail with Json kind. Since
// the closing brace is the last byte, no prefix is a complete object.
TEST(HostileManifests, EveryTruncationIsUnreadable) {
  const std::string full(kFull);
  for (std::size_t length = 0; length < full.size(); ++length) {
    auto manifest = parse_manifest(std::string_view(full).substr(0, length));
    ASSERT_FALSE(manifest) << "a prefix of " << length << " bytes was accepted";
    ASSERT_EQ(manifest.error().kind, CoreErrorKind::Json) << length;
  }
}

// Each byte is XORed with three masks in turn, giving 3 × size variants. 0x20 is the ASCII
// letter-case bit, which turns a key such as "schema" into an unknown one.
TEST(HostileManifests, EveryFlippedByteIsReadOrRefusedWithoutCrashing) {
  // Each single-byte change either still reads or fails with one of the two kinds.
  const std::string full(kFull);
  std::size_t refused = 0;
  for (std::size_t at = 0; at < full.size(); ++at) {
    for (unsigned char bits : {0x01, 0x20, 0x80}) {
      std::string changed = full;
      changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ bits);
      auto manifest = parse_manifest(changed);
      if (!manifest) {
        ++refused;
        EXPECT_TRUE(manifest.error().kind == CoreErrorKind::Json ||
                    manifest.error().kind == CoreErrorKind::Message);
      }
    }
  }
  // More refusals than bytes means over a third of the variants fail, so the loop cannot pass by
  // having the parser accept everything.
  EXPECT_GT(refused, full.size());
}

// The first callback receives progress messages and the second performs the fetch. The event log
// proves that the report comes before the fetch and that the address is passed through unchanged.
TEST(FetchManifest, ReportsProgressThenReadsTheFetchedBody) {
  std::vector<std::string> events;
  ManifestSource source{
      [&](std::string_view message) { events.push_back("report " + std::string(message)); },
      [&](std::string_view url) -> std::expected<std::string, CoreError> {
        events.push_back("get " + std::string(url));
        return std::string(kMinimal);
      }};
  auto manifest = fetch_manifest(source, "https://content.example/manifest.json");
  ASSERT_TRUE(manifest) << format_core_error(manifest.error());
  EXPECT_EQ(manifest->pack.name, "p");
  EXPECT_EQ(events, (std::vector<std::string>{"report Güncellemeler kontrol ediliyor…",
                                              "get https://content.example/manifest.json"}));
}

// A null report callback is allowed here. The fetch error comes back equal to the one produced,
// and a network error is shown with its own prefix.
TEST(FetchManifest, ReturnsTheFetchFailureUnchanged) {
  const CoreError failure = CoreError::network("HTTP status client error (404 Not Found)");
  ManifestSource source{nullptr, [&](std::string_view) -> std::expected<std::string, CoreError> {
                          return std::unexpected(failure);
                        }};
  auto manifest = fetch_manifest(source, "https://content.example/manifest.json");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), failure);
  EXPECT_EQ(format_core_error(manifest.error()),
            "ağ hatası: HTTP status client error (404 Not Found)");
}

TEST(FetchManifest, AFetchedBodyThatIsNotAManifestIsUnreadable) {
  ManifestSource source{nullptr, [](std::string_view) -> std::expected<std::string, CoreError> {
                          return std::string("<html>maintenance</html>");
                        }};
  auto manifest = fetch_manifest(source, "u");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(format_core_error(manifest.error()),
            "manifest okunamadı: expected value at line 1 column 1");
}

}  // namespace
}  // namespace mh::game
