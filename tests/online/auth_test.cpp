// The account client's addresses, request bodies and answer readers.
#include "online/auth.hpp"

#include <gtest/gtest.h>

namespace mh::online {
namespace {

// auth_url joins the base without its trailing slashes, then "/api/auth/", then the action without
// its leading slashes. A path on the base such as "/forum" is kept, and a base of only "/" strips
// to empty.
TEST(SiteAddresses, DropTrailingSlashesOfTheBaseAndLeadingOnesOfTheAction) {
  EXPECT_EQ(auth_url("https://site.test", "authenticate"),
            "https://site.test/api/auth/authenticate");
  EXPECT_EQ(auth_url("https://site.test///", "//verify"), "https://site.test/api/auth/verify");
  EXPECT_EQ(auth_url("https://site.test/forum/", "logout"),
            "https://site.test/forum/api/auth/logout");
  EXPECT_EQ(without_trailing_slashes("/"), "");
}

// Only the total time is bounded here; the connect timeout is expected to stay at zero, and the
// second field of the site config becomes the extra CA file.
TEST(SiteClient, AllowsTwentySecondsForTheWholeRequest) {
  const net::HttpSettings settings = site_http_settings({"https://site.test", "/ca.pem"});
  EXPECT_EQ(settings.total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(settings.connect_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(settings.user_agent, "MorvenhaldLauncher/0.1.0");
  EXPECT_EQ(settings.extra_ca_file, "/ca.pem");
}

// Email and code lose surrounding whitespace, including the no-break space, the tab and the
// ideographic space, while the password is kept exactly. Quotes and newlines are JSON-escaped, and
// the code key is left out when it is std::nullopt or empty.
TEST(SignInBody, KeepsTheKeyOrderAndEscapesAsJson) {
  EXPECT_EQ(authenticate_body({"\u00a0 ad\"ı ", " şif\nre ", "\t12 34\u3000"}),
            R"({"email":"ad\"ı","password":" şif\nre ","code":"12 34"})");
  EXPECT_EQ(authenticate_body({"a", "b", std::nullopt}), R"({"email":"a","password":"b"})");
  EXPECT_EQ(authenticate_body({"a", "b", ""}), R"({"email":"a","password":"b"})");
  EXPECT_EQ(token_body("t\"k"), R"({"access_token":"t\"k"})");
}

TEST(SiteAnswers, AnApiErrorThatCannotBeReadIsEmpty) {
  const ApiError full = read_api_error(
      R"({"status":"error","message":"m","reason":"r","ban_reason":"b","extra":[1]})");
  EXPECT_EQ(full.status, "error");
  EXPECT_EQ(full.message, "m");
  EXPECT_EQ(full.reason, "r");
  EXPECT_EQ(full.ban_reason, "b");
  // Each of these bodies, whether empty, not JSON, a field of the wrong type, an array, a null, or
  // a key given twice, gives an all-empty ApiError rather than partly filled fields.
  for (const char* body : {"", "<html>", R"({"message":"m","reason":5})", R"(["error","m"])",
                           R"({"message":null})", R"({"message":"a","message":"b"})"}) {
    const ApiError empty = read_api_error(body);
    EXPECT_TRUE(empty.status.empty() && empty.message.empty() && empty.reason.empty() &&
                empty.ban_reason.empty())
        << body;
  }
}

TEST(SiteAnswers, AUserResponseDefaultsItsOptionalFields) {
  auto user = read_user_response(R"( {"username":"Aslan","role":{"name":"x"}} )");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->username, "Aslan");
  EXPECT_EQ(user->access_token, "");
  EXPECT_EQ(user->uuid, "");
  EXPECT_FALSE(user->banned);
  // Missing optional fields default, but a present one of the wrong type, a null banned or a
  // numeric uuid, fails the whole read.
  EXPECT_FALSE(read_user_response(R"({"username":"Aslan","banned":null})"));
  EXPECT_FALSE(read_user_response(R"({"username":"Aslan","uuid":7})"));
}

TEST(LoginErrors, TheFirstMatchingStepDecides) {
  // A value means a second code is needed; an error is turned into its message text.
  auto text = [](long status, ApiError error) {
    auto result = login_error_message(status, error);
    return result ? std::string("needs code") : format_core_error(result.error());
  };
  EXPECT_EQ(text(422, {"pending", "", "invalid_credentials", ""}), "needs code");
  EXPECT_EQ(text(422, {"", "api is disabled", "2fa", ""}), "needs code");
  // The reason "user_banned_disabled", or a message matched without regard to ASCII case, gives
  // the site-login message, and with no ban reason this wins over "user_banned".
  EXPECT_TRUE(text(422, {"", "", "user_banned_disabled", ""}).starts_with("Sitedeki giriş"));
  EXPECT_TRUE(text(403, {"", "Feature NOT ENABLED", "user_banned", ""}).starts_with("Sitedeki"));
  // Only A-Z are lower-cased: a dotted capital I stays what it is.
  EXPECT_EQ(text(403, {"", "API \u0130S DISABLED", "", ""}), "API \u0130S DISABLED");
  // With a ban reason, the message is ignored and the reason is appended to the ban text.
  EXPECT_EQ(text(403, {"", "ignored", "user_banned", "Küfür"}), "Hesabınız yasaklanmış: Küfür");
  EXPECT_EQ(text(422, {"error", "Mesaj", "unknown", ""}), "Mesaj");
  // With nothing to match, the status is shown in the generic text, zero included.
  EXPECT_EQ(text(200, {}), "Beklenmeyen hata (HTTP 200).");
  EXPECT_EQ(text(0, {}), "Beklenmeyen hata (HTTP 0).");
}

}  // namespace
}  // namespace mh::online
