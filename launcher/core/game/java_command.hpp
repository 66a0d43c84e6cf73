#pragma once
// The Java command line of a launch: the heap sizes, the player's JVM
// arguments, the placeholders of the version metadata's arguments and the
// whole argument list in the order the game expects.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "game/session.hpp"
#include "net/session_context.hpp"
#include "store/store.hpp"

namespace mh::game {

inline constexpr std::string_view kLauncherName = "MorvenhaldLauncher";
inline constexpr std::string_view kLauncherVersion = "0.1.0";
inline constexpr std::string_view kTokenPropertyPrefix = "-Dmorvenhald.token=";

// The heap in MB for the memory setting (0: automatic) on a machine with
// `total_mb` of physical memory.
std::uint64_t heap_size_mb(std::uint64_t memory_setting_mb, std::uint64_t total_mb);
// The initial heap ("-Xms") for a heap of `heap_mb`.
std::uint64_t initial_heap_mb(std::uint64_t heap_mb);

// The pieces of a text split at Unicode white space, none of them empty.
std::vector<std::string> split_at_white_space(std::string_view text);

// The system pair first, then the player's pieces with every adjacent
// "--add-modules" "jdk.incubator.vector" left out (the pair is there already).
std::vector<std::string> launch_jvm_args(std::string_view jvm_args_setting);

// What play hands the session for these settings and this account.
LaunchOptions launch_options(const Settings& settings, const Account& account,
                             std::uint64_t heap_mb);

using PlaceholderMap = std::map<std::string, std::string, std::less<>>;

// A path as text; bytes that are not text are replaced.
std::string path_text(const std::filesystem::path& path);

// The paths joined with ":" (`non_windows`) or ";".
std::string join_classpath(const std::vector<std::filesystem::path>& paths, bool non_windows);

PlaceholderMap placeholder_map(const LaunchPlan& plan, net::TargetPlatform target);

// One pass from left to right: "${name}" becomes the name's value, or nothing
// for an unknown name; a "$" without "{" and a "${" without "}" stay as they
// are. Values are not scanned again.
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map);

// The whole argument list after the program, in order: heap, collector flags,
// the plan's extra flags, the JVM arguments (or the library path and class
// path), the main class, the game arguments, size, full screen, quick play.
std::vector<std::string> java_arguments(const LaunchPlan& plan, net::TargetPlatform target);

// One argument as a line of a Java argument file ("@file"): quoted, with the
// characters the file's reader treats specially escaped.
std::string java_argument_file_line(std::string_view argument);

// The token property of the plan's extra flags moved into a 0600 argument file
// in `temp_folder`; the flag is replaced by "@<file>". Answers the file, or
// none when the plan carries no token. The caller deletes the file when the
// game has ended.
std::expected<std::optional<std::filesystem::path>, CoreError> move_token_to_argument_file(
    LaunchPlan& plan, const std::filesystem::path& temp_folder);

// Removes argument files an earlier launch left in `temp_folder` (a launcher
// that ended while its game ran on never deleted its own).
void remove_stale_argument_files(const std::filesystem::path& temp_folder);

// The graphics-card preference data for a setting.
std::string_view gpu_preference_data(GpuPreference gpu);

}  // namespace mh::game
