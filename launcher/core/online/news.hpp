#pragma once
// The community's latest posts from the site's posts API. Whatever goes wrong,
// the answer is a list, empty at worst.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "online/auth.hpp"

namespace mh::online {

// The small client of the news and skin requests: 5 s for the whole request,
// 3 s to connect.
net::HttpSettings short_client_settings(std::string extra_ca_file);
std::expected<net::HttpClientHandle, CoreError> short_client(std::string extra_ca_file);

// {base}/api/posts, the base without trailing "/".
std::string posts_url(std::string_view base_url);

struct NewsPost {
  std::string title;
  std::string description;
  std::optional<std::string> image;
  std::string url;
  std::string published_at;
  std::string author;
  bool operator==(const NewsPost&) const = default;
};

// A string as it is, a number in its decimal form; nothing for anything else
// or an absent member.
std::optional<std::string> value_as_text(const json::Value* value);

// The post an element stands for; nothing without an object or a usable title.
std::optional<NewsPost> read_news_item(const json::Value& element);

// The posts of an answer's text: a bare list, or an object whose "data" is one.
std::vector<NewsPost> read_news(std::string_view text);

// Where a failed request is reported ("haberler alınamadı: ..."), one line a call.
using NewsWarning = std::function<void(std::string_view line)>;

// Fetches the posts once. A request that fails before an answer is reported
// to `warn`; every failure answers the empty list.
std::vector<NewsPost> news(const SiteConfig& site, const NewsWarning& warn);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::NewsPost> {
  static constexpr std::string_view name = "NewsPost";
  static constexpr auto fields = std::tuple{
      field("title", &online::NewsPost::title),
      field("description", &online::NewsPost::description),
      field("image", &online::NewsPost::image),
      field("url", &online::NewsPost::url),
      field("publishedAt", &online::NewsPost::published_at),
      field("author", &online::NewsPost::author),
  };
};

}  // namespace mh::json
