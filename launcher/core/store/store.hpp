#pragma once
// The launcher's local store: the data folder and the game root, the layout
// below them, and the four records kept on disk. Nothing is cached: every
// operation reads its file again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"

namespace mh {

namespace fs = std::filesystem;

enum class CloseBehaviour { Hide, Keep, Exit };
enum class GpuPreference { Auto, HighPerformance, PowerSaving };

struct Settings {
  std::string username;
  std::uint64_t memory_mb = 0;
  CloseBehaviour close_behaviour = CloseBehaviour::Hide;
  GpuPreference gpu = GpuPreference::Auto;
  std::string game_root;
  bool fullscreen = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool discord = true;
  std::string jvm_args;
  bool operator==(const Settings&) const = default;
};

// An Account whose three fields are empty stands for no stored account.
struct Account {
  std::string username;
  std::string token;
  std::string uuid;
  bool operator==(const Account&) const = default;
  bool empty() const { return username.empty() && token.empty() && uuid.empty(); }
};

struct Stats {
  std::uint64_t total_seconds = 0;
  std::uint32_t sessions = 0;
  std::uint64_t last_played = 0;
  bool operator==(const Stats&) const = default;
};

struct InstallState {
  std::string pack_hash;
  std::string pack_version;
  std::string minecraft;
  std::string fabric_loader;
  std::string java_release;
  std::vector<std::string> mod_hashes;     // "name:sha1"
  std::vector<std::string> overlay_files;  // "relative/path:sha1"
  bool operator==(const InstallState&) const = default;
};

// The environment values the data folder is resolved from; none where unset.
// Start-up reads them once.
struct DataDirEnvironment {
  std::optional<std::string> appdata;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};

// Data folder: $APPDATA/Morvenhald when APPDATA is set, else the XDG data home
// ($XDG_DATA_HOME, else $HOME/.local/share) with Morvenhald inside; none when none is set.
std::optional<fs::path> resolve_data_dir(const DataDirEnvironment& environment);

// The record files of the data folder `data_folder` ("." when there is none).
fs::path settings_file_path(const fs::path& data_folder);
fs::path account_file_path(const fs::path& data_folder);
fs::path stats_path(const fs::path& data_folder);

// The settings' gameRoot trimmed of Unicode white space when that leaves text,
// else `data_folder` (the data folder, or ".").
fs::path resolve_game_root(std::string_view game_root_setting, const fs::path& data_folder);

fs::path game_dir(const fs::path& root);
fs::path mods_dir(const fs::path& root);
fs::path resourcepacks_dir(const fs::path& root);
// resourcepacks/{name}, or none when the name would leave that folder.
std::optional<fs::path> pack_dir(const fs::path& root, std::string_view pack_name);
// True when game/.mhdev exists and is a regular file.
bool is_dev_mode(const fs::path& root);
fs::path install_state_path(const fs::path& root);

// Readers never fail: anything unreadable gives the record's defaults.
Settings read_settings(const fs::path& path);
Account read_account(const fs::path& path);
Stats read_stats(const fs::path& path);
InstallState read_install_state(const fs::path& path);

// Writers return the first I/O error, carrying the system's own message.
std::expected<void, CoreError> write_settings(const Settings& settings, const fs::path& path);
std::expected<void, CoreError> write_account(const Account& account, const fs::path& path);
std::expected<void, CoreError> delete_account_file(const fs::path& path);
std::expected<void, CoreError> write_stats(const Stats& stats, const fs::path& path);
std::expected<void, CoreError> write_install_state(const InstallState& state, const fs::path& path);

// Whole Unix seconds of the wall clock; 0 before 1970.
std::uint64_t now_unix_secs();
std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time);

}  // namespace mh

namespace mh::json {

template <>
struct EnumTraits<CloseBehaviour> {
  static constexpr std::string_view name = "CloseBehaviour";
  static constexpr std::array<std::pair<CloseBehaviour, std::string_view>, 3> variants{{
      {CloseBehaviour::Hide, "hide"},
      {CloseBehaviour::Keep, "keep"},
      {CloseBehaviour::Exit, "exit"},
  }};
};

template <>
struct EnumTraits<GpuPreference> {
  static constexpr std::string_view name = "GpuPreference";
  static constexpr std::array<std::pair<GpuPreference, std::string_view>, 3> variants{{
      {GpuPreference::Auto, "auto"},
      {GpuPreference::HighPerformance, "highPerformance"},
      {GpuPreference::PowerSaving, "powerSaving"},
  }};
};

template <>
struct RecordTraits<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{
      field("username", &Settings::username),
      field("memoryMb", &Settings::memory_mb),
      field("closeBehaviour", &Settings::close_behaviour),
      field("gpu", &Settings::gpu),
      field("gameRoot", &Settings::game_root),
      field("fullscreen", &Settings::fullscreen),
      field("width", &Settings::width),
      field("height", &Settings::height),
      field("discord", &Settings::discord),
      field("jvmArgs", &Settings::jvm_args),
  };
};

template <>
struct RecordTraits<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields = std::tuple{
      field("username", &Account::username, Presence::Required),
      field("token", &Account::token, Presence::Required),
      field("uuid", &Account::uuid),
  };
};

template <>
struct RecordTraits<Stats> {
  static constexpr std::string_view name = "Stats";
  static constexpr auto fields = std::tuple{
      field("totalSeconds", &Stats::total_seconds),
      field("sessions", &Stats::sessions),
      field("lastPlayed", &Stats::last_played),
  };
};

template <>
struct RecordTraits<InstallState> {
  static constexpr std::string_view name = "InstallState";
  static constexpr auto fields = std::tuple{
      field("packHash", &InstallState::pack_hash),
      field("packVersion", &InstallState::pack_version),
      field("minecraft", &InstallState::minecraft),
      field("fabricLoader", &InstallState::fabric_loader),
      field("javaRelease", &InstallState::java_release),
      field("modHashes", &InstallState::mod_hashes),
      field("overlayFiles", &InstallState::overlay_files),
  };
};

}  // namespace mh::json
