/*
 * Stands in for the window shell in tests. run() calls the setup hook and returns the exit code
 * that request_exit set, or 0 if none was set. Window operations, emitted events and allowed asset
 * folders are recorded under lock_, and the getters hand the test copies of them; window_op can be
 * made to fail with a set error. call() passes a command to the command handler together with a
 * callback that fulfils a promise, then waits for the answer up to a timeout.
 */
#include "fake_shell.hpp"

#include <future>
#include <memory>

namespace mh::testing {

std::string show(const platform::CommandAnswer& answer) {
  // Turns an answer into one comparable line, "ok: " or "error: " followed by the text, for
  // assertions and failure messages.
  return answer ? "ok: " + *answer : "error: " + answer.error();
}

std::string show(const std::optional<platform::CommandAnswer>& answer) {
  // A missing answer, as when call times out, shows as "no answer".
  return answer ? show(*answer) : "no answer";
}

FakeShell::FakeShell(platform::ShellHooks hooks, bool has_main_window)
    : hooks_(std::move(hooks)), has_main_(has_main_window) {}

int FakeShell::run() {
  if (hooks_.setup) hooks_.setup(*this);
  std::lock_guard guard(lock_);
  return exit_code_.value_or(0);
}

bool FakeShell::has_window(std::string_view label) {
  // Only the label "main" exists, and only when the shell was built with a main window.
  return has_main_ && label == "main";
}

std::expected<void, std::string> FakeShell::window_op(std::string_view label,
                                                      platform::WindowOp op) {
  std::lock_guard guard(lock_);
  window_calls_.push_back({std::string(label), op});
  // Every call is recorded, even when a set window_error_ makes it fail.
  if (!window_error_.empty()) return std::unexpected(window_error_);
  return {};
}

void FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard guard(lock_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

std::expected<void, std::string> FakeShell::allow_asset_folder(
    const std::filesystem::path& folder) {
  std::lock_guard guard(lock_);
  allowed_.push_back(folder);
  return {};
}

void FakeShell::request_exit(int code) {
  std::lock_guard guard(lock_);
  exit_code_ = code;
}

std::optional<platform::CommandAnswer> FakeShell::call(std::string name, std::string args,
                                                       std::chrono::milliseconds timeout) {
  // The name is copied before it is moved into the call, so that the not-found error can still
  // name it.
  const std::string requested = name;
  // The promise is shared so that the answer callback, which holds it, keeps it alive if the
  // handler answers after this call has timed out and returned.
  auto promise = std::make_shared<std::promise<platform::CommandAnswer>>();
  auto future = promise->get_future();
  platform::CommandCall call{
      std::move(name), std::move(args),
      [promise](platform::CommandAnswer answer) { promise->set_value(std::move(answer)); }};
  // A missing handler, or one that returns false, counts as unhandled: last_handled_ keeps that
  // outcome, and the call answers at once with a not-found error instead of waiting.
  last_handled_ = hooks_.command_handler && hooks_.command_handler(*this, std::move(call));
  if (!last_handled_) {
    return platform::CommandAnswer(std::unexpected(platform::command_not_found(requested)));
  }
  // nullopt means no answer arrived within the timeout; otherwise the single answer the callback
  // set is returned.
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

std::vector<FakeShell::WindowCall> FakeShell::window_calls() const {
  std::lock_guard guard(lock_);
  return window_calls_;
}

std::vector<std::filesystem::path> FakeShell::allowed_folders() const {
  std::lock_guard guard(lock_);
  return allowed_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard guard(lock_);
  return exit_code_;
}

}  // namespace mh::testing
