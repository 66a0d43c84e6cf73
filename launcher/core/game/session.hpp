#pragma once
// The install/update session: brings everything under the game root in line
// with the pack manifest and answers what the play command needs to start the
// game.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "game/metadata.hpp"
#include "net/session_context.hpp"

namespace mh::game {

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

// What play hands to the session; read-only there.
struct LaunchOptions {
  std::string player_name;
  std::vector<std::string> jvm_args;
  std::optional<std::string> token;
  std::uint64_t memory_mb = 0;
  std::optional<WindowSize> window_size;
  bool quick_play = false;
  bool full_screen = false;
  bool kiosk = false;
};

// The session's answer; owned by play afterwards.
struct LaunchPlan {
  std::filesystem::path java_executable;
  std::filesystem::path game_folder;
  std::filesystem::path assets_folder;
  std::filesystem::path natives_folder;
  std::vector<std::filesystem::path> class_path;
  std::string main_class;
  std::string player_name;
  std::string player_uuid;
  std::string access_token = "0";
  std::string asset_index_name;
  std::string version_name;
  std::string version_type = "release";
  std::optional<std::string> quick_play_server;
  std::vector<std::string> extra_jvm_flags;
  std::uint64_t memory_mb = 0;
  std::optional<WindowSize> window_size;
  bool full_screen = false;
  VersionJson version;
};

// Where the game vendor's and the loader's metadata are fetched from: start-up
// takes them from the installation settings; a test or the demo gives its own.
struct MetadataSources {
  std::string version_manifest_url;  // the vendor's version_manifest_v2.json
  std::string fabric_base_url;       // the loader's metadata service
  std::string assets_base_url;       // the vendor's asset objects
};

// Runs the whole session; the first failing step's error ends it. Waits on
// fetches and downloads: call it from a task, never from the window thread.
std::expected<LaunchPlan, CoreError> run_session(const net::SessionContext& context,
                                                 std::string_view manifest_url,
                                                 const LaunchOptions& options,
                                                 const MetadataSources& sources);

// The file whose advisory lock (flock) a session holds on its game root for its
// whole length; a second session on the same root fails at once.
std::filesystem::path session_lock_path(const std::filesystem::path& game_root);

// The name-based (version 3) UUID of "OfflinePlayer:" + name, lower-case hex.
std::string offline_uuid(std::string_view player_name);

// "1023 B", "1.5 KB", "5.0 GB"; never a unit above GB.
std::string format_size(std::uint64_t bytes);

}  // namespace mh::game
