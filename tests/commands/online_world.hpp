#pragma once
// The test world of the online commands (tests/online/world.json), started
// once per test program, and a dispatcher per test pointed at it with a data
// folder of its own.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/dispatcher.hpp"
#include "fake_shell.hpp"
#include "http_client.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::testing {

inline std::string online_scenario(std::string_view name) {
  return std::string(MH_SOURCE_DIR) + "/tests/online/" + std::string(name);
}

// One world per scenario of tests/online/, started when a test first asks for
// it and ended with the test program.
class OnlineWorld {
 public:
  static TestWorld& get(const std::string& scenario) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TestWorld>> worlds;
    std::lock_guard guard(lock);
    auto& world = worlds[scenario];
    if (!world) {
      std::string why;
      world = TestWorld::start(online_scenario(scenario), why);
      if (!world) throw std::runtime_error("the test world did not start: " + why);
    }
    return *world;
  }
  // The site with its accounts and posts.
  static TestWorld& site() { return get("site_world.json"); }
  // The game server on minecraft-protocol and the byte-level one.
  static TestWorld& game() { return get("game_world.json"); }
};

// The port of an address "http://127.0.0.1:PORT".
inline unsigned short port_of(const std::string& base) {
  return static_cast<unsigned short>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// What the site peer received: [{path, body}], oldest first.
inline nlohmann::json site_received(TestWorld& world) {
  auto reply = http_request(port_of(world.base("site", "http")), boost::beast::http::verb::get,
                            "/_world/received");
  return nlohmann::json::parse(reply.body, nullptr, false);
}

// Calls through a dispatcher as the page does, against `site_url`.
class Calls {
 public:
  Calls(const std::filesystem::path& data, std::string site_url, std::string ca)
      : dispatcher_(
            commands::CommandEnvironment{.data_folder = data,
                                         .http = net::HttpSettings{.extra_ca_file = std::move(ca)},
                                         .site_url = std::move(site_url)}),
        shell_(
            std::make_unique<FakeShell>(platform::ShellHooks{{}, dispatcher_.invoke_handler()})) {}

  // "ok: <json>" or "error: <text>".
  std::string operator()(std::string name, std::string args = "{}",
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return show(shell_->call(std::move(name), std::move(args), timeout));
  }

 private:
  app::Dispatcher dispatcher_;
  std::unique_ptr<FakeShell> shell_;
};

}  // namespace mh::testing
