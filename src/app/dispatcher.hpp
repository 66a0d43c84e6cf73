#pragma once
// The command dispatcher: the one handler the shell passes every page call to.
//
// A dispatcher serves one shell, the first that calls it. Its ending comes
// before the shell's: close() stops taking calls, drops the answers of tasks
// still running and cuts the tasks off from the shell, so a task that outlives
// the window never reaches a destroyed shell.

#include <memory>
#include <span>
#include <string_view>

#include "commands/command.hpp"
#include "platform/shell.hpp"

namespace mh::app {

// The command bodies' contract, as the dispatcher passes it on.
using commands::CommandContext;
using commands::CommandEnvironment;
using commands::CommandResult;
using commands::NoArgs;

// UI commands answer on the calling (window) thread; task commands run on the
// worker pool, and those whose bodies wait on the network or the disk on the
// blocking pool, so that a slow one never holds up another; both answer when
// they complete.
enum class Runs { Ui, Task, Blocking };

using CommandHandler = CommandResult (*)(CommandContext&, std::string_view name,
                                         std::string_view args);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
};

// Parses the arguments text; an empty text is an empty object.
std::expected<json::Value, std::string> parse_args(std::string_view name, std::string_view args);

// Decodes the arguments, then runs the body; an argument error answers before
// the body starts.
template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
CommandResult run_body(CommandContext& ctx, std::string_view name, std::string_view args) {
  // A command without arguments never rejects on them.
  if constexpr (std::is_same_v<Args, NoArgs>) return Body(ctx, NoArgs{});
  auto object = parse_args(name, args);
  if (!object) return std::unexpected(object.error());
  auto decoded = commands::decode_args<Args>(name, *object);
  if (!decoded) return std::unexpected(decoded.error());
  return Body(ctx, *decoded);
}

template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
constexpr CommandEntry ui(std::string_view name) {
  return {name, Runs::Ui, &run_body<Args, Body>};
}

template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
constexpr CommandEntry task(std::string_view name) {
  return {name, Runs::Task, &run_body<Args, Body>};
}

template <class Args, CommandResult (*Body)(CommandContext&, const Args&)>
constexpr CommandEntry blocking(std::string_view name) {
  return {name, Runs::Blocking, &run_body<Args, Body>};
}

// The launcher's commands.
std::span<const CommandEntry> launcher_commands();

class Dispatcher {
 public:
  explicit Dispatcher(CommandEnvironment environment,
                      std::span<const CommandEntry> commands = launcher_commands());
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Handles `call` when its name is one of the commands, matched exactly: a UI
  // command is answered before this returns, a task command is started on its
  // pool and answers later. Returns false, answering nothing, for any
  // other name. Once closed, a command's call is answered with an error.
  bool dispatch_command(platform::Shell& shell, platform::CommandCall call);

  // The handler registered with the shell; it passes each call to
  // dispatch_command. It must not outlive the dispatcher.
  std::function<bool(platform::Shell&, platform::CommandCall)> invoke_handler();

  // Called after the shell's run has returned and before the shell is
  // destroyed. Waits for shell calls in progress, then: no call is taken any
  // more, the answers of tasks still running are dropped, and their shell has
  // no window and accepts nothing. The tasks themselves run on to their end.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mh::app
