#pragma once
// The launcher's one window, found by its label "main".

#include <expected>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace mh {

inline constexpr std::string_view kMainWindowLabel = "main";

// A handle on a window of the shell; operations report errors that callers may ignore.
class Window {
 public:
  Window(platform::Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

  std::expected<void, std::string> show() { return op(platform::WindowOp::Show); }
  std::expected<void, std::string> unminimize() { return op(platform::WindowOp::Unminimize); }
  std::expected<void, std::string> set_focus() { return op(platform::WindowOp::SetFocus); }
  std::expected<void, std::string> hide() { return op(platform::WindowOp::Hide); }
  const std::string& label() const { return label_; }

 private:
  std::expected<void, std::string> op(platform::WindowOp o) { return shell_->window_op(label_, o); }

  platform::Shell* shell_;
  std::string label_;
};

// The window labelled "main", or none when the shell has no such window.
std::optional<Window> main_window(platform::Shell& shell);

// Shows, un-minimises and focuses the window "main" when there is one, ignoring
// the error of each step.
void bring_main_window_forward(platform::Shell& shell);

}  // namespace mh
