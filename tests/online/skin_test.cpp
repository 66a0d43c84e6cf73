// The player skin: the lenient base64 reader, the texture description, the
// cache's freshness and form, and whole lookups against the test world's
// profile services with a client jar built here.
#include "online/skin.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::online {
namespace {

using testing::TempDir;
using testing::TestWorld;

// A fixed clock in seconds, passed as `now` to player_skin and skin_cache_fresh so that freshness
// cases land exactly on their bounds, e.g. kNow - 43'199 is still fresh and kNow - 43'200 is not.
constexpr std::uint64_t kNow = 1'765'800'000;
// Starts with the eight PNG signature bytes so has_png_signature accepts it, then plain text so
// the jar's image can never equal a downloaded one; jar_default is built from it. The length is
// given so the string holds exactly those eight bytes.
const std::string kJarImage = std::string("\x89PNG\r\n\x1a\n", 8) + "the client jar's own steve";

// Throws on a malformed test literal, so a typo in a case fails loudly instead of handing an empty
// value to the code under test.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("test JSON: " + value.error().text());
  return std::move(*value);
}

// A session answer whose first property carries `textures` (a JSON text).
std::string session_answer(std::string_view textures) {
  // ordered_json keeps id, name, properties in the written order; the textures text goes in
  // base64-encoded, as the session service sends it.
  nlohmann::ordered_json answer{
      {"id", "3f1c2a9e6b1d4c8e9a570d2b7f4e9c11"},
      {"name", "Aslan_42"},
      {"properties", {{{"name", "textures"}, {"value", base64_encode(textures)}}}}};
  return answer.dump();
}

// --- base64 ---------------------------------------------------------------

struct DecodeCase {
  std::string_view input;
  // No value means base64_decode must reject the input.
  std::optional<std::string_view> bytes;
};

TEST(Base64Decode, IsLenientAboutWhiteSpacePaddingAndTrailingGroups) {
  // Worked examples: "TWE" is 18 bits, giving two whole bytes "Ma"; "TR" decodes as "M" because
  // R's low four bits are dropped unchecked; "//4" is 111111 111111 111000, giving ff fe. Space,
  // tab, CR and LF are skipped, but a vertical tab, NUL, the URL-safe "-" and "_", and non-ASCII
  // bytes all reject.
  const std::vector<DecodeCase> cases{
      {"", ""},
      {"TWFu", "Man"},
      {"TWE", "Ma"},
      {"TQ", "M"},
      {"TWFuT", "Man"},  // a lone trailing value gives nothing
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TW\nFu", "Man"},
      {" T\tW\rF\nu ", "Man"},
      {"TWFu=!!not read!!", "Man"},  // the first "=" ends the input
      {"=TWFu", ""},
      {"TR", "M"},  // the unused low bits are not checked
      {"//4", "\xff\xfe"},
      {"TW-u", std::nullopt},
      {"TW_u", std::nullopt},
      {std::string_view("TW\0u", 4), std::nullopt},
      {"TWFu\v", std::nullopt},
      {"TW\xc3\xa7u", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    auto decoded = base64_decode(c.input);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << "input: " << c.input;
      continue;
    }
    // ASSERT stops the case before *decoded could be read from an empty result.
    ASSERT_TRUE(decoded) << "input: " << c.input;
    EXPECT_EQ(*decoded, *c.bytes) << "input: " << c.input;
  }
}

// One byte pads with "==" and two with "="; three need no padding.
TEST(Base64Encode, PadsToFourCharactersAndReadsBack) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("M"), "TQ==");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // Cuts 0 to 3 give lengths 256, 255, 254 and 253, i.e. remainders 1, 0, 2 and 1 mod 3, so every
  // padding tail round-trips over all byte values.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string bytes = every_byte.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
}

TEST(PngDataUri, IsThePrefixAndThePaddedEncoding) {
  // The prefix "data:image/png;base64," is 22 characters, which is why later cases strip the image
  // with substr(22).
  EXPECT_EQ(png_data_uri("\x89PNG"), "data:image/png;base64,iVBORw==");
  EXPECT_EQ(png_data_uri(""), "data:image/png;base64,");
  // Six signature bytes are enough to pass, three are not.
  EXPECT_TRUE(has_png_signature("\x89PNG\r\n"));
  EXPECT_FALSE(has_png_signature("\x89PN"));
  EXPECT_FALSE(has_png_signature("GIF89a"));
}

// --- the texture description ---------------------------------------------

TEST(TexturesJson, TheFirstPropertyNamedTexturesDecides) {
  const std::string good = base64_encode(R"({"textures":{"SKIN":{"url":"https://s/1"}}})");
  // textures_json skips entries that are not objects or have another name, and only the first
  // "textures" property counts.
  const auto decoded = [](const std::string& answer) { return textures_json(parsed(answer)); };
  auto found = decoded(R"({"properties":[5,{"name":"other"},{"name":"textures","value":")" + good +
                       R"("}]})");
  ASSERT_TRUE(found);
  // skin_url follows textures.SKIN.url inside the decoded description.
  EXPECT_EQ(skin_url(parsed(R"({"properties":[{"name":"textures","value":")" + good + "\"}]}")),
            "https://s/1");
  // The first "textures" property fails: later ones are not tried.
  EXPECT_FALSE(decoded(R"({"properties":[{"name":"textures","value":"!!"},)"
                       R"({"name":"textures","value":")" +
                       good + "\"}]}"));
  // A value that is not a string, a missing value, base64 that is not JSON, properties that are
  // not an array, no properties, and a top-level array all give nothing.
  EXPECT_FALSE(decoded(R"({"properties":[{"name":"textures","value":5}]})"));
  EXPECT_FALSE(decoded(R"({"properties":[{"name":"textures"}]})"));
  EXPECT_FALSE(decoded(R"({"properties":[{"name":"textures","value":")" +
                       base64_encode("not json") + "\"}]}"));
  EXPECT_FALSE(decoded(R"({"properties":{"name":"textures"}})"));
  EXPECT_FALSE(decoded(R"({"id":"x"})"));
  EXPECT_FALSE(decoded(R"([{"name":"textures"}])"));
}

TEST(TexturesJson, AValueWithLineBreaksAndNoPaddingStillDecodes) {
  // Padding is removed so the decoder's unpadded path is exercised.
  std::string value = base64_encode(R"({"textures":{"SKIN":{"url":"https://s/22"}}})");
  while (value.ends_with('=')) value.pop_back();
  // Escaped in the JSON text: the decoder sees the line breaks themselves.
  value.insert(10, "\\r\\n");
  // The offset counts in the already lengthened string; the four characters inserted at 10 become
  // CR LF once the JSON text is parsed.
  value.insert(30, "\\n");
  EXPECT_EQ(skin_url(parsed(R"({"properties":[{"name":"textures","value":")" + value + "\"}]}")),
            "https://s/22");
}

// Only the exact string "slim" at SKIN.metadata.model counts; another case, an array, a string
// metadata, or a CAPE instead of a SKIN all read as not slim.
TEST(SkinModel, IsSlimOnlyForTheTextSlim) {
  const auto slim = [](std::string_view textures) {
    return is_slim(parsed(session_answer(textures)));
  };
  EXPECT_TRUE(slim(R"({"textures":{"SKIN":{"url":"u","metadata":{"model":"slim"}}}})"));
  EXPECT_FALSE(slim(R"({"textures":{"SKIN":{"url":"u"}}})"));
  EXPECT_FALSE(slim(R"({"textures":{"SKIN":{"url":"u","metadata":{"model":"Slim"}}}})"));
  EXPECT_FALSE(slim(R"({"textures":{"SKIN":{"url":"u","metadata":{"model":["slim"]}}}})"));
  EXPECT_FALSE(slim(R"({"textures":{"SKIN":{"url":"u","metadata":"slim"}}})"));
  EXPECT_FALSE(slim(R"({"textures":{"CAPE":{"metadata":{"model":"slim"}}}})"));
  // A url that is not a string, or a missing SKIN, gives no skin address.
  EXPECT_FALSE(skin_url(parsed(session_answer(R"({"textures":{"SKIN":{"url":7}}})"))));
  EXPECT_FALSE(skin_url(parsed(session_answer(R"({"textures":{}})"))));
}

TEST(SkinAddresses, TheNameIsOnePercentEncodedSegment) {
  EXPECT_EQ(profile_lookup_url("https://p.test/", "Aslan_42"),
            "https://p.test/users/profiles/minecraft/Aslan_42");
  // The name is encoded as a single path segment: "/", space, "?" and "#" are escaped while "."
  // and letters stay, so "../" cannot climb the path.
  EXPECT_EQ(profile_lookup_url("https://p.test", "a/../b c?d#e"),
            "https://p.test/users/profiles/minecraft/a%2F..%2Fb%20c%3Fd%23e");
  // Non-ASCII names are escaped byte by byte in UTF-8 (ş is C5 9F); the base itself is not
  // checked.
  EXPECT_EQ(profile_lookup_url("p:", "Boş"), "p:/users/profiles/minecraft/Bo%C5%9F");
  EXPECT_EQ(session_lookup_url("https://s.test", "ab"),
            "https://s.test/session/minecraft/profile/ab");
  EXPECT_EQ(skin_template_url("https://t.test//"), "https://t.test/SkinTemplates/steve.png");
}

TEST(SkinAddresses, OnlyThirtyTwoHexDigitsAreAProfileIdAndOnlyWebSchemesAnImage) {
  // Exactly 32 hex digits in either case; the dashed form, 31 digits, a non-hex letter or a
  // path-like text are refused.
  EXPECT_TRUE(is_profile_id("3f1c2a9e6b1d4c8e9a570d2b7f4e9c11"));
  EXPECT_TRUE(is_profile_id("3F1C2A9E6B1D4C8E9A570D2B7F4E9C11"));
  EXPECT_FALSE(is_profile_id("3f1c2a9e-6b1d-4c8e-9a57-0d2b7f4e9c11"));
  EXPECT_FALSE(is_profile_id("3f1c2a9e6b1d4c8e9a570d2b7f4e9c1"));
  EXPECT_FALSE(is_profile_id("../../../../etc/passwd/aaaaaaaaaa"));
  EXPECT_FALSE(is_profile_id("3f1c2a9e6b1d4c8e9a570d2b7f4e9cg1"));
  // Only http and https, matched regardless of letter case, are taken as image addresses.
  EXPECT_TRUE(is_web_address("https://t/1.png"));
  EXPECT_TRUE(is_web_address("HTTP://t/1.png"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("ftp://t/1.png"));
  EXPECT_FALSE(is_web_address("httpx://t"));
}

// --- the cache ------------------------------------------------------------

struct FreshCase {
  std::string_view name;
  std::string cached_name;
  std::uint64_t fetched;
  bool fresh;
};

// Fresh means the same name, compared exactly, fetched less than 43,200 s (twelve hours) before
// now; a fetch time after now still counts as fresh, and an empty cached name never does.
TEST(SkinCacheFreshness, HoldsForTwelveHoursForTheSameNameByteForByte) {
  const std::vector<FreshCase> cases{
      {"just fetched", "Aslan_42", kNow, true},
      {"43,199 s ago", "Aslan_42", kNow - 43'199, true},
      {"43,200 s ago", "Aslan_42", kNow - 43'200, false},
      {"a day ago", "Aslan_42", kNow - 86'400, false},
      {"fetched in the future", "Aslan_42", kNow + 90'000, true},
      {"another letter case", "aslan_42", kNow, false},
      {"a trailing space", "Aslan_42 ", kNow, false},
      {"no cached name", "", kNow, false},
  };
  for (const FreshCase& c : cases) {
    // SkinCache is built as name, skin, fetch time.
    const SkinCache cache{c.cached_name, std::nullopt, c.fetched};
    EXPECT_EQ(skin_cache_fresh(cache, "Aslan_42", kNow), c.fresh) << c.name;
  }
}

TEST(SkinCacheFile, UnusableFilesCountAsNoCache) {
  TempDir dir;
  const auto path = dir / "skin-onbellek.json";
  // A missing file reads as no cache.
  EXPECT_FALSE(read_skin_cache(path));
  // Empty, truncated or trailing text, duplicate keys, a non-string name, a skin lacking dataUri
  // or slim, and a negative or null fetch time each make the whole file unusable.
  for (const char* text :
       {"", "{", "[]x", R"({"username":"a","username":"b"})", R"({"username":5})",
        R"({"skin":{"dataUri":"d","premium":true}})", R"({"skin":{"premium":true,"slim":true}})",
        R"({"fetched":-1})", R"({"fetched":null})"}) {
    testing::write_file(path, text);
    EXPECT_FALSE(read_skin_cache(path)) << text;
  }
  // Unknown keys are ignored and absent fields take defaults, so this reads as an empty name, no
  // skin and time 0, which skin_cache_fresh never treats as fresh.
  testing::write_file(path, R"({"other":1,"skin":null})");
  EXPECT_EQ(read_skin_cache(path), (SkinCache{"", std::nullopt, 0}));
  std::filesystem::remove(path);
  // A folder in the file's place is also no cache.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(read_skin_cache(path));
}

TEST(SkinCacheFile, IsWrittenPrettyInKeyOrderWithItsFolder) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "skin-onbellek.json";
  // The parent folders a/b are created by the write itself.
  write_skin_cache(path, SkinCache{"Aslan_42", Skin{"data:image/png;base64,AA==", true, true}, 7});
  EXPECT_EQ(testing::read_file(path), R"({
  "username": "Aslan_42",
  "skin": {
    "dataUri": "data:image/png;base64,AA==",
    "premium": true,
    "slim": true
  },
  "fetched": 7
})");
  // A null skin round-trips as no skin.
  write_skin_cache(path, SkinCache{"Kartal", std::nullopt, 9});
  EXPECT_EQ(read_skin_cache(path), (SkinCache{"Kartal", std::nullopt, 9}));
  // A folder where the file belongs: nothing written, nothing thrown.
  const auto blocked = dir / "blocked.json";
  std::filesystem::create_directory(blocked);
  write_skin_cache(blocked, SkinCache{"Kartal", std::nullopt, 9});
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

// --- the client jar -------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::string bytes;
  // True stores the entry uncompressed; otherwise libzip's default compression applies.
  bool stored = false;
};

// ZIP_TRUNCATE replaces any earlier archive at the path, so one path can be rewritten per loop
// pass.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    // With freep 0 libzip does not own the bytes and reads them at zip_close, so `entries` must
    // outlive the close below.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    if (entry.stored)
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

TEST(ClientJar, TheEntryIsReadWholeStoredOrCompressedWithinItsCap) {
  TempDir dir;
  // The entry becomes 34 + 5000 = 5034 bytes: under the 1 MiB cap it is read whole, over the 4000
  // cap it is refused.
  const std::string big(5000, 'x');
  for (const bool stored : {false, true}) {
    write_zip(dir / "c.jar", {{"a/other.txt", "x", stored},
                              {std::string(kDefaultSkinEntry), kJarImage + big, stored}});
    EXPECT_EQ(read_zip_entry(dir / "c.jar", kDefaultSkinEntry, 1 << 20), kJarImage + big);
    EXPECT_FALSE(read_zip_entry(dir / "c.jar", kDefaultSkinEntry, 4000));
    EXPECT_FALSE(read_zip_entry(dir / "c.jar", "assets/missing.png", 1 << 20));
  }
  // A file that begins like a zip but is not one, a missing file and a folder all give nothing.
  testing::write_file(dir / "broken.jar", "PK\x03\x04 not really");
  EXPECT_FALSE(read_zip_entry(dir / "broken.jar", kDefaultSkinEntry, 1 << 20));
  EXPECT_FALSE(read_zip_entry(dir / "missing.jar", kDefaultSkinEntry, 1 << 20));
  std::filesystem::create_directory(dir / "folder.jar");
  EXPECT_FALSE(read_zip_entry(dir / "folder.jar", kDefaultSkinEntry, 1 << 20));
}

// --- whole lookups against the test world ----------------------------------

TestWorld& skin_world() {
  // A function-local static starts the test world once for the whole run, on first use; a failed
  // start throws so the case that first needed it fails with the reason.
  static std::unique_ptr<TestWorld> world = [] {
    std::string why;
    auto started =
        TestWorld::start(std::string(MH_SOURCE_DIR) + "/tests/online/skin_world.json", why);
    if (!started) throw std::runtime_error("the test world did not start: " + why);
    return started;
  }();
  return *world;
}

const std::string kLookup = "/users/profiles/minecraft/";
// The id in this path is the one session_answer writes, so faults set for it answer Aslan_42's
// session lookups.
const std::string kAslanSession = "/session/minecraft/profile/3f1c2a9e6b1d4c8e9a570d2b7f4e9c11";

class PlayerSkin : public ::testing::Test {
 protected:
  PlayerSkin() : world_(skin_world()) {
    // Resets the shared world between cases so request counts and faults start empty.
    world_.reset();
    const std::string base = world_.base("profiles", "https");
    // Every service address points at the same profiles base over https, trusted through the
    // world's CA file.
    services_ = {base, base, base, world_.ca_file()};
  }

  void install_jar() {
    // The jar holds only the default skin entry, with kJarImage as its bytes.
    write_zip(skin_client_jar(root()), {{std::string(kDefaultSkinEntry), kJarImage}});
  }

  std::filesystem::path root() const { return dir_ / "root"; }
  std::filesystem::path cache_path() const { return dir_ / "data" / "skin-onbellek.json"; }

  std::optional<Skin> skin_of(std::string name, std::uint64_t now = kNow) {
    return player_skin(services_, SkinRequest{std::move(name), root(), cache_path(), now});
  }

  // Counts requests for the name as it went out on the wire, i.e. already percent-encoded.
  long lookups(const std::string& name) { return world_.count("profiles", kLookup + name); }

  void down() {
    // A closed local port with no CA file, so every request fails to connect.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    services_ = {nowhere, nowhere, nowhere, ""};
  }

  // What the jar's image yields as a skin: neither premium nor slim.
  static Skin jar_default() { return Skin{png_data_uri(kJarImage), false, false}; }

  TempDir dir_;
  TestWorld& world_;
  SkinServices services_;
};

TEST_F(PlayerSkin, WithoutANameIsTheJarsDefaultAndTouchesNoCacheAndNoService) {
  install_jar();
  EXPECT_EQ(skin_of(""), jar_default());
  // An empty name neither reads nor writes the cache file.
  EXPECT_FALSE(std::filesystem::exists(cache_path()));
  EXPECT_EQ(world_.requests("profiles").size(), 0u);
}

TEST_F(PlayerSkin, WithoutANameOrAJarIsTheVendorsTemplate) {
  auto skin = skin_of("");
  ASSERT_TRUE(skin);
  EXPECT_FALSE(skin->premium);
  EXPECT_FALSE(skin->slim);
  // Strips the 22-character data URI prefix to get at the image bytes.
  auto image = base64_decode(std::string_view(skin->data_uri).substr(22));
  ASSERT_TRUE(image);
  EXPECT_TRUE(has_png_signature(*image));
  // Without a jar the template is fetched exactly once.
  EXPECT_EQ(world_.count("profiles", "/SkinTemplates/steve.png"), 1);
}

TEST_F(PlayerSkin, APlayersOwnSlimSkinIsLookedUpAndCached) {
  auto skin = skin_of("Aslan_42");
  ASSERT_TRUE(skin);
  EXPECT_TRUE(skin->premium);
  EXPECT_TRUE(skin->slim);
  ASSERT_TRUE(skin->data_uri.starts_with("data:image/png;base64,"));
  EXPECT_TRUE(has_png_signature(base64_decode(skin->data_uri.substr(22)).value_or("")));
  EXPECT_EQ(world_.count("profiles", kAslanSession), 1);
  // The cache records the name as asked, the skin returned and kNow.
  EXPECT_EQ(read_skin_cache(cache_path()), (SkinCache{"Aslan_42", skin, kNow}));
}

TEST_F(PlayerSkin, ASkinWithoutMetadataIsNotSlim) {
  auto skin = skin_of("Kartal");
  ASSERT_TRUE(skin);
  EXPECT_TRUE(skin->premium);
  EXPECT_FALSE(skin->slim);
}

TEST_F(PlayerSkin, TheNameIsPercentEncodedInTheLookup) {
  auto skin = skin_of("Boş Ad/x");
  ASSERT_TRUE(skin);
  EXPECT_TRUE(skin->premium);
  // Space, "/" and the UTF-8 bytes of ş are all escaped in the lookup path.
  EXPECT_EQ(lookups("Bo%C5%9F%20Ad%2Fx"), 1);
}

TEST_F(PlayerSkin, AFreshCacheAnswersWithoutAskingAndAStaleOneAsksAgain) {
  const Skin cached{"data:image/png;base64,Y2FjaGVk", true, true};
  // One second inside the twelve hours: answered from the cache and the fetch time is left as it
  // was.
  write_skin_cache(cache_path(), SkinCache{"Aslan_42", cached, kNow - 43'199});
  EXPECT_EQ(skin_of("Aslan_42"), cached);
  EXPECT_EQ(lookups("Aslan_42"), 0);
  EXPECT_EQ(read_skin_cache(cache_path())->fetched, kNow - 43'199);

  // Exactly twelve hours old: looked up again and the fetch time rewritten to kNow.
  write_skin_cache(cache_path(), SkinCache{"Aslan_42", cached, kNow - 43'200});
  auto looked_up = skin_of("Aslan_42");
  EXPECT_EQ(lookups("Aslan_42"), 1);
  ASSERT_TRUE(looked_up);
  // The world's skin differs from the cached bytes, so this proves the answer is fresh.
  EXPECT_NE(*looked_up, cached);
  EXPECT_EQ(read_skin_cache(cache_path())->fetched, kNow);
}

TEST_F(PlayerSkin, AFreshNullCacheIsTheDefaultSkinWithoutAsking) {
  install_jar();
  // A recorded "no skin" is honoured while fresh: the default comes without a request.
  write_skin_cache(cache_path(), SkinCache{"Aslan_42", std::nullopt, kNow - 10});
  EXPECT_EQ(skin_of("Aslan_42"), jar_default());
  EXPECT_EQ(lookups("Aslan_42"), 0);
}

TEST_F(PlayerSkin, ACacheForAnotherLetterCaseOrWithoutSlimIsLookedUpAgain) {
  // A name in another letter case is not this player's cache.
  write_skin_cache(cache_path(), SkinCache{"aslan_42", Skin{"data:,x", true, false}, kNow});
  EXPECT_TRUE(skin_of("Aslan_42")->slim);
  EXPECT_EQ(lookups("Aslan_42"), 1);
  // A skin without "slim" makes the file unreadable, so the lookup runs again; the count reaches 2
  // because the world is not reset in between.
  testing::write_file(cache_path(),
                      R"({"username":"Aslan_42","skin":{"dataUri":"d","premium":true},"fetched":)" +
                          std::to_string(kNow) + "}");
  EXPECT_TRUE(skin_of("Aslan_42")->slim);
  EXPECT_EQ(lookups("Aslan_42"), 2);
}

TEST_F(PlayerSkin, AnUnknownPlayerIsRecordedAsNoneAndGetsTheDefault) {
  install_jar();
  EXPECT_EQ(skin_of("Nobody"), jar_default());
  EXPECT_EQ(read_skin_cache(cache_path()), (SkinCache{"Nobody", std::nullopt, kNow}));
  // Within the twelve hours nothing is asked again.
  EXPECT_EQ(skin_of("Nobody", kNow + 60), jar_default());
  EXPECT_EQ(lookups("Nobody"), 1);
}

struct FailureCase {
  std::string name;
  nlohmann::json faults;
  // Faults map request paths to canned answers; player is the name looked up.
  std::string player = "Aslan_42";
};

nlohmann::json answer_with(int status, const std::string& body) {
  // A one-element list of status and body, the shape set_faults takes per path.
  return nlohmann::json::array({{{"status", status}, {"body", body}}});
}

std::vector<FailureCase> failure_cases(const std::string& base) {
  const auto session = [](const std::string& textures) {
    return nlohmann::json{{kAslanSession, answer_with(200, session_answer(textures))}};
  };
  const auto profile = [](int status, const std::string& body) {
    return nlohmann::json{{kLookup + "Aslan_42", answer_with(status, body)}};
  };
  return {
      {"profile 404", profile(404, R"({"errorMessage":"not found"})")},
      {"profile 500", profile(500, R"({"id":"3f1c2a9e6b1d4c8e9a570d2b7f4e9c11"})")},
      {"profile not JSON", profile(200, "<html>")},
      {"profile id a number", profile(200, R"({"id":5})")},
      {"profile id not 32 hex", profile(200, R"({"id":"..%2F..%2Fadmin"})")},
      {"session without properties", {{kAslanSession, answer_with(200, R"({"id":"x"})")}}},
      {"texture value not base64",
       {{kAslanSession, answer_with(200, R"({"properties":[{"name":"textures","value":"!!"}]})")}}},
      {"no skin url", session(R"({"textures":{}})")},
      {"skin url not http", session(R"({"textures":{"SKIN":{"url":"file:///etc/passwd"}}})")},
      {"image not a PNG",
       session(R"({"textures":{"SKIN":{"url":")" + base + R"(/nowhere.png"}}})")},
      {"image over the size cap", nlohmann::json::object(), "Buyuk"},
  };
}

TEST_F(PlayerSkin, EveryFailedLookupStepEndsInTheDefaultSkinAndARecordedNone) {
  install_jar();
  for (const FailureCase& c : failure_cases(world_.base("profiles", "https"))) {
    // Each case resets the world and removes the cache so nothing carries over from the previous
    // one.
    world_.reset();
    world_.set_faults({{"profiles", c.faults}});
    std::filesystem::remove(cache_path());
    EXPECT_EQ(skin_of(c.player), jar_default()) << c.name;
    // Every failed step still records a none at kNow, so the next twelve hours do not ask again.
    EXPECT_EQ(read_skin_cache(cache_path()), (SkinCache{c.player, std::nullopt, kNow})) << c.name;
  }
}

TEST_F(PlayerSkin, WithTheNetworkDownTheJarsDefaultIsShownAndNoneRecorded) {
  install_jar();
  down();
  EXPECT_EQ(skin_of("Aslan_42"), jar_default());
  // An unreachable network also records a none.
  EXPECT_EQ(read_skin_cache(cache_path()), (SkinCache{"Aslan_42", std::nullopt, kNow}));
}

TEST_F(PlayerSkin, WithTheNetworkDownAndNoGameThereIsNoSkin) {
  down();
  // With no jar and the template unreachable there is nothing to fall back on.
  EXPECT_EQ(skin_of("Aslan_42"), std::nullopt);
}

TEST_F(PlayerSkin, ATemplateThatIsNotAPngIsNoSkin) {
  world_.set_faults({{"profiles", {{"/SkinTemplates/steve.png", answer_with(200, "GIF89a")}}}});
  // A template without the PNG signature is not used.
  EXPECT_EQ(skin_of(""), std::nullopt);
}

TEST_F(PlayerSkin, AJarWithoutTheEntryFallsBackToTheTemplate) {
  write_zip(skin_client_jar(root()), {{"assets/minecraft/other.png", kJarImage}});
  auto skin = skin_of("");
  ASSERT_TRUE(skin);
  // An entry under another name does not count, so the image comes from the template, not the jar.
  EXPECT_NE(skin, jar_default());
  EXPECT_EQ(world_.count("profiles", "/SkinTemplates/steve.png"), 1);
}

}  // namespace
}  // namespace mh::online
