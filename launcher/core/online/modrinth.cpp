/*
 * Holds what every catalogue call shares, plus the project search. Requests go through
 * catalogue_get with a body cap per request. Every JSON answer passes through parse_answer, which
 * repairs ill-formed UTF-8 before parsing. mod_search builds a search URL from the query, kind and
 * offset, fetches it, and reads the hits one by one, dropping any that lacks a project id or
 * title. kKinds ties each content kind to its names and its folder.
 */
#include "online/modrinth.hpp"

#include <array>

#include "base/unicode.hpp"

namespace mh::online {
namespace {

// kind_info indexes this array by the enum's numeric value, so the rows must stay in ContentKind's
// declaration order.
constexpr std::array<ContentKindInfo, 3> kKinds{{
    {ContentKind::Mod, "mod", "mod", "mods", "mod"},
    {ContentKind::ResourcePack, "resourcePack", "resourcepack", "resourcepacks", "kaynak paketi"},
    {ContentKind::Shader, "shader", "shader", "shaderpacks", "shader"},
}};

// The unreserved set of RFC 3986; percent_encode passes only these bytes through.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.kind == json::Kind::Object ? object.find(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || value->kind != json::Kind::String) return std::nullopt;
  return value->text;
}

// A non-negative integer that fits 64 bits; anything else is 0.
std::uint64_t count_of(const json::Value* value) {
  if (value == nullptr) return 0;
  auto decoded = json::Codec<std::uint64_t>::decode(*value);
  return decoded ? *decoded : 0;
}

// A hit needs a string project_id and a non-empty string title. Every other field falls back to
// empty text, 0, no icon or no categories, and categories that are not strings are skipped.
std::optional<SearchHit> read_hit(const json::Value& hit) {
  if (hit.kind != json::Kind::Object) return std::nullopt;
  auto project_id = text_of(hit.find("project_id"));
  auto title = text_of(hit.find("title"));
  if (!project_id || !title || title->empty()) return std::nullopt;
  SearchHit out;
  out.project_id = std::move(*project_id);
  out.slug = text_of(hit.find("slug")).value_or("");
  out.title = std::move(*title);
  out.description = text_of(hit.find("description")).value_or("");
  out.author = text_of(hit.find("author")).value_or("");
  out.downloads = count_of(hit.find("downloads"));
  if (auto icon = text_of(hit.find("icon_url")); icon && !icon->empty()) out.icon_url = *icon;
  if (const json::Value* categories = hit.find("categories");
      categories != nullptr && categories->kind == json::Kind::Array) {
    for (const json::Value& item : categories->items) {
      if (item.kind == json::Kind::String) out.categories.push_back(item.text);
    }
  }
  return out;
}

}  // namespace

// There is no range check: the value must be one of the three enumerators.
const ContentKindInfo& kind_info(ContentKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Example: "shaderpacks" gives Shader. The match is exact and case-sensitive, so "Mods" gives
// none.
std::optional<ContentKind> kind_of_folder(std::string_view folder) {
  for (const ContentKindInfo& info : kKinds) {
    if (info.folder == folder) return info.kind;
  }
  return std::nullopt;
}

// Keeps everything else from `base` and sets the client-wide body cap to the file cap. JSON
// requests pass the smaller kCatalogueAnswerCap on each request instead.
net::HttpSettings catalogue_http_settings(net::HttpSettings base) {
  net::HttpSettings settings = std::move(base);
  settings.connect_timeout = kCatalogueTimeout;
  settings.total_timeout = kCatalogueTimeout;
  settings.max_body_bytes = kCatalogueFileCap;
  return settings;
}

std::expected<net::HttpClientHandle, CoreError> catalogue_client(net::HttpSettings base) {
  return net::make_http_client(catalogue_http_settings(std::move(base)));
}

// Example: "a b" becomes "a%20b", and the byte 0xC3 becomes "%C3". Multi-byte UTF-8 is encoded
// byte by byte.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Read as unsigned so a byte of 0x80 or more splits into nibbles 8 to F instead of going
    // through a negative char.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string_view search_project_type(std::string_view kind) {
  if (kind == "shader") return "shader";
  if (kind == "resourcePack") return "resourcepack";
  return "mod";
}

// Example for "mod": ["project_type:mod"],["versions:1.21.4"],["categories:fabric"]. Other project
// types leave out the loader facet.
std::string search_facets(std::string_view project_type) {
  std::string facets = "[\"project_type:" + std::string(project_type) +
                       "\"],[\"versions:" + std::string(kCatalogueGameVersion) + "\"]";
  if (project_type == "mod") facets += ",[\"categories:" + std::string(kCatalogueLoader) + "\"]";
  return facets;
}

std::string search_url(std::string_view base, std::string_view query, std::string_view kind,
                       std::uint32_t offset) {
  // The facet groups go inside one outer pair of brackets. limit=20 fixes the page size, and
  // offset picks the first hit of the page.
  return std::string(base) + "/search?query=" + percent_encode(query) + "&facets=[" +
         search_facets(search_project_type(kind)) + "]&limit=20&offset=" + std::to_string(offset) +
         "&index=relevance";
}

std::optional<json::Value> parse_answer(std::string_view body) {
  auto value = json::parse(replace_ill_formed_utf8(body));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A parse failure, a root that is not an object, or a missing or non-array hits member all give no
// hits. Bad items are dropped one at a time without voiding the list.
std::vector<SearchHit> read_search_hits(std::string_view body) {
  std::vector<SearchHit> hits;
  auto answer = parse_answer(body);
  if (!answer) return hits;
  const json::Value* list = member(*answer, "hits");
  if (list == nullptr || list->kind != json::Kind::Array) return hits;
  for (const json::Value& item : list->items) {
    if (auto hit = read_hit(item)) hits.push_back(std::move(*hit));
  }
  return hits;
}

// The cap applies to this request only. A failure keeps only its error text and becomes a network
// CoreError.
std::expected<std::string, CoreError> catalogue_get(const Catalogue& catalogue, std::string url,
                                                    std::uint64_t cap) {
  auto answer = catalogue.client->send_and_wait(
      net::HttpRequest{.url = std::move(url), .max_body_bytes = cap});
  if (!answer) return std::unexpected(CoreError::network(std::move(answer.error().text)));
  return std::move(answer->body);
}

std::expected<std::vector<SearchHit>, CoreError> mod_search(const Catalogue& catalogue,
                                                            std::string_view query,
                                                            std::string_view kind,
                                                            std::uint32_t offset) {
  // A request error passes through unchanged. A body that does not read as hits gives an empty
  // list, not an error.
  auto body = catalogue_get(catalogue, search_url(catalogue.base, query, kind, offset));
  if (!body) return std::unexpected(std::move(body.error()));
  return read_search_hits(*body);
}

}  // namespace mh::online
