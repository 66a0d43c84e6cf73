#include "net/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_wait.hpp"
#include "support/process_usage.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordingWait;
using testing::TestWorld;

using testing::cpu_time;

class FetchTest : public testing::WorldSuite<FetchTest> {
 public:
  static std::string scenario() { return "world.json"; }

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    settings.stall_window = 1s;
    settings.max_body_bytes = 100'000;
    auto made = make_http_client(settings);
    ASSERT_TRUE(made) << made.error().detail;
    client_ = *made;
  }

  std::string url(std::string_view path, std::string_view scheme = "https") const {
    return world_->base("content", scheme) + std::string(path);
  }
  HttpClientHandle client_;
};

struct RetryCase {
  const char* name;
  const char* path;
  json steps;
  long attempts;  // requests the server sees for `path`
  std::vector<long> waits;
  const char* body;   // expected body, or nullptr for a failure
  const char* error;  // a part of the failure's text
};

class RetryTableTest : public FetchTest, public ::testing::WithParamInterface<RetryCase> {};

const char* kHello = "hello from the test world\n";

TEST_P(RetryTableTest, AttemptsWaitsAndOutcome) {
  const RetryCase& c = GetParam();
  world_->set_faults({{"content", {{c.path, c.steps}}}});
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, url(c.path), clock.wait());
  EXPECT_EQ(world_->count("content", c.path), c.attempts);
  EXPECT_EQ(clock.waits(), c.waits);
  if (c.body != nullptr) {
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(*result, c.body);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
    EXPECT_NE(result.error().detail.find(c.error), std::string::npos) << result.error().detail;
  }
}

json status(int code, int times = 1) {
  return {{"status", code}, {"times", times}};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RetryTableTest,
    ::testing::Values(
        RetryCase{"ok_at_once", "/docs/hello.txt", json::array(), 1, {}, kHello, nullptr},
        RetryCase{"not_found_is_not_retried",
                  "/docs/hello.txt",
                  json::array({status(404)}),
                  1,
                  {},
                  nullptr,
                  "404"},
        RetryCase{"forbidden_is_not_retried",
                  "/docs/hello.txt",
                  json::array({status(403)}),
                  1,
                  {},
                  nullptr,
                  "403"},
        RetryCase{"three_503_then_the_body",
                  "/docs/hello.txt",
                  json::array({status(503, 3)}),
                  4,
                  {400, 800, 1600},
                  kHello,
                  nullptr},
        RetryCase{"four_500_give_the_last_error",
                  "/docs/hello.txt",
                  json::array({status(502, 3), status(500)}),
                  4,
                  {400, 800, 1600},
                  nullptr,
                  "HTTP status 500"},
        RetryCase{"429_is_retried",
                  "/docs/hello.txt",
                  json::array({status(429)}),
                  2,
                  {400},
                  kHello,
                  nullptr},
        RetryCase{"408_is_retried",
                  "/docs/hello.txt",
                  json::array({status(408)}),
                  2,
                  {400},
                  kHello,
                  nullptr},
        RetryCase{"599_is_retried",
                  "/docs/hello.txt",
                  json::array({status(599)}),
                  2,
                  {400},
                  kHello,
                  nullptr},
        RetryCase{"a_retried_status_then_a_final_one",
                  "/docs/hello.txt",
                  json::array({status(503), status(404)}),
                  2,
                  {400},
                  nullptr,
                  "404"},
        RetryCase{"dropped_connections_are_retried",
                  "/docs/hello.txt",
                  json::array({{{"drop", true}, {"times", 2}}}),
                  3,
                  {400, 800},
                  kHello,
                  nullptr},
        RetryCase{"a_stalled_transfer_is_retried",
                  "/docs/hello.txt",
                  json::array({{{"stall", 3}}}),
                  2,
                  {400},
                  kHello,
                  nullptr},
        RetryCase{"a_body_over_the_cap_is_not_retried",
                  "/docs/large.bin",
                  json::array(),
                  1,
                  {},
                  nullptr,
                  "larger than"},
        RetryCase{"a_refused_scheme_on_redirect_fails_every_attempt",
                  "/docs/hello.txt",
                  json::array({{{"redirect", "file:///etc/hostname"}, {"times", -1}}}),
                  4,
                  {400, 800, 1600},
                  nullptr,
                  "Protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, ATruncatedBodyIsFetchedWholeOnTheNextAttempt) {
  world_->set_faults({{"content", {{"/docs/big.bin", {{{"truncate", 100}}}}}}});
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, url("/docs/big.bin"), clock.wait());
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->size(), 5000u);
}

TEST_F(FetchTest, ARedirectIsFollowedToTheBody) {
  world_->set_faults(
      {{"content",
        {{"/old", {{{"redirect", "${content.https}/docs/hello.txt"}, {"status", 301}}}}}}});
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, url("/old"), clock.wait());
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(*result, kHello);
  EXPECT_EQ(world_->count("content", "/old"), 1);
  EXPECT_TRUE(clock.waits().empty());
}

TEST_F(FetchTest, ARefusedConnectionIsTriedFourTimes) {
  const std::string target = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/m";
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, target, clock.wait());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(clock.waits(), (std::vector<long>{400, 800, 1600}));
  EXPECT_NE(result.error().detail.find(target), std::string::npos) << result.error().detail;
}

TEST_F(FetchTest, AnUnparsableUrlIsRetriedLikeATransportFailure) {
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, "http://[::1/manifest.json", clock.wait());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(clock.waits(), (std::vector<long>{400, 800, 1600}));
}

TEST_F(FetchTest, TheWaitsAreRealTimersOfTheClient) {
  world_->set_faults(
      {{"content",
        {{"/docs/hello.txt", {status(503, 3)}}, {"/docs/exact.bin", {status(500, 3)}}}}});
  // Two fetches on one client: their waits overlap instead of queueing, and
  // waiting costs next to no processor time.
  const auto cpu_before = cpu_time();
  const auto start = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async,
                          [&] { return get_with_retry(client_, url("/docs/hello.txt")); });
  auto second = std::async(std::launch::async,
                           [&] { return get_with_retry(client_, url("/docs/exact.bin")); });
  FetchResult a = first.get();
  FetchResult b = second.get();
  const auto took = std::chrono::steady_clock::now() - start;
  const auto cpu = cpu_time() - cpu_before;
  ASSERT_TRUE(a) << a.error().detail;
  ASSERT_TRUE(b) << b.error().detail;
  EXPECT_EQ(*a, kHello);
  EXPECT_EQ(b->size(), 1000u);
  EXPECT_GE(took, 2800ms);
  EXPECT_LT(took, 5000ms);  // one after the other would take 5.6 s
  EXPECT_LT(cpu, 500ms);
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), 4);
  EXPECT_EQ(world_->count("content", "/docs/exact.bin"), 4);
}

TEST_F(FetchTest, TheAnswerArrivesThroughTheCallback) {
  world_->set_faults({{"content", {{"/docs/hello.txt", {status(503)}}}}});
  RecordingWait clock;
  std::promise<FetchResult> promise;
  auto answer = promise.get_future();
  async_get_with_retry(
      client_, url("/docs/hello.txt", "http"),
      [&promise](FetchResult r) { promise.set_value(std::move(r)); }, clock.wait());
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  FetchResult result = answer.get();
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(*result, kHello);
}

TEST_F(FetchTest, TheClientMayBeLetGoWhileAFetchRuns) {
  world_->set_faults({{"content", {{"/docs/hello.txt", {status(503)}}}}});
  std::promise<FetchResult> promise;
  auto answer = promise.get_future();
  // The fetch holds the client; its last hold ends on the client's own thread.
  async_get_with_retry(std::move(client_), url("/docs/hello.txt"),
                       [&promise](FetchResult r) { promise.set_value(std::move(r)); });
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  FetchResult result = answer.get();
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(*result, kHello);
  std::this_thread::sleep_for(100ms);
}

TEST_F(FetchTest, ADocumentDrippedAboveTheStallFloorFailsAtItsDeadline) {
  HttpSettings settings;
  settings.extra_ca_file = world_->ca_file();
  settings.stall_bytes_per_second = 1;
  settings.stall_window = 1s;
  settings.document_deadline = 1s;
  auto slow = make_http_client(settings);
  ASSERT_TRUE(slow);
  // 500 bytes a second: the 5 kB document would take ten seconds.
  world_->set_faults(
      {{"content", {{"/docs/big.bin", {{{"trickle", 10}, {"everyMs", 20}, {"times", -1}}}}}}});
  const auto start = std::chrono::steady_clock::now();
  FetchResult result = get_with_retry(*slow, url("/docs/big.bin"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(world_->count("content", "/docs/big.bin"), 1);
}

TEST_F(FetchTest, ADocumentThatStallsIsTriedAgainWithinItsDeadline) {
  HttpSettings settings;
  settings.extra_ca_file = world_->ca_file();
  settings.stall_window = 1s;
  settings.document_deadline = 20s;
  auto quick = make_http_client(settings);
  ASSERT_TRUE(quick);
  world_->set_faults({{"content", {{"/docs/big.bin", {{{"stall", 0}}}}}}});
  RecordingWait clock;
  FetchResult result = get_with_retry(*quick, url("/docs/big.bin"), clock.wait());
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->size(), 5000u);
  EXPECT_EQ(world_->count("content", "/docs/big.bin"), 2);
}

TEST_F(FetchTest, DroppedReusedConnectionsCountOneRequestPerAttempt) {
  // Connections left open by earlier answers, then every request dropped.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(get_with_retry(client_, url("/docs/hello.txt")));
  world_->reset();
  world_->set_faults({{"content", {{"/docs/hello.txt", {{{"drop", true}, {"times", -1}}}}}}});
  RecordingWait clock;
  FetchResult result = get_with_retry(client_, url("/docs/hello.txt"), clock.wait());
  ASSERT_FALSE(result);
  EXPECT_EQ(world_->count("content", "/docs/hello.txt"), 4);
  EXPECT_EQ(clock.waits(), (std::vector<long>{400, 800, 1600}));
}

TEST(RetryDelay, DoublesFrom400AndStopsAt5Seconds) {
  std::vector<long> delays;
  delays.reserve(7);
  for (int n = 0; n < 7; ++n) delays.push_back(retry_delay(n).count());
  EXPECT_EQ(delays, (std::vector<long>{400, 800, 1600, 3200, 5000, 5000, 5000}));
}

}  // namespace
}  // namespace mh::net
