#pragma once
// The test world with the catalogue API of tests/online/catalogue.json, and a
// catalogue client that trusts its CA.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "online/modrinth.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::online {

class CatalogueWorld : public testing::WorldSuite<CatalogueWorld> {
 public:
  static std::string scenario() {
    return std::string(MH_SOURCE_DIR) + "/tests/online/catalogue.json";
  }

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    net::HttpSettings settings = catalogue_http_settings(net::HttpSettings{});
    settings.extra_ca_file = world_->ca_file();
    auto client = net::make_http_client(settings);
    ASSERT_TRUE(client);
    catalogue_ = Catalogue{*client, base()};
  }

  std::string base() const { return world_->base("catalogue", "https") + "/v2"; }

  // A catalogue nothing answers at.
  Catalogue unreachable() const {
    return Catalogue{catalogue_.client,
                     "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v2"};
  }

  // The request targets the catalogue received, oldest first.
  std::vector<std::string> seen_urls() {
    std::vector<std::string> urls;
    for (const auto& request : world_->requests("catalogue")) {
      urls.push_back(request.at("url").get<std::string>());
    }
    return urls;
  }

  long count(std::string_view path) { return world_->count("catalogue", path); }

  // The bodies of the POSTs the catalogue received.
  nlohmann::json posted() {
    auto answer = catalogue_.client->get_and_wait(base() + "/__bodies");
    EXPECT_TRUE(answer);
    return answer ? nlohmann::json::parse(answer->body) : nlohmann::json::array();
  }

  // The bytes of one file of a project's version list, by its file name.
  std::string catalogue_file(std::string_view project, std::string_view filename) {
    auto list =
        catalogue_.client->get_and_wait(base() + "/project/" + std::string(project) + "/version");
    EXPECT_TRUE(list);
    if (!list) return {};
    for (const auto& version : nlohmann::json::parse(list->body)) {
      for (const auto& file : version.at("files")) {
        if (file.at("filename") != filename) continue;
        auto body = catalogue_.client->get_and_wait(file.at("url").get<std::string>());
        EXPECT_TRUE(body);
        return body ? body->body : std::string();
      }
    }
    ADD_FAILURE() << "no file " << filename << " in " << project;
    return {};
  }

  Catalogue catalogue_;
  testing::TempDir dir_;
};

}  // namespace mh::online
