#include "commands/quick_commands.hpp"

#include <algorithm>
#include <system_error>

#include "base/unicode.hpp"
#include "game/launch.hpp"
#include "logs/game_log.hpp"
#include "logs/screenshots.hpp"
#include "online/discord.hpp"
#include "platform/opener.hpp"
#include "platform/sysinfo.hpp"

namespace mh::commands {
namespace {

fs::path game_root_of(CommandContext& ctx) {
  return ctx.game_root(read_settings(ctx.settings_file()));
}

CommandResult opened(CommandContext& ctx, std::string_view target) {
  if (auto done = platform::open_with_system_handler(target, ctx.environment.opener); !done) {
    return std::unexpected(done.error());
  }
  return nullptr;
}

// Paths as the page's UTF-8 texts and back, whatever the system's own form of
// names (bytes on Linux, UTF-16 on Windows).
std::string text_of(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return replace_ill_formed_utf8(path.native());
#endif
}

fs::path path_of(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The canonical form of an existing path; none when it does not exist or
// cannot be resolved.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (const fs::path& component : folder) {
    if (inner == path.end() || *inner != component) return false;
    ++inner;
  }
  return true;
}

CommandResult system_info(CommandContext& ctx, const NoArgs&) {
  const std::uint64_t total =
      platform::total_memory_mb(platform::SystemInfoReader(ctx.environment.proc_root));
  SystemInfo info{
      .total_memory_mb = total,
      .recommended_memory_mb = game::recommended_memory_mb(total),
      .max_memory_mb = game::max_memory_mb(total),
      .cpu_count = std::max<std::uint64_t>(platform::logical_processor_count(), 1),
      .default_root = std::nullopt,
      .system_jvm_args = {game::kSystemJvmArgs.begin(), game::kSystemJvmArgs.end()},
  };
  if (ctx.environment.data_folder_found) {
    info.default_root = text_of(ctx.data_folder());
  }
  return json::to_json(info);
}

CommandResult memory_usage(CommandContext& ctx, const NoArgs&) {
  // A fresh reading every call: the page polls this every second.
  const platform::SystemInfoReader reader(ctx.environment.proc_root);
  const platform::PhysicalMemory memory = reader.physical_memory();
  const std::uint64_t available = std::min(memory.available_bytes, memory.total_bytes);
  const std::uint32_t pid = game::game_pid.load();
  const std::uint64_t game_bytes = pid == 0 ? 0 : reader.resident_bytes(pid).value_or(0);
  return json::to_json(MemoryUsage{memory.total_bytes >> 20, (memory.total_bytes - available) >> 20,
                                   game_bytes >> 20});
}

CommandResult game_log(CommandContext& ctx, const GameLogArgs& args) {
  const std::uint64_t limit = logs::clamp_log_limit(args.limit);
  return json::to_json(logs::read_log_tail(logs::latest_log_path(game_root_of(ctx)), limit));
}

CommandResult screenshots(CommandContext& ctx, const NoArgs&) {
  // Full paths, so the page can show each through the asset protocol also when
  // the game root is relative to the current folder.
  const fs::path folder = logs::screenshots_folder(game_root_of(ctx));
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  return json::to_json(logs::list_screenshots(ec ? folder : absolute));
}

CommandResult open_path(CommandContext& ctx, const OpenPathArgs& args) {
  // A NUL would cut the path short for the system; such a path names nothing.
  if (args.path.empty() || args.path.find('\0') != std::string::npos) {
    return std::unexpected(std::string(kPathNotFound));
  }
  const auto folder = canonical_of(game_dir(game_root_of(ctx)));
  const auto target = canonical_of(path_of(args.path));
  if (!folder || !target) return std::unexpected(std::string(kPathNotFound));
  // Links and ".." are resolved already, so a path that leaves the game folder
  // by either shows here.
  if (!is_inside_folder(*target, *folder)) return std::unexpected(std::string(kPathOutsideGame));
  return opened(ctx, text_of(*target));
}

CommandResult open_link(CommandContext& ctx, const OpenLinkArgs& args) {
  const std::string* link = nullptr;
  if (args.id == "discord") link = &ctx.environment.link_discord;
  if (args.id == "instagram") link = &ctx.environment.link_instagram;
  if (link == nullptr) return std::unexpected("bilinmeyen bağlantı: " + args.id);
  return opened(ctx, *link);
}

CommandResult open_game_folder(CommandContext& ctx, const NoArgs&) {
  std::error_code ec;
  // Absolute, so that a relative game root is never read as the opener's option.
  const fs::path folder = fs::absolute(game_dir(game_root_of(ctx)), ec);
  if (ec) return std::unexpected(ec.message());
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return opened(ctx, text_of(folder));
}

CommandResult discord_state(CommandContext&, const NoArgs&) {
  // The flag first, then the text: they may come from different reports.
  const bool connected = presence_connected();
  std::string message = presence_status().value_or(std::string(kPresenceChecking));
  return json::to_json(PresenceState{connected, std::move(message)});
}

}  // namespace mh::commands
