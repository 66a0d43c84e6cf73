// Sign-in, the token check and sign-out, called through the dispatcher against
// the test world's community site.
#include "commands/account_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "online/auth.hpp"
#include "online_world.hpp"
#include "store/store.hpp"

namespace mh::commands {
namespace {

using nlohmann::json;
using testing::Calls;
using testing::OnlineWorld;
using testing::read_file;
using testing::TempDir;
using testing::TestWorld;
using testing::write_file;

// The site paths that sign-in, the token check and sign-out call. requests() counts the calls made
// on each one.
constexpr std::string_view kAuthenticate = "/api/auth/authenticate";
constexpr std::string_view kVerify = "/api/auth/verify";
constexpr std::string_view kLogout = "/api/auth/logout";

// Builds the login command's JSON arguments. The code key is always present and is null when no
// code is given, so both forms reach the command.
std::string login_args(std::string_view name, std::string_view password,
                       std::optional<std::string_view> code = std::nullopt) {
  json args = {{"username", name}, {"password", password}};
  args["code"] = code ? json(*code) : json(nullptr);
  return args.dump();
}

// The exact reply of a successful login for name, including the "ok: " prefix.
std::string signed_in_as(std::string_view name) {
  return R"(ok: {"loggedIn":true,"username":")" + std::string(name) +
         R"(","needsTwoFactor":false})";
}

// The login reply when the site asks for a two-step code: not signed in, with needsTwoFactor set.
constexpr std::string_view kNeedsCode =
    R"(ok: {"loggedIn":false,"username":"","needsTwoFactor":true})";
// The reply of account_status without a usable account. Unlike the login replies, it has no
// needsTwoFactor field.
constexpr std::string_view kSignedOut = R"(ok: {"loggedIn":false,"username":""})";

class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands()
      : world_(OnlineWorld::site()), call_(data(), world_.base("site", "https"), world_.ca_file()) {
    // reset() runs before each test so request counts start at zero. Bodies the site logged
    // earlier remain, which is why bodies_on takes a skip.
    world_.reset();
  }

  fs::path data() const { return dir_ / "Morvenhald"; }
  fs::path account_file() const { return data() / "account.json"; }
  fs::path settings_file() const { return data() / "settings.json"; }

  // Makes the site's next authenticate answer `status` with `body`.
  void answer_authenticate(int status, std::string body) {
    // Injects one fault on the authenticate path: the site answers with this status and body
    // instead of its own answer.
    world_.set_faults(
        {{"site", {{std::string(kAuthenticate), {{{"status", status}, {"body", body}}}}}}});
  }

  long requests(std::string_view path) { return world_.count("site", path); }

  // The body of the last call the site received on `path`.
  std::string last_body(std::string_view path) {
    // Scans from the newest call, so the latest matching call wins. "(none)" turns a missing call
    // into a plain mismatch.
    const json received = testing::site_received(world_);
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if ((*it)["path"] == path) return (*it)["body"].get<std::string>();
    }
    return "(none)";
  }

  // dir_ must stay declared before call_. Members are built in declaration order, and call_'s
  // initializer reads data(), which uses dir_.
  TempDir dir_;
  // Not owned by the fixture. The reset() in the constructor is what keeps one test's state from
  // leaking into the next.
  TestWorld& world_;
  Calls call_;
};

// --- login: what the site answers, and the text the player sees ---------------------------

struct SiteRefusal {
  // name becomes the test's suffix. Leaving code empty sends null as the code.
  std::string name;
  std::string user;
  std::string password;
  std::optional<std::string> code;
  std::string answer;
};

class LoginAgainstTheSite : public AccountCommands,
                            public ::testing::WithParamInterface<SiteRefusal> {};

// Every refusal, including a pending two-step code, makes exactly one request and writes neither
// the account nor the settings file.
TEST_P(LoginAgainstTheSite, AnswersTheBranchTextAndWritesNothing) {
  const SiteRefusal& c = GetParam();
  EXPECT_EQ(call_("login", login_args(c.user, c.password, c.code)), c.answer);
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(requests(kAuthenticate), 1);
}

// Only the credentials choose the branch; the test world's site answers each one. A code of spaces
// counts as no code. A site name the game cannot use is refused even after the site has answered,
// and the reply shows that name and the game's rule.
INSTANTIATE_TEST_SUITE_P(
    Branches, LoginAgainstTheSite,
    ::testing::Values(
        SiteRefusal{"wrong_password", "Aslan_42", "yanlış", std::nullopt,
                    "error: Kullanıcı adı veya şifre hatalı."},
        SiteRefusal{"password_is_not_trimmed", "Aslan_42", "boşluklu şifre", std::nullopt,
                    "error: Kullanıcı adı veya şifre hatalı."},
        SiteRefusal{"unknown_user", "Hayalet", "x", std::nullopt,
                    "error: Kullanıcı adı veya şifre hatalı."},
        SiteRefusal{"empty_name", "", "x", std::nullopt, "error: Kullanıcı adı veya şifre hatalı."},
        SiteRefusal{"two_step_code_pending", "Kartal", "kod-ister", std::nullopt,
                    std::string(kNeedsCode)},
        SiteRefusal{"code_of_spaces_is_no_code", "Kartal", "kod-ister", "   ",
                    std::string(kNeedsCode)},
        SiteRefusal{"wrong_code", "Kartal", "kod-ister", "111111",
                    "error: İki adımlı doğrulama kodu hatalı."},
        SiteRefusal{"ban_with_reason", "Yasakli", "yasak", std::nullopt,
                    "error: Hesabınız yasaklanmış: Hile kullanımı"},
        SiteRefusal{"ban_without_reason", "Sessiz", "yasak", std::nullopt,
                    "error: Hesabınız yasaklanmış."},
        SiteRefusal{"banned_flag_in_a_signed_in_answer", "Bayrakli", "bayrak", std::nullopt,
                    "error: Hesabınız yasaklanmış."},
        SiteRefusal{"site_name_too_short_for_the_game", "ab", "kisa", std::nullopt,
                    "error: Site kullanıcı adınız (ab) oyunda kullanılamıyor: Oyuncu adı en az 3 "
                    "karakter olmalı.\nSiteden kullanıcı adınızı değiştirmeniz gerekiyor."}),
    [](const auto& info) { return info.param.name; });

TEST_F(AccountCommands, SignsInWritesTheAccountProtectedAndTakesTheSiteName) {
  // The existing memoryMb must survive, while the username is replaced by the name the site
  // returns.
  write_file(settings_file(), R"({"username": "eski", "memoryMb": 4096})");
  // The typed e-mail is trimmed before sending, but the password keeps its spaces. The site
  // answers with its own username, not with what was typed.
  EXPECT_EQ(call_("login", login_args("  aslan@morvenhald.test\t", " boşluklu şifre ")),
            signed_in_as("Aslan_42"));

  const Account account = read_account(account_file());
  EXPECT_EQ(account.username, "Aslan_42");
  EXPECT_EQ(account.uuid, "3f1c2a9e-6b1d-4c8e-9a57-0d2b7f4e9c11");
  EXPECT_TRUE(account.token.starts_with("tok-")) << account.token;
  const std::string stored = read_file(account_file());
  // The raw file must not contain the token text, so read_account has to turn the stored bytes
  // back into the token.
  EXPECT_EQ(stored.find(account.token), std::string::npos) << "the token is stored in the clear";
#if MH_TEST_HAS_POSIX_MODES
  // Where POSIX modes exist, only the owner may read and write the file.
  EXPECT_EQ(fs::status(account_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  const Settings settings = read_settings(settings_file());
  EXPECT_EQ(settings.username, "Aslan_42");
  EXPECT_EQ(settings.memory_mb, 4096u);
}

TEST_F(AccountCommands, SendsTheTrimmedNameThePasswordAsTypedAndTheTrimmedCode) {
  // Three calls check what is sent. The name and code are trimmed, and the password is untouched.
  // A code made only of spaces is left out of the body entirely. An empty name and password are
  // still sent rather than refused locally.
  EXPECT_EQ(call_("login", login_args(" kartal@morvenhald.test ", " kod-ister", " 482913 ")),
            "error: Kullanıcı adı veya şifre hatalı.");
  EXPECT_EQ(last_body(kAuthenticate),
            R"({"email":"kartal@morvenhald.test","password":" kod-ister","code":"482913"})");
  EXPECT_EQ(call_("login", login_args("Kartal", "kod-ister", "   ")), kNeedsCode);
  EXPECT_EQ(last_body(kAuthenticate), R"({"email":"Kartal","password":"kod-ister"})");
  EXPECT_EQ(call_("login", login_args("", "")), "error: Kullanıcı adı veya şifre hatalı.");
  EXPECT_EQ(last_body(kAuthenticate), R"({"email":"","password":""})");

  const json seen = world_.requests("site");
  ASSERT_FALSE(seen.empty());
  // Every request the client sent must be a JSON POST to authenticate with the fixed user-agent
  // string.
  for (const json& request : seen) {
    if (request["path"] == "/_world/received") continue;  // the test's own look
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], kAuthenticate);
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(request["headers"].value("user-agent", ""), "MorvenhaldLauncher/0.1.0");
  }
}

TEST_F(AccountCommands, SignsInWithTheTwoStepCodeOnTheSecondCall) {
  EXPECT_EQ(call_("login", login_args("Kartal", "kod-ister")), kNeedsCode);
  EXPECT_FALSE(fs::exists(account_file()));
  // The first call stores nothing. This second call, with the code, completes the sign-in.
  EXPECT_EQ(call_("login", login_args("Kartal", "kod-ister", " 482913 ")), signed_in_as("Kartal"));
  EXPECT_EQ(read_account(account_file()).username, "Kartal");
}

TEST_F(AccountCommands, LeavesTheSettingsFileUntouchedWhenTheNameIsTheSame) {
  // Unusually spaced JSON with the same name. The file must stay byte for byte the same, so
  // settings are rewritten only when the name changes.
  const std::string kept = "{\n \"username\":   \"Aslan_42\"  }";
  write_file(settings_file(), kept);
  EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  EXPECT_EQ(read_file(settings_file()), kept);
}

TEST_F(AccountCommands, StaysSignedInWhenTheSettingsCannotBeSaved) {
  // A directory where the settings file belongs makes its write fail. Sign-in still succeeds and
  // the account is still saved.
  fs::create_directories(settings_file() / "blocked");
  EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  EXPECT_EQ(read_account(account_file()).username, "Aslan_42");
}

TEST_F(AccountCommands, FailsWithTheSystemsOwnTextWhenTheAccountCannotBeWritten) {
  // Here the account file's place is taken by a directory. The reply carries the system's own
  // error text rather than the generic file-error prefix, and the settings stay unchanged.
  fs::create_directories(account_file() / "blocked");
  write_file(settings_file(), R"({"username": "eski"})");
  const std::string answer = call_("login", login_args("Aslan_42", " boşluklu şifre "));
  ASSERT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_GT(answer.size(), std::string("error: ").size());
  EXPECT_FALSE(answer.starts_with("error: dosya hatası")) << answer;
  EXPECT_EQ(read_file(settings_file()), R"({"username": "eski"})");
}

TEST_F(AccountCommands, AFailedSignInKeepsTheSavedAccount) {
  // A wrong password after a successful sign-in must leave the saved account exactly as it was.
  ASSERT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  const std::string before = read_file(account_file());
  EXPECT_EQ(call_("login", login_args("Aslan_42", "yanlış")),
            "error: Kullanıcı adı veya şifre hatalı.");
  EXPECT_EQ(read_file(account_file()), before);
}

TEST_F(AccountCommands, RefusesArgumentsWithoutAPassword) {
  // Argument checking rejects a missing password before any request is made.
  EXPECT_EQ(call_("login", R"({"username": "Aslan_42"})"),
            "error: command login missing required key password");
  EXPECT_EQ(requests(kAuthenticate), 0);
}

// --- login: answers no real site gives this way, injected ---------------------------------

struct InjectedAnswer {
  std::string name;
  int status;
  std::string body;
  std::string answer;
};

class LoginWithAnswer : public AccountCommands,
                        public ::testing::WithParamInterface<InjectedAnswer> {};

TEST_P(LoginWithAnswer, AnswersTheTextAndWritesNothing) {
  // The injected status and body replace the site's answer to authenticate. No case may write the
  // account or settings file.
  answer_authenticate(GetParam().status, GetParam().body);
  EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), GetParam().answer);
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_FALSE(fs::exists(settings_file()));
}

const std::string kNoToken =
    "error: Site oturum anahtarı döndürmedi — Azuriom sürümü uyumsuz olabilir.";
const std::string kHint =
    "error: Sitedeki giriş servisi kapalı — sizin hatanız değil.\nSunucu yöneticisinin sitede "
    "şunu açması gerekiyor:\nYönetim paneli → Ayarlar → Kimlik Doğrulama → API";

// A 200 answer is parsed strictly, with the parser's own text and position. A missing, null or
// repeated username, an array, or trailing text all fail. A banned flag wins even when a token is
// present. For error statuses, a pending status comes before any message. The disabled-API message
// matches in any letter case, reason codes match exactly, and a message is shown as sent.
// Otherwise the status picks the text: 401 and 403, 422, 429, and 500 to 599 each have one, and
// any other status is shown with its number.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginWithAnswer,
    ::testing::Values(
        InjectedAnswer{"empty_token", 200, R"({"username":"Aslan_42","access_token":""})",
                       kNoToken},
        InjectedAnswer{"absent_token", 200, R"({"username":"Aslan_42","uuid":"u"})", kNoToken},
        InjectedAnswer{"banned_before_token", 200,
                       R"({"username":"Aslan_42","access_token":"t","banned":true})",
                       "error: Hesabınız yasaklanmış."},
        InjectedAnswer{"banned_without_token", 200, R"({"username":"Aslan_42","banned":true})",
                       "error: Hesabınız yasaklanmış."},
        InjectedAnswer{"html_page", 200, "<!doctype html><html></html>",
                       "error: manifest okunamadı: expected value at line 1 column 1"},
        InjectedAnswer{"missing_username", 200, R"({"access_token":"t"})",
                       "error: manifest okunamadı: missing field `username` at line 1 column 20"},
        InjectedAnswer{"null_username", 200, R"({"username":null,"access_token":"t"})",
                       "error: manifest okunamadı: invalid type: null, expected a string at line "
                       "1 column 16"},
        InjectedAnswer{"username_twice", 200,
                       R"({"username":"Aslan_42","username":"Kartal","access_token":"t"})",
                       "error: manifest okunamadı: duplicate field `username` at line 1 column "
                       "33"},
        InjectedAnswer{"array_form", 200, R"(["Aslan_42","t"])",
                       "error: manifest okunamadı: invalid type: sequence, expected struct "
                       "UserResponse at line 1 column 16"},
        InjectedAnswer{"text_after_the_object", 200,
                       R"({"username":"Aslan_42","access_token":"t"} x)",
                       "error: manifest okunamadı: trailing characters at line 1 column 44"},
        InjectedAnswer{"pending_comes_before_the_message", 422,
                       R"({"status":"pending","reason":"2fa","message":"Kodu girin"})",
                       std::string(kNeedsCode)},
        InjectedAnswer{"pending_status_alone", 401, R"({"status":"pending"})",
                       std::string(kNeedsCode)},
        InjectedAnswer{"api_disabled_in_the_message_any_case", 403,
                       R"({"message":"The Auth API Is Disabled here"})", kHint},
        InjectedAnswer{"not_enabled_reason", 403, R"({"reason":"AUTH_NOT_ENABLED"})", kHint},
        InjectedAnswer{"ban_reason_is_case_sensitive", 403, R"({"reason":"USER_BANNED"})",
                       "error: Bu hesapla giriş yapılamıyor."},
        InjectedAnswer{"invalid_token_reason", 422, R"({"reason":"invalid_token"})",
                       "error: Oturum süresi dolmuş, tekrar giriş yapın."},
        InjectedAnswer{"message_as_sent", 400, R"({"status":"error","message":"Bir şey oldu."})",
                       "error: Bir şey oldu."},
        InjectedAnswer{"status_of_another_type", 422,
                       R"({"status":1,"message":"ignored, the record is unreadable"})",
                       "error: Kullanıcı adı veya şifre hatalı."},
        InjectedAnswer{"unauthorised_empty", 401, "", "error: Bu hesapla giriş yapılamıyor."},
        InjectedAnswer{"forbidden_html", 403, "<html>Forbidden</html>",
                       "error: Bu hesapla giriş yapılamıyor."},
        InjectedAnswer{"unprocessable_empty", 422, "", "error: Kullanıcı adı veya şifre hatalı."},
        InjectedAnswer{"too_many", 429, "",
                       "error: Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin."},
        InjectedAnswer{"server_error", 500, "",
                       "error: Site şu an cevap vermiyor, sonra tekrar deneyin."},
        InjectedAnswer{"gateway", 599, "{}",
                       "error: Site şu an cevap vermiyor, sonra tekrar deneyin."},
        InjectedAnswer{"teapot", 418, "", "error: Beklenmeyen hata (HTTP 418)."},
        InjectedAnswer{"not_modified", 304, "", "error: Beklenmeyen hata (HTTP 304)."}),
    [](const auto& info) { return info.param.name; });

// --- login: redirects ----------------------------------------------------------------------

// A loopback listener that counts the connections it is offered and closes them.
class CountingListener {
 public:
  // Port 0 lets the system pick a free loopback port. The port is read back before the accept loop
  // starts on its own thread.
  CountingListener() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CountingListener() {
    // stop() makes run() return, so the join below does not hang.
    io_.stop();
    thread_.join();
  }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  std::string base(std::string_view protocol) const {
    return std::string(protocol) + "://127.0.0.1:" + std::to_string(port_);
  }
  int connections() const { return connections_; }

 private:
  // Each accepted socket is counted and closed at once, then the next accept is queued. An error
  // ends the chain without queueing another.
  void accept() {
    acceptor_.async_accept(
        [this](const boost::system::error_code& error, boost::asio::ip::tcp::socket peer) {
          if (error) return;
          ++connections_;
          boost::system::error_code ignored;
          peer.close(ignored);
          accept();
        });
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  // The io thread increments this while the test thread reads it, hence the atomic.
  std::atomic<int> connections_{0};
};

// The bodies the site took on `path`, oldest first, after the first `skip`.
// The site keeps them for as long as it runs.
std::vector<std::string> bodies_on(TestWorld& world, std::string_view path, std::size_t skip = 0) {
  std::vector<std::string> bodies;
  for (const json& call : testing::site_received(world)) {
    if (call["path"] == path) bodies.push_back(call["body"].get<std::string>());
  }
  // skip is clamped to the count, so skipping more bodies than exist gives an empty list instead
  // of running past the end.
  bodies.erase(bodies.begin(),
               bodies.begin() + static_cast<std::ptrdiff_t>(std::min(skip, bodies.size())));
  return bodies;
}

// The exact body the client sends for the test user: the e-mail field, and the password with its
// spaces kept.
constexpr std::string_view kAslanBody = R"({"email":"Aslan_42","password":" boşluklu şifre "})";

TEST_F(AccountCommands, FollowsA307Or308OnTheSitesOwnOriginWithTheSameBody) {
  for (int status : {307, 308}) {
    // Each status gets a fresh world and no account file, so every pass starts signed out. Bodies
    // logged on earlier passes are skipped using before.
    world_.reset();
    fs::remove(account_file());
    const std::size_t before = bodies_on(world_, kAuthenticate).size();
    // ${site.https} is the site's own https origin, so this redirect stays on the same origin.
    world_.set_faults(
        {{"site",
          {{std::string(kAuthenticate),
            {{{"redirect", "${site.https}/api/auth/authenticate?again"}, {"status", status}}}}}}});
    EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"))
        << status;
    EXPECT_EQ(requests(kAuthenticate), 2) << status;
    // The redirect is answered before the site reads a body: the one it read
    // is the body sent again, whole.
    EXPECT_EQ(bodies_on(world_, kAuthenticate, before),
              std::vector<std::string>{std::string(kAslanBody)});
    EXPECT_EQ(read_account(account_file()).username, "Aslan_42");
  }
}

TEST_F(AccountCommands, A301302Or303OnTheOwnOriginIsFollowedAsAGetWithoutTheCredentials) {
  // 301, 302 and 303 turn the POST into a GET without a body. The credentials never reach the
  // second request, and the player sees the site's own error for a GET.
  for (int status : {301, 302, 303}) {
    world_.reset();
    const std::size_t before = bodies_on(world_, kAuthenticate).size();
    world_.set_faults(
        {{"site",
          {{std::string(kAuthenticate),
            {{{"redirect", "${site.https}/api/auth/authenticate?again"}, {"status", status}}}}}}});
    EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")),
              "error: The GET method is not supported for this route.")
        << status;
    EXPECT_EQ(requests(kAuthenticate), 2) << status;
    EXPECT_TRUE(bodies_on(world_, kAuthenticate, before).empty());
    std::vector<std::string> methods;
    for (const json& request : world_.requests("site")) {
      if (request["path"] != kAuthenticate) continue;
      methods.push_back(request["method"]);
      if (request["method"] == "GET") {
        // A GET without a body may omit content-length, so an absent header is read as "0".
        EXPECT_EQ(request["headers"].value("content-length", "0"), "0") << status;
      }
    }
    EXPECT_EQ(methods, std::vector<std::string>({"POST", "GET"})) << status;
    EXPECT_FALSE(fs::exists(account_file()));
  }
}

TEST_F(AccountCommands, FollowsARedirectFromPlainHttpToHttpsOnTheSameHost) {
  // plain starts on http. The 308 to https on the same host is followed, with the body.
  Calls plain(data(), world_.base("site", "http"), world_.ca_file());
  world_.set_faults(
      {{"site",
        {{std::string(kAuthenticate),
          {{{"redirect", "${site.https}/api/auth/authenticate"}, {"status", 308}}}}}}});
  EXPECT_EQ(plain("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  EXPECT_EQ(requests(kAuthenticate), 2);
}

TEST_F(AccountCommands, NeverFollowsARedirectToAnotherOrigin) {
  CountingListener elsewhere;
  // The colon and port of the site's https address. Combined with localhost, they name the same
  // server under another host name.
  const std::string port =
      world_.base("site", "https").substr(world_.base("site", "https").rfind(':'));
  // Another host name for the same server, another port, and https to plain http.
  for (const std::string& target : {"https://localhost" + port + "/api/auth/authenticate",
                                    elsewhere.base("https") + "/api/auth/authenticate",
                                    elsewhere.base("http") + "/api/auth/authenticate",
                                    world_.base("site", "http") + "/api/auth/authenticate"}) {
    world_.reset();
    const std::size_t before = bodies_on(world_, kAuthenticate).size();
    world_.set_faults(
        {{"site", {{std::string(kAuthenticate), {{{"redirect", target}, {"status", 307}}}}}}});
    // None of these redirects is followed, and its status is reported as an unexpected answer.
    // Because the redirect is answered before any body is read, the site logs no new body.
    EXPECT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")),
              "error: Beklenmeyen hata (HTTP 307).")
        << target;
    EXPECT_EQ(requests(kAuthenticate), 1) << target;
    EXPECT_TRUE(bodies_on(world_, kAuthenticate, before).empty()) << target;
    EXPECT_FALSE(fs::exists(account_file()));
  }
  // The other listener saw no connection, so no connect was even attempted there.
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(AccountCommands, TheTokenIsNeverSentToAnotherOrigin) {
  CountingListener elsewhere;
  // A stored plain token. Both the token check and sign-out are redirected to another origin.
  write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
  world_.set_faults(
      {{"site",
        {{std::string(kVerify),
          {{{"redirect", elsewhere.base("https") + "/api/auth/verify"}, {"status", 307}}}},
         {std::string(kLogout),
          {{{"redirect", elsewhere.base("http") + "/api/auth/logout"}, {"status", 308}}}}}}});
  // The redirect is the answer: the player stays signed in, then signs out.
  EXPECT_EQ(call_("account_status"), R"(ok: {"loggedIn":true,"username":"Kalici"})");
  EXPECT_EQ(call_("logout"), "ok: null");
  // One request per path and no connection elsewhere: neither redirect was followed, so the token
  // went only to the site's own origin.
  EXPECT_EQ(requests(kVerify), 1);
  EXPECT_EQ(requests(kLogout), 1);
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(AccountCommands, GivesUpAfterTenRedirectsOnTheOwnOrigin) {
  // A times value of -1 makes the redirect repeat on every request. The client follows ten and
  // then stops, for eleven requests in all.
  world_.set_faults({{"site",
                      {{std::string(kAuthenticate),
                        {{{"redirect", "${site.https}/api/auth/authenticate"},
                          {"status", 307},
                          {"times", -1}}}}}}});
  const std::string answer = call_("login", login_args("Aslan_42", " boşluklu şifre "));
  EXPECT_TRUE(answer.starts_with("error: ağ hatası: Maximum (10) redirects followed")) << answer;
  EXPECT_EQ(requests(kAuthenticate), 11);
  EXPECT_FALSE(fs::exists(account_file()));
}

TEST_F(AccountCommands, ReportsATransportFailureAsANetworkError) {
  // drop cuts the connection, and a closed local port refuses it. Both show up as the
  // network-error prefix, and nothing is written.
  world_.set_faults({{"site", {{std::string(kAuthenticate), {{{"drop", true}}}}}}});
  const std::string dropped = call_("login", login_args("Aslan_42", " boşluklu şifre "));
  EXPECT_TRUE(dropped.starts_with("error: ağ hatası: ")) << dropped;

  Calls unreachable(data(), "http://127.0.0.1:" + std::to_string(testing::closed_port()),
                    world_.ca_file());
  const std::string refused = unreachable("login", login_args("Aslan_42", "x"));
  EXPECT_TRUE(refused.starts_with("error: ağ hatası: ")) << refused;
  EXPECT_FALSE(fs::exists(account_file()));
}

TEST_F(AccountCommands, AClientThatCannotBeBuiltFailsSignInButKeepsAndEndsTheSession) {
  // A missing CA file makes the HTTP client fail to build, and the error names that path.
  // account_status then still treats the stored account as signed in, and logout still deletes it.
  // No request reaches the site.
  Calls broken(data(), world_.base("site", "https"), (dir_ / "no-such-ca.pem").string());
  const std::string answer = broken("login", login_args("Aslan_42", " boşluklu şifre "));
  EXPECT_TRUE(answer.starts_with("error: ağ hatası: ")) << answer;
  EXPECT_NE(answer.find("no-such-ca.pem"), std::string::npos) << answer;

  write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
  EXPECT_EQ(broken("account_status"), R"(ok: {"loggedIn":true,"username":"Kalici"})");
  EXPECT_EQ(broken("logout"), "ok: null");
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_EQ(requests(kAuthenticate) + requests(kVerify) + requests(kLogout), 0);
}

TEST_F(AccountCommands, TrailingSlashesOfTheSiteAddressAreDropped) {
  // The three trailing slashes are removed, so the path joins with a single slash and the request
  // still reaches authenticate.
  Calls slashed(data(), world_.base("site", "https") + "///", world_.ca_file());
  EXPECT_EQ(slashed("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  EXPECT_EQ(requests(kAuthenticate), 1);
}

TEST(AccountCommandsDisabledSite, AnswersTheAdministratorHint) {
  // A separate world built from a scenario whose site has sign-in disabled. why receives the
  // reason if the start fails.
  std::string why;
  auto world = TestWorld::start(testing::online_scenario("disabled_world.json"), why);
  ASSERT_TRUE(world) << why;
  TempDir dir;
  Calls call(dir / "Morvenhald", world->base("site", "https"), world->ca_file());
  const std::string answer = call("login", login_args("Aslan_42", "x"));
  EXPECT_EQ(answer, kHint);
  // Pins the hint's length after the prefix at 171 bytes, so any edit to the hint shows up here.
  EXPECT_EQ(answer.size() - std::string("error: ").size(), 171u);
  EXPECT_FALSE(fs::exists(dir / "Morvenhald" / "account.json"));
}

// --- account_status -----------------------------------------------------------------------

TEST_F(AccountCommands, AccountStatusWithoutAnAccountMakesNoRequest) {
  // No file, an empty token, an empty name and unreadable JSON all read as signed out, without
  // asking the site.
  EXPECT_EQ(call_("account_status"), kSignedOut);
  write_file(account_file(), R"({"username": "Aslan_42", "token": ""})");
  EXPECT_EQ(call_("account_status"), kSignedOut);
  write_file(account_file(), R"({"username": "", "token": "t"})");
  EXPECT_EQ(call_("account_status"), kSignedOut);
  write_file(account_file(), "not json");
  EXPECT_EQ(call_("account_status"), kSignedOut);
  EXPECT_EQ(requests(kVerify), 0);
}

TEST_F(AccountCommands, AccountStatusKeepsAValidTokenSignedIn) {
  ASSERT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  const Account account = read_account(account_file());
  // A different name is put in settings. The status reply takes its name from the account file and
  // leaves the settings untouched.
  write_file(settings_file(), R"({"username": "baska"})");
  EXPECT_EQ(call_("account_status"), R"(ok: {"loggedIn":true,"username":"Aslan_42"})");
  // The verify body carries the stored token under access_token.
  EXPECT_EQ(last_body(kVerify), R"({"access_token":")" + account.token + R"("})");
  EXPECT_TRUE(fs::exists(account_file()));
  EXPECT_EQ(read_file(settings_file()), R"({"username": "baska"})");
}

TEST_F(AccountCommands, AccountStatusReadsAPlainTokenOfAnOlderFile) {
  // Older files hold the token as plain text. It is still read and sent unchanged.
  write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
  EXPECT_EQ(call_("account_status"), R"(ok: {"loggedIn":true,"username":"Kalici"})");
  EXPECT_EQ(last_body(kVerify), R"({"access_token":"fixed-token-kalici"})");
}

TEST_F(AccountCommands, AccountStatusSignsOutWhenTheSiteRejectsTheToken) {
  write_file(account_file(), R"({"username": "Aslan_42", "token": "expired"})");
  // The test site rejects this token, so the account file is deleted.
  EXPECT_EQ(call_("account_status"), kSignedOut);
  EXPECT_FALSE(fs::exists(account_file()));
}

struct VerifyAnswer {
  int status;
  bool signed_in;
};

class AccountStatusByClass : public AccountCommands,
                             public ::testing::WithParamInterface<VerifyAnswer> {};

// Only 401, 403 and 422 count as a rejected token. Every other status, including redirects, rate
// limits and server errors, keeps the player signed in.
TEST_P(AccountStatusByClass, SignsOutOnlyOn401403And422) {
  write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
  world_.set_faults(
      {{"site", {{std::string(kVerify), {{{"status", GetParam().status}, {"body", ""}}}}}}});
  EXPECT_EQ(call_("account_status"), GetParam().signed_in
                                         ? R"(ok: {"loggedIn":true,"username":"Kalici"})"
                                         : std::string(kSignedOut));
  EXPECT_EQ(fs::exists(account_file()), GetParam().signed_in);
  EXPECT_EQ(requests(kVerify), 1);
}

INSTANTIATE_TEST_SUITE_P(Statuses, AccountStatusByClass,
                         ::testing::Values(VerifyAnswer{200, true}, VerifyAnswer{204, true},
                                           VerifyAnswer{302, true}, VerifyAnswer{400, true},
                                           VerifyAnswer{401, false}, VerifyAnswer{403, false},
                                           VerifyAnswer{404, true}, VerifyAnswer{422, false},
                                           VerifyAnswer{429, true}, VerifyAnswer{500, true},
                                           VerifyAnswer{503, true}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(AccountCommands, AccountStatusKeepsThePlayerSignedInWhenTheSiteIsUnreachable) {
  write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
  // Neither a dropped connection nor a closed port signs the player out. The second client has an
  // empty CA path, and its target is plain http.
  world_.set_faults({{"site", {{std::string(kVerify), {{{"drop", true}}}}}}});
  EXPECT_EQ(call_("account_status"), R"(ok: {"loggedIn":true,"username":"Kalici"})");
  Calls unreachable(data(), "http://127.0.0.1:" + std::to_string(testing::closed_port()), "");
  EXPECT_EQ(unreachable("account_status"), R"(ok: {"loggedIn":true,"username":"Kalici"})");
  EXPECT_TRUE(fs::exists(account_file()));
}

// --- logout -------------------------------------------------------------------------------

TEST_F(AccountCommands, LogoutEndsTheSiteSessionAndDeletesTheAccount) {
  ASSERT_EQ(call_("login", login_args("Aslan_42", " boşluklu şifre ")), signed_in_as("Aslan_42"));
  // The account is kept so it can be written back after sign-out.
  const Account account = read_account(account_file());
  write_file(settings_file(), R"({"username": "Aslan_42"})");
  EXPECT_EQ(call_("logout"), "ok: null");
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_EQ(last_body(kLogout), R"({"access_token":")" + account.token + R"("})");
  // Sign-out leaves the username in settings as it was.
  EXPECT_EQ(read_settings(settings_file()).username, "Aslan_42");

  // The site forgot the token: saved again, it signs the player out.
  ASSERT_TRUE(write_account(account, account_file()));
  EXPECT_EQ(call_("account_status"), kSignedOut);
}

TEST_F(AccountCommands, LogoutWithoutAnAccountMakesNoRequest) {
  EXPECT_EQ(call_("logout"), "ok: null");
  // An account with an empty name counts as no account. No request is made, but the file is still
  // deleted.
  write_file(account_file(), R"({"username": "", "token": "t"})");
  EXPECT_EQ(call_("logout"), "ok: null");
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_EQ(requests(kLogout), 0);
}

TEST_F(AccountCommands, LogoutIgnoresWhatTheSiteAnswers) {
  // A 500, a dropped connection and a same-origin redirect all still end in ok and a deleted
  // account file.
  for (const json& step : {json{{"status", 500}}, json{{"drop", true}},
                           json{{"redirect", "${site.https}/api/posts"}}}) {
    write_file(account_file(), R"({"username": "Kalici", "token": "fixed-token-kalici"})");
    world_.set_faults({{"site", {{std::string(kLogout), {step}}}}});
    EXPECT_EQ(call_("logout"), "ok: null") << step;
    EXPECT_FALSE(fs::exists(account_file())) << step;
  }
  // The redirect on the site's own origin is followed as a GET: the token is
  // not sent again.
  EXPECT_EQ(requests("/api/posts"), 1);
  for (const json& request : world_.requests("site")) {
    if (request["path"] == "/api/posts") {
      EXPECT_EQ(request["method"], "GET");
    }
  }
  EXPECT_TRUE(bodies_on(world_, "/api/posts").empty());
}

TEST_F(AccountCommands, LogoutFailsWithTheSystemsTextWhenTheFileCannotBeDeleted) {
  // A directory in the account file's place cannot be removed as a file. Logout fails with the
  // system's text, and the path still exists.
  fs::create_directories(account_file() / "blocked");
  const std::string answer = call_("logout");
  ASSERT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_GT(answer.size(), std::string("error: ").size());
  EXPECT_FALSE(answer.starts_with("error: dosya hatası")) << answer;
  EXPECT_TRUE(fs::exists(account_file()));
}

}  // namespace
}  // namespace mh::commands
