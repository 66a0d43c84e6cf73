#pragma once
// A shell without a window system for the C++ tests: it records what the back end
// asks of it and hands page calls to a handler.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace mh::testing {

// "ok: <json>" or "error: <text>", for comparisons that print well.
std::string show(const platform::CommandAnswer& answer);
std::string show(const std::optional<platform::CommandAnswer>& answer);

class FakeShell final : public platform::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct WindowCall {
    std::string label;
    platform::WindowOp op;
  };

  explicit FakeShell(platform::ShellHooks hooks = {}, bool has_main_window = true);

  int run() override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> window_op(std::string_view label,
                                             platform::WindowOp op) override;
  void emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override;
  void request_exit(int code) override;

  // Sends a call through the registered command handler, as the page would, and
  // waits up to `timeout` for its answer. No answer at all gives std::nullopt.
  std::optional<platform::CommandAnswer> call(
      std::string name, std::string args = "{}",
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Whether the handler took the last call's name.
  bool last_call_handled() const { return last_handled_; }

  std::vector<Event> events() const;
  std::vector<WindowCall> window_calls() const;
  std::vector<std::filesystem::path> allowed_folders() const;
  std::optional<int> exit_code() const;
  void set_main_window(bool present) { has_main_ = present; }
  // Makes window operations fail with this text.
  void fail_window_ops(std::string text) { window_error_ = std::move(text); }

 private:
  platform::ShellHooks hooks_;
  bool has_main_;
  bool last_handled_ = false;
  std::string window_error_;
  mutable std::mutex lock_;
  std::vector<Event> events_;
  std::vector<WindowCall> window_calls_;
  std::vector<std::filesystem::path> allowed_;
  std::optional<int> exit_code_;
};

}  // namespace mh::testing
