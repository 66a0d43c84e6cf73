/*
 * Tests the end-of-game path: session statistics, closing the game, the launcher window's close
 * behaviour, and the watcher thread that waits on the game process. The tests share process-wide
 * state through the game flag and game_pid: claim_running_game sets both as a launch would, and
 * the fixture's TearDown clears them so no test inherits a running game. FakeShell records window
 * operations and sent events, which the tests then compare. Injected monotonic and wall clocks
 * make session lengths and timestamps exact, so the stats file contents can be checked byte for
 * byte.
 */
#include "game/watcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "game/launch.hpp"
#include "platform/process.hpp"
#include "sleeping_child.hpp"
#include "temp_dir.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WindowOp;
using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Ops = std::vector<WindowOp>;

// Gathers the window operations in call order, and fails the test if any of them targets a window
// other than "main".
Ops ops_of(const FakeShell& shell) {
  Ops ops;
  for (const auto& call : shell.window_calls()) {
    EXPECT_EQ(call.label, "main");
    ops.push_back(call.op);
  }
  return ops;
}

std::size_t count_events(const FakeShell& shell, std::string_view name) {
  std::size_t count = 0;
  for (const auto& event : shell.events()) count += event.name == name ? 1 : 0;
  return count;
}

// Polls every 5 ms because the watcher sends its event from its own thread. It returns false once
// the deadline passes, so a lost event fails the test instead of hanging it.
bool wait_for_event(const FakeShell& shell, std::string_view name,
                    std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count_events(shell, name) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A monotonic clock that stands still at `start` until it is asked a second
// time, which answers `start + length`.
MonotonicClock two_readings(std::chrono::steady_clock::duration length) {
  // The start lies 1000 hours past the clock's epoch, so it is never the default time point. Every
  // reading after the first returns start + length, not only the second.
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  // The counter is shared and atomic, so copies of the clock share one sequence of readings.
  auto readings = std::make_shared<std::atomic<int>>(0);
  return [start, length, readings] { return (*readings)++ == 0 ? start : start + length; };
}

WallClock fixed_wall(std::uint64_t unix_secs) {
  return [unix_secs] {
    return std::chrono::system_clock::time_point{} + std::chrono::seconds(unix_secs);
  };
}

// The game flag and pid as play leaves them while a game runs.
void claim_running_game(std::uint32_t pid) {
  ASSERT_TRUE(claim_game());
  game_pid.exchange(pid);
}

class FinishGame : public ::testing::Test {
 protected:
  // Clears the flag and pid that claim_running_game set, even when a test stops part-way.
  void TearDown() override {
    release_game();
    game_pid.exchange(0);
  }

  WatchedGame game(std::chrono::steady_clock::duration length, CloseBehaviour behaviour) {
    WatchedGame watched{.pid = 4242,
                        .close_behaviour = behaviour,
                        .stats_file = dir_ / "stats.json",
                        .monotonic = two_readings(length),
                        .wall = fixed_wall(1765000000)};
    // Uses up the clock's first reading, so the reading finish_game takes is start + length.
    watched.started = watched.monotonic();
    return watched;
  }

  TempDir dir_;
  FakeShell shell_;
};

// --- Statistics ------------------------------------------------------------------------

TEST(AddSession, CountsSessionsOfThirtySecondsOrMore) {
  // 29 s and 0 s fall below the 30 s threshold and leave the stats unchanged. 30 s gives 100 + 30
  // = 130 total seconds, 2 + 1 = 3 sessions and last_played 900. 3600 s gives 3700 total seconds.
  const Stats before{.total_seconds = 100, .sessions = 2, .last_played = 5};
  EXPECT_EQ(add_session(before, 29s, 900), before);
  EXPECT_EQ(add_session(before, 0s, 900), before);
  EXPECT_EQ(add_session(before, 30s, 900),
            (Stats{.total_seconds = 130, .sessions = 3, .last_played = 900}));
  EXPECT_EQ(add_session(before, 3600s, 901),
            (Stats{.total_seconds = 3700, .sessions = 3, .last_played = 901}));
}

TEST_F(FinishGame, AShortSessionStillWritesStatsWithZeros) {
  claim_running_game(4242);
  // 29.9 s falls just short of 30 s. There is no earlier file, so default Stats are written in
  // this two-space-indented layout.
  finish_game(shell_, game(29900ms, CloseBehaviour::Keep));
  EXPECT_FALSE(game_running());
  EXPECT_EQ(game_pid.load(), 0U);
  ASSERT_TRUE(fs::exists(dir_ / "stats.json"));
  EXPECT_EQ(read_file(dir_ / "stats.json"),
            "{\n  \"totalSeconds\": 0,\n  \"sessions\": 0,\n  \"lastPlayed\": 0\n}");
}

TEST_F(FinishGame, AThirtySecondSessionIsAdded) {
  write_file(dir_ / "stats.json", R"({"totalSeconds": 70, "sessions": 1, "lastPlayed": 9})");
  claim_running_game(4242);
  // 70 + 30 = 100 total seconds and 1 + 1 = 2 sessions, and lastPlayed comes from the fixed wall
  // clock.
  finish_game(shell_, game(30s, CloseBehaviour::Keep));
  EXPECT_EQ(read_stats(dir_ / "stats.json"),
            (Stats{.total_seconds = 100, .sessions = 2, .last_played = 1765000000}));
}

TEST_F(FinishGame, SendsTheEventOnceWithANullPayload) {
  claim_running_game(4242);
  finish_game(shell_, game(1s, CloseBehaviour::Keep));
  ASSERT_EQ(shell_.events().size(), 1U);
  EXPECT_EQ(shell_.events()[0].name, "mh://game-closed");
  EXPECT_EQ(shell_.events()[0].payload, "null");
}

TEST_F(FinishGame, ShowsAndFocusesAHiddenWindow) {
  claim_running_game(4242);
  finish_game(shell_, game(1s, CloseBehaviour::Hide));
  EXPECT_EQ(ops_of(shell_), (Ops{WindowOp::Show, WindowOp::SetFocus}));
}

TEST_F(FinishGame, LeavesAKeptWindowAlone) {
  claim_running_game(4242);
  finish_game(shell_, game(1s, CloseBehaviour::Keep));
  EXPECT_TRUE(shell_.window_calls().empty());
}

TEST_F(FinishGame, IgnoresWindowFailuresAndAMissingWindow) {
  claim_running_game(4242);
  // The window exists but every operation on it fails. finish_game still attempts both Show and
  // SetFocus.
  shell_.fail_window_ops("gone");
  finish_game(shell_, game(1s, CloseBehaviour::Hide));
  EXPECT_EQ(ops_of(shell_), (Ops{WindowOp::Show, WindowOp::SetFocus}));

  // The second constructor argument gives a shell with no window. Only the event is sent, and no
  // window operation is attempted.
  FakeShell windowless({}, false);
  claim_running_game(4242);
  finish_game(windowless, game(1s, CloseBehaviour::Hide));
  EXPECT_TRUE(windowless.window_calls().empty());
  EXPECT_EQ(count_events(windowless, kGameClosedEvent), 1U);
}

TEST_F(FinishGame, AnUnwritableStatsFileIsReportedOnStandardErrorOnly) {
  // A directory at the stats path makes the write fail.
  fs::create_directories(dir_ / "stats.json");
  claim_running_game(4242);
  ::testing::internal::CaptureStderr();
  finish_game(shell_, game(45s, CloseBehaviour::Hide));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The line carries the write's own text, not the error kind's prefix.
  const auto failure = write_stats(Stats{}, dir_ / "stats.json");
  ASSERT_FALSE(failure);
  EXPECT_EQ(errors, "istatistikler yazilamadi: " + failure.error().detail + "\n");
  // Checks that the error kind's description does not appear in the line.
  EXPECT_EQ(errors.find("dosya hatası"), std::string::npos) << errors;
  // A failed write still clears the flag, sends the event once and restores the window.
  EXPECT_FALSE(game_running());
  EXPECT_EQ(count_events(shell_, kGameClosedEvent), 1U);
  EXPECT_EQ(ops_of(shell_), (Ops{WindowOp::Show, WindowOp::SetFocus}));
}

TEST_F(FinishGame, RemovesTheArgumentFile) {
  write_file(dir_ / "temp/launch-x.args", "\"-Dmorvenhald.token=t\"\n");
  WatchedGame watched = game(1s, CloseBehaviour::Keep);
  watched.argument_file = dir_ / "temp/launch-x.args";
  claim_running_game(4242);
  finish_game(shell_, watched);
  EXPECT_FALSE(fs::exists(dir_ / "temp/launch-x.args"));
}

// --- Close behaviour ---------------------------------------------------------------------

TEST(ApplyCloseBehaviour, HideHidesTheMainWindow) {
  FakeShell shell;
  apply_close_behaviour(shell, CloseBehaviour::Hide);
  EXPECT_EQ(ops_of(shell), (Ops{WindowOp::Hide}));
  EXPECT_FALSE(shell.exit_code());
}

TEST(ApplyCloseBehaviour, HideWithoutAWindowDoesNothing) {
  FakeShell shell({}, false);
  apply_close_behaviour(shell, CloseBehaviour::Hide);
  EXPECT_TRUE(shell.window_calls().empty());
}

TEST(ApplyCloseBehaviour, KeepLeavesTheWindow) {
  FakeShell shell;
  apply_close_behaviour(shell, CloseBehaviour::Keep);
  EXPECT_TRUE(shell.window_calls().empty());
  EXPECT_FALSE(shell.exit_code());
}

TEST(ApplyCloseBehaviour, ExitEndsTheLauncherWithCodeZero) {
  FakeShell shell;
  apply_close_behaviour(shell, CloseBehaviour::Exit);
  EXPECT_EQ(shell.exit_code(), std::optional<int>(0));
  EXPECT_TRUE(shell.window_calls().empty());
}

// --- The watcher's thread -------------------------------------------------------------------

class WatchGame : public FinishGame {};

TEST_F(WatchGame, WaitsForTheProcessThenFinishes) {
  TempDir work;
  // The child sleeps for about 0.3 s. The later check allows 250 ms for timer slack.
  auto pid = platform::start_process(testing::sleeping_child("0.3", work.path()));
  ASSERT_TRUE(pid.has_value());
  claim_running_game(static_cast<std::uint32_t>(*pid));
  auto shell = std::make_shared<FakeShell>();
  write_file(dir_ / "temp/launch-y.args", "x");
  const auto before = std::chrono::steady_clock::now();
  // watch_game returns as soon as its thread has started, before the process ends.
  ASSERT_TRUE(watch_game(shell, {.pid = *pid,
                                 .argument_file = dir_ / "temp/launch-y.args",
                                 .close_behaviour = CloseBehaviour::Hide,
                                 .stats_file = dir_ / "stats.json"})
                  .has_value());
  // The game still runs: nothing has happened yet.
  EXPECT_TRUE(game_running());
  EXPECT_EQ(count_events(*shell, kGameClosedEvent), 0U);

  ASSERT_TRUE(wait_for_event(*shell, kGameClosedEvent));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_FALSE(game_running());
  EXPECT_EQ(game_pid.load(), 0U);
  EXPECT_FALSE(fs::exists(dir_ / "temp/launch-y.args"));
  // A session of about 0.3 s is below the threshold, so the file holds zeros.
  EXPECT_EQ(read_stats(dir_ / "stats.json"), Stats{});
  EXPECT_EQ(ops_of(*shell), (Ops{WindowOp::Show, WindowOp::SetFocus}));
  // Waits a little longer to show that no second game-closed event follows.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_events(*shell, kGameClosedEvent), 1U);
}

TEST_F(WatchGame, AFailedWaitStillCountsAsTheEnd) {
  // No child of this process has this id, so the wait fails at once.
  claim_running_game(1);
  auto shell = std::make_shared<FakeShell>();
  // No argument file is given, and a failed wait must still run the whole finish.
  ASSERT_TRUE(watch_game(shell, {.pid = 1,
                                 .close_behaviour = CloseBehaviour::Keep,
                                 .stats_file = dir_ / "stats.json"})
                  .has_value());
  ASSERT_TRUE(wait_for_event(*shell, kGameClosedEvent));
  EXPECT_FALSE(game_running());
  EXPECT_TRUE(fs::exists(dir_ / "stats.json"));
}

}  // namespace
}  // namespace mh::game
