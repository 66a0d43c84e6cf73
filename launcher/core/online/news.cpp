#include "online/news.hpp"

#include <cmath>

#include "base/unicode.hpp"

namespace mh::online {
namespace {

using namespace std::chrono_literals;

// A page of posts is small; anything past this is not read.
constexpr std::uint64_t kMaxNewsBody = std::uint64_t{4} << 20;

std::string number_text(const json::Value& number) {
  // An integer keeps its source digits (the reader allows no leading zeros);
  // any other number is printed in the shortest form that reads back the same.
  if (number.is_integer) return number.text;
  const double value = json::number_as_double(number.text);
  if (!std::isfinite(value)) return number.text;
  return json::ordered_json(value).dump();
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.kind == json::Kind::Object ? object.find(key) : nullptr;
}

std::string author_of(const json::Value* author) {
  if (author == nullptr) return {};
  if (author->kind == json::Kind::String) return author->text;
  if (author->kind != json::Kind::Object) return {};
  if (auto name = value_as_text(author->find("name"))) return *name;
  return value_as_text(author->find("username")).value_or("");
}

}  // namespace

net::HttpSettings short_client_settings(std::string extra_ca_file) {
  net::HttpSettings settings;
  settings.total_timeout = 5s;
  settings.connect_timeout = 3s;
  settings.max_body_bytes = kMaxNewsBody;
  settings.extra_ca_file = std::move(extra_ca_file);
  return settings;
}

std::expected<net::HttpClientHandle, CoreError> short_client(std::string extra_ca_file) {
  return net::make_http_client(short_client_settings(std::move(extra_ca_file)));
}

std::string posts_url(std::string_view base_url) {
  return std::string(without_trailing_slashes(base_url)) + "/api/posts";
}

std::optional<std::string> value_as_text(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind == json::Kind::String) return value->text;
  if (value->kind == json::Kind::Number) return number_text(*value);
  return std::nullopt;
}

std::optional<NewsPost> read_news_item(const json::Value& element) {
  if (element.kind != json::Kind::Object) return std::nullopt;
  auto title = value_as_text(member(element, "title"));
  if (!title || title->empty()) return std::nullopt;
  NewsPost post;
  post.title = std::move(*title);
  post.description = value_as_text(member(element, "description")).value_or("");
  if (auto image = value_as_text(member(element, "image")); image && !image->empty()) {
    post.image = std::move(*image);
  }
  post.url = value_as_text(member(element, "url")).value_or("");
  auto published = value_as_text(member(element, "published_at"));
  if (!published) published = value_as_text(member(element, "publishedAt"));
  post.published_at = published.value_or("");
  post.author = author_of(member(element, "author"));
  return post;
}

std::vector<NewsPost> read_news(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return {};
  const json::Value* list = &*value;
  if (value->kind == json::Kind::Object) list = value->find("data");
  if (list == nullptr || list->kind != json::Kind::Array) return {};
  std::vector<NewsPost> posts;
  for (const json::Value& element : list->items) {
    if (auto post = read_news_item(element)) posts.push_back(std::move(*post));
  }
  return posts;
}

std::vector<NewsPost> news(const SiteConfig& site, const NewsWarning& warn) {
  auto client = short_client(site.extra_ca_file);
  if (!client) return {};
  auto answer = (*client)->get_and_wait(posts_url(site.base_url));
  if (!answer) {
    // Only a request that got no answer at all is reported; a body that broke
    // off or went over the cap is merely unreadable.
    if (answer.error().kind == net::HttpFailureKind::Transport && answer.error().status == 0) {
      warn("haberler alınamadı: " + answer.error().text);
    }
    return {};
  }
  // The status is not looked at: an error page holding posts is read as well.
  return read_news(replace_ill_formed_utf8(answer->body));
}

}  // namespace mh::online
