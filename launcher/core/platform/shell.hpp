#pragma once
// The desktop web-view shell as the back end sees it: one window with the page,
// calls from the page delivered to a handler, events broadcast to the page,
// window operations on a labelled window and the local asset protocol's scope.
// GtkShell, HttpShell and the tests' FakeShell implement it.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mh::platform {

enum class WindowOp { Show, Unminimize, SetFocus, Hide, Minimize, Close, StartDragging };

std::string_view window_op_name(WindowOp op);

// One answer to one page call: a JSON value as text, or an error text.
using CommandAnswer = std::expected<std::string, std::string>;

// One call from the page. `args` is the arguments object as JSON text, exactly as
// the page sent it. `answer` may be called from any thread, exactly once.
struct CommandCall {
  std::string name;
  std::string args;
  std::function<void(CommandAnswer)> answer;
};

class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Runs the event loop on the calling thread until the window closes or an exit
  // is requested; returns the process's exit code.
  virtual int run() = 0;

  // Whether a window with this label exists.
  virtual bool has_window(std::string_view label) = 0;

  // A window operation on the window `label`; safe from any thread.
  virtual std::expected<void, std::string> window_op(std::string_view label, WindowOp op) = 0;

  // Broadcasts an event with a JSON payload to the page; safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Allows `folder` and everything below it in the local asset protocol.
  virtual std::expected<void, std::string> allow_asset_folder(
      const std::filesystem::path& folder) = 0;

  // Ends the event loop; run() then returns `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;
};

// What the start-up code hands every shell before it is built.
struct ShellHooks {
  // Runs once on the event-loop thread when the loop is ready and "main" exists.
  std::function<void(Shell&)> setup;
  // Receives every page call; false means the name is not handled and the shell
  // rejects the call with "Command {} not found".
  std::function<bool(Shell&, CommandCall)> command_handler;
};

// The shell's own text for a name no handler takes.
std::string command_not_found(std::string_view name);

}  // namespace mh::platform
