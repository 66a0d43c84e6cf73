/*
 * Runs the play command. It claims the single game slot, checks the signed-in account and player
 * name, and builds a session under the absolute game root. It lets the given SessionRunner produce
 * a launch plan, then starts Java from that plan and hands the process to a watcher.
 * play_with_session owns the claim: any error from run_play releases it, while success leaves it
 * held. The pid is published through game::game_pid, which memory_usage reads. Every error reaches
 * the page as one display text built by start_failure or format_core_error.
 */
#include "commands/play_commands.hpp"

#include <system_error>

#include "game/java_command.hpp"
#include "game/launch.hpp"
#include "game/watcher.hpp"
#include "net/progress.hpp"
#include "platform/gpu_preference.hpp"
#include "platform/process.hpp"
#include "platform/sysinfo.hpp"
#include "store/player_name.hpp"

namespace mh::commands {
namespace {

// The reason goes on the first line and the Java executable's path on the next. For example,
// reason "denied" and /opt/jdk/bin/java give two lines.
std::string start_failure(std::string_view reason, const std::filesystem::path& java) {
  return "Oyun başlatılamadı: " + std::string(reason) + "\n" + game::path_text(java);
}

// Relative to the folder the launcher runs in, so that a relative gameRoot
// still names the same folders once the game runs in its own.
std::filesystem::path absolute_root(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(root, error);
  // When absolute() fails, the root is kept as given rather than failing the launch. Otherwise "."
  // and ".." parts are folded, so "games/../mh" becomes "<cwd>/mh".
  return error ? root : absolute.lexically_normal();
}

// The process started from `plan`: the token moved into its argument file, the
// graphics-card preference, the process, its pid, the close behaviour and the
// watcher. The game is claimed; on failure the caller gives it back.
std::expected<void, std::string> start_planned_game(CommandContext& ctx, const Settings& settings,
                                                    game::LaunchPlan plan,
                                                    const std::filesystem::path& game_root,
                                                    net::TargetPlatform target) {
  // Not being able to record the preference never stops a launch.
  (void)platform::set_gpu_preference(ctx.data_folder(), game::path_text(plan.java_executable),
                                     game::gpu_preference_data(settings.gpu));

  const std::filesystem::path temp_folder = game_root / "temp";
  game::remove_stale_argument_files(temp_folder);
  // Moves the token out of the plan into a file under temp. If that fails, the process is never
  // started.
  auto argument_file = game::move_token_to_argument_file(plan, temp_folder);
  if (!argument_file) {
    return std::unexpected(start_failure(argument_file.error().detail, plan.java_executable));
  }
  // The inner optional may hold no file. Only an existing file is removed, and removal errors are
  // ignored.
  const auto forget_argument_file = [&] {
    std::error_code ignored;
    if (*argument_file) std::filesystem::remove(**argument_file, ignored);
  };

  auto pid = platform::start_process({.program = plan.java_executable,
                                      .args = game::java_arguments(plan, target),
                                      .working_folder = plan.game_folder});
  // A failed start removes the argument file, so the token moved into it does not stay behind.
  if (!pid) {
    forget_argument_file();
    return std::unexpected(
        start_failure(platform::os_error_text(pid.error()), plan.java_executable));
  }
  // Stored as soon as the process exists, so memory_usage can report the game's resident size
  // while it runs.
  game::game_pid.exchange(static_cast<std::uint32_t>(*pid));
  game::apply_close_behaviour(ctx.shell, settings.close_behaviour);

  auto watching =
      game::watch_game(ctx.lasting_shell(), {.pid = *pid,
                                             .argument_file = *argument_file,
                                             .close_behaviour = settings.close_behaviour,
                                             .stats_file = ctx.stats_file(),
                                             .monotonic = ctx.environment.monotonic_clock,
                                             .wall = ctx.environment.clock});
  // The game already runs; without a watcher nothing would ever end the launch.
  if (!watching) ctx.fatal("failed to spawn thread: " + watching.error());
  return {};
}

std::expected<void, std::string> run_play(CommandContext& ctx, const SessionRunner& run_session) {
  const Settings settings = read_settings(ctx.settings_file());
  const Account account = read_account(ctx.account_file());
  // Both the token and the username are required; either one empty means no one has signed in.
  if (account.token.empty() || account.username.empty()) {
    return std::unexpected(std::string(kSignInFirst));
  }
  if (auto name = check_player_name(account.username); !name) {
    return std::unexpected(name.error());
  }
  const std::filesystem::path game_root = absolute_root(ctx.game_root(settings));
  // Total memory and the user's memory setting together pick the Java heap size through
  // heap_size_mb.
  const std::uint64_t total_mb =
      platform::total_memory_mb(platform::SystemInfoReader(ctx.environment.proc_root));
  const game::LaunchOptions options =
      game::launch_options(settings, account, game::heap_size_mb(settings.memory_mb, total_mb));

  auto session = net::new_session_context(game_root, net::progress_event_sink(ctx.shell),
                                          ctx.environment.http);
  if (!session) return std::unexpected(format_core_error(session.error()));
  auto plan = run_session(*session, ctx.environment.manifest_url, options);
  if (!plan) return std::unexpected(format_core_error(plan.error()));
  // The plan is moved in, and the session's target picks the platform form of the Java arguments.
  return start_planned_game(ctx, settings, std::move(*plan), game_root, session->target);
}

}  // namespace

CommandResult play_with_session(CommandContext& ctx, const SessionRunner& run_session) {
  // One launch at a time. A second play while the claim is held fails at once with
  // kGameAlreadyOpen, before any file is read.
  if (!game::claim_game()) return std::unexpected(std::string(kGameAlreadyOpen));
  auto played = run_play(ctx, run_session);
  if (!played) {
    game::release_game();
    return std::unexpected(std::move(played.error()));
  }
  // Success keeps the claim; the running game still owns it.
  return nullptr;
}

CommandResult play(CommandContext& ctx, const NoArgs&) {
  return play_with_session(
      ctx, [&ctx](const net::SessionContext& context, std::string_view manifest_url,
                  const game::LaunchOptions& options) {
        // ctx is captured by reference, so the runner must not outlive the command's context.
        return game::run_session(context, manifest_url, options, ctx.environment.metadata);
      });
}

}  // namespace mh::commands
