// The news and the game server's status, called through the dispatcher
// against the test world: the site's posts API, a game server on the
// minecraft-protocol library and a byte-level game server.
#include "commands/online_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "online/ping.hpp"
#include "online_world.hpp"

namespace mh::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::Calls;
using testing::OnlineWorld;
using testing::TempDir;
using testing::TestWorld;

// Path of the site's posts API, used both to inject faults and to count requests.
constexpr std::string_view kPosts = "/api/posts";

// The world is shared and held by reference, and it is reset in the constructor. dir_ is declared
// before call_ so the folder exists when call_ is built from it.
class NewsCommand : public ::testing::Test {
 protected:
  NewsCommand()
      : world_(OnlineWorld::site()),
        call_(dir_ / "Morvenhald", world_.base("site", "https"), world_.ca_file()) {
    world_.reset();
  }

  // Installs a fault on the posts path so the site answers with this status and body instead of
  // its own posts.
  void answer_posts(int status, std::string body) {
    world_.set_faults({{"site", {{std::string(kPosts), {{{"status", status}, {"body", body}}}}}}});
  }

  // Answers the news command after making the site serve `body` with `status`.
  std::string news_of(std::string body, int status = 200) {
    answer_posts(status, std::move(body));
    return call_("news");
  }

  std::string site() const { return world_.base("site", "https"); }

  TempDir dir_;
  TestWorld& world_;
  Calls call_;
};

// The site address points at port 9 with no CA file, because the status command asks the game
// server alone.
class ServerStatusCommand : public ::testing::Test {
 protected:
  ServerStatusCommand()
      : world_(OnlineWorld::game()),
        // No site is asked for the status.
        call_(dir_ / "Morvenhald", "http://127.0.0.1:9", "") {}

  // Address of one named case on the byte-level game server, read from the world's info.
  std::string raw(std::string_view name) const {
    return world_.info()["peers"]["rawgame"][std::string(name)].get<std::string>();
  }

  // Builds the arguments as JSON, so an address holding control characters or NUL is escaped
  // rather than cut.
  std::string status_of(std::string_view address) {
    return call_("server_status", json{{"address", address}}.dump());
  }

  TempDir dir_;
  TestWorld& world_;
  Calls call_;
};

// --- news ---------------------------------------------------------------------------------

TEST_F(NewsCommand, NewsReadsTheSitesPostsWithNestedAuthors) {
  ::testing::internal::CaptureStderr();
  // Stderr is captured to show that a successful read logs nothing.
  const std::string answer = call_("news");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Keys in the record's order.
  const ojson expected = ojson::array({
      {{"title", "Sezon 3 başladı"},
       {"description", "Yeni zindanlar açıldı."},
       {"image", "https://cdn.morvenhald.test/haber/sezon-3.png"},
       {"url", site() + "/news/sezon-3"},
       {"publishedAt", "2026-12-01T18:30:00+00:00"},
       {"author", "Yönetim"}},
      {{"title", "Bakım duyurusu"},
       {"description", ""},
       {"image", nullptr},
       {"url", site() + "/news/haber-2"},
       {"publishedAt", "2026-11-28T09:00:00+00:00"},
       {"author", "moderator"}},
  });
  // ordered_json keeps insertion order, so comparing dumped text also checks the key order of each
  // post.
  EXPECT_EQ(answer, "ok: " + expected.dump());
  const json seen = world_.requests("site");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], kPosts);
  // Exactly one GET to the posts path is seen, carrying the launcher's user agent.
  EXPECT_EQ(seen[0]["headers"].value("user-agent", ""), "MorvenhaldLauncher/0.1.0");
}

// A bare list and the list under "data" give the same answer. Missing fields become "" and a
// missing image becomes null.
TEST_F(NewsCommand, NewsTakesTheListInsideData) {
  const std::string list = R"([{"title":"A","author":"Yazar"},{"title":"B"}])";
  const std::string direct = news_of(list);
  EXPECT_EQ(direct, R"(ok: [{"title":"A","description":"","image":null,"url":"","publishedAt":"",)"
                    R"("author":"Yazar"},{"title":"B","description":"","image":null,"url":"",)"
                    R"("publishedAt":"","author":""}])");
  EXPECT_EQ(news_of(R"({"data":)" + list + R"(,"meta":{"page":1}})"), direct);
}

// name becomes the test's suffix, body is what the site serves and answer is the expected JSON
// after "ok: ".
struct NewsShape {
  std::string name;
  std::string body;
  std::string answer;
};

class NewsShapes : public NewsCommand, public ::testing::WithParamInterface<NewsShape> {};

TEST_P(NewsShapes, AnswersThePostsItHolds) {
  EXPECT_EQ(news_of(GetParam().body), "ok: " + GetParam().answer);
}

// Example: one_post(R"("image":7)") gives [{"title":"T","image":7}].
std::string one_post(std::string_view fields) {
  return R"([{"title":"T",)" + std::string(fields) + "}]";
}

// Builds the expected one-post list with every key in order. An empty `image` stands for null, so
// post_with("T", "", "7", ...) gives "image":"7".
std::string post_with(std::string_view title, std::string_view description, std::string_view image,
                      std::string_view url, std::string_view published, std::string_view author) {
  ojson post = {{"title", title}, {"description", description}, {"image", nullptr},
                {"url", url},     {"publishedAt", published},   {"author", author}};
  if (!image.empty()) post["image"] = image;
  return ojson::array({post}).dump();
}

// Anything other than a list, or a list under "data", gives []; so do a duplicate key and 200-deep
// nesting. Posts without a usable title are dropped, and numbers are printed as text. published_at
// is chosen over publishedAt unless it is null. An author object gives its name, else its
// username.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NewsShapes,
    ::testing::Values(
        NewsShape{"object_without_data", R"({"posts":[{"title":"A"}]})", "[]"},
        NewsShape{"data_not_a_list", R"({"data":{"title":"A"}})", "[]"},
        NewsShape{"a_string", R"("haberler")", "[]"},
        NewsShape{"not_json", "<html>404</html>", "[]"},
        NewsShape{"duplicate_key", R"([{"title":"A","title":"B"}])", "[]"},
        NewsShape{"too_deep", std::string(200, '[') + std::string(200, ']'), "[]"},
        NewsShape{"numeric_title", R"([{"title":42}])", post_with("42", "", "", "", "", "")},
        NewsShape{"posts_without_a_usable_title_left_out",
                  R"([{"title":""},{"title":null},{"description":"x"},7,"s",{"title":"Kalan"}])",
                  post_with("Kalan", "", "", "", "", "")},
        NewsShape{"empty_image_is_null", one_post(R"("image":"")"),
                  post_with("T", "", "", "", "", "")},
        NewsShape{"numeric_image_as_text", one_post(R"("image":7)"),
                  post_with("T", "", "7", "", "", "")},
        NewsShape{"fraction_as_printed", one_post(R"("description":1.5,"url":-0)"),
                  post_with("T", "1.5", "", "-0", "", "")},
        NewsShape{"published_at_first", one_post(R"("published_at":"a","publishedAt":"b")"),
                  post_with("T", "", "", "", "a", "")},
        NewsShape{"null_published_at_falls_back",
                  one_post(R"("published_at":null,"publishedAt":"b")"),
                  post_with("T", "", "", "", "b", "")},
        NewsShape{"empty_published_at_is_used", one_post(R"("published_at":"","publishedAt":"b")"),
                  post_with("T", "", "", "", "", "")},
        NewsShape{"author_name_before_username",
                  one_post(R"("author":{"name":"Ad","username":"kullanici"})"),
                  post_with("T", "", "", "", "", "Ad")},
        NewsShape{"author_with_only_a_username", one_post(R"("author":{"username":"kullanici"})"),
                  post_with("T", "", "", "", "", "kullanici")},
        NewsShape{"author_name_null_takes_username",
                  one_post(R"("author":{"name":null,"username":"kullanici"})"),
                  post_with("T", "", "", "", "", "kullanici")},
        NewsShape{"author_as_a_number", one_post(R"("author":12)"),
                  post_with("T", "", "", "", "", "")},
        NewsShape{"other_types_give_empty", one_post(R"("description":true,"url":["u"])"),
                  post_with("T", "", "", "", "", "")}),
    [](const auto& info) { return info.param.name; });

// The status code is ignored: a 500 with a list is still read. A 404 error page parses as nothing
// and is not logged.
TEST_F(NewsCommand, NewsReadsAnyStatusAndAnErrorPageGivesNothingQuietly) {
  EXPECT_EQ(news_of(R"([{"title":"Yine de"}])", 500),
            "ok: " + post_with("Yine de", "", "", "", "", ""));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(news_of("<!doctype html><h1>Not Found</h1>", 404), "ok: []");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A body cut after 10 bytes cannot be parsed, and it counts as no posts rather than an error worth
// logging.
TEST_F(NewsCommand, NewsGivesNothingQuietlyWhenTheBodyBreaksOff) {
  world_.set_faults({{"site", {{std::string(kPosts), {{{"truncate", 10}}}}}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_("news"), "ok: []");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The site holds its answer for 7 s. The command gives up near 5 s, between 4.5 and 6.5, and logs
// one line.
TEST_F(NewsCommand, NewsReportsASiteThatDoesNotAnswerInFiveSeconds) {
  world_.set_faults({{"site", {{std::string(kPosts), {{{"delayMs", 7000}, {"serve", true}}}}}}});
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call_("news"), "ok: []");
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("haberler alınamadı: ")) << line;
  EXPECT_TRUE(line.ends_with("\n")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 6500ms);
}

// A refused connection is logged with the same prefix, and the answer is still an empty list.
TEST_F(NewsCommand, NewsReportsAnUnreachableSite) {
  Calls unreachable(dir_ / "Morvenhald",
                    "http://127.0.0.1:" + std::to_string(testing::closed_port()), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unreachable("news"), "ok: []");
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("haberler alınamadı: "));
}

// A CA file that does not exist keeps the client from being built. The answer is empty, nothing is
// logged and no request is sent.
TEST_F(NewsCommand, NewsWithAClientThatCannotBeBuiltIsEmptyAndQuiet) {
  Calls broken(dir_ / "Morvenhald", site(), (dir_ / "no-such-ca.pem").string());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(broken("news"), "ok: []");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(world_.count("site", kPosts), 0);
}

// Trailing slashes are dropped before the posts path is added, so the request still lands on
// /api/posts.
TEST_F(NewsCommand, NewsDropsTrailingSlashesOfTheSiteAddress) {
  Calls slashed(dir_ / "Morvenhald", site() + "//", world_.ca_file());
  EXPECT_NE(slashed("news"), "ok: []");
  EXPECT_EQ(world_.count("site", kPosts), 1);
}

// --- server_status ------------------------------------------------------------------------

TEST_F(ServerStatusCommand, ServerStatusOfTheRealServerFlattensTheDescription) {
  // The description is flattened to text with its formatting codes kept. localhost and a port
  // written with "+" reach the same server.
  const std::string address = world_.info()["peers"]["game"]["address"].get<std::string>();
  EXPECT_EQ(status_of(address), R"(ok: {"online":17,"max":200,"motd":"§6Morven Hald — MMORPG"})");
  const std::string port = std::to_string(world_.info()["peers"]["game"]["port"].get<int>());
  EXPECT_EQ(status_of("localhost:" + port), status_of(address));
  EXPECT_EQ(status_of("127.0.0.1:+" + port), status_of(address));
}

// The byte-level server's admin endpoint reports the bytes it received for a case as lowercase
// hex.
TEST_F(ServerStatusCommand, ServerStatusSendsTheHandshakeForTheAddressAsTyped) {
  const std::string port = raw("split").substr(raw("split").rfind(':') + 1);
  ASSERT_EQ(status_of("localhost:" + port), R"(ok: {"online":3,"max":9,"motd":"parça parça"})");
  auto reply = testing::http_request(testing::port_of(raw("admin")), boost::beast::http::verb::get,
                                     "/received?case=split");
  std::string expected;
  for (unsigned char byte :
       online::handshake_packet("localhost", static_cast<std::uint16_t>(std::stoi(port))) +
           online::status_request()) {
    // Each byte becomes two hex digits, high nibble first: 0x2a gives "2a".
    static constexpr char kHex[] = "0123456789abcdef";
    expected += kHex[byte >> 4];
    expected += kHex[byte & 0xF];
  }
  EXPECT_EQ(json::parse(reply.body)["hex"], expected);
}

// Empty or whitespace-only addresses, including U+3000, answer null within 500 ms without
// connecting. A missing key is still an argument error.
TEST_F(ServerStatusCommand, ServerStatusAnswersNullAtOnceForAnEmptyAddress) {
  for (const char* address : {"", "   ", "\t\n", "\u3000"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(status_of(address), "ok: null") << address;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
  EXPECT_EQ(call_("server_status", "{}"),
            "error: command server_status missing required key address");
}

// name selects the byte-level case, and answer is the whole expected shown reply.
struct ByteCase {
  std::string name;
  std::string answer;
};

class ServerStatusBytes : public ServerStatusCommand,
                          public ::testing::WithParamInterface<ByteCase> {};

// Each case must answer within 3 s, below the receive time-out, so its result comes from the bytes
// and not from waiting.
TEST_P(ServerStatusBytes, AnswersWhatTheBytesHoldWithoutWaitingForATimeOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(raw(GetParam().name)), GetParam().answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerStatusBytes,
    ::testing::Values(ByteCase{"split", R"(ok: {"online":3,"max":9,"motd":"parça parça"})"},
                      ByteCase{"trailing", R"(ok: {"online":1,"max":2,"motd":"x"})"},
                      ByteCase{"held", R"(ok: {"online":4,"max":8,"motd":""})"},
                      ByteCase{"array", R"(ok: {"online":0,"max":0,"motd":""})"},
                      ByteCase{"oversized", "ok: null"}, ByteCase{"closemid", "ok: null"},
                      ByteCase{"negative", "ok: null"}, ByteCase{"zero", "ok: null"},
                      ByteCase{"negativetext", "ok: null"}, ByteCase{"pasttheframe", "ok: null"},
                      ByteCase{"badutf", "ok: null"}, ByteCase{"notjson", "ok: null"},
                      ByteCase{"reset", "ok: null"}),
    [](const auto& info) { return info.param.name; });

// The silent case sends nothing back, so the ping ends at the receive time-out of about 4 s.
TEST_F(ServerStatusCommand, ServerStatusGivesUpOnASilentServerAfterTheReceiveTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(raw("silent")), "ok: null");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 6s);
}

TEST_F(ServerStatusCommand, AHostWithANulIsNotCutShortAtIt) {
  const std::string address = world_.info()["peers"]["game"]["address"].get<std::string>();
  // The port is kept with its leading colon, so it can be appended to any host.
  const std::string port = address.substr(address.rfind(':'));
  // The length 20 keeps the NUL and the text after it, so the look-up sees the whole host and
  // refuses it.
  auto result = online::ping_server(std::string("127.0.0.1\0.elsewhere", 20) + port);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::network("look-up: NUL in the host"));
  // The command turns the same refusal into null.
  EXPECT_EQ(status_of(std::string("127.0.0.1\0", 10) + port), "ok: null");
}

TEST_F(ServerStatusCommand, ServerStatusOfAClosedPortIsNull) {
  EXPECT_EQ(status_of("127.0.0.1:" + std::to_string(testing::closed_port())), "ok: null");
}

// --- ping_server's reasons, which the command turns into null -----------------------------

TEST_F(ServerStatusCommand, PingEndsOnTheFrameLimitOrTheClosedConnection) {
  // Each failure reason of ping_server is checked here; the command shows all of them as null.
  auto oversized = online::ping_server(raw("oversized"));
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), CoreError::network("the response is too large"));
  for (const char* name :
       {"closemid", "negative", "zero", "negativetext", "pasttheframe", "badutf"}) {
    auto ended = online::ping_server(raw(name));
    ASSERT_FALSE(ended) << name;
    EXPECT_EQ(ended.error(), CoreError::network("the server closed the connection")) << name;
  }
  auto unreadable = online::ping_server(raw("notjson"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().detail.starts_with("unreadable status: "))
      << unreadable.error().detail;
  // The receive time-out's own length is the command's test above.
  auto silent = online::ping_server(raw("silent"), {.socket = 200ms});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), CoreError::network("receive: timed out"));
}

TEST_F(ServerStatusCommand, PingEndsAResponseDrippedPastTheExchangeLimit) {
  // A byte every 10 ms: never silent for a receive's time-out, read whole in
  // well under the 16 s of the whole exchange.
  auto whole = online::ping_server(raw("drip"));
  ASSERT_TRUE(whole) << whole.error().detail;
  EXPECT_EQ(whole->motd, "drip");
  // With the exchange limited to 100 ms, the same drip is cut off before it is whole.
  auto cut = online::ping_server(raw("drip"), {.exchange = 100ms});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), CoreError::network("the response took too long"));
}

TEST(PingConnect, GivesUpOnAConnectThatHangsAfterFourSeconds) {
  // A listener whose queue is full drops further handshakes, so connecting hangs.
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol());
  listener.bind(loopback);
  // A backlog of 0 gives the smallest accept queue.
  listener.listen(0);
  const auto address = listener.local_endpoint();
  // Started now, never waited for: the context does not run.
  std::vector<asio::ip::tcp::socket> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(io, asio::ip::tcp::v4());
    // The connects start at once in the kernel even though the context never runs, and they fill
    // the queue.
    fillers.back().async_connect(address, [](const boost::system::error_code&) {});
  }
  // Gives the fillers time to occupy the queue before the ping connects.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  auto result = online::ping_server("127.0.0.1:" + std::to_string(address.port()));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::network("connect: timed out"));
  // The connect is abandoned near 4 s.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 6s);
}

// --- slow commands beside each other --------------------------------------------------------

// A game server that takes every connection, reads the ping's first bytes and
// never answers, holding the connection until it ends.
class SilentServer {
 public:
  // Port 0 lets the system choose a free port, which is read before the context thread starts.
  SilentServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping the context ends the pending accept and reads. The held sockets close when held_ is
  // destroyed after the join.
  ~SilentServer() {
    // The connections close with the server.
    io_.stop();
    thread_.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` pings have sent their first bytes.
  bool greeted(std::size_t count) {
    // Returns false if `count` pings have not sent their first bytes within 20 s.
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, 20s, [&] { return greeted_ >= count; });
  }

 private:
  // Each socket is kept behind a unique_ptr so that `first`, the buffer the pending read writes
  // into, stays put while held_ grows.
  struct Held {
    explicit Held(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    char first[64] = {};
  };

  // Re-arms after every connection, so any number of pings are taken. An accept error, as after
  // stop, ends the chain.
  void accept() {
    acceptor_.async_accept(
        [this](const boost::system::error_code& error, boost::asio::ip::tcp::socket peer) {
          if (error) return;
          held_.push_back(std::make_unique<Held>(std::move(peer)));
          Held& held = *held_.back();
          held.socket.async_read_some(boost::asio::buffer(held.first),
                                      [this](const boost::system::error_code& e, std::size_t n) {
                                        // A failed or empty read is not counted as a greeting.
                                        // Nothing is ever written back.
                                        if (e || n == 0) return;
                                        std::lock_guard hold(lock_);
                                        ++greeted_;
                                        changed_.notify_all();
                                      });
          accept();
        });
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t greeted_ = 0;
  std::vector<std::unique_ptr<Held>> held_;  // touched by the context's thread alone
};

// Calls through the launcher's dispatcher, each answer noted as it comes.
class SideBySide : public ::testing::Test {
 protected:
  // The dispatcher is built the way the launcher builds it, with only the site's address and CA
  // from the world.
  SideBySide()
      : world_(OnlineWorld::site()),
        dispatcher_(CommandEnvironment{.data_folder = dir_ / "Morvenhald",
                                       .http = net::HttpSettings{.extra_ca_file = world_.ca_file()},
                                       .site_url = world_.base("site", "https")}) {
    world_.reset();
  }
  // Waits for every sent command to answer, so no late callback touches answers_ or the lock after
  // they are gone.
  ~SideBySide() override {
    // Every task has answered before the answers go.
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, 30s, [&] { return answers_.size() == sent_; });
  }

  // sent_ rises before dispatching, so the destructor and the final wait count this command even
  // if it never answers.
  void send(std::string name, std::string args) {
    std::lock_guard hold(lock_);
    ++sent_;
    ASSERT_TRUE(dispatcher_.dispatch_command(
        shell_, {name, std::move(args), [this, name](platform::CommandAnswer answer) {
                   std::lock_guard hold(lock_);
                   answers_.emplace_back(name, testing::show(answer));
                   changed_.notify_all();
                 }}));
  }

  // Waits for `name` to answer; its answer, or "(none)".
  std::string answer_of(const std::string& name) {
    std::unique_lock hold(lock_);
    std::string found = "(none)";
    changed_.wait_for(hold, 30s, [&] {
      for (const auto& [who, answer] : answers_) {
        if (who == name) found = answer;
      }
      return found != "(none)";
    });
    return found;
  }

  // Counts how many answers so far came from `name`.
  std::size_t answered(const std::string& name) {
    std::lock_guard hold(lock_);
    return static_cast<std::size_t>(
        std::ranges::count(answers_, name, &std::pair<std::string, std::string>::first));
  }

  TempDir dir_;
  TestWorld& world_;
  app::Dispatcher dispatcher_;
  testing::FakeShell shell_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::size_t sent_ = 0;
};

TEST_F(SideBySide, SignInNewsAndTheListingAnswerWhileEverySilentPingStillWaits) {
  SilentServer server;
  // At least one ping per worker, so that pings run there would hold them all.
  const std::size_t pings = std::max(8U, std::thread::hardware_concurrency());
  for (std::size_t k = 0; k < pings; ++k) {
    send("server_status", json{{"address", server.address()}}.dump());
  }
  // Every ping is connected and waiting before the other commands are sent.
  ASSERT_TRUE(server.greeted(pings));

  send("login", R"({"username": "Aslan_42", "password": " boşluklu şifre "})");
  EXPECT_EQ(answer_of("login"),
            R"(ok: {"loggedIn":true,"username":"Aslan_42","needsTwoFactor":false})");
  // No ping has answered yet, so the sign-in ran while all of them were still waiting.
  EXPECT_EQ(answered("server_status"), 0U) << "the sign-in waited for a ping";
  send("news", "{}");
  EXPECT_TRUE(answer_of("news").starts_with("ok: [{")) << answer_of("news");
  send("mods_installed", "{}");
  EXPECT_EQ(answer_of("mods_installed"), "ok: []");
  EXPECT_EQ(answered("server_status"), 0U) << "the news or the listing waited for a ping";

  // The pings end at their receive time-out, each with nothing.
  std::unique_lock hold(lock_);
  // The final wait gives each silent ping time to reach its receive time-out; each must answer
  // null.
  changed_.wait_for(hold, 30s, [&] { return answers_.size() == sent_; });
  for (const auto& [who, answer] : answers_) {
    if (who == "server_status") {
      EXPECT_EQ(answer, "ok: null");
    }
  }
}

}  // namespace
}  // namespace mh::commands
