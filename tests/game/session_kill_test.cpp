// A fresh install stopped with SIGKILL at random moments, each followed by a
// normal session: the install always ends complete and verified, with nothing
// temporary left, and a record that exists only when what it says is true.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/hash.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "test_world.hpp"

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

class SessionKillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    world_ = TestWorld::start(MH_SOURCE_DIR "/tests/game/session_world.json", why).release();
    ASSERT_NE(world_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  static pid_t start_session(const fs::path& root) {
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
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  static TestWorld* world_;
};

TestWorld* SessionKillTest::world_ = nullptr;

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
  int stopped_midway = 0;
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const fs::path root = dir.path();
    // Spread the points over the whole install, each at a random place in its twentieth.
    const long long point = (span_us * round) / 20 + at(random) / 20;
    const pid_t pid = start_session(root);
    std::this_thread::sleep_for(std::chrono::microseconds(point));
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    if (WIFSIGNALED(status)) ++stopped_midway;
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(point) +
                 " us" + (WIFEXITED(status) ? " (it had finished)" : ""));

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
  }
  // The last points may fall after a quick install's end; most must not.
  EXPECT_GE(stopped_midway, 15);
}

}  // namespace
}  // namespace mh::game
