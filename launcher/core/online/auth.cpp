/*
 * Signs the player in to the community site, checks a saved token and signs out, each over a site
 * client built for that one command. login posts the trimmed credentials through post, then either
 * turns a 2xx answer into the account and settings files through signed_in, or turns the error
 * body into a two-step request or a player message through login_error_message. account_status and
 * logout read the saved account file first and reach the site only when both its token and its
 * name are set. post follows redirects by hand so the body and the token stay on the site's own
 * origin.
 */
#include "online/auth.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "store/player_name.hpp"
#include "store/store.hpp"

namespace mh::online {
namespace {

using namespace std::chrono_literals;

// An account answer is a small JSON object; anything past this is no answer.
constexpr std::uint64_t kMaxSiteBody = std::uint64_t{4} << 20;

// Shown in place of any other text when the error answer says the site's sign-in API is switched
// off.
constexpr std::string_view kAdministratorHint =
    "Sitedeki giriş servisi kapalı — sizin hatanız değil.\n"
    "Sunucu yöneticisinin sitede şunu açması gerekiyor:\n"
    "Yönetim paneli → Ayarlar → Kimlik Doğrulama → API";

// Lowers only A to Z and leaves every other byte, UTF-8 sequences included, as it is, so the
// matching in login_error_message ignores case for ASCII words only.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string compact_text(const json::ordered_json& value) {
  // Texts reaching here came through the strict reader or from the site as
  // replaced text, so replacing is only a guard.
  return value.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

// Only these five codes are redirects; a 300 or 304 is returned to the caller as the answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The credentials and the token may go where the site itself is: the same
// origin, or from plain http to https on the same host.
bool may_follow(std::string_view from, std::string_view to) {
  // An address either side that url_origin cannot read refuses the hop; https to http on the same
  // host is refused as well, because only the http to https direction is allowed.
  const auto here = net::url_origin(from);
  const auto there = net::url_origin(to);
  if (!here || !there) return false;
  if (*here == *there) return true;
  return here->scheme == "http" && there->scheme == "https" && here->host == there->host;
}

// One POST; redirects are followed by hand, only where may_follow allows, so
// that nothing is sent to another host. 301, 302 and 303 turn the POST into a
// GET without its body; 307 and 308 send it again.
std::expected<SiteAnswer, CoreError> post(const SiteApiClient& client, std::string_view action,
                                          std::string body) {
  std::string url = auth_url(client.base_url, action);
  std::optional<std::string> post_body = std::move(body);
  // followed counts the hops already taken. With max_redirects 3, the first three redirects are
  // followed, and a fourth redirect answer ends with the network error.
  for (long followed = 0;; ++followed) {
    // The client's own following stays off so that only may_follow decides where the body and the
    // token go.
    net::HttpRequest request{
        .url = url,
        .post_body = post_body,
        .content_type = "application/json",
        .follow_redirects = false,
    };
    auto answer = client.http->send_and_wait(std::move(request));
    // Only a failed transport is an error here; any HTTP status, 4xx and 5xx included, comes back
    // as an answer.
    if (!answer) return std::unexpected(CoreError::network(std::move(answer.error().text)));
    // A redirect with no target, or one to another origin, is not followed; it is returned as the
    // answer with its 3xx status.
    const bool follow = is_redirect(answer->status) && !answer->redirect_url.empty() &&
                        may_follow(url, answer->redirect_url);
    // The body is made valid UTF-8 before any JSON reading or message building sees it.
    if (!follow) return SiteAnswer{answer->status, replace_ill_formed_utf8(answer->body)};
    const long limit = client.http->settings().max_redirects;
    if (followed >= limit) {
      return std::unexpected(CoreError::network("Maximum (" + std::to_string(limit) +
                                                ") redirects followed (" + url + ")"));
    }
    // Once dropped, the body stays dropped: a 307 after a 303 repeats a request that already has
    // no body.
    if (answer->status == 301 || answer->status == 302 || answer->status == 303) {
      post_body.reset();
    }
    // Each later hop is judged against this address, not the first one, so an http to https hop
    // may be followed by hops on the https origin.
    url = std::move(answer->redirect_url);
  }
}

// The last fallback of login_error_message. Any status not listed, for example 418, gives the
// generic text ending in "(HTTP 418)".
std::string status_text(long status) {
  if (status == 401 || status == 403) return "Bu hesapla giriş yapılamıyor.";
  if (status == 422) return "Kullanıcı adı veya şifre hatalı.";
  if (status == 429) return "Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin.";
  if (status >= 500 && status <= 599) return "Site şu an cevap vermiyor, sonra tekrar deneyin.";
  return "Beklenmeyen hata (HTTP " + std::to_string(status) + ").";
}

// Matches reason exactly and with case; an unknown reason gives nullopt so the caller can fall
// back to the site's own message.
std::optional<std::string> reason_text(const ApiError& error) {
  if (error.reason == "invalid_credentials") return "Kullanıcı adı veya şifre hatalı.";
  if (error.reason == "invalid_token") return "Oturum süresi dolmuş, tekrar giriş yapın.";
  if (error.reason == "invalid_2fa") return "İki adımlı doğrulama kodu hatalı.";
  if (error.reason == "user_banned") {
    if (error.ban_reason.empty()) return "Hesabınız yasaklanmış.";
    return "Hesabınız yasaklanmış: " + error.ban_reason;
  }
  return std::nullopt;
}

// The 2xx branch: the answer read, judged, and the account written.
std::expected<LoginResult, CoreError> signed_in(const std::filesystem::path& data_folder,
                                                std::string_view body) {
  auto user = read_user_response(body);
  if (!user) return std::unexpected(CoreError::json(user.error()));
  if (user->banned) return std::unexpected(CoreError::message("Hesabınız yasaklanmış."));
  if (user->access_token.empty()) {
    return std::unexpected(
        CoreError::message("Site oturum anahtarı döndürmedi — Azuriom sürümü uyumsuz olabilir."));
  }
  // A site name the game cannot use fails here, with the checker's own reason in the message.
  if (auto name = check_player_name(user->username); !name) {
    return std::unexpected(CoreError::message(
        "Site kullanıcı adınız (" + user->username + ") oyunda kullanılamıyor: " + name.error() +
        "\nSiteden kullanıcı adınızı değiştirmeniz gerekiyor."));
  }
  // Only username is a required field, so the uuid saved here may be empty.
  const Account account{user->username, user->access_token, user->uuid};
  if (auto written = write_account(account, account_file_path(data_folder)); !written) {
    // The system's text alone, as the player has always been shown it.
    return std::unexpected(CoreError::message(std::move(written.error().detail)));
  }
  const auto settings_file = settings_file_path(data_folder);
  // The settings file is rewritten only when the stored name differs from the signed-in one.
  Settings settings = read_settings(settings_file);
  if (settings.username != user->username) {
    settings.username = user->username;
    // The player is signed in whether or not the name could be saved.
    (void)write_settings(settings, settings_file);
  }
  return LoginResult{.logged_in = true, .username = user->username, .needs_two_factor = false};
}

}  // namespace

// Removes every trailing slash, so "a//" gives "a", and a text made only of slashes gives an empty
// view.
std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// Both sides are stripped, so base "B//" with action "/verify" gives "B/api/auth/verify".
std::string auth_url(std::string_view base_url, std::string_view action) {
  while (action.starts_with('/')) action.remove_prefix(1);
  std::string url(without_trailing_slashes(base_url));
  url += "/api/auth/";
  url += action;
  return url;
}

net::HttpSettings site_http_settings(const SiteConfig& site) {
  net::HttpSettings settings;
  settings.total_timeout = 20s;
  // No connect limit of its own: the whole-request limit bounds it.
  settings.connect_timeout = 0ms;
  // kMaxSiteBody is 4 MiB (4 shifted left by 20).
  settings.max_body_bytes = kMaxSiteBody;
  settings.extra_ca_file = site.extra_ca_file;
  return settings;
}

std::expected<SiteApiClient, CoreError> site_api_client(const SiteConfig& site) {
  auto http = net::make_http_client(site_http_settings(site));
  // The client's build error is passed on unchanged.
  if (!http) return std::unexpected(http.error());
  return SiteApiClient{std::move(*http), site.base_url};
}

// ordered_json keeps insertion order, which fixes the email, password, code order. The typed name
// goes into "email", and spaces inside the password are kept.
std::string authenticate_body(const LoginRequest& request) {
  json::ordered_json body = json::ordered_json::object();
  body["email"] = std::string(trim_unicode_white_space(request.username));
  body["password"] = request.password;
  if (request.code) {
    const std::string_view code = trim_unicode_white_space(*request.code);
    if (!code.empty()) body["code"] = std::string(code);
  }
  return compact_text(body);
}

std::string token_body(std::string_view token) {
  json::ordered_json body = json::ordered_json::object();
  body["access_token"] = std::string(token);
  return compact_text(body);
}

std::expected<SiteAnswer, CoreError> site_authenticate(const SiteApiClient& client,
                                                       const LoginRequest& request) {
  return post(client, "authenticate", authenticate_body(request));
}

// Only the status is returned; the body is dropped, and any status counts as a successful call.
std::expected<long, CoreError> site_verify(const SiteApiClient& client, std::string_view token) {
  auto answer = post(client, "verify", token_body(token));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer->status;
}

void site_logout(const SiteApiClient& client, std::string_view token) {
  (void)post(client, "logout", token_body(token));
}

// The object check comes before decoding. username is required by its record traits; the other
// fields keep their defaults when absent.
std::expected<UserResponse, json::Error> read_user_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(std::move(value.error()));
  // Only the object form: an array is no answer of the site.
  if (value->kind != json::Kind::Object) {
    return json::detail::type_error(*value, "struct UserResponse");
  }
  return json::Codec<UserResponse>::decode(*value);
}

// Any failure to parse, to get an object or to decode gives an all-empty ApiError, which leads
// login_error_message to the status text.
ApiError read_api_error(std::string_view body) {
  auto value = json::parse(body);
  if (!value || value->kind != json::Kind::Object) return {};
  auto error = json::Codec<ApiError>::decode(*value);
  return error ? std::move(*error) : ApiError{};
}

// The order matters. A pending two-step code comes first, as a result rather than an error. Then
// the disabled-API check on lowered text, so a reason of "API_DISABLED" gives the administrator
// hint. Then the known reasons, then the site's message, then the status.
std::expected<LoginResult, CoreError> login_error_message(long status, const ApiError& error) {
  if (error.reason == "2fa" || error.status == "pending") {
    return LoginResult{.logged_in = false, .username = "", .needs_two_factor = true};
  }
  const std::string reason = ascii_lower(error.reason);
  const std::string message = ascii_lower(error.message);
  if (contains(reason, "disabled") || contains(reason, "not_enabled") ||
      contains(message, "not enabled") || contains(message, "api is disabled")) {
    return std::unexpected(CoreError::message(std::string(kAdministratorHint)));
  }
  if (auto text = reason_text(error)) return std::unexpected(CoreError::message(std::move(*text)));
  if (!error.message.empty()) return std::unexpected(CoreError::message(error.message));
  return std::unexpected(CoreError::message(status_text(status)));
}

std::expected<LoginResult, CoreError> login(const SiteConfig& site,
                                            const std::filesystem::path& data_folder,
                                            const LoginRequest& request) {
  auto client = site_api_client(site);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = site_authenticate(*client, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Every other status, 3xx returned by post included, goes to the error reading.
  if (answer->status >= 200 && answer->status <= 299) return signed_in(data_folder, answer->body);
  return login_error_message(answer->status, read_api_error(answer->body));
}

// No saved token or no saved name means signed out, without any network call.
AccountStatus account_status(const SiteConfig& site, const std::filesystem::path& data_folder) {
  const auto account_file = account_file_path(data_folder);
  const Account account = read_account(account_file);
  if (account.token.empty() || account.username.empty()) return {};
  AccountStatus kept{.logged_in = true, .username = account.username};
  auto client = site_api_client(site);
  if (!client) return kept;
  auto status = site_verify(*client, account.token);
  // Only a rejected token signs the player out; an unreachable site does not.
  if (!status || (*status != 401 && *status != 403 && *status != 422)) return kept;
  (void)delete_account_file(account_file);
  return {};
}

// The site's logout is tried first and its outcome ignored. The local file is deleted even when
// the site is unreachable, and only that delete can fail the command.
std::expected<void, CoreError> logout(const SiteConfig& site,
                                      const std::filesystem::path& data_folder) {
  const auto account_file = account_file_path(data_folder);
  const Account account = read_account(account_file);
  if (!account.token.empty() && !account.username.empty()) {
    if (auto client = site_api_client(site)) site_logout(*client, account.token);
  }
  if (auto deleted = delete_account_file(account_file); !deleted) {
    return std::unexpected(CoreError::message(std::move(deleted.error().detail)));
  }
  return {};
}

}  // namespace mh::online
