/*
 * Declares the argument and answer records of the quick commands, and through RecordTraits the
 * JSON key of each field. Each argument record marks its single field Required, while the answer
 * records give no presence. The camelCase keys, such as totalMemoryMb, are the names the page
 * reads. The handlers read the system, the game folder and the presence state afresh on each call.
 */
#pragma once
// The quick commands, answered on the window's thread: system information,
// memory use, the game's log and screenshots, the opener and the presence state.

#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"

namespace mh::commands {

struct GameLogArgs {
  // Passed through logs::clamp_log_limit before use, so any value the page sends is brought into
  // range.
  std::uint64_t limit = 0;
};

struct OpenPathArgs {
  // A UTF-8 text. open_path refuses an empty path, one containing a NUL, and one that resolves
  // outside the game folder.
  std::string path;
};

struct OpenLinkArgs {
  // Only "discord" and "instagram" name a link; any other id is an error that quotes the id.
  std::string id;
};

struct SystemInfo {
  std::uint64_t total_memory_mb = 0;
  std::uint64_t recommended_memory_mb = 0;
  std::uint64_t max_memory_mb = 0;
  // At least 1, even when the logical processor count reads as 0.
  std::uint64_t cpu_count = 0;
  // Set only when the environment found the data folder; otherwise it stays empty.
  std::optional<std::string> default_root;
  std::vector<std::string> system_jvm_args;
};

struct MemoryUsage {
  std::uint64_t total_mb = 0;
  // Total minus available, with available capped at total so the subtraction cannot wrap. All
  // three fields are bytes shifted right by 20, so 8 GiB gives 8192.
  std::uint64_t used_mb = 0;
  // 0 when no game pid is recorded or its resident size cannot be read.
  std::uint64_t game_mb = 0;
};

struct PresenceState {
  bool connected = false;
  // kPresenceChecking when presence_status has no text yet. It is read after connected and may
  // come from a different report.
  std::string message;
};

inline constexpr std::string_view kPathNotFound = "Yol bulunamadı.";
inline constexpr std::string_view kPathOutsideGame = "Bu yol oyun klasörünün dışında.";

CommandResult system_info(CommandContext& ctx, const NoArgs& args);
CommandResult memory_usage(CommandContext& ctx, const NoArgs& args);
CommandResult game_log(CommandContext& ctx, const GameLogArgs& args);
CommandResult screenshots(CommandContext& ctx, const NoArgs& args);
CommandResult open_path(CommandContext& ctx, const OpenPathArgs& args);
CommandResult open_link(CommandContext& ctx, const OpenLinkArgs& args);
CommandResult open_game_folder(CommandContext& ctx, const NoArgs& args);
CommandResult discord_state(CommandContext& ctx, const NoArgs& args);

// Whether `path` is `folder` or lies below it, compared component by component
// (both canonical).
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace mh::commands

namespace mh::json {

template <>
struct RecordTraits<commands::GameLogArgs> {
  static constexpr std::string_view name = "GameLogArgs";
  static constexpr auto fields =
      std::tuple{field("limit", &commands::GameLogArgs::limit, Presence::Required)};
};

template <>
struct RecordTraits<commands::OpenPathArgs> {
  static constexpr std::string_view name = "OpenPathArgs";
  static constexpr auto fields =
      std::tuple{field("path", &commands::OpenPathArgs::path, Presence::Required)};
};

template <>
struct RecordTraits<commands::OpenLinkArgs> {
  static constexpr std::string_view name = "OpenLinkArgs";
  static constexpr auto fields =
      std::tuple{field("id", &commands::OpenLinkArgs::id, Presence::Required)};
};

template <>
struct RecordTraits<commands::SystemInfo> {
  static constexpr std::string_view name = "SystemInfo";
  static constexpr auto fields = std::tuple{
      field("totalMemoryMb", &commands::SystemInfo::total_memory_mb),
      field("recommendedMemoryMb", &commands::SystemInfo::recommended_memory_mb),
      field("maxMemoryMb", &commands::SystemInfo::max_memory_mb),
      field("cpuCount", &commands::SystemInfo::cpu_count),
      field("defaultRoot", &commands::SystemInfo::default_root),
      field("systemJvmArgs", &commands::SystemInfo::system_jvm_args),
  };
};

template <>
struct RecordTraits<commands::MemoryUsage> {
  static constexpr std::string_view name = "MemoryUsage";
  static constexpr auto fields = std::tuple{
      field("totalMb", &commands::MemoryUsage::total_mb),
      field("usedMb", &commands::MemoryUsage::used_mb),
      field("gameMb", &commands::MemoryUsage::game_mb),
  };
};

template <>
struct RecordTraits<commands::PresenceState> {
  static constexpr std::string_view name = "PresenceState";
  static constexpr auto fields = std::tuple{
      field("connected", &commands::PresenceState::connected),
      field("message", &commands::PresenceState::message),
  };
};

}  // namespace mh::json
