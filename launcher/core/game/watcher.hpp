#pragma once
// What the launcher does with its window once the game has started, and the
// one watcher per game that waits for its end: the running state cleared, the
// play statistics, "mh://game-closed" and the window brought back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.hpp"
#include "store/store.hpp"

namespace mh::game {

inline constexpr std::string_view kGameClosedEvent = "mh://game-closed";
// Shorter sessions are not counted.
inline constexpr std::chrono::seconds kCountedSession{30};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Everything the watcher owns: moved into its thread when it starts.
struct WatchedGame {
  int pid = 0;
  // The token's argument file, deleted when the game has ended.
  std::optional<std::filesystem::path> argument_file;
  CloseBehaviour close_behaviour = CloseBehaviour::Hide;
  std::filesystem::path stats_file;
  MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
  WallClock wall = [] { return std::chrono::system_clock::now(); };
  // Taken by watch_game as it starts the thread.
  std::chrono::steady_clock::time_point started;
};

// "hide" hides the window "main", "keep" leaves it, "exit" ends the launcher
// with exit code 0 (the game runs on). Window failures are ignored.
void apply_close_behaviour(platform::Shell& shell, CloseBehaviour behaviour);

// The statistics after one session of `length` ending at `now_unix`: counted
// only from 30 seconds on.
Stats add_session(Stats stats, std::chrono::seconds length, std::uint64_t now_unix);

// What follows the game's end, in order: the argument file removed, the running
// flag and the pid cleared, stats.json rewritten (a failure goes to standard
// error only), the event, and with "hide" the window shown and focused.
void finish_game(platform::Shell& shell, const WatchedGame& game);

// Starts the watcher's detached thread: it waits for the game without a
// time-out, then finish_game. The shell must stay usable for as long as the
// thread runs; `shell` keeps it. Fails only when no thread can be made.
std::expected<void, std::string> watch_game(std::shared_ptr<platform::Shell> shell,
                                            WatchedGame game);

}  // namespace mh::game
