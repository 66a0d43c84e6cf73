#pragma once
// The back end behind a loopback HTTP server (`--serve`): for browser tests,
// headless machines and the page's development. It prints one line,
// `serving http://127.0.0.1:PORT/?token=TOKEN`, and runs until SIGINT, SIGTERM or
// a close from the page.
//
// Routes (every one checks Host and Origin; all but the page's first opening
// need the token, as the X-MH-Token header or the cookie that opening sets):
//   GET  /?token=TOKEN          the page; sets the HttpOnly, SameSite=Strict cookie
//   GET  /<asset key>           an embedded page file, under the security policy
//   POST /ipc/<command>         a command call; body = arguments object (JSON)
//   GET  /events                server-sent events
//   POST /shell/window/<op>     a window operation the page's rights allow
//   GET  /asset/<encoded path>  a local file below an allowed folder
// Development builds (MH_DEV_OVERRIDES) add, for browser journeys:
//   POST /dev/emit/<event>      broadcasts <event> with the body as its payload
//   GET  /dev/window            the notional window's state after the page's ops
//
// Every request head is judged before its body is read: two Host, Origin,
// X-MH-Token or Sec-Fetch-Site headers are answered 400, a wrong host, origin or
// token 403, and nothing runs. Connections that have not shown the token are
// few and short-lived (see http_listener.hpp); local files are streamed in
// chunks read beside the loop; a subscriber that falls behind is dropped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "platform/shell.hpp"

namespace mh::shell {

struct HttpShellOptions {
  // Larger request bodies are answered 413.
  std::size_t body_limit = std::size_t{1} << 20;
  // Open connections at most; 0 leaves it to the descriptor limit.
  std::size_t connection_limit = 0;
  // How long a connection that has not shown the token may take to send a
  // request head.
  std::chrono::milliseconds head_deadline{5000};
  // Bytes of unsent events a subscriber may fall behind by before it is dropped.
  std::size_t event_queue_cap = std::size_t{4} << 20;
  // How long an ending waits for the events emitted before it to be written to
  // their subscribers.
  std::chrono::milliseconds close_deadline{1000};
  // Whether run() ends on SIGINT and SIGTERM.
  bool handle_signals = true;
  // Receives the "serving ..." line once run() starts; standard output (flushed)
  // when empty.
  std::function<void(std::string_view line)> announce;
  // The page's window is a browser's: when set, run() calls this with an
  // address that opens the page once (a fresh single-use code, never the token)
  // in place of the serving line, and again whenever the window is asked to
  // show while no page is listening to the events.
  std::function<void(platform::Shell& shell, const std::string& url)> open_window;
};

// Binds 127.0.0.1 on an ephemeral port and draws a fresh token. The context must
// outlive the shell.
std::expected<std::unique_ptr<platform::Shell>, std::string> make_http_shell(
    const app::AppContext& context, platform::ShellHooks hooks, HttpShellOptions options = {});

}  // namespace mh::shell
