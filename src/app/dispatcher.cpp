#include "app/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/tasks.hpp"
#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "commands/online_commands.hpp"
#include "commands/play_commands.hpp"
#include "commands/quick_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/update_commands.hpp"

namespace mh::app {
namespace {

// The table names each body as its own folder declares it.
using namespace mh::commands;

constexpr std::string_view kClosing = "the launcher is closing";

// The launcher's commands. Each is matched by its exact name.
constexpr std::array kCommands{
    ui<NoArgs, profile>("profile"),
    ui<ValidateUsernameArgs, validate_username>("validate_username"),
    ui<NoArgs, is_game_running>("is_game_running"),
    ui<NoArgs, app_version>("app_version"),
    ui<NoArgs, load_settings>("load_settings"),
    ui<SaveSettingsArgs, save_settings>("save_settings"),
    // The install check and play do their blocking work inline on a worker.
    task<NoArgs, check_status>("check_status"),
    // Play: the session, then the game.
    task<NoArgs, play>("play"),
    // Every other task waits on a remote peer or the disk: the blocking pool.
    // The catalogue.
    blocking<ModSearchArgs, mod_search>("mod_search"),
    blocking<ModInstallArgs, mod_install>("mod_install"),
    blocking<ModRemoveArgs, mod_remove>("mod_remove"),
    blocking<NoArgs, mods_installed>("mods_installed"),
    // The community site's account and news, and the game server's status.
    blocking<LoginArgs, login>("login"),
    blocking<NoArgs, logout>("logout"),
    blocking<NoArgs, account_status>("account_status"),
    blocking<NoArgs, news>("news"),
    blocking<ServerStatusArgs, server_status>("server_status"),
    // The player's skin for the profile page.
    blocking<NoArgs, player_skin>("player_skin"),
    // The self-update.
    blocking<NoArgs, check_update>("check_update"),
    blocking<NoArgs, install_update>("install_update"),
    // The quick commands.
    ui<NoArgs, system_info>("system_info"),
    ui<NoArgs, memory_usage>("memory_usage"),
    ui<GameLogArgs, game_log>("game_log"),
    ui<NoArgs, screenshots>("screenshots"),
    ui<OpenPathArgs, open_path>("open_path"),
    ui<OpenLinkArgs, open_link>("open_link"),
    ui<NoArgs, open_game_folder>("open_game_folder"),
    ui<NoArgs, discord_state>("discord_state"),
};

platform::CommandAnswer to_answer(CommandResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return json::compact(*result);
}

// The shell as commands reach it: every use goes through here, so that cutting
// the link (close) both waits for the uses in progress and turns later ones
// into nothing. The answers of task calls wait here too, and are destroyed
// when the link is cut, while the shell that made them still exists.
class ShellLink final : public platform::Shell {
 public:
  void attach(platform::Shell& shell) {
    std::unique_lock hold(use_);
    if (!cut_ && target_ == nullptr) target_ = &shell;
  }

  void cut() {
    std::map<std::uint64_t, std::function<void(platform::CommandAnswer)>> dropped;
    std::unique_lock hold(use_);
    cut_ = true;
    target_ = nullptr;
    {
      std::lock_guard guard(answers_lock_);
      dropped.swap(answers_);
    }
    dropped.clear();
  }

  bool is_cut() const {
    std::shared_lock hold(use_);
    return cut_;
  }

  // Keeps a task's answer until it is given or dropped; none once cut.
  std::optional<std::uint64_t> hold_answer(std::function<void(platform::CommandAnswer)> answer) {
    std::shared_lock hold(use_);
    if (cut_) return std::nullopt;
    std::lock_guard guard(answers_lock_);
    const std::uint64_t id = next_id_++;
    answers_.emplace(id, std::move(answer));
    return id;
  }

  void give_answer(std::uint64_t id, platform::CommandAnswer answer) {
    std::shared_lock hold(use_);
    std::function<void(platform::CommandAnswer)> deliver;
    {
      std::lock_guard guard(answers_lock_);
      auto found = answers_.find(id);
      if (found == answers_.end()) return;
      deliver = std::move(found->second);
      answers_.erase(found);
    }
    deliver(std::move(answer));
  }

  // A command never runs an event loop of its own.
  int run() override { return 1; }

  bool has_window(std::string_view label) override {
    std::shared_lock hold(use_);
    return target_ != nullptr && target_->has_window(label);
  }

  std::expected<void, std::string> window_op(std::string_view label,
                                             platform::WindowOp op) override {
    std::shared_lock hold(use_);
    if (target_ == nullptr) return std::unexpected("no window " + std::string(label));
    return target_->window_op(label, op);
  }

  void emit(std::string_view event, std::string payload_json) override {
    std::shared_lock hold(use_);
    if (target_ != nullptr) target_->emit(event, std::move(payload_json));
  }

  std::expected<void, std::string> allow_asset_folder(
      const std::filesystem::path& folder) override {
    std::shared_lock hold(use_);
    if (target_ == nullptr) return std::unexpected(std::string(kClosing));
    return target_->allow_asset_folder(folder);
  }

  void request_exit(int code) override {
    std::shared_lock hold(use_);
    if (target_ != nullptr) target_->request_exit(code);
  }

 private:
  mutable std::shared_mutex use_;
  platform::Shell* target_ = nullptr;
  bool cut_ = false;
  std::mutex answers_lock_;
  std::map<std::uint64_t, std::function<void(platform::CommandAnswer)>> answers_;
  std::uint64_t next_id_ = 0;
};

const CommandEntry* find_command(std::span<const CommandEntry> commands, std::string_view name) {
  for (const CommandEntry& entry : commands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::expected<json::Value, std::string> parse_args(std::string_view name, std::string_view args) {
  // Repeats are allowed here so that the record codec names the argument a
  // repeated key belongs to.
  auto value = json::parse(args.empty() ? std::string_view("{}") : args,
                           json::Limits{.allow_duplicate_keys = true});
  if (!value) {
    return std::unexpected("invalid args for command `" + std::string(name) +
                           "`: " + value.error().text());
  }
  return std::move(*value);
}

std::span<const CommandEntry> launcher_commands() {
  return kCommands;
}

// Shared with the tasks, which may outlive the dispatcher.
struct Dispatcher::State {
  State(CommandEnvironment environment, std::span<const CommandEntry> commands)
      : environment(std::move(environment)), commands(commands) {}

  const CommandEnvironment environment;
  const std::span<const CommandEntry> commands;
  ShellLink link;
};

Dispatcher::Dispatcher(CommandEnvironment environment, std::span<const CommandEntry> commands)
    : state_(std::make_shared<State>(std::move(environment), commands)) {}

Dispatcher::~Dispatcher() {
  close();
}

bool Dispatcher::dispatch_command(platform::Shell& shell, platform::CommandCall call) {
  const CommandEntry* entry = find_command(state_->commands, call.name);
  if (entry == nullptr) return false;
  // The calling shell is alive while it calls, so answering it here is safe.
  if (state_->link.is_cut()) {
    call.answer(std::unexpected(std::string(kClosing)));
    return true;
  }
  state_->link.attach(shell);
  if (entry->runs == Runs::Ui) {
    CommandContext ctx{state_->link, state_->environment};
    call.answer(to_answer(entry->handler(ctx, entry->name, call.args)));
    return true;
  }
  const auto answer_id = state_->link.hold_answer(std::move(call.answer));
  if (!answer_id) return true;
  auto run = [state = state_, entry, id = *answer_id, args = std::move(call.args)] {
    // The link lives as long as the state: work a command leaves running (the
    // game's watcher) keeps it.
    CommandContext ctx{state->link, state->environment,
                       std::shared_ptr<platform::Shell>(state, &state->link)};
    state->link.give_answer(id, to_answer(entry->handler(ctx, entry->name, args)));
  };
  if (entry->runs == Runs::Blocking) {
    tasks::spawn_blocking(std::move(run));
  } else {
    tasks::spawn(std::move(run));
  }
  return true;
}

std::function<bool(platform::Shell&, platform::CommandCall)> Dispatcher::invoke_handler() {
  return [this](platform::Shell& shell, platform::CommandCall call) {
    return dispatch_command(shell, std::move(call));
  };
}

void Dispatcher::close() {
  state_->link.cut();
}

}  // namespace mh::app
