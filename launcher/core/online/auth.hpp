#pragma once
// The player's account on the community site: sign-in (with the two-step
// code), the check of a saved token and sign-out. The saved account record is
// the only state; every request is made once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace mh::online {

// Where the site is and what its clients trust beside the built-in roots.
struct SiteConfig {
  std::string base_url;
  std::string extra_ca_file;
};

// The address without any trailing "/".
std::string_view without_trailing_slashes(std::string_view url);

// {base}/api/auth/{action}, the base without trailing "/" and the action
// without leading "/".
std::string auth_url(std::string_view base_url, std::string_view action);

// The account client: 20 s for the whole request, no connect limit of its own.
net::HttpSettings site_http_settings(const SiteConfig& site);

struct SiteApiClient {
  net::HttpClientHandle http;
  std::string base_url;
};

// A client built for one command invocation.
std::expected<SiteApiClient, CoreError> site_api_client(const SiteConfig& site);

struct LoginRequest {
  std::string username;
  std::string password;
  std::optional<std::string> code;
};

// {"email","password"[,"code"]} compact, in that order: the name and the code
// trimmed, the password as typed, "code" only when a code is left after trimming.
std::string authenticate_body(const LoginRequest& request);
// {"access_token": token}.
std::string token_body(std::string_view token);

// An answer of the site: its status and its whole body as text (ill-formed
// UTF-8 replaced).
struct SiteAnswer {
  long status = 0;
  std::string body;
};

// One POST each. A redirect is followed only on the site's own origin (or from
// http to https on its host); any other is the answer. The error is the
// client's text as a network error.
std::expected<SiteAnswer, CoreError> site_authenticate(const SiteApiClient& client,
                                                       const LoginRequest& request);
std::expected<long, CoreError> site_verify(const SiteApiClient& client, std::string_view token);
// Waits for the answer and ignores it, and any failure.
void site_logout(const SiteApiClient& client, std::string_view token);

// authenticate's answer for a 2xx status.
struct UserResponse {
  std::string username;
  std::string access_token;
  std::string uuid;
  bool banned = false;
};

// authenticate's answer for any other status.
struct ApiError {
  std::string status;
  std::string message;
  std::string reason;
  std::string ban_reason;
};

// A JSON object with a text username; the reader's error otherwise.
std::expected<UserResponse, json::Error> read_user_response(std::string_view body);
// All fields empty when the body is not such an object.
ApiError read_api_error(std::string_view body);

struct LoginResult {
  bool logged_in = false;
  std::string username;
  bool needs_two_factor = false;
  bool operator==(const LoginResult&) const = default;
};

struct AccountStatus {
  bool logged_in = false;
  std::string username;
  bool operator==(const AccountStatus&) const = default;
};

// What a non-2xx authenticate answer means: a pending two-step code (a
// result), or the Turkish text the sign-in fails with (a message error).
std::expected<LoginResult, CoreError> login_error_message(long status, const ApiError& error);

// The three commands, on the account and settings files of `data_folder`.
// Their errors are shown to the player as format_core_error gives them.
std::expected<LoginResult, CoreError> login(const SiteConfig& site,
                                            const std::filesystem::path& data_folder,
                                            const LoginRequest& request);
AccountStatus account_status(const SiteConfig& site, const std::filesystem::path& data_folder);
std::expected<void, CoreError> logout(const SiteConfig& site,
                                      const std::filesystem::path& data_folder);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::UserResponse> {
  static constexpr std::string_view name = "UserResponse";
  static constexpr auto fields = std::tuple{
      field("username", &online::UserResponse::username, Presence::Required),
      field("access_token", &online::UserResponse::access_token),
      field("uuid", &online::UserResponse::uuid),
      field("banned", &online::UserResponse::banned),
  };
};

template <>
struct RecordTraits<online::ApiError> {
  static constexpr std::string_view name = "ApiError";
  static constexpr auto fields = std::tuple{
      field("status", &online::ApiError::status),
      field("message", &online::ApiError::message),
      field("reason", &online::ApiError::reason),
      field("ban_reason", &online::ApiError::ban_reason),
  };
};

template <>
struct RecordTraits<online::LoginResult> {
  static constexpr std::string_view name = "LoginResult";
  static constexpr auto fields = std::tuple{
      field("loggedIn", &online::LoginResult::logged_in),
      field("username", &online::LoginResult::username),
      field("needsTwoFactor", &online::LoginResult::needs_two_factor),
  };
};

template <>
struct RecordTraits<online::AccountStatus> {
  static constexpr std::string_view name = "AccountStatus";
  static constexpr auto fields = std::tuple{
      field("loggedIn", &online::AccountStatus::logged_in),
      field("username", &online::AccountStatus::username),
  };
};

}  // namespace mh::json
