#include "commands/settings_commands.hpp"

#include "game/launch.hpp"
#include "online/discord.hpp"
#include "store/player_name.hpp"

namespace mh::app {

inline constexpr std::string_view kAppVersion = "0.4.9";

CommandResult load_settings(CommandContext&, const NoArgs&) {
  return json::to_json(read_settings(settings_file_path()));
}

CommandResult save_settings(CommandContext&, const SaveSettingsArgs& args) {
  // The presence thread follows the switch even when the file cannot be written.
  set_presence_enabled(args.settings.discord);
  if (auto written = write_settings(args.settings, settings_file_path()); !written) {
    return std::unexpected(written.error().detail);
  }
  return nullptr;
}

CommandResult profile(CommandContext&, const NoArgs&) {
  const Account account = read_account(account_file_path());
  const Stats stats = read_stats(stats_path());
  return json::to_json(
      PlayerProfile{account.username, stats.total_seconds, stats.sessions, stats.last_played});
}

CommandResult validate_username(CommandContext&, const ValidateUsernameArgs& args) {
  if (auto ok = check_player_name(args.name); !ok) return std::unexpected(ok.error());
  return nullptr;
}

CommandResult app_version(CommandContext&, const NoArgs&) {
  return std::string(kAppVersion);
}

CommandResult is_game_running(CommandContext&, const NoArgs&) {
  return game_running.load();
}

}  // namespace mh::app
