/*
 * Builds the Java command line for a launch. It picks heap sizes from the memory setting, splits
 * the player's JVM argument text and fills LaunchOptions. It then expands ${...} placeholders in
 * the version's argument lists and assembles the final argument vector in a fixed order. The token
 * property can be moved from the flags into a private argument file that the JVM reads through an
 * @path argument; remove_stale_argument_files deletes such files by their name prefix and suffix.
 * For the file to take the token's place, move_token_to_argument_file has to change
 * plan.extra_jvm_flags before java_arguments copies them.
 */
#include "game/java_command.hpp"

#include <algorithm>
#include <system_error>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "game/launch.hpp"
#include "game/private_file.hpp"

namespace mh::game {
namespace {

// The lowest heap an explicit memory setting can give.
constexpr std::uint64_t kMinHeapMb = 2048;
// The cap on -Xms, whatever -Xmx is.
constexpr std::uint64_t kMaxInitialHeapMb = 1024;
constexpr std::string_view kArgumentFilePrefix = "launch-";
constexpr std::string_view kArgumentFileSuffix = ".args";

void append_decimal(std::vector<std::string>& out, std::string_view flag, std::uint64_t value) {
  out.push_back(std::string(flag) + std::to_string(value) + "M");
}

}  // namespace

// A setting of 0 takes the recommendation for total_mb. Any setting below 2048 returns 2048
// without consulting max_memory_mb. Larger settings are capped: with 8192 asked and a maximum of
// 6144 the result is 6144.
std::uint64_t heap_size_mb(std::uint64_t memory_setting_mb, std::uint64_t total_mb) {
  if (memory_setting_mb == 0) return recommended_memory_mb(total_mb);
  if (memory_setting_mb < kMinHeapMb) return kMinHeapMb;
  return std::min(memory_setting_mb, max_memory_mb(total_mb));
}

// A heap of 4096 gives -Xms1024M, while a heap of 512 gives -Xms512M.
std::uint64_t initial_heap_mb(std::uint64_t heap_mb) {
  return std::min(heap_mb, kMaxInitialHeapMb);
}

// Runs of Unicode white space act as one separator and the ends yield no empty pieces, so "
// -Xss1M\t-Dx=y " gives -Xss1M and -Dx=y. Quotes get no special handling, so a quoted argument
// containing a space is split.
std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = decode_utf8(text, at);
    // A byte that is not text belongs to the piece like any other character.
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && is_unicode_white_space(decoded->cp)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(text.substr(at, length));
    }
    at += length;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<std::string> launch_jvm_args(std::string_view jvm_args_setting) {
  // The system arguments always come first.
  std::vector<std::string> args(kSystemJvmArgs.begin(), kSystemJvmArgs.end());
  const std::vector<std::string> pieces = split_at_white_space(jvm_args_setting);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // When the player's text repeats the first two system arguments as an adjacent pair, in that
    // order, the pair is skipped so it appears only once.
    if (i + 1 < pieces.size() && pieces[i] == kSystemJvmArgs[0] &&
        pieces[i + 1] == kSystemJvmArgs[1]) {
      ++i;
      continue;
    }
    args.push_back(pieces[i]);
  }
  return args;
}

LaunchOptions launch_options(const Settings& settings, const Account& account,
                             std::uint64_t heap_mb) {
  // Quick play and kiosk are always on; the token is taken from the account as it stands.
  LaunchOptions options{
      .player_name = account.username,
      .jvm_args = launch_jvm_args(settings.jvm_args),
      .token = account.token,
      .memory_mb = heap_mb,
      .quick_play = true,
      .full_screen = settings.fullscreen,
      .kiosk = true,
  };
  // A window size is set only when both dimensions are nonzero.
  if (settings.width != 0 && settings.height != 0) {
    options.window_size = WindowSize{settings.width, settings.height};
  }
  return options;
}

std::string path_text(const std::filesystem::path& path) {
  // Ill-formed bytes in the path are replaced, so the command line gets UTF-8 text.
  return replace_ill_formed_utf8(base::utf8_text(path));
}

std::string join_classpath(const std::vector<std::filesystem::path>& paths, bool non_windows) {
  // ':' is used for every target that is not Windows, and ';' for Windows.
  const char separator = non_windows ? ':' : ';';
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) joined.push_back(separator);
    joined += path_text(paths[i]);
  }
  return joined;
}

// library_directory expands to an empty string, and auth_session is "token:" followed by the
// access token.
PlaceholderMap placeholder_map(const LaunchPlan& plan, net::TargetPlatform target) {
  const bool non_windows = target.os != net::TargetOs::Windows;
  return {
      {"auth_player_name", plan.player_name},
      {"auth_uuid", plan.player_uuid},
      {"auth_access_token", plan.access_token},
      {"auth_session", "token:" + plan.access_token},
      {"user_type", "msa"},
      {"user_properties", "{}"},
      {"version_name", plan.version_name},
      {"version_type", plan.version_type},
      {"game_directory", path_text(plan.game_folder)},
      {"assets_root", path_text(plan.assets_folder)},
      {"game_assets", path_text(plan.assets_folder)},
      {"assets_index_name", plan.asset_index_name},
      {"natives_directory", path_text(plan.natives_folder)},
      {"launcher_name", std::string(kLauncherName)},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath", join_classpath(plan.class_path, non_windows)},
      {"classpath_separator", non_windows ? ":" : ";"},
      {"library_directory", ""},
  };
}

// A name missing from the map expands to nothing, so "a${x}b" with x mapped to 1 gives "a1b" and
// "${other}" gives "". A "${" with no later "}" ends the scan, and the rest is copied as it
// stands. The name runs to the first "}", so "${a${b}" looks up "a${b".
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const auto found = map.find(text.substr(open + 2, close - open - 2));
    if (found != map.end()) out += found->second;
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::vector<std::string> java_arguments(const LaunchPlan& plan, net::TargetPlatform target) {
  std::vector<std::string> args;
  // Order: -Xmx, -Xms, the fixed GC flags, the extra flags, the JVM arguments, the main class, the
  // game arguments, then window, fullscreen and quick play.
  append_decimal(args, "-Xmx", plan.memory_mb);
  append_decimal(args, "-Xms", initial_heap_mb(plan.memory_mb));
  args.insert(args.end(),
              {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
               "-XX:MaxGCPauseMillis=50", "-Dfile.encoding=UTF-8"});
  args.insert(args.end(), plan.extra_jvm_flags.begin(), plan.extra_jvm_flags.end());

  const PlaceholderMap map = placeholder_map(plan, target);
  const auto substituted = [&](const std::vector<ArgEntry>& entries) {
    for (const std::string& entry : collect_arguments(entries, target)) {
      args.push_back(substitute_placeholders(entry, map));
    }
  };
  if (plan.version.arguments) {
    substituted(plan.version.arguments->jvm);
  } else {
    args.push_back("-Djava.library.path=" + path_text(plan.natives_folder));
    args.emplace_back("-cp");
    args.push_back(map.at("classpath"));
  }
  args.push_back(plan.main_class);
  if (plan.version.arguments) substituted(plan.version.arguments->game);

  if (plan.window_size) {
    args.insert(args.end(), {"--width", std::to_string(plan.window_size->width), "--height",
                             std::to_string(plan.window_size->height)});
  }
  if (plan.full_screen) args.emplace_back("--fullscreen");
  if (plan.quick_play_server) {
    args.emplace_back("--quickPlayMultiplayer");
    args.push_back(*plan.quick_play_server);
  }
  return args;
}

// Each argument becomes one double-quoted line. Quote, backslash and the listed control characters
// are escaped, and every other byte is copied as it is: a\b becomes "a\\b".
std::string java_argument_file_line(std::string_view argument) {
  std::string line = "\"";
  for (const char c : argument) {
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\f':
        line += "\\f";
        break;
      default:
        line.push_back(c);
    }
  }
  line += "\"\n";
  return line;
}

std::expected<std::optional<std::filesystem::path>, CoreError> move_token_to_argument_file(
    LaunchPlan& plan, const std::filesystem::path& temp_folder) {
  // Only the first flag with the token prefix is moved; if there is none, nothing is created and
  // the result is empty.
  auto flag = std::ranges::find_if(plan.extra_jvm_flags, [](const std::string& text) {
    return text.starts_with(kTokenPropertyPrefix);
  });
  if (flag == plan.extra_jvm_flags.end()) return std::nullopt;

  std::error_code error;
  std::filesystem::create_directories(temp_folder, error);
  if (error) return std::unexpected(CoreError::io(error));
  auto created = create_private_file(temp_folder, kArgumentFilePrefix, kArgumentFileSuffix);
  if (!created) return std::unexpected(CoreError::io(created.error()));
  auto& [file, path] = *created;
  auto written = base::write_all(file.get(), java_argument_file_line(*flag));
  // close runs only after a successful write, so either failure leads to removing the file.
  if (written) written = file.close();
  if (!written) {
    // The removal's own error is not reported; the write or close error is returned instead.
    std::filesystem::remove(path, error);
    return std::unexpected(CoreError::io(written.error()));
  }
  *flag = "@" + path_text(path);
  return path;
}

// Any error opening or stepping through the folder ends the loop quietly. Every regular file with
// the prefix and suffix is removed, whatever its age.
void remove_stale_argument_files(const std::filesystem::path& temp_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entry(temp_folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = base::utf8_text(entry->path().filename());
    if (!name.starts_with(kArgumentFilePrefix) || !name.ends_with(kArgumentFileSuffix)) continue;
    std::error_code ignored;
    // symlink_status: a link is never followed, nor removed.
    if (!std::filesystem::is_regular_file(entry->symlink_status(ignored))) continue;
    std::filesystem::remove(entry->path(), ignored);
  }
}

std::string_view gpu_preference_data(GpuPreference gpu) {
  switch (gpu) {
    case GpuPreference::HighPerformance:
      // HighPerformance gives 2, PowerSaving 1, and Auto or any other value 0.
      return "GpuPreference=2;";
    case GpuPreference::PowerSaving:
      return "GpuPreference=1;";
    case GpuPreference::Auto:
      break;
  }
  return "GpuPreference=0;";
}

}  // namespace mh::game
