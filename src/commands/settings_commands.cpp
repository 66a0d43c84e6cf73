/*
 * Thin handlers over the local store. Each reads or writes the settings, account or stats file
 * named by the context, or answers from the version and game state, and returns JSON, a plain
 * value or null.
 */
#include "commands/settings_commands.hpp"

#include "game/launch.hpp"
#include "mh/version.hpp"
#include "online/discord.hpp"
#include "store/player_name.hpp"

namespace mh::commands {

CommandResult load_settings(CommandContext& ctx, const NoArgs&) {
  return json::to_json(read_settings(ctx.settings_file()));
}

CommandResult save_settings(CommandContext& ctx, const SaveSettingsArgs& args) {
  // The presence thread follows the switch even when the file cannot be written.
  set_presence_enabled(args.settings.discord);
  // A failed write answers the error's detail text, yet the presence switch above has already
  // changed.
  if (auto written = write_settings(args.settings, ctx.settings_file()); !written) {
    return std::unexpected(written.error().detail);
  }
  return nullptr;
}

CommandResult profile(CommandContext& ctx, const NoArgs&) {
  const Account account = read_account(ctx.account_file());
  const Stats stats = read_stats(ctx.stats_file());
  return json::to_json(
      PlayerProfile{account.username, stats.total_seconds, stats.sessions, stats.last_played});
}

CommandResult validate_username(CommandContext&, const ValidateUsernameArgs& args) {
  // Null when the name passes; otherwise the checker's own error text.
  if (auto ok = check_player_name(args.name); !ok) return std::unexpected(ok.error());
  return nullptr;
}

CommandResult app_version(CommandContext&, const NoArgs&) {
  return std::string(kLauncherVersion);
}

CommandResult is_game_running(CommandContext&, const NoArgs&) {
  return game::game_running();
}

}  // namespace mh::commands
