#pragma once
// The settings commands and the small commands answered from the local store.

#include "app/command.hpp"
#include "store/store.hpp"

namespace mh::app {

struct SaveSettingsArgs {
  Settings settings;
};

struct ValidateUsernameArgs {
  std::string name;
};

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

}  // namespace mh::app

namespace mh::json {

template <>
struct RecordTraits<app::SaveSettingsArgs> {
  static constexpr std::string_view name = "SaveSettingsArgs";
  static constexpr auto fields =
      std::tuple{field("settings", &app::SaveSettingsArgs::settings, Presence::Required)};
};

template <>
struct RecordTraits<app::ValidateUsernameArgs> {
  static constexpr std::string_view name = "ValidateUsernameArgs";
  static constexpr auto fields =
      std::tuple{field("name", &app::ValidateUsernameArgs::name, Presence::Required)};
};

template <>
struct RecordTraits<app::PlayerProfile> {
  static constexpr std::string_view name = "PlayerProfile";
  static constexpr auto fields = std::tuple{
      field("username", &app::PlayerProfile::username),
      field("totalSeconds", &app::PlayerProfile::total_seconds),
      field("sessions", &app::PlayerProfile::sessions),
      field("lastPlayed", &app::PlayerProfile::last_played),
  };
};

}  // namespace mh::json
