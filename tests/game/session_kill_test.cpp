// A fresh install stopped with SIGKILL at random moments, each followed by a
// normal session: the install always ends complete and verified, with nothing
// temporary left, and a record that exists only when what it says is true.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/hash.hpp"
#include "game/session.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

extern char** environ;

namespace mh::game {
namespace {

using testing::TempDir;
using testing::TestWorld;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Files every launch rewrites or that only speed up the next one.
bool rewritten_each_launch(const std::string& relative) {
  return relative == "game/options.txt" || relative == "game/servers.dat" ||
         relative == "launcher-state.json" || relative == "pack-tarama.json";
}

// Every regular file below `root` by its relative path, with its digest.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const std::string relative = fs::relative(it->path(), root, ec).generic_string();
    if (rewritten_each_launch(relative)) continue;
    auto digest = files::sha1_file(it->path());
    out[relative] = digest ? *digest : "unreadable";
  }
  return out;
}

// Anything an interrupted step leaves behind.
std::vector<std::string> temporaries(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find("mh-part") != std::string::npos || name.find("-part") != std::string::npos ||
        name == "jre.zip" || name == "pack.zip" || name == "java-old") {
      out.push_back(it->path().string());
    }
  }
  return out;
}

class SessionKillTest : public testing::WorldSuite<SessionKillTest> {
 public:
  static std::string scenario() { return MH_SOURCE_DIR "/tests/game/session_world.json"; }

 protected:
  // Starts a session in a process of its own; its standard error goes to
  // `errors` when given.
  static pid_t start_session(const fs::path& root, const fs::path& errors = {}) {
    const std::string vendor = world_->base("vendor", "https");
    std::vector<std::string> args = {MH_SESSION_DRIVER,
                                     root.string(),
                                     world_->base("content", "https") + "/pack/manifest.json",
                                     vendor + "/mc/game/version_manifest_v2.json",
                                     world_->base("fabric", "https"),
                                     vendor + "/assets",
                                     world_->ca_file()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!errors.empty()) {
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
};

// Kill rounds in one run: MH_KILL_ROUNDS, else 20. The quick entry runs a few
// and continuous integration the full count.
int kill_rounds() {
  const char* value = std::getenv("MH_KILL_ROUNDS");
  if (value == nullptr || *value == '\0') return 20;
  const int rounds = std::atoi(value);
  return rounds > 0 ? rounds : 20;
}

TEST_F(SessionKillTest, AnInstallKilledAtAnyMomentEndsCompleteAfterTheNextSession) {
  // The reference: one uninterrupted install, and how long it takes.
  TempDir reference;
  const auto started = Clock::now();
  const pid_t first = start_session(reference.path());
  const int first_status = wait_for(first);
  const auto length = Clock::now() - started;
  ASSERT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  const auto expected = contents(reference.path());
  const InstallState expected_state = read_install_state(install_state_path(reference.path()));
  ASSERT_FALSE(expected_state.pack_hash.empty());
  ASSERT_GT(expected.size(), 50U);

  std::mt19937 random(std::random_device{}());
  const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
  std::uniform_int_distribution<long long> at(0, span_us);
  const int rounds = kill_rounds();
  int stopped_midway = 0;
  for (int round = 0; round < rounds; ++round) {
    // Spread the points over the whole install, each at a random place in its share.
    long long point = (span_us * round) / rounds + at(random) / rounds;
    // A run on a busier machine than the reference's may finish before its point;
    // it is checked like the others, then the round tries again earlier.
    for (int attempt = 0; attempt < 4; ++attempt, point /= 2) {
      TempDir dir;
      const fs::path root = dir.path();
      const pid_t pid = start_session(root);
      std::this_thread::sleep_for(std::chrono::microseconds(point));
      ::kill(pid, SIGKILL);
      const int status = wait_for(pid);
      const bool killed = WIFSIGNALED(status);
      SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(point) +
                   " us" + (killed ? "" : " (it had finished)"));

      // A record left by the killed run is true.
      if (fs::exists(install_state_path(root))) {
        EXPECT_EQ(read_install_state(install_state_path(root)), expected_state);
        EXPECT_EQ(contents(root), expected);
      }

      const pid_t repair = start_session(root);
      const int repaired = wait_for(repair);
      ASSERT_TRUE(WIFEXITED(repaired) && WEXITSTATUS(repaired) == 0);
      EXPECT_EQ(read_install_state(install_state_path(root)), expected_state);
      EXPECT_EQ(contents(root), expected);
      EXPECT_EQ(temporaries(root), std::vector<std::string>{});
      if (killed) {
        ++stopped_midway;
        break;
      }
    }
  }
  // Most rounds (three in four) must truly stop an install midway, or the test
  // shows nothing.
  EXPECT_GE(stopped_midway, (rounds * 3 + 3) / 4);
}

// Every entry below `root` (folders, files with digest and time), for "nothing
// was touched".
std::map<std::string, std::string> everything(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root, ec).generic_string();
    const auto type = it->symlink_status(ec).type();
    if (type != fs::file_type::regular) {
      out[relative] = "type " + std::to_string(static_cast<int>(type));
      continue;
    }
    auto digest = files::sha1_file(it->path());
    const auto time = fs::last_write_time(it->path(), ec).time_since_epoch().count();
    out[relative] = (digest ? *digest : "unreadable") + "@" + std::to_string(time);
  }
  return out;
}

TEST_F(SessionKillTest, ASecondSessionOnARootInUseFailsAtOnceAndTouchesNothing) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  // The first session is held on the runtime archive's answer, half-way through
  // a fresh install: the game files are in place, the runtime is still to come.
  world_->reset();
  world_->set_faults(
      {{"content", {{"/pack/java/runtime.zip", {{{"delayMs", 120000}, {"serve", true}}}}}}});
  const pid_t first = start_session(root);
  while (world_->count("content", "/pack/java/runtime.zip") == 0) {
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first session ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto before = everything(root);
  ASSERT_TRUE(before.contains("session.lock"));
  ASSERT_TRUE(before.contains("libraries"));

  const fs::path errors = dir.path() / "second.err";
  const int second = wait_for(start_session(root, errors));
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 1);
  EXPECT_EQ(testing::read_file(errors),
            "Bu oyun klasöründe başka bir kurulum oturumu sürüyor: " + root.string() + "\n");
  // It did not wait for the first: that one is still held on its answer.
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0);
  EXPECT_EQ(everything(root), before);
  EXPECT_FALSE(fs::exists(root / "java-part"));

  // The lock goes with its holder: after a kill the next session repairs the root.
  ::kill(first, SIGKILL);
  wait_for(first);
  world_->reset();
  const int repair = wait_for(start_session(root, errors));
  EXPECT_TRUE(WIFEXITED(repair) && WEXITSTATUS(repair) == 0) << testing::read_file(errors);
  EXPECT_TRUE(fs::is_regular_file(root / "java" / "bin" / "java"));
}

}  // namespace
}  // namespace mh::game
