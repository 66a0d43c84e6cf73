/*
 * Tests the catalogue side of the launcher: percent encoding, building search URLs, reading search
 * answers, and the client's HTTP settings and content kinds. Pure functions are checked against
 * literal strings. The CatalogueSearch tests run mod_search against the CatalogueWorld fixture,
 * whose catalogue_ endpoint records each URL it is asked for and can be given faults per path.
 * This lets them check what went over the wire and how many attempts were made. read_search_hits
 * drops an answer of the wrong shape as a whole, but drops a broken hit on its own.
 */
#include "online/modrinth.hpp"

#include <gtest/gtest.h>

#include "catalogue_world.hpp"

namespace mh::online {
namespace {

// The facets a "mod" search sends, and also what every kind the search does not know falls back
// to; they appear in the URL without percent encoding.
const std::string kModFacets = R"(["project_type:mod"],["versions:1.21.4"],["categories:fabric"])";

// Unreserved bytes (letters, digits and "-._~") pass through; every other byte, NUL and non-ASCII
// UTF-8 bytes included, becomes "%" plus two upper-case hex digits, so "ş" becomes %C5%9F.
TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByteInUpperCaseHex) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"sodium ş", "sodium%20%C5%9F"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c?d=e&f", "a%2Bb%2Fc%3Fd%3De%26f"},
      {R"(["x"])", "%5B%22x%22%5D"},
      {"İğ", "%C4%B0%C4%9F"},
      {std::string("\x00\x7f", 2), "%00%7F"},
  };
  // The input text is streamed with each failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

// The query is percent-encoded, but the facets are pasted raw inside one pair of brackets; limit
// is always 20 and index always relevance, and the offset is printed in full decimal.
TEST(SearchUrl, FollowsTheParameterOrderWithTheKindsFacets) {
  const std::string base = "https://api.example/v2";
  struct Case {
    std::string query;
    std::string kind;
    std::uint32_t offset;
    std::string url;
  };
  const std::string resource = R"(["project_type:resourcepack"],["versions:1.21.4"])";
  const std::string shader = R"(["project_type:shader"],["versions:1.21.4"])";
  // Kinds match case-sensitively: only "mod", "resourcePack" and "shader" pick their own facets,
  // while "Shader", "resourcepack" and "" get the mod facets; the last case shows the largest
  // 32-bit offset printed without wrapping.
  const Case cases[] = {
      {"sodium ş", "mod", 0,
       base + "/search?query=sodium%20%C5%9F&facets=[" + kModFacets +
           "]&limit=20&offset=0&index=relevance"},
      {"x", "resourcePack", 0,
       base + "/search?query=x&facets=[" + resource + "]&limit=20&offset=0&index=relevance"},
      {"x", "shader", 0,
       base + "/search?query=x&facets=[" + shader + "]&limit=20&offset=0&index=relevance"},
      {"x", "Shader", 0,
       base + "/search?query=x&facets=[" + kModFacets + "]&limit=20&offset=0&index=relevance"},
      {"x", "resourcepack", 0,
       base + "/search?query=x&facets=[" + kModFacets + "]&limit=20&offset=0&index=relevance"},
      {"x", "", 0,
       base + "/search?query=x&facets=[" + kModFacets + "]&limit=20&offset=0&index=relevance"},
      {"", "mod", 40,
       base + "/search?query=&facets=[" + kModFacets + "]&limit=20&offset=40&index=relevance"},
      {" a ", "mod", 4294967295u,
       base + "/search?query=%20a%20&facets=[" + kModFacets +
           "]&limit=20&offset=4294967295&index=relevance"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search_url(base, c.query, c.kind, c.offset), c.url) << c.kind << " " << c.query;
  }
  // 62 is the length of kModFacets, so search_facets gives the facet list without the outer
  // brackets that search_url adds.
  EXPECT_EQ(search_facets("mod").size(), 62u);
}

// Each body here fails the shape rule: not JSON, not an object, "hits" missing or not an array,
// text after the value, or a duplicated key. Each one yields an empty list rather than an error.
TEST(SearchHits, AnAnswerOfAnotherShapeGivesNoHits) {
  for (std::string_view body : {"", "not json", "[]", R"({"hits": {}})", R"({"total_hits": 3})",
                                R"({"error":"internal","description":"boom"})",
                                R"({"hits": []} trailing)", R"({"hits": [], "hits": []})"}) {
    EXPECT_TRUE(read_search_hits(body).empty()) << body;
  }
}

// Only hits that are objects with a string project_id, even an empty one, and a non-empty string
// title survive. Other fields fall back: downloads becomes 0 unless it is a non-negative integer
// that fits 64 bits, so -3, 12.5, "many" and 2^64 all give 0. A non-string or empty icon_url
// becomes nullopt, a non-string slug becomes "", and categories keeps only its string members.
// Unknown keys are ignored.
TEST(SearchHits, ReadsEachHitByItsRulesAndSkipsTheBrokenOnes) {
  const std::string body = R"({"hits": [
    {"project_id": "A1", "slug": "a", "title": "Alpha", "description": "d", "author": "me",
     "downloads": 12, "icon_url": "https://i/a.png", "categories": ["x", 3, null, "y"], "extra": 1},
    {"project_id": "", "title": "Empty Id", "downloads": -3, "icon_url": ""},
    {"project_id": "B2", "title": "Fraction", "downloads": 12.5, "slug": 4, "categories": "x"},
    {"project_id": "C3", "title": "Texty", "downloads": "many", "icon_url": 5},
    {"project_id": "D4", "title": ""},
    {"project_id": 7, "title": "Numbered"},
    {"title": "No Id"},
    "not a hit",
    {"project_id": "E5", "title": "Huge", "downloads": 18446744073709551615},
    {"project_id": "F6", "title": "Too Huge", "downloads": 18446744073709551616}
  ]})";
  const auto hits = read_search_hits(body);
  // The order of the kept hits follows the body; D4 (empty title), the numeric id, the missing id
  // and the bare string are gone.
  const std::vector<SearchHit> expected{
      {"A1", "a", "Alpha", "d", "me", 12, "https://i/a.png", {"x", "y"}},
      {"", "", "Empty Id", "", "", 0, std::nullopt, {}},
      {"B2", "", "Fraction", "", "", 0, std::nullopt, {}},
      {"C3", "", "Texty", "", "", 0, std::nullopt, {}},
      {"E5", "", "Huge", "", "", 18446744073709551615u, std::nullopt, {}},
      {"F6", "", "Too Huge", "", "", 0, std::nullopt, {}},
  };
  EXPECT_EQ(hits, expected);
}

// A byte that cannot start UTF-8 does not spoil the answer; only that byte is replaced, while the
// valid two-byte sequence before it is kept.
TEST(SearchHits, ReadsAnAnswerWithIllFormedUtf8WithReplacementCharacters) {
  const std::string body = "{\"hits\": [{\"project_id\": \"A\", \"title\": \"K\xC3\xB6y\xFF\"}]}";
  const auto hits = read_search_hits(body);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "K\xC3\xB6y\xEF\xBF\xBD");
}

// The page form uses camelCase keys in a fixed order and writes an absent icon as null rather than
// omitting it.
TEST(SearchHits, AreSentToThePageWithTheirKeysInOrder) {
  const SearchHit hit{"A1", "a", "Alpha", "d", "me", 12, std::nullopt, {"x"}};
  EXPECT_EQ(json::compact(json::to_json(hit)),
            R"({"projectId":"A1","slug":"a","title":"Alpha","description":"d","author":"me",)"
            R"("downloads":12,"iconUrl":null,"categories":["x"]})");
}

// Uses the CatalogueWorld fixture unchanged; the alias only names the suite.
class CatalogueSearch : public CatalogueWorld {};

// Exactly one request goes out, and its path carries the same encoding that search_url produced in
// the pure test.
TEST_F(CatalogueSearch, SendsTheTurkishQueryAsTheUrlGivesIt) {
  auto hits = mod_search(catalogue_, "sodium ş", "mod", 0);
  ASSERT_TRUE(hits) << hits.error().detail;
  const auto urls = seen_urls();
  ASSERT_EQ(urls.size(), 1u);
  // libcurl sends the brackets and quotes of the facets as they stand.
  EXPECT_EQ(urls[0], "/v2/search?query=sodium%20%C5%9F&facets=[" + kModFacets +
                         "]&limit=20&offset=0&index=relevance");
}

// The empty query returns every mod the world holds, in the order the world answers, with no
// re-sorting on the launcher side.
TEST_F(CatalogueSearch, GivesTheCataloguesHitsInItsOrder) {
  auto hits = mod_search(catalogue_, "", "mod", 0);
  ASSERT_TRUE(hits) << hits.error().detail;
  std::vector<std::string> titles;
  for (const auto& hit : *hits) titles.push_back(hit.title);
  // The world orders by downloads; the resource pack and shader are not mods.
  EXPECT_EQ(titles, (std::vector<std::string>{"Fabric API", "Sodium", "Odd Hits", "Odd Hits Two",
                                              "Odd Hits Three", "Skipper", "File Url", "Bad Sum",
                                              "Forge Only"}));
  EXPECT_EQ((*hits)[1], (SearchHit{"AANobbMI",
                                   "sodium",
                                   "Sodium",
                                   "Modern rendering engine, şimdi daha hızlı",
                                   "jellysquid3",
                                   5000,
                                   "https://cdn.example/sodium.png",
                                   {"fabric", "optimization"}}));
}

// The same per-hit rules as the literal-body test apply to a live answer: the second "odd" hit
// keeps its title but loses every field the catalogue sent in a broken form.
TEST_F(CatalogueSearch, AppliesTheHitRulesToWhatTheCatalogueSends) {
  auto hits = mod_search(catalogue_, "odd", "mod", 0);
  ASSERT_TRUE(hits) << hits.error().detail;
  const std::vector<SearchHit> expected{
      {"Odd00001", "odd", "Odd Hits", "", "someone", 0, std::nullopt, {"fabric", "utility"}},
      {"", "", "Odd Hits Two", "", "", 0, std::nullopt, {}},
      {"Odd00003", "odd-three", "Odd Hits Three", "", "someone", 0, std::nullopt, {"fabric"}},
  };
  EXPECT_EQ(*hits, expected);
}

// Each kind's own facets filter out the other kinds, so each search finds only its single item.
TEST_F(CatalogueSearch, FindsEachKindWithItsOwnFacets) {
  auto packs = mod_search(catalogue_, "", "resourcePack", 0);
  auto shaders = mod_search(catalogue_, "", "shader", 0);
  ASSERT_TRUE(packs && shaders);
  ASSERT_EQ(packs->size(), 1u);
  EXPECT_EQ((*packs)[0].title, "Calm Pack");
  ASSERT_EQ(shaders->size(), 1u);
  EXPECT_EQ((*shaders)[0].title, "Soft Shade");
}

// A 500 status whose body is JSON of another shape still counts as a successful search with no
// hits, and it is asked only once.
TEST_F(CatalogueSearch, AnErrorAnswerWithAJsonBodyGivesAnEmptyList) {
  world_->set_faults(
      {{"catalogue",
        {{"/v2/search",
          {{{"status", 500}, {"body", R"({"error":"internal","description":"x"})"}}}}}}});
  auto hits = mod_search(catalogue_, "sodium", "mod", 0);
  ASSERT_TRUE(hits) << hits.error().detail;
  EXPECT_TRUE(hits->empty());
  EXPECT_EQ(count("/v2/search"), 1);
}

// A catalogue that cannot be reached surfaces as an error, and its formatted text starts with the
// network-error prefix.
TEST_F(CatalogueSearch, AnUnreachableCatalogueIsANetworkError) {
  auto hits = mod_search(unreachable(), "sodium", "mod", 0);
  ASSERT_FALSE(hits);
  EXPECT_TRUE(format_core_error(hits.error()).starts_with("ağ hatası: "))
      << format_core_error(hits.error());
}

// A dropped connection is a Network error and is not retried, so the path is counted once.
TEST_F(CatalogueSearch, ADroppedConnectionIsANetworkErrorAfterOneAttempt) {
  world_->set_faults({{"catalogue", {{"/v2/search", {{{"drop", true}}}}}}});
  auto hits = mod_search(catalogue_, "sodium", "mod", 0);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(count("/v2/search"), 1);
}

// Starting from default settings, the catalogue settings pin the user agent and a 15 000 ms total
// timeout, with a connect timeout no longer than that. A client can be built from the defaults.
TEST(CatalogueClient, SendsTheLaunchersUserAgentAndEndsEveryRequestWithinFifteenSeconds) {
  const net::HttpSettings settings = catalogue_http_settings(net::HttpSettings{});
  EXPECT_EQ(settings.user_agent, "MorvenhaldLauncher/0.1.0");
  EXPECT_EQ(settings.total_timeout, std::chrono::milliseconds(15'000));
  EXPECT_LE(settings.connect_timeout, settings.total_timeout);
  EXPECT_TRUE(catalogue_client(net::HttpSettings{}).has_value());
}

// Only some fields are overridden; an extra CA file in the given settings is carried through
// unchanged.
TEST(CatalogueClient, KeepsTheExtraCertificatesOfTheSettingsItIsGiven) {
  net::HttpSettings given;
  given.extra_ca_file = "/etc/mh/extra-ca.pem";
  EXPECT_EQ(catalogue_http_settings(given).extra_ca_file, "/etc/mh/extra-ca.pem");
}

// Each kind maps to a fixed folder; kind_of_folder accepts only the exact lower-case folder names,
// so "Mods" and a path such as "../mods" give nullopt.
TEST(ContentKinds, MapEachKindToItsFolderAndLabel) {
  EXPECT_EQ(kind_info(ContentKind::Mod).folder, "mods");
  EXPECT_EQ(kind_info(ContentKind::ResourcePack).folder, "resourcepacks");
  EXPECT_EQ(kind_info(ContentKind::ResourcePack).label, "kaynak paketi");
  EXPECT_EQ(kind_info(ContentKind::Shader).folder, "shaderpacks");
  EXPECT_EQ(kind_of_folder("shaderpacks"), ContentKind::Shader);
  EXPECT_EQ(kind_of_folder("Mods"), std::nullopt);
  EXPECT_EQ(kind_of_folder("../mods"), std::nullopt);
  // In JSON the kinds are spelled in camelCase, and a capitalised "Mod" is rejected.
  auto decoded = json::read<ContentKind>(R"("resourcePack")");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, ContentKind::ResourcePack);
  EXPECT_FALSE(json::read<ContentKind>(R"("Mod")"));
}

}  // namespace
}  // namespace mh::online
