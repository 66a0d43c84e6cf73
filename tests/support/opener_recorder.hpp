#pragma once
// The opener recorder: a folder put first on the opener's PATH, holding a link
// named like the system opener to tests/support/opener_recorder.sh, which
// writes down every call it receives. The test process's own environment is
// never changed: the folder reaches the opener through its settings.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.hpp"
#include "temp_dir.hpp"

#ifndef MH_SOURCE_DIR
#error "the recorder script is found through MH_SOURCE_DIR"
#endif

namespace mh::testing {

class OpenerRecorder {
 public:
  struct Call {
    std::vector<std::string> arguments;
    std::string stdin_target;
    std::string path;
    std::string probe;  // "open", "closed" or "" without a probe
  };

  // On Windows the opener is not a program (MH_TEST_OPENER_IS_A_PROGRAM):
  // nothing stands in for it and nothing is recorded.
  OpenerRecorder() {
#if MH_TEST_OPENER_IS_A_PROGRAM
    std::filesystem::create_symlink(
        std::filesystem::path(MH_SOURCE_DIR) / "tests" / "support" / "opener_recorder.sh",
        dir_ / "xdg-open");
#endif
  }

  // What the opener is started with: the recorder's folder first on its PATH.
  platform::OpenerSettings settings() const {
    platform::OpenerSettings opener;
    const char* path = std::getenv("PATH");
    opener.search_path = dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    return opener;
  }

  // The calls recorded so far, in order.
  std::vector<Call> calls() const {
    std::vector<Call> calls;
    const std::string log = read_file(dir_ / "opened.log");
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string_view line(log.data() + at, end - at);
      at = end + 1;
      const std::size_t space = line.find(' ');
      const std::string_view key = line.substr(0, space);
      const std::string value(space == std::string_view::npos ? "" : line.substr(space + 1));
      if (key == "call") calls.emplace_back();
      if (calls.empty()) continue;
      if (key == "arg") calls.back().arguments.push_back(value);
      if (key == "stdin") calls.back().stdin_target = value;
      if (key == "path") calls.back().path = value;
      if (key == "probe") calls.back().probe = value;
    }
    return calls;
  }

  // The one argument of each call.
  std::vector<std::string> opened() const {
    std::vector<std::string> targets;
    for (const Call& call : calls()) {
      targets.push_back(call.arguments.size() == 1 ? call.arguments[0] : "<not one argument>");
    }
    return targets;
  }

  // Later calls fail with exit status 4 after writing `text` to stderr.
  void fail_with(std::string_view text) const {
    write_file(dir_ / "fail", text);
  }
  // Later calls sleep this long before they record.
  void sleep_for(std::chrono::seconds time) const {
    write_file(dir_ / "sleep", std::to_string(time.count()));
  }
  // Later calls record whether descriptor `fd` is open in them.
  void probe_descriptor(int fd) const {
    write_file(dir_ / "probe", std::to_string(fd));
  }

  const std::filesystem::path& folder() const {
    return dir_.path();
  }

 private:
  TempDir dir_;
};

}  // namespace mh::testing
