#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "net/certificates.hpp"
#include "net/session_context.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestWorld;

class HttpClientTest : public testing::WorldSuite<HttpClientTest> {
 public:
  static std::string scenario() { return "world.json"; }

 protected:
  std::string http(std::string_view path) const {
    return world_->base("content", "http") + std::string(path);
  }
  std::string https(std::string_view path) const {
    return world_->base("content", "https") + std::string(path);
  }

  HttpSettings trusting() const {
    HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    return settings;
  }

  static HttpClientHandle client(HttpSettings settings) {
    auto made = make_http_client(std::move(settings));
    EXPECT_TRUE(made) << (made ? "" : made.error().detail);
    return made ? *made : nullptr;
  }
};

TEST_F(HttpClientTest, SendsTheUserAgentAcceptAndGzipOffer) {
  auto result = client(trusting())->get_and_wait(http("/docs/hello.txt"));
  ASSERT_TRUE(result) << result.error().text;
  json seen = world_->requests("content");
  ASSERT_EQ(seen.size(), 1u);
  const json& headers = seen[0]["headers"];
  EXPECT_EQ(headers.value("user-agent", ""), "MorvenhaldLauncher/0.1.0");
  EXPECT_EQ(headers.value("accept", ""), "*/*");
  EXPECT_EQ(headers.value("accept-encoding", ""), "gzip");
}

TEST_F(HttpClientTest, FetchesOverHttpAndHttpsTrustingTheTestCa) {
  auto c = client(trusting());
  for (const std::string& url : {http("/docs/hello.txt"), https("/docs/hello.txt")}) {
    auto result = c->get_and_wait(url);
    ASSERT_TRUE(result) << url << ": " << result.error().text;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "hello from the test world\n");
    EXPECT_EQ(result->url, url);
  }
}

TEST_F(HttpClientTest, RefusesTheTestServerWithoutTheTestCa) {
  auto result = client(HttpSettings{})->get_and_wait(https("/docs/hello.txt"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), 0);
}

TEST_F(HttpClientTest, TheBuiltInRootsAreDebiansBundle) {
  const std::string_view roots = builtin_root_certificates();
  EXPECT_EQ(roots, testing::read_file("/etc/ssl/certs/ca-certificates.crt"));
  EXPECT_GT(roots.size(), 10'000u);
}

TEST_F(HttpClientTest, TheSessionClientTrustsTheExtraCertificatesOfItsSettings) {
  HttpSettings settings;
  settings.extra_ca_file = world_->ca_file();
  auto context = new_session_context("/tmp", make_progress_sink([](const Progress&) {}), settings);
  ASSERT_TRUE(context) << context.error().detail;
  auto result = context->http->get_and_wait(https("/docs/hello.txt"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->body, "hello from the test world\n");
}

// Each connection's store receives every certificate of the built-in bundle and
// of the extra file, decoded once.
TEST_F(HttpClientTest, TheTrustedCertificatesAreTheBundlesAndTheExtraFiles) {
  auto pem_count = [](std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t roots = pem_count(builtin_root_certificates());
  const std::size_t extra = pem_count(testing::read_file(world_->ca_file()));
  ASSERT_GT(roots, 100u);
  ASSERT_GE(extra, 1u);
  auto builtin = TrustedCertificates::load("");
  ASSERT_TRUE(builtin) << builtin.error().detail;
  EXPECT_EQ((*builtin)->certificate_count(), roots);
  auto with_extra = TrustedCertificates::load(world_->ca_file());
  ASSERT_TRUE(with_extra) << with_extra.error().detail;
  EXPECT_EQ((*with_extra)->certificate_count(), roots + extra);
}

// Every new connection is checked against the same certificates: clients made
// one after another, and the refused requests each on a connection of its own.
TEST_F(HttpClientTest, EveryNewConnectionTrustsTheExtraCaAndNoOther) {
  for (int round = 0; round < 3; ++round) {
    auto trusting_client = client(trusting());
    auto refusing_client = client(HttpSettings{});
    for (int request = 0; request < 2; ++request) {
      auto accepted = trusting_client->get_and_wait(https("/docs/hello.txt"));
      ASSERT_TRUE(accepted) << accepted.error().text;
      EXPECT_EQ(accepted->body, "hello from the test world\n");
      auto refused = refusing_client->get_and_wait(https("/docs/hello.txt"));
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text.find("certificate"), std::string::npos)
          << refused.error().text;
    }
  }
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), 6);
}

TEST_F(HttpClientTest, AnUnreadableExtraCaFileFailsTheClientWithTheNetworkKind) {
  testing::TempDir dir;
  testing::write_file(dir / "not-a-cert.pem", "hello");
  testing::write_file(dir / "broken.pem",
                      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                      "-----END CERTIFICATE-----\n");
  for (const std::string& file : {(dir / "missing.pem").string(), (dir / "not-a-cert.pem").string(),
                                  (dir / "broken.pem").string()}) {
    HttpSettings settings;
    settings.extra_ca_file = file;
    auto made = make_http_client(settings);
    ASSERT_FALSE(made) << file;
    EXPECT_EQ(made.error().kind, CoreErrorKind::Network);
    EXPECT_NE(made.error().detail.find(file), std::string::npos) << made.error().detail;
  }
}

TEST_F(HttpClientTest, DecodesGzipAnswers) {
  auto result = client(trusting())->get_and_wait(http("/docs/words.txt"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->body, "Morven Hald, Morven Hald, Morven Hald, Morven Hald, Morven Hald.\n");
}

TEST_F(HttpClientTest, AnErrorStatusIsAnAnswerWithItsStatus) {
  auto result = client(trusting())->get_and_wait(http("/docs/nothing-here"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 404);
}

TEST_F(HttpClientTest, FollowsRedirectsAcrossSchemes) {
  world_->set_faults(
      {{"content",
        {{"/moved", {{{"redirect", "${content.https}/docs/hello.txt"}, {"status", 301}}}}}}});
  auto result = client(trusting())->get_and_wait(http("/moved"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "hello from the test world\n");
  EXPECT_EQ(result->url, https("/docs/hello.txt"));
}

TEST_F(HttpClientTest, GivesUpAfterTenRedirectsInARow) {
  world_->set_faults(
      {{"content", {{"/loop", {{{"redirect", "${content.http}/loop"}, {"times", -1}}}}}}});
  auto result = client(trusting())->get_and_wait(http("/loop"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(result.error().text.find("redirect"), std::string::npos) << result.error().text;
  EXPECT_EQ(world_->count("content", "/loop"), 11);
}

TEST_F(HttpClientTest, LeavesARedirectUnfollowedWhenTheRequestSaysSo) {
  world_->set_faults(
      {{"content",
        {{"/moved", {{{"redirect", "${content.http}/docs/hello.txt"}, {"status", 307}}}}}}});
  auto result = client(trusting())
                    ->send_and_wait(HttpRequest{.url = http("/moved"), .follow_redirects = false});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 307);
  EXPECT_EQ(result->url, http("/moved"));
  EXPECT_EQ(result->redirect_url, http("/docs/hello.txt"));
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), 0);

  // A relative Location is made absolute; an answer that is no redirect names none.
  world_->set_faults(
      {{"content", {{"/moved", {{{"redirect", "../docs/hello.txt"}, {"status", 308}}}}}}});
  auto relative =
      client(trusting())
          ->send_and_wait(HttpRequest{.url = http("/moved"), .follow_redirects = false});
  ASSERT_TRUE(relative) << relative.error().text;
  EXPECT_EQ(relative->redirect_url, http("/docs/hello.txt"));
  auto plain =
      client(trusting())
          ->send_and_wait(HttpRequest{.url = http("/docs/hello.txt"), .follow_redirects = false});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->redirect_url, "");
}

TEST(UrlOrigins, LowerCaseTheSchemeAndHostAndFillInTheDefaultPort) {
  struct Case {
    std::string_view url;
    std::optional<UrlOrigin> origin;
  };
  const Case cases[] = {
      {"https://Site.Example/api/x", UrlOrigin{"https", "site.example", 443}},
      {"HTTP://site.example:8080", UrlOrigin{"http", "site.example", 8080}},
      {"http://127.0.0.1/", UrlOrigin{"http", "127.0.0.1", 80}},
      {"https://[::1]:9443/a?b#c", UrlOrigin{"https", "[::1]", 9443}},
      {"https://user:secret@site.example/", std::nullopt},
      {"ftp://site.example/", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST_F(HttpClientTest, PostsItsBodyWholeWithItsContentType) {
  const std::string site = world_->base("site", "https");
  auto c = client(trusting());
  // Large enough that a client could hold it back for a 100 Continue.
  const std::string token(5000, 'k');
  const std::string body = R"({"access_token":")" + token + R"("})";
  auto refused = c->send_and_wait(HttpRequest{.url = site + "/api/auth/verify", .post_body = body});
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 422);
  auto accepted = c->send_and_wait(HttpRequest{.url = site + "/api/auth/verify",
                                               .post_body = R"({"access_token":"posted-token"})"});
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(accepted->status, 200);
  EXPECT_NE(accepted->body.find(R"("username":"Poster")"), std::string::npos) << accepted->body;

  auto received = c->get_and_wait(site + "/_world/received");
  ASSERT_TRUE(received) << received.error().text;
  const json bodies = json::parse(received->body);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["body"], body);
  const json seen = world_->requests("site");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["headers"].value("content-type", ""), "application/json");
  EXPECT_EQ(seen[0]["headers"].value("content-length", ""), std::to_string(body.size()));
  EXPECT_FALSE(seen[0]["headers"].contains("expect"));
}

TEST_F(HttpClientTest, AFailureTellsWhetherTheAnswersHeadHadArrived) {
  world_->set_faults(
      {{"content",
        {{"/docs/big.bin", {{{"truncate", 100}}}}, {"/docs/hello.txt", {{{"drop", true}}}}}}});
  auto c = client(trusting());
  auto broken = c->get_and_wait(http("/docs/big.bin"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, HttpFailureKind::Transport);
  EXPECT_EQ(broken.error().status, 200);
  auto dropped = c->get_and_wait(http("/docs/hello.txt"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().status, 0);
}

struct SchemeCase {
  const char* name;
  const char* target;
};

class RefusedSchemeTest : public HttpClientTest,
                          public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(RefusedSchemeTest, ARedirectToIsRefused) {
  world_->set_faults({{"content", {{"/elsewhere", {{{"redirect", GetParam().target}}}}}}});
  auto result = client(trusting())->get_and_wait(http("/elsewhere"));
  ASSERT_FALSE(result) << "followed to " << result->url << ": " << result->body;
  EXPECT_EQ(result.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(result.error().text.find("Protocol"), std::string::npos) << result.error().text;
}

TEST_P(RefusedSchemeTest, AFirstRequestToIsRefused) {
  auto result = client(trusting())->get_and_wait(GetParam().target);
  ASSERT_FALSE(result) << result->body;
  EXPECT_EQ(result.error().kind, HttpFailureKind::Transport);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RefusedSchemeTest,
                         ::testing::Values(SchemeCase{"file", "file:///etc/hostname"},
                                           SchemeCase{"ftp", "ftp://127.0.0.1:9/pack"},
                                           SchemeCase{"dict", "dict://127.0.0.1:9/word"},
                                           SchemeCase{"gopher", "gopher://127.0.0.1:9/1"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  const char* path;
  std::uint64_t cap;
  bool fits;
};

class BodyCapTest : public HttpClientTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(BodyCapTest, BodiesOverTheCapAreRefused) {
  HttpSettings settings = trusting();
  settings.max_body_bytes = GetParam().cap;
  auto result = client(settings)->get_and_wait(http(GetParam().path));
  if (GetParam().fits) {
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_LE(result->body.size(), GetParam().cap);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpFailureKind::BodyTooLarge) << result.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, BodyCapTest,
    ::testing::Values(CapCase{"exactly_at_the_cap", "/docs/exact.bin", 1000, true},
                      CapCase{"announced_over_the_cap", "/docs/big.bin", 1000, false},
                      CapCase{"streamed_over_the_cap", "/docs/large.bin", 100'000, false},
                      CapCase{"gzip_decoding_past_the_cap", "/docs/zeros.bin", 1'000'000, false},
                      CapCase{"gzip_decoding_within_the_cap", "/docs/zeros.bin", 2'000'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, AStalledTransferFailsAsATransportError) {
  world_->set_faults({{"content", {{"/docs/big.bin", {{{"stall", 100}}}}}}});
  HttpSettings settings = trusting();
  settings.stall_window = 2s;
  const auto start = std::chrono::steady_clock::now();
  auto result = client(settings)->get_and_wait(http("/docs/big.bin"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpFailureKind::Transport);
  // libcurl measures the speed over its last few seconds, so the 100 bytes sent
  // first keep the transfer alive a little longer than the window alone.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s);
}

TEST_F(HttpClientTest, ATransferUnderTheSpeedFloorFailsAndOneAboveItCompletes) {
  world_->set_faults({{"content",
                       {{"/docs/big.bin", {{{"trickle", 1}, {"everyMs", 1500}}}},
                        {"/docs/exact.bin", {{{"trickle", 100}, {"everyMs", 100}}}}}}});
  HttpSettings settings = trusting();
  settings.stall_window = 2s;
  auto c = client(settings);
  auto slow = c->get_and_wait(http("/docs/big.bin"));
  ASSERT_FALSE(slow) << "a trickle of 0.7 byte/s was let through";
  EXPECT_EQ(slow.error().kind, HttpFailureKind::Transport);
  auto steady = c->get_and_wait(http("/docs/exact.bin"));
  ASSERT_TRUE(steady) << steady.error().text;
  EXPECT_EQ(steady->body.size(), 1000u);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersCountsAsAStall) {
  world_->set_faults({{"content", {{"/docs/hello.txt", {{{"delayMs", 20000}, {"serve", true}}}}}}});
  HttpSettings settings = trusting();
  settings.stall_window = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto result = client(settings)->get_and_wait(http("/docs/hello.txt"));
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST_F(HttpClientTest, TruncatedAndDroppedAnswersAreTransportFailures) {
  world_->set_faults(
      {{"content",
        {{"/docs/big.bin", {{{"truncate", 1200}}}}, {"/docs/hello.txt", {{{"drop", true}}}}}}});
  auto c = client(trusting());
  for (const char* path : {"/docs/big.bin", "/docs/hello.txt"}) {
    auto result = c->get_and_wait(http(path));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, HttpFailureKind::Transport) << path;
  }
}

TEST_F(HttpClientTest, KeepsAnIdleConnectionForTheNextRequest) {
  auto c = client(trusting());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->get_and_wait(https("/docs/hello.txt")));
  json seen = world_->requests("content");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["clientPort"], seen[1]["clientPort"]);
  EXPECT_EQ(seen[1]["clientPort"], seen[2]["clientPort"]);
}

TEST_F(HttpClientTest, DropsAConnectionIdleLongerThanItsLifetime) {
  HttpSettings settings = trusting();
  settings.idle_lifetime = 1s;
  auto c = client(settings);
  ASSERT_TRUE(c->get_and_wait(http("/docs/hello.txt")));
  std::this_thread::sleep_for(2200ms);
  ASSERT_TRUE(c->get_and_wait(http("/docs/hello.txt")));
  json seen = world_->requests("content");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0]["clientPort"], seen[1]["clientPort"]);
}

TEST_F(HttpClientTest, ARefusedConnectionNamesTheAddress) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  auto result = client(trusting())->get_and_wait(url);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find(url), std::string::npos) << result.error().text;
}

TEST_F(HttpClientTest, RequestsWaitTogetherNotInTurn) {
  world_->set_faults(
      {{"content", {{"/docs/hello.txt", {{{"delayMs", 700}, {"serve", true}, {"times", -1}}}}}}});
  auto c = client(trusting());
  constexpr int kRequests = 12;
  std::vector<std::future<HttpResult>> answers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    auto promise = std::make_shared<std::promise<HttpResult>>();
    answers.push_back(promise->get_future());
    c->get(http("/docs/hello.txt"), [promise](HttpResult r) { promise->set_value(std::move(r)); });
  }
  for (auto& answer : answers) EXPECT_TRUE(answer.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), kRequests);
}

TEST_F(HttpClientTest, ClosingTheClientAnswersRequestsInFlight) {
  world_->set_faults({{"content", {{"/docs/hello.txt", {{{"delayMs", 20000}, {"serve", true}}}}}}});
  auto c = client(trusting());
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto answer = promise->get_future();
  c->get(http("/docs/hello.txt"), [promise](HttpResult r) { promise->set_value(std::move(r)); });
  std::this_thread::sleep_for(200ms);
  c.reset();
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("closed"), std::string::npos) << result.error().text;
}

TEST_F(HttpClientTest, TimersFireInOrderOnTheClientsThread) {
  auto c = client(trusting());
  std::mutex lock;
  std::vector<int> fired;
  std::promise<void> all;
  const auto start = std::chrono::steady_clock::now();
  for (int ms : {300, 100, 200}) {
    c->after(std::chrono::milliseconds(ms), [&, ms] {
      std::lock_guard guard(lock);
      fired.push_back(ms);
      if (fired.size() == 3) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(fired, (std::vector<int>{100, 200, 300}));
}

// A streamed GET, waited for: the pieces joined, the stated length, the result.
struct Streamed {
  std::optional<std::uint64_t> stated;
  long head_status = 0;
  bool started = false;
  std::string body;
  HttpResult result;
};

Streamed stream(const HttpClientHandle& client, const std::string& url, std::size_t stop_after) {
  auto out = std::make_shared<Streamed>();
  std::promise<void> done;
  BodyReader reader;
  // Like the launcher's GETs, an error answer is left unread.
  reader.start = [out](long status, std::optional<std::uint64_t> stated) {
    out->head_status = status;
    if (status >= 400 && status <= 599) return false;
    out->started = true;
    out->stated = stated;
    return true;
  };
  reader.piece = [out, stop_after](std::string_view piece) {
    out->body.append(piece);
    return out->body.size() < stop_after;
  };
  client->get_streamed(url, std::move(reader), [out, &done](HttpResult result) {
    out->result = std::move(result);
    done.set_value();
  });
  done.get_future().wait();
  return *out;
}

TEST_F(HttpClientTest, AStreamedBodyArrivesInPiecesWithItsStatedLength) {
  auto handle = client(trusting());
  const Streamed got = stream(handle, https("/docs/large.bin"), SIZE_MAX);
  ASSERT_TRUE(got.result) << got.result.error().text;
  EXPECT_EQ(got.result->status, 200);
  EXPECT_TRUE(got.result->body.empty());
  EXPECT_EQ(got.stated, 300000U);
  EXPECT_EQ(got.body, handle->get_and_wait(https("/docs/large.bin"))->body);
}

TEST_F(HttpClientTest, AStreamedGetLeavesAnErrorBodyUnread) {
  const Streamed got = stream(client(trusting()), http("/docs/nothing-here"), SIZE_MAX);
  ASSERT_TRUE(got.result) << got.result.error().text;
  EXPECT_EQ(got.result->status, 404);
  EXPECT_EQ(got.head_status, 404);
  EXPECT_FALSE(got.started);
  EXPECT_TRUE(got.body.empty());
}

TEST_F(HttpClientTest, AReaderThatRefusesAPieceStopsTheTransfer) {
  const Streamed got = stream(client(trusting()), http("/docs/large.bin"), 1);
  ASSERT_FALSE(got.result);
  EXPECT_EQ(got.result.error().kind, HttpFailureKind::Stopped);
  EXPECT_LT(got.body.size(), 300000U);
}

}  // namespace
}  // namespace mh::net
