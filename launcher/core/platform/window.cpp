/*
 * Finds the shell's window labelled "main" and raises it, returning quietly when that window is
 * absent or a step fails.
 */
#include "platform/window.hpp"

namespace mh {

std::optional<Window> main_window(platform::Shell& shell) {
  if (!shell.has_window(kMainWindowLabel)) return std::nullopt;
  return Window(shell, std::string(kMainWindowLabel));
}

void bring_main_window_forward(platform::Shell& shell) {
  auto window = main_window(shell);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace mh
