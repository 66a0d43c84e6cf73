#include "shell/http_shell.hpp"

#include <openssl/rand.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/asset_scope.hpp"
#include "shell/bridge_codec.hpp"
#include "shell/event_stream.hpp"
#include "shell/http_listener.hpp"
#include "shell/http_message.hpp"
#include "shell/http_routes.hpp"
#include "shell/http_session.hpp"

namespace mh::shell {
namespace {

std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected("cannot draw a random token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// File reads run here, beside the loop.
constexpr unsigned kReaderThreads = 2;
#ifdef _WIN32
// The C runtime's descriptors (_NHANDLE_).
constexpr std::uint64_t kWindowsDescriptors = 8192;
#endif

ConnectionLimits limits_for(const HttpShellOptions& options) {
  ConnectionLimits limits;
  if (options.connection_limit != 0) {
    limits = ConnectionLimits::for_total(options.connection_limit);
  } else {
#ifdef _WIN32
    // Sockets have no such limit on Windows; the files served are the C
    // runtime's descriptors, of which it has a fixed number.
    limits = ConnectionLimits::for_descriptors(kWindowsDescriptors);
#else
    rlimit descriptors{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0;
    limits = ConnectionLimits::for_descriptors(known ? descriptors.rlim_cur : 1024);
#endif
  }
  limits.head_deadline = options.head_deadline;
  return limits;
}

class HttpShell final : public platform::Shell {
 public:
  HttpShell(const app::AppContext& context, platform::ShellHooks hooks, HttpShellOptions options,
            std::string token);
  ~HttpShell() override;

  std::expected<void, std::string> listen();

  int run() override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> window_op(std::string_view label,
                                             platform::WindowOp op) override;
  void emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override;
  void request_exit(int code) override;

 private:
  void announce() const;
  // Loop thread only.
  void open_page_window();

  const app::AppContext& context_;
  platform::ShellHooks hooks_;
  HttpShellOptions options_;
  const std::string token_;
  std::string origin_;
  AssetScope scope_;
  NotionalWindow window_;
  std::atomic<int> exit_code_{0};
  // Outlives the loop: the sockets destroyed with it hold tickets of the table.
  ConnectionTable connections_;
  // Everything holding a socket is declared after the loop, so it is destroyed
  // before it.
  asio::io_context io_;
  std::shared_ptr<Mailbox> mailbox_;
  FileReader reader_;
  HttpListener listener_;
  EventHub events_;
  std::unique_ptr<HttpRoutes> routes_;
  std::optional<asio::signal_set> signals_;
};

HttpShell::HttpShell(const app::AppContext& context, platform::ShellHooks hooks,
                     HttpShellOptions options, std::string token)
    : context_(context),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      token_(std::move(token)),
      connections_(limits_for(options_)),
      io_(1),
      mailbox_(std::make_shared<Mailbox>(io_)),
      reader_(mailbox_, kReaderThreads),
      listener_(io_, connections_),
      events_(options_.event_queue_cap) {}

HttpShell::~HttpShell() {
  // Answers and events from other threads are dropped from here on.
  mailbox_->close();
  reader_.join();
  if (routes_) routes_->drop_waiting();
}

std::expected<void, std::string> HttpShell::listen() {
  if (auto listening = listener_.listen(); !listening) return listening;
  const std::string port = std::to_string(listener_.port());
  ServerIdentity identity;
  identity.token = token_;
  identity.host = "127.0.0.1:" + port;
  identity.origin = "http://" + identity.host;
  // Cookies ignore the port; the name keeps two servers in one browser apart.
  identity.cookie_name = "mh_token_" + port;
  origin_ = identity.origin;
  RouteServices services{context_,
                         *this,
                         hooks_.command_handler,
                         scope_,
                         events_,
                         window_,
                         mailbox_,
                         [this](int code) { request_exit(code); }};
  routes_ =
      std::make_unique<HttpRoutes>(std::move(services), std::move(identity), options_.body_limit);
  return {};
}

void HttpShell::announce() const {
  const std::string line = "serving " + origin_ + "/?token=" + token_;
  if (options_.announce) return options_.announce(line);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int HttpShell::run() {
  // The signals are caught before the address is announced, so a client that
  // stops the server right after reading the line gets a clean exit.
  if (options_.handle_signals) {
    signals_.emplace(io_, SIGINT, SIGTERM);
    signals_->async_wait([this](beast::error_code ec, int) {
      if (!ec) request_exit(0);
    });
  }
  if (!options_.open_window) announce();
  // The setup hook runs before the first request is read.
  asio::post(io_, [this] {
    if (hooks_.setup) hooks_.setup(*this);
    if (options_.open_window) open_page_window();
    listener_.start([this](tcp::socket socket, std::unique_ptr<ConnectionTicket> ticket) {
      std::make_shared<HttpSession>(std::move(socket), std::move(ticket), *routes_, reader_)
          ->start();
    });
  });
  io_.run();
  return exit_code_.load();
}

void HttpShell::open_page_window() {
  auto code = random_token();
  if (!code) {
    std::fputs((code.error() + "\n").c_str(), stderr);
    return;
  }
  routes_->set_opening_code(*code);
  options_.open_window(*this, origin_ + "/?open=" + *code);
}

bool HttpShell::has_window(std::string_view label) {
  return label == context_.rights.window_label && window_.is_open();
}

std::expected<void, std::string> HttpShell::window_op(std::string_view label,
                                                      platform::WindowOp op) {
  if (label != context_.rights.window_label) {
    return std::unexpected("no window " + std::string(label));
  }
  auto applied = window_.apply(op);
  if (applied && op == platform::WindowOp::Close) request_exit(0);
  // A browser's window closed by its own frame leaves the launcher running
  // without a page: showing it opens the page again.
  if (applied && op == platform::WindowOp::Show && options_.open_window) {
    mailbox_->post([this] {
      if (events_.size() == 0) open_page_window();
    });
  }
  return applied;
}

void HttpShell::emit(std::string_view event, std::string payload_json) {
  mailbox_->post([this, frame = sse_frame(event, payload_json)]() mutable {
    events_.broadcast(std::move(frame));
  });
}

std::expected<void, std::string> HttpShell::allow_asset_folder(
    const std::filesystem::path& folder) {
  return scope_.allow(folder);
}

void HttpShell::request_exit(int code) {
  exit_code_.store(code);
  // Through the mailbox, so it comes after the events emitted before it: the
  // page hears them (the update's last stage among them) before the loop ends.
  mailbox_->post(
      [this] { events_.after_flush(io_, options_.close_deadline, [this] { io_.stop(); }); });
}

}  // namespace

std::expected<std::unique_ptr<platform::Shell>, std::string> make_http_shell(
    const app::AppContext& context, platform::ShellHooks hooks, HttpShellOptions options) {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  auto shell =
      std::make_unique<HttpShell>(context, std::move(hooks), std::move(options), std::move(*token));
  if (auto listening = shell->listen(); !listening) return std::unexpected(listening.error());
  return shell;
}

}  // namespace mh::shell
