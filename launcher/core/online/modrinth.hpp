#pragma once
// The mod catalogue's client: what every catalogue call shares (the client, the
// URL encoding, the content kinds) and the search.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"

namespace mh::online {

// The game version and loader the catalogue calls ask for.
inline constexpr std::string_view kCatalogueGameVersion = "1.21.4";
inline constexpr std::string_view kCatalogueLoader = "fabric";

// Every catalogue request ends within this time, connecting included.
inline constexpr std::chrono::milliseconds kCatalogueTimeout{15'000};
// Caps on what the catalogue may send: JSON answers, and a content file held
// in memory for its digest check.
inline constexpr std::uint64_t kCatalogueAnswerCap = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kCatalogueFileCap = std::uint64_t{256} << 20;

enum class ContentKind { Mod, ResourcePack, Shader };

struct ContentKindInfo {
  ContentKind kind;
  std::string_view wire;
  std::string_view project_type;
  std::string_view folder;
  std::string_view label;
};

const ContentKindInfo& kind_info(ContentKind kind);
// The kind whose folder under the game folder is `folder`, or none.
std::optional<ContentKind> kind_of_folder(std::string_view folder);

struct SearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::uint64_t downloads = 0;
  std::optional<std::string> icon_url;
  std::vector<std::string> categories;
  bool operator==(const SearchHit&) const = default;
};

// Where the catalogue is and the client that talks to it, for one command run.
struct Catalogue {
  net::HttpClientHandle client;
  // The API root without a trailing "/".
  std::string base;
};

// The catalogue client's settings: `base` (what the launcher's clients are
// built with: its user agent, the built-in roots and the installation's extra
// certificates) with 15 s in all per request.
net::HttpSettings catalogue_http_settings(net::HttpSettings base);
std::expected<net::HttpClientHandle, CoreError> catalogue_client(net::HttpSettings base);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The search kind's project type: "shader" and "resourcePack" exactly pick
// those, any other text means mod.
std::string_view search_project_type(std::string_view kind);
std::string search_facets(std::string_view project_type);
std::string search_url(std::string_view base, std::string_view query, std::string_view kind,
                       std::uint32_t offset);

// The body as text with ill-formed UTF-8 replaced, parsed; none when it does
// not parse.
std::optional<json::Value> parse_answer(std::string_view body);

// The hits of a search answer by their reading rules; an answer of another
// shape gives none.
std::vector<SearchHit> read_search_hits(std::string_view body);

// One GET to the catalogue; a transport or body failure is the network error.
std::expected<std::string, CoreError> catalogue_get(const Catalogue& catalogue, std::string url,
                                                    std::uint64_t cap = kCatalogueAnswerCap);

std::expected<std::vector<SearchHit>, CoreError> mod_search(const Catalogue& catalogue,
                                                            std::string_view query,
                                                            std::string_view kind,
                                                            std::uint32_t offset);

}  // namespace mh::online

namespace mh::json {

template <>
struct EnumTraits<online::ContentKind> {
  static constexpr std::string_view name = "ContentKind";
  static constexpr std::array<std::pair<online::ContentKind, std::string_view>, 3> variants{{
      {online::ContentKind::Mod, "mod"},
      {online::ContentKind::ResourcePack, "resourcePack"},
      {online::ContentKind::Shader, "shader"},
  }};
};

template <>
struct RecordTraits<online::SearchHit> {
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto fields = std::tuple{
      field("projectId", &online::SearchHit::project_id),
      field("slug", &online::SearchHit::slug),
      field("title", &online::SearchHit::title),
      field("description", &online::SearchHit::description),
      field("author", &online::SearchHit::author),
      field("downloads", &online::SearchHit::downloads),
      field("iconUrl", &online::SearchHit::icon_url),
      field("categories", &online::SearchHit::categories),
  };
};

}  // namespace mh::json
