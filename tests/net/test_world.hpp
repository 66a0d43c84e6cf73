#pragma once
// The test world (tests/world) started for one test: its addresses, its test CA
// and its admin endpoint (fault plans, request counts). The world ends with the
// object, and with the test program if that dies first. On Windows the helper
// beside the Wine program (tests/world/wine-host.mjs) starts it.

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mh::testing {

class TestWorld {
 public:
  // Starts the world on `scenario` (a path, or relative to tests/net/);
  // nullptr and the reason in `why` when it does not come up.
  static std::unique_ptr<TestWorld> start(const std::string& scenario, std::string& why);
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  // The peer's base address, e.g. base("content", "https").
  std::string base(std::string_view peer, std::string_view protocol) const;
  std::string ca_file() const;
  const nlohmann::json& info() const { return info_; }

  // Replaces every fault plan: {"peer": {"/path": [steps]}}.
  void set_faults(const nlohmann::json& plans);
  // Forgets the counts, the recent requests and the fault plans.
  void reset();
  // Requests the peer has had for `path`.
  long count(std::string_view peer, std::string_view path);
  // The most requests the peer was answering at once (since the last reset).
  long max_in_flight(std::string_view peer);
  // The recent requests to the peer: [{method, path, url, headers}].
  nlohmann::json requests(std::string_view peer);

 private:
  TestWorld() = default;
  std::string admin(std::string_view method, std::string_view path, const std::string& body = {});

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int host_world_ = 0;  // the helper's number for it, on Windows
  nlohmann::json info_;
};

// A loopback port that nothing listens on.
int closed_port();

}  // namespace mh::testing
