/*
 * Declares the settings and store commands and the records they exchange with the page, with
 * RecordTraits giving each field its JSON key. The two argument records require their single
 * field. PlayerProfile joins the account's username with the totals from the stats file.
 */
#pragma once
// The settings commands and the small commands answered from the local store.

#include "commands/command.hpp"
#include "store/store.hpp"

namespace mh::commands {

struct SaveSettingsArgs {
  // Written whole by save_settings, whose discord flag also switches the presence thread before
  // the file is written.
  Settings settings;
};

struct ValidateUsernameArgs {
  std::string name;
};

// Filled by profile: username comes from the account file, and the other three fields come from
// the stats file as stored.
struct PlayerProfile {
  std::string username;
  std::uint64_t total_seconds = 0;
  std::uint32_t sessions = 0;
  std::uint64_t last_played = 0;
};

CommandResult load_settings(CommandContext& ctx, const NoArgs& args);
CommandResult save_settings(CommandContext& ctx, const SaveSettingsArgs& args);
CommandResult profile(CommandContext& ctx, const NoArgs& args);
CommandResult validate_username(CommandContext& ctx, const ValidateUsernameArgs& args);
CommandResult app_version(CommandContext& ctx, const NoArgs& args);
CommandResult is_game_running(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands

namespace mh::json {

template <>
struct RecordTraits<commands::SaveSettingsArgs> {
  static constexpr std::string_view name = "SaveSettingsArgs";
  static constexpr auto fields =
      std::tuple{field("settings", &commands::SaveSettingsArgs::settings, Presence::Required)};
};

template <>
struct RecordTraits<commands::ValidateUsernameArgs> {
  static constexpr std::string_view name = "ValidateUsernameArgs";
  static constexpr auto fields =
      std::tuple{field("name", &commands::ValidateUsernameArgs::name, Presence::Required)};
};

template <>
struct RecordTraits<commands::PlayerProfile> {
  static constexpr std::string_view name = "PlayerProfile";
  static constexpr auto fields = std::tuple{
      field("username", &commands::PlayerProfile::username),
      field("totalSeconds", &commands::PlayerProfile::total_seconds),
      field("sessions", &commands::PlayerProfile::sessions),
      field("lastPlayed", &commands::PlayerProfile::last_played),
  };
};

}  // namespace mh::json
