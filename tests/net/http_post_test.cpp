// The client's POST with a body, and a request's own cap on the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::net {
namespace {

class HttpPost : public testing::WorldSuite<HttpPost> {
 public:
  static std::string scenario() {
    return std::string(MH_SOURCE_DIR) + "/tests/online/catalogue.json";
  }

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    auto made = make_http_client(settings);
    ASSERT_TRUE(made);
    client_ = *made;
  }

  std::string url(std::string_view path) const {
    return world_->base("catalogue", "https") + std::string(path);
  }
  HttpClientHandle client_;
};

TEST_F(HttpPost, SendsTheBodyWithItsContentType) {
  const std::string body = R"({"hashes":["ab"],"algorithm":"sha1"})";
  auto answer = client_->send_and_wait(
      {.url = url("/v2/version_files"), .post_body = body, .content_type = "application/json"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "{}");
  auto seen = client_->get_and_wait(url("/v2/__bodies"));
  ASSERT_TRUE(seen);
  auto bodies = nlohmann::json::parse(seen->body);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["body"], body);
  EXPECT_EQ(bodies[0]["contentType"], "application/json");
  auto requests = world_->requests("catalogue");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["method"], "POST");
}

TEST_F(HttpPost, SendsALargeBodyAtOnceWithoutAskingToContinue) {
  std::string body = R"({"hashes":[)";
  for (int k = 0; k < 400; ++k) body += (k == 0 ? "\"" : ",\"") + std::string(40, 'a') + "\"";
  body += R"(],"algorithm":"sha1"})";
  auto answer = client_->send_and_wait({.url = url("/v2/version_files"), .post_body = body});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto requests = world_->requests("catalogue");
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(requests[0]["headers"].contains("expect"));
  EXPECT_EQ(requests[0]["headers"].value("content-length", ""), std::to_string(body.size()));
}

TEST_F(HttpPost, AnEmptyBodyIsStillAPost) {
  auto answer = client_->send_and_wait({.url = url("/v2/version_files"), .post_body = ""});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(world_->requests("catalogue")[0]["method"], "POST");
}

TEST_F(HttpPost, ARequestsOwnCapRefusesALargerAnswer) {
  const std::string search = url("/v2/search?query=&facets=[]");
  auto whole = client_->send_and_wait({.url = search});
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_GT(whole->body.size(), 100u);
  auto capped = client_->send_and_wait({.url = search, .max_body_bytes = 100});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, HttpFailureKind::BodyTooLarge);
  // The client's own cap still holds above a request's larger one.
  auto loose = client_->send_and_wait({.url = search, .max_body_bytes = std::uint64_t{1} << 40});
  EXPECT_TRUE(loose);
}

}  // namespace
}  // namespace mh::net
