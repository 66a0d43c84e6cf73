#include "app/dispatcher.hpp"

#include <array>
#include <memory>
#include <optional>

#include "app/command.hpp"
#include "base/tasks.hpp"
#include "commands/settings_commands.hpp"

namespace mh::app {
namespace {

// UI commands answer on the calling (window) thread; task commands run on the
// worker pool and answer when they complete.
enum class Runs { Ui, Task };

using Handler = CommandResult (*)(CommandContext&, std::string_view name, std::string_view args);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  Handler handler;
};

std::expected<json::Value, std::string> parse_args(std::string_view name, std::string_view args) {
  auto value = json::parse(args.empty() ? std::string_view("{}") : args,
                           json::Limits{.allow_duplicate_keys = true});
  if (!value) {
    return std::unexpected("invalid args for command `" + std::string(name) +
                           "`: " + value.error().text());
  }
  return std::move(*value);
}

// Decodes the arguments, then runs the body; an argument error answers before
// the body starts.
template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
CommandResult run_body(CommandContext& ctx, std::string_view name, std::string_view args) {
  if constexpr (std::is_same_v<Args, NoArgs>) {
    return Body(ctx, NoArgs{});
  } else {
    auto object = parse_args(name, args);
    if (!object) return std::unexpected(object.error());
    auto decoded = decode_args<Args>(name, *object);
    if (!decoded) return std::unexpected(decoded.error());
    return Body(ctx, *decoded);
  }
}

template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
constexpr CommandEntry ui(std::string_view name) {
  return {name, Runs::Ui, &run_body<Args, Body>};
}

template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
constexpr CommandEntry task(std::string_view name) {
  return {name, Runs::Task, &run_body<Args, Body>};
}

// The launcher's commands. Each is matched by its exact name.
constexpr std::array kCommands{
    ui<NoArgs, profile>("profile"),
    ui<ValidateUsernameArgs, validate_username>("validate_username"),
    ui<NoArgs, is_game_running>("is_game_running"),
    ui<NoArgs, app_version>("app_version"),
    ui<NoArgs, load_settings>("load_settings"),
    ui<SaveSettingsArgs, save_settings>("save_settings"),
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

platform::CommandAnswer to_answer(CommandResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return json::compact(*result);
}

}  // namespace

bool dispatch_command(platform::Shell& shell, platform::CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Ui) {
    CommandContext ctx{shell};
    call.answer(to_answer(entry->handler(ctx, entry->name, call.args)));
    return true;
  }
  tasks::spawn([&shell, entry, call = std::move(call)]() mutable {
    CommandContext ctx{shell};
    call.answer(to_answer(entry->handler(ctx, entry->name, call.args)));
  });
  return true;
}

bool invoke_handler(platform::Shell& shell, platform::CommandCall call) {
  return dispatch_command(shell, std::move(call));
}

}  // namespace mh::app
