#pragma once
// What a command body sees and answers, and how its arguments are decoded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "game/session.hpp"
#include "game/watcher.hpp"
#include "net/http.hpp"
#include "online/discord.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"
#include "store/store.hpp"

namespace mh::commands {

// A command's JSON result, or its one error text.
using CommandResult = std::expected<json::ordered_json, std::string>;

// The wall clock as commands read it; the tests set their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Ends the process when the launcher cannot go on, reporting `text` as found
// at `where`; it does not return.
using FatalHandler = std::function<void(std::string_view text, const std::source_location& where)>;

// The self-updater's installation settings and what a successful install
// replaces and restarts.
struct UpdateEnvironment {
  // The whole address of latest.json, and the base64 minisign public-key file.
  std::string endpoint;
  std::string pubkey;
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
  // The executable a package replaces; empty: the running launcher's own.
  std::filesystem::path executable;
  // Set by a successful install: start-up runs the new executable once the
  // shell has ended. Shared with start-up, which owns the flag.
  std::shared_ptr<std::atomic<bool>> restart_requested = std::make_shared<std::atomic<bool>>(false);
};

// What start-up resolves once for every command: nothing here is read from
// the environment again while the launcher runs.
struct CommandEnvironment {
  // The data folder, or "." when there is none.
  std::filesystem::path data_folder = ".";
  Clock clock = [] { return std::chrono::system_clock::now(); };
  // The pack manifest's address (an installation setting).
  std::string manifest_url;
  // What each session's HTTP client is built with (the extra certificates).
  net::HttpSettings http;
  // The community site's origin (sign-in, news; an installation setting).
  std::string site_url;
  // The catalogue API's root (an installation setting).
  std::string catalogue_url;
  UpdateEnvironment update;

  // The quick commands.
  // Whether a data folder was found; without one data_folder is "." and
  // system_info reports no default root.
  bool data_folder_found = false;
  // Where the system's memory and processes are read.
  std::filesystem::path proc_root = "/proc";
  // The opener for paths and links, and the two links open_link knows.
  platform::OpenerSettings opener;
  std::string link_discord;
  std::string link_instagram;

  // The player skin: the vendor's profile, session and skin-template bases.
  std::string profile_url;
  std::string session_url;
  std::string skin_template_url;
  // What the setup hook starts the presence thread with.
  online::PresenceSettings presence;

  // Play.
  // Where the session reads the vendor's and the loader's metadata.
  game::MetadataSources metadata;
  // The monotonic clock a game's session length is measured with.
  game::MonotonicClock monotonic_clock = [] { return std::chrono::steady_clock::now(); };

  // What a command calls when the launcher cannot go on: start-up passes the
  // crash report's panic. Left as it is, the text goes to standard error and
  // the process aborts.
  FatalHandler fatal = [](std::string_view text, const std::source_location&) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  };
};

// What one command call is given.
struct CommandContext {
  platform::Shell& shell;
  const CommandEnvironment& environment;
  // Keeps `shell` usable for work that outlives the command (the game's
  // watcher); empty where the caller guarantees the shell's life itself.
  std::shared_ptr<platform::Shell> shell_owner = {};

  const std::filesystem::path& data_folder() const { return environment.data_folder; }
  std::filesystem::path settings_file() const { return settings_file_path(data_folder()); }
  std::filesystem::path account_file() const { return account_file_path(data_folder()); }
  std::filesystem::path stats_file() const { return stats_path(data_folder()); }
  // The game root of settings the command has just read.
  std::filesystem::path game_root(const Settings& settings) const {
    return resolve_game_root(settings.game_root, data_folder());
  }
  std::uint64_t now_unix_secs() const { return unix_secs_at(environment.clock()); }
  // Ends the launcher through the environment's fatal handler, naming the
  // caller's place in the report. The process aborts should the handler return.
  [[noreturn]] void fatal(std::string_view text,
                          std::source_location where = std::source_location::current()) const {
    environment.fatal(text, where);
    std::abort();
  }
  // The shell, kept for as long as the holder needs it.
  std::shared_ptr<platform::Shell> lasting_shell() const {
    if (shell_owner) return shell_owner;
    return {std::shared_ptr<void>(), &shell};
  }
};

// The arguments of a command that takes none.
struct NoArgs {};

// Decodes the arguments object of `command` into Args with the record codec,
// turning its field errors into the shell's argument texts. Keys the command
// does not use are ignored; anything but an object counts as an empty one.
template <class Args>
std::expected<Args, std::string> decode_args(std::string_view command, const json::Value& object) {
  static const json::Value kNoArguments{.kind = json::Kind::Object};
  auto decoded =
      json::Codec<Args>::decode_members(object.kind == json::Kind::Object ? object : kNoArguments);
  if (decoded) return std::move(*decoded);
  const json::FieldError& failed = decoded.error();
  if (failed.failure == json::FieldFailure::Missing) {
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(failed.key));
  }
  return std::unexpected("invalid args `" + std::string(failed.key) + "` for command `" +
                         std::string(command) + "`: " + failed.error.text());
}

}  // namespace mh::commands

namespace mh::json {
template <>
struct RecordTraits<commands::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};
}  // namespace mh::json
