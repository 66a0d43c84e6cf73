#pragma once
// What the loopback server answers: the Host, Origin and token checks, and the
// routes for the page, its files, command calls, events, window operations and
// local files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/app_context.hpp"
#include "platform/shell.hpp"
#include "shell/asset_scope.hpp"
#include "shell/event_stream.hpp"
#include "shell/http_message.hpp"
#include "shell/http_session.hpp"

namespace mh::shell {

// The window a browser tab stands for: opened with the page, then changed by
// the page's window operations. Safe from any thread.
class NotionalWindow {
 public:
  // Marks the window opened, visible and focused the first time the page loads.
  void open_once();
  bool is_open();
  std::expected<void, std::string> apply(platform::WindowOp op);
  // {"opened":..,"visible":..,"minimized":..,"focused":..}
  std::string state_json();

 private:
  std::mutex lock_;
  bool opened_ = false;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
};

// Where this server is reached and the secret its requests must carry.
struct ServerIdentity {
  std::string token;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::string cookie_name;
};

// What the routes act on; everything outlives the routes.
struct RouteServices {
  const app::AppContext& context;
  platform::Shell& shell;
  const std::function<bool(platform::Shell&, platform::CommandCall)>& command_handler;
  const AssetScope& scope;
  EventHub& events;
  NotionalWindow& window;
  std::shared_ptr<Mailbox> mailbox;
  std::function<void(int)> request_exit;
};

class HttpRoutes final : public RequestHandler {
 public:
  HttpRoutes(RouteServices services, ServerIdentity identity, std::size_t body_limit);
  ~HttpRoutes() override;

  std::size_t body_limit() const override { return body_limit_; }
  std::optional<Refusal> screen(const Request& head) const override;
  void handle(const std::shared_ptr<HttpSession>& session, Request request) override;

  // Drops the calls still waiting for an answer.
  void drop_waiting() { waiting_.clear(); }

  // A code that opens the page once, in place of the token: the page's first
  // request with `?open=CODE` sets the token's cookie and spends the code. It
  // lets the page be opened by a command line that others can read. A new code
  // replaces one not yet spent.
  void set_opening_code(std::string code) { opening_code_ = std::move(code); }

 private:
  bool trusted_peer(const Request& request) const;
  bool authorized(const Request& request) const;
  bool opens_the_page(const Request& request) const;
  bool is_opening_code(std::string_view query) const;
  void handle_post(const std::shared_ptr<HttpSession>& session, Request& request,
                   std::string_view path);
  void handle_get(const std::shared_ptr<HttpSession>& session, const Request& request,
                  std::string_view path, std::string_view query);
  void call_command(const std::shared_ptr<HttpSession>& session, Request& request,
                    std::string_view encoded_name);
  void finish_call(std::uint64_t id, std::string body, bool keep_alive);
  void page_window_request(const std::shared_ptr<HttpSession>& session, const Request& request,
                           std::string_view op_name);
  void open_events(const std::shared_ptr<HttpSession>& session);
  void serve_file(const std::shared_ptr<HttpSession>& session, const Request& request,
                  std::string_view encoded_path);
  void serve_embedded(const std::shared_ptr<HttpSession>& session, const Request& request,
                      std::string_view path, std::string_view query);

  RouteServices services_;
  const ServerIdentity identity_;
  const std::string csp_;
  const std::size_t body_limit_;
  // Loop thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<HttpSession>> waiting_;
  std::uint64_t next_call_ = 0;
  std::string opening_code_;
};

}  // namespace mh::shell
