#pragma once
// The shipped shell: one borderless, fixed-size GTK 3 window with a WebKitGTK
// view. The page comes from the embedded asset table on mh://localhost under the
// content security policy; local files come through asset://localhost/<encoded
// path> from the allowed folders only; page calls arrive through the script
// message handler "mh" and are answered through its reply.
//
// GTK is single-threaded: build the shell and call run() on the same thread,
// which becomes the window's thread. window_op, emit and request_exit may be
// called from any thread.

#include <expected>
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "platform/shell.hpp"

// GTK's own forward declaration, so this header needs no GTK include.
typedef struct _GtkWindow GtkWindow;  // NOLINT(modernize-use-using,bugprone-reserved-identifier)

namespace mh::shell {

// Opens the display and builds the window "main" from the configuration. Without
// a display the error text says so. The context must outlive the shell.
std::expected<std::unique_ptr<platform::Shell>, std::string> make_gtk_shell(
    const app::AppContext& context, platform::ShellHooks hooks);

// The GTK window behind a shell made by make_gtk_shell, for checks of its
// geometry; nullptr for any other shell or once the window is gone.
GtkWindow* gtk_shell_window(platform::Shell& shell);

}  // namespace mh::shell
