/*
 * Reacts to the game's start and end. apply_close_behaviour acts on the launcher window once the
 * game is running. watch_game moves the WatchedGame into a detached thread that waits for its pid
 * and then runs finish_game. finish_game removes the argument file, clears the running state,
 * folds the session into the stats through add_session, emits the closed event and restores the
 * window. Both clocks are called through WatchedGame, so session length and time stamp come from
 * whatever functions the caller stored there.
 */
#include "game/watcher.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "game/launch.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"

namespace mh::game {

void apply_close_behaviour(platform::Shell& shell, CloseBehaviour behaviour) {
  switch (behaviour) {
    case CloseBehaviour::Hide:
      if (auto window = main_window(shell)) (void)window->hide();
      return;
    case CloseBehaviour::Keep:
      return;
    case CloseBehaviour::Exit:
      // The request cannot fail here: the loop ends and run() returns 0.
      shell.request_exit(0);
      return;
  }
}

Stats add_session(Stats stats, std::chrono::seconds length, std::uint64_t now_unix) {
  // A 29-second session returns the stats unchanged, while a 30-second one is added.
  if (length < kCountedSession) return stats;
  stats.total_seconds += static_cast<std::uint64_t>(length.count());
  stats.sessions += 1;
  stats.last_played = now_unix;
  return stats;
}

void finish_game(platform::Shell& shell, const WatchedGame& game) {
  if (game.argument_file) {
    std::error_code ignored;
    std::filesystem::remove(*game.argument_file, ignored);
  }
  release_game();
  game_pid.exchange(0);

  // Measured on the monotonic clock from the point watch_game stored, so a change of the wall
  // clock during play does not alter the length; started at t and ended at t+95s gives 95 seconds.
  const auto length =
      std::chrono::duration_cast<std::chrono::seconds>(game.monotonic() - game.started);
  const Stats stats = add_session(read_stats(game.stats_file), length, unix_secs_at(game.wall()));
  if (auto written = write_stats(stats, game.stats_file); !written) {
    // The failure's own text (path and cause), without the kind's prefix.
    const std::string line = "istatistikler yazilamadi: " + written.error().detail + "\n";
    std::fputs(line.c_str(), stderr);
  }

  shell.emit(kGameClosedEvent, "null");
  // Only "hide" brings the window back, since "keep" never hid it and "exit" ended the launcher.
  if (game.close_behaviour == CloseBehaviour::Hide) {
    if (auto window = main_window(shell)) {
      (void)window->show();
      (void)window->set_focus();
    }
  }
}

std::expected<void, std::string> watch_game(std::shared_ptr<platform::Shell> shell,
                                            WatchedGame game) {
  // Taken before the thread is made, so the time spent creating it counts toward the session.
  game.started = game.monotonic();
  try {
    std::thread([shell = std::move(shell), game = std::move(game)] {
      // A failed wait counts as the end too.
      (void)platform::wait_for_exit(game.pid);
      finish_game(*shell, game);
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

}  // namespace mh::game
