/*
 * Checks the embedded web-page asset table that make_app_context builds. It checks that the rows
 * match the seventeen built files by name pattern, that the slot index is a perfect hash, and that
 * each row decompresses to the bytes on disk except for the added integrity attribute. It also
 * checks that the script hash, content types, sizes and lookup rules agree. Every test shares the
 * one table that table() builds on first use; contents_of and built_page give the two sides the
 * comparisons meet. Small tables built by hand probe slot placement and whole-key comparison.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <mh/embedded_ui_paths.hpp>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;

const AssetTable& table() {
  // A function-local static, so the context is built once on first call and every test reads the
  // same table.
  static const AppContext context = make_app_context({});
  return context.assets;
}

std::string contents_of(std::string_view key) {
  const EmbeddedAsset* asset = table().find(key);
  // Returns a marker text instead of failing, so an EXPECT_EQ on the result prints which key was
  // missing or which decompression error occurred.
  if (asset == nullptr) return "<missing " + std::string(key) + ">";
  auto bytes = AssetTable::contents(*asset);
  return bytes ? *bytes : "<" + bytes.error() + ">";
}

// The built page folder the table was made from: URL path -> file bytes.
std::map<std::string, std::string> built_page() {
  std::map<std::string, std::string> files;
  // Keys are "/" plus the generic relative path, e.g. assets/index-x.js becomes
  // "/assets/index-x.js", the same shape the table's keys have.
  const fs::path root = MH_UI_DIST_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files["/" + fs::relative(entry.path(), root).generic_string()] =
          testing::read_file(entry.path());
  return files;
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 needs 4 characters per started 3 bytes: a 32-byte SHA-256 digest gives 4 * 11 = 44
  // characters, plus one for the NUL that pop_back then drops.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(length));
  text.pop_back();
  return text;
}

// The policy source without its quotes, as the integrity attribute carries it.
std::string bare_script_hash() {
  // Policy entries look like 'sha256-…'; substr(1, size - 2) drops the first and last character.
  // front() needs at least one entry.
  const std::string_view quoted = table().script_hashes().front();
  return std::string(quoted.substr(1, quoted.size() - 2));
}

std::string script_src(const std::string& html) {
  std::smatch m;
  // Only matches when type="module" comes before src in the tag; gives "" when no tag matches.
  std::regex_search(html, m, std::regex(R"re(<script[^>]* type="module"[^>]* src="([^"]+)")re"));
  return m.size() > 1 ? m[1].str() : "";
}

TEST(AssetTable, HoldsTheSeventeenPageFilesByTheirBuiltNames) {
  const std::string hash = "[A-Za-z0-9_-]{8}";  // the bundler's content hash
  std::vector<std::string> shapes = {"/index.html",
                                     "/assets/index-" + hash + "\\.js",
                                     "/assets/index-" + hash + "\\.css",
                                     "/assets/logo-" + hash + "\\.png",
                                     "/assets/logo-kucuk-" + hash + "\\.png",
                                     "/assets/hero-" + hash + "\\.jpg",
                                     "/assets/backdrop-" + hash + "\\.jpg"};
  // Five families times two subsets add ten font shapes to the seven above, seventeen in all.
  for (const char* family :
       {"alegreya-400", "alegreya-500", "alegreya-700", "cinzel-600", "cinzel-800"})
    for (const char* subset : {"latin", "latin-ext"})
      shapes.push_back("/assets/" + std::string(family) + "-" + subset + "-" + hash + "\\.woff2");

  // Every key must match some shape, and the multiset count below makes each shape match exactly
  // once, so no file is missing or doubled.
  ASSERT_EQ(table().all().size(), 17u);
  std::multiset<std::string> matched;
  for (const EmbeddedAsset& asset : table().all()) {
    const std::string key(asset.key);
    const auto shape = std::ranges::find_if(
        shapes, [&](const std::string& s) { return std::regex_match(key, std::regex(s)); });
    ASSERT_NE(shape, shapes.end()) << key;
    matched.insert(*shape);
  }
  for (const std::string& shape : shapes) EXPECT_EQ(matched.count(shape), 1u) << shape;
}

TEST(AssetTable, FindsEveryKeyAtItsOwnRow) {
  // Pointer equality shows find returns the row itself, not another row with an equal key.
  for (const EmbeddedAsset& asset : table().all()) EXPECT_EQ(table().find(asset.key), &asset);
}

class MissingKey : public ::testing::TestWithParam<std::string_view> {};

TEST_P(MissingKey, IsNotFound) {
  EXPECT_EQ(table().find(GetParam()), nullptr);
}

// Near misses: case changes, a missing leading slash, a trailing slash, a query, and a
// 12-character view ending in a NUL, which only a length-aware comparison tells apart from
// "/index.html".
INSTANTIATE_TEST_SUITE_P(AssetTable, MissingKey,
                         ::testing::Values("/index.htm", "/INDEX.HTML", "", "index.html",
                                           "/index.html/", "/index.html?x=1", "/", "/assets",
                                           "/assets/", "/assets/index.js", "/favicon.ico",
                                           std::string_view("/index.html\0", 12)));

// With 17 rows the index needs at least 34 slots and a power of two (x & (x - 1) == 0), so at
// least 64. Each filled slot must be the one its key hashes to, so a lookup takes one probe. The
// sorted rows must equal 0..16, so each row sits in exactly one slot.
TEST(AssetTable, IndexIsAPerfectHashOverAPowerOfTwoTable) {
  const auto slots = embedded::index();
  const std::size_t count = table().all().size();
  ASSERT_GE(slots.size(), 2 * count);
  EXPECT_EQ(slots.size() & (slots.size() - 1), 0u);
  std::vector<std::int32_t> rows;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (slots[slot] == -1) continue;
    rows.push_back(slots[slot]);
    const auto& asset = table().all()[static_cast<std::size_t>(slots[slot])];
    EXPECT_EQ(asset_key_hash(asset.key, embedded::index_seed()) % slots.size(), slot);
  }
  std::ranges::sort(rows);
  std::vector<std::int32_t> every(count);
  for (std::size_t i = 0; i < count; ++i) every[i] = static_cast<std::int32_t>(i);
  EXPECT_EQ(rows, every);
}

TEST(AssetTable, EveryFileDecompressesToTheBuiltFile) {
  const auto built = built_page();
  ASSERT_EQ(built.size(), 17u);
  for (const auto& [key, bytes] : built) {
    std::string served = contents_of(key);
    if (key == "/index.html") {
      // The one change the embedding makes: the integrity attribute.
      const std::string attribute = " integrity=\"" + bare_script_hash() + "\"";
      const auto at = served.find(attribute);
      ASSERT_NE(at, std::string::npos);
      served.erase(at, attribute.size());
    }
    EXPECT_EQ(served, bytes) << key;
  }
}

TEST(AssetTable, ScriptHashIsTheSha256OfTheModuleBundle) {
  const std::string html = contents_of("/index.html");
  const std::string bundle_key = script_src(html);
  ASSERT_TRUE(bundle_key.starts_with("/assets/index-") && bundle_key.ends_with(".js")) << html;
  // "sha256-" (7 characters) plus the 44-character base64 digest gives the 51 checked below.
  const std::string hash = "sha256-" + sha256_base64(contents_of(bundle_key));
  ASSERT_EQ(table().script_hashes().size(), 1u);
  EXPECT_EQ(table().script_hashes()[0], "'" + hash + "'");
  EXPECT_EQ(hash.size(), 51u);
}

TEST(AssetTable, PageLoadsOneModuleScriptCarryingItsHash) {
  const std::string html = contents_of("/index.html");
  // Counts every script tag, so a second script of any kind fails the test.
  const std::regex script_tag("<script[^>]*>");
  const auto tags = std::distance(std::sregex_iterator(html.begin(), html.end(), script_tag),
                                  std::sregex_iterator());
  EXPECT_EQ(tags, 1);
  const std::string hash = bare_script_hash();
  // Attribute order matters: integrity first, then type="module".
  EXPECT_NE(html.find("<script integrity=\"" + hash + "\" type=\"module\""), std::string::npos)
      << html;
  EXPECT_TRUE(script_src(html).starts_with("/assets/index-")) << html;
  EXPECT_NE(html.find("<link rel=\"stylesheet\""), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"tr\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Morven Hald</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(AssetTable, ServesEachFileWithItsContentType) {
  const std::map<std::string, std::string> by_extension = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"}};
  for (const EmbeddedAsset& asset : table().all()) {
    const std::string key(asset.key);
    const std::string extension = fs::path(key).extension().string();
    ASSERT_TRUE(by_extension.contains(extension)) << key;
    EXPECT_EQ(asset.mime, by_extension.at(extension)) << key;
    // The recorded size must equal the decompressed length.
    EXPECT_EQ(contents_of(key).size(), asset.size) << key;
  }
}

TEST(AssetContents, CorruptDataGivesAnErrorText) {
  const std::uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  // Six bytes of garbage with a recorded size of 10; the error text names the key.
  const EmbeddedAsset bad{"/bad.bin", "application/octet-stream", garbage, 10};
  const auto bytes = AssetTable::contents(bad);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "cannot decompress the embedded file /bad.bin");
}

TEST(AssetContents, AWrongRecordedSizeGivesAnErrorText) {
  const EmbeddedAsset& real = *table().find("/index.html");
  // One byte short or one byte over are both rejected, so the size check is exact in both
  // directions.
  for (std::size_t size : {real.size - 1, real.size + 1}) {
    const EmbeddedAsset resized{real.key, real.mime, real.brotli, size};
    EXPECT_FALSE(AssetTable::contents(resized).has_value()) << size;
  }
}

TEST(AssetTableLookup, ComparesTheWholeKeyAfterTheSlot) {
  // Two rows, one per slot a fixed seed gives them, and every other slot empty.
  const std::string_view keys[] = {"/a.css", "/b.js"};
  const EmbeddedAsset rows[] = {{keys[0], "text/css", {}, 0}, {keys[1], "text/javascript", {}, 0}};
  std::uint64_t seed = 0;
  while (asset_key_hash(keys[0], seed) % 4 == asset_key_hash(keys[1], seed) % 4) ++seed;
  std::int32_t slots[4] = {-1, -1, -1, -1};
  slots[asset_key_hash(keys[0], seed) % 4] = 0;
  slots[asset_key_hash(keys[1], seed) % 4] = 1;
  const AssetTable small(rows, slots, seed, {});
  EXPECT_EQ(small.find("/a.css"), &rows[0]);
  EXPECT_EQ(small.find("/b.js"), &rows[1]);
  // Near-miss keys can hash to an occupied slot, so find must compare the whole key there and not
  // trust the slot alone.
  for (std::string_view other : {"/c.png", "/a.cs", "/b.js ", ""})
    EXPECT_EQ(small.find(other), nullptr) << other;
  // A table with no rows and no slots must still answer nullptr.
  EXPECT_EQ(AssetTable({}, {}, 0, {}).find("/a.css"), nullptr);
}

TEST(AssetKeyHash, DependsOnTheSeedAndEveryByte) {
  // Same key and seed give the same hash; changing the seed, a dropped byte or letter case each
  // change it.
  EXPECT_EQ(asset_key_hash("/index.html", 7), asset_key_hash("/index.html", 7));
  EXPECT_NE(asset_key_hash("/index.html", 7), asset_key_hash("/index.html", 8));
  EXPECT_NE(asset_key_hash("/index.html", 7), asset_key_hash("/index.htm", 7));
  EXPECT_NE(asset_key_hash("/index.html", 7), asset_key_hash("/INDEX.HTML", 7));
}

}  // namespace
}  // namespace mh::app
