#include "shell/http_shell.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// After the standard headers: Asio's headers in Boost 1.74 rely on <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mh/install_settings_values.hpp"
#include "shell/asset_scope.hpp"
#include "shell/bridge_codec.hpp"

namespace mh::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kHeaderLimit = std::size_t{16} * 1024;
// A subscriber this far behind is dropped rather than buffered without end.
constexpr std::size_t kMaxQueuedFrames = 4096;

std::string_view text_of(beast::string_view s) {
  return {s.data(), s.size()};
}
beast::string_view field_of(std::string_view s) {
  return {s.data(), s.size()};
}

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

// Constant time in the secret's contents; its length is no secret.
bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The value of `name` in a `k=v; k=v` cookie header or a `k=v&k=v` query.
std::optional<std::string> find_pair(std::string_view text, char separator, std::string_view name) {
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view pair = trim(text.substr(0, end));
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return percent_decode(pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Response make_response(http::status status, std::string_view type, std::string body,
                       bool keep_alive) {
  Response response{status, 11};
  response.set(http::field::content_type, field_of(type));
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The page's address carries the token; no request may pass it on.
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(keep_alive);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_response(http::status status, const platform::CommandAnswer& answer,
                       bool keep_alive) {
  return make_response(status, "application/json", answer_envelope(answer), keep_alive);
}

Response refusal(http::status status, std::string_view text, bool keep_alive) {
  return make_response(status, "text/plain; charset=utf-8", std::string(text), keep_alive);
}

// Hands work to the loop from any thread, and drops it once the shell is gone.
class Mailbox {
 public:
  explicit Mailbox(asio::io_context& io) : io_(&io) {}

  template <class F>
  void post(F&& work) {
    std::lock_guard guard(lock_);
    if (io_ != nullptr) asio::post(*io_, std::forward<F>(work));
  }

  void close() {
    std::lock_guard guard(lock_);
    io_ = nullptr;
  }

 private:
  std::mutex lock_;
  asio::io_context* io_;
};

// One server-sent event stream; lives on the loop thread.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  explicit EventStream(beast::tcp_stream stream) : stream_(std::move(stream)) {}

  void start(std::string head) {
    stream_.expires_never();
    push(std::move(head));
    watch_for_close();
  }

  void push(std::string frame) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedFrames) return close();
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write_front();
  }

  bool is_open() const { return !closed_; }

  void close() {
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void write_front() {
    asio::async_write(
        stream_, asio::buffer(queue_.front()),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    if (ec) return close();
    queue_.pop_front();
    if (!queue_.empty()) write_front();
  }

  // The client sends nothing more; a read ending tells that it went away.
  void watch_for_close() {
    stream_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_for_close();
                            });
  }

  beast::tcp_stream stream_;
  std::deque<std::string> queue_;
  std::array<char, 512> sink_{};
  bool closed_ = false;
};

class Session;

struct WindowState {
  bool opened = false;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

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

  // Called by a session with each complete request.
  void handle(const std::shared_ptr<Session>& session, Request request);
  std::size_t body_limit() const { return options_.body_limit; }

 private:
  void announce() const;
  void accept_next();
  // False when accepting failed for a reason that will not pass at once.
  bool on_acceptable();
  bool trusted_peer(const Request& request) const;
  bool authorized(const Request& request) const;
  void handle_post(const std::shared_ptr<Session>& session, Request& request,
                   std::string_view path);
  void handle_get(const std::shared_ptr<Session>& session, const Request& request,
                  std::string_view path, std::string_view query);
  void call_command(const std::shared_ptr<Session>& session, Request& request,
                    std::string_view encoded_name);
  void finish_call(std::uint64_t id, std::string body, bool keep_alive);
  void page_window_request(const std::shared_ptr<Session>& session, const Request& request,
                           std::string_view op_name);
  void open_events(const std::shared_ptr<Session>& session);
  void broadcast(const std::string& frame);
  void serve_file(const std::shared_ptr<Session>& session, const Request& request,
                  std::string_view encoded_path);
  void serve_embedded(const std::shared_ptr<Session>& session, const Request& request,
                      std::string_view path, std::string_view query);
  std::expected<void, std::string> apply_window_op(platform::WindowOp op);
#if MH_DEV_OVERRIDES
  std::string window_state_json();
#endif

  const app::AppContext& context_;
  platform::ShellHooks hooks_;
  HttpShellOptions options_;
  const std::string token_;
  const std::string csp_;
  std::string host_;
  std::string origin_;
  std::string cookie_name_;
  AssetScope scope_;
  std::atomic<int> exit_code_{0};
  std::mutex window_lock_;
  WindowState window_;
  // Loop thread only.
  std::vector<std::weak_ptr<EventStream>> subscribers_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> waiting_;
  std::uint64_t next_call_ = 0;
  // Declared after the state its handlers use, so it is destroyed before it.
  asio::io_context io_;
  std::shared_ptr<Mailbox> mailbox_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  std::optional<asio::signal_set> signals_;
};

// One connection: reads requests one after the other and writes their answers.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpShell& shell) : stream_(std::move(socket)), shell_(shell) {}

  void start() { read_request(); }

  // Writes `response`; `after` runs once it is written.
  void send(Response response, std::function<void()> after = {}) {
    response_ = std::make_shared<Response>(std::move(response));
    after_write_ = std::move(after);
    http::async_write(
        stream_, *response_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  // Hands the connection to an event stream that starts with `head`.
  std::shared_ptr<EventStream> become_event_stream(std::string head) {
    auto events = std::make_shared<EventStream>(std::move(stream_));
    events->start(std::move(head));
    return events;
  }

 private:
  void read_request() {
    parser_.emplace();
    parser_->body_limit(shell_.body_limit());
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return send(refusal(http::status::payload_too_large, "request body too large", false));
    }
    if (ec) return close();
    // A command may take long to answer; the connection waits as long.
    stream_.expires_never();
    shell_.handle(shared_from_this(), parser_->release());
  }

  void on_written(beast::error_code ec) {
    const bool keep_alive = response_ && response_->keep_alive();
    response_.reset();
    if (auto after = std::exchange(after_write_, {})) after();
    if (ec || !keep_alive) return close();
    read_request();
  }

  // Sends FIN and reads what the client still sends before closing: closing with
  // unread input would reset the connection and could lose the answer just sent.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->stream_.close();
                              self->drain();
                            });
  }

  beast::tcp_stream stream_;
  std::array<char, 4096> sink_{};
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::function<void()> after_write_;
  HttpShell& shell_;
};

HttpShell::HttpShell(const app::AppContext& context, platform::ShellHooks hooks,
                     HttpShellOptions options, std::string token)
    : context_(context),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      token_(std::move(token)),
      csp_(context.config.csp.with_script_hashes(context.assets.script_hashes())),
      io_(1),
      mailbox_(std::make_shared<Mailbox>(io_)),
      acceptor_(io_),
      accept_pause_(io_) {}

HttpShell::~HttpShell() {
  // Answers and events from other threads are dropped from here on.
  mailbox_->close();
  waiting_.clear();
}

std::expected<void, std::string> HttpShell::listen() {
  // Opened by hand: the descriptor is close-on-exec from its first moment.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("cannot open a socket: ") + std::strerror(errno));
  beast::error_code ec;
  acceptor_.assign(tcp::v4(), fd, ec);
  if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (!acceptor_.is_open()) ::close(fd);
    return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
  }
  const std::string port = std::to_string(acceptor_.local_endpoint(ec).port());
  if (ec) return std::unexpected("cannot read the listening port: " + ec.message());
  host_ = "127.0.0.1:" + port;
  origin_ = "http://" + host_;
  // Cookies ignore the port; the name keeps two servers in one browser apart.
  cookie_name_ = "mh_token_" + port;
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
  announce();
  // The setup hook runs before the first request is read.
  asio::post(io_, [this] {
    if (hooks_.setup) hooks_.setup(*this);
    accept_next();
  });
  io_.run();
  return exit_code_.load();
}

void HttpShell::accept_next() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec || on_acceptable()) return accept_next();
    // Out of descriptors or similar: pause instead of spinning on the listener.
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait([this](beast::error_code wait_error) {
      if (!wait_error) accept_next();
    });
  });
}

bool HttpShell::on_acceptable() {
  // accept4 rather than the acceptor's accept: close-on-exec without a gap.
  const int fd =
      ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  tcp::socket socket(io_);
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return true;
  }
  std::make_shared<Session>(std::move(socket), *this)->start();
  return true;
}

bool HttpShell::has_window(std::string_view label) {
  std::lock_guard guard(window_lock_);
  return label == context_.rights.window_label && window_.opened;
}

std::expected<void, std::string> HttpShell::apply_window_op(platform::WindowOp op) {
  std::lock_guard guard(window_lock_);
  if (!window_.opened) return std::unexpected("the page has not been opened");
  switch (op) {
    case platform::WindowOp::Show:
      window_.visible = true;
      break;
    case platform::WindowOp::Hide:
      window_.visible = false;
      window_.focused = false;
      break;
    case platform::WindowOp::Minimize:
      window_.minimized = true;
      window_.focused = false;
      break;
    case platform::WindowOp::Unminimize:
      window_.minimized = false;
      break;
    case platform::WindowOp::SetFocus:
      window_.focused = true;
      break;
    case platform::WindowOp::Close:
      window_.visible = false;
      break;
    case platform::WindowOp::StartDragging:
      break;
  }
  return {};
}

std::expected<void, std::string> HttpShell::window_op(std::string_view label,
                                                      platform::WindowOp op) {
  if (label != context_.rights.window_label) {
    return std::unexpected("no window " + std::string(label));
  }
  auto applied = apply_window_op(op);
  if (applied && op == platform::WindowOp::Close) request_exit(0);
  return applied;
}

void HttpShell::emit(std::string_view event, std::string payload_json) {
  mailbox_->post([this, frame = sse_frame(event, payload_json)] { broadcast(frame); });
}

void HttpShell::broadcast(const std::string& frame) {
  std::erase_if(subscribers_, [&](const std::weak_ptr<EventStream>& weak) {
    auto stream = weak.lock();
    if (!stream || !stream->is_open()) return true;
    stream->push(frame);
    return false;
  });
}

std::expected<void, std::string> HttpShell::allow_asset_folder(
    const std::filesystem::path& folder) {
  return scope_.allow(folder);
}

void HttpShell::request_exit(int code) {
  exit_code_.store(code);
  io_.stop();
}

bool HttpShell::trusted_peer(const Request& request) const {
  if (request[http::field::host] != host_) return false;
  auto origin = request.find(http::field::origin);
  return origin == request.end() || origin->value() == origin_;
}

bool HttpShell::authorized(const Request& request) const {
  auto header = request.find("X-MH-Token");
  if (header != request.end()) return same_secret(text_of(header->value()), token_);
  auto cookie = request.find(http::field::cookie);
  if (cookie == request.end()) return false;
  // Browsers send the cookie along with requests that other pages on loopback
  // start (an image, say): those carry a Sec-Fetch-Site other than the page's own.
  auto site = request.find("Sec-Fetch-Site");
  if (site != request.end() && site->value() != "same-origin" && site->value() != "none") {
    return false;
  }
  auto value = find_pair(text_of(cookie->value()), ';', cookie_name_);
  return value && same_secret(*value, token_);
}

void HttpShell::handle(const std::shared_ptr<Session>& session, Request request) {
  const bool keep = request.keep_alive();
  if (!trusted_peer(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  const std::string target(request.target());
  const std::size_t mark = target.find('?');
  const std::string_view path = std::string_view(target).substr(0, mark);
  const std::string_view query =
      mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
  if (request.method() == http::verb::post) return handle_post(session, request, path);
  if (request.method() == http::verb::get) return handle_get(session, request, path, query);
  session->send(refusal(http::status::method_not_allowed, "method not allowed", keep));
}

void HttpShell::handle_post(const std::shared_ptr<Session>& session, Request& request,
                            std::string_view path) {
  const bool keep = request.keep_alive();
  if (!authorized(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  if (path.starts_with("/ipc/")) return call_command(session, request, path.substr(5));
  if (path.starts_with("/shell/window/")) {
    return page_window_request(session, request, path.substr(14));
  }
#if MH_DEV_OVERRIDES
  // Development builds only: POST /dev/emit/<event> with the token and the payload
  // as the body broadcasts that event, so browser journeys can see one arrive.
  if (path.starts_with("/dev/emit/")) {
    auto event = percent_decode(path.substr(10));
    if (!event || event->empty()) {
      return session->send(refusal(http::status::not_found, "no such event", keep));
    }
    emit(*event, request.body().empty() ? "null" : request.body());
    return session->send(json_response(http::status::ok, "null", keep));
  }
#endif
  session->send(refusal(http::status::not_found, "not found", keep));
}

void HttpShell::call_command(const std::shared_ptr<Session>& session, Request& request,
                             std::string_view encoded_name) {
  const bool keep = request.keep_alive();
  auto name = percent_decode(encoded_name);
  if (!name || name->empty()) {
    return session->send(refusal(http::status::not_found, "no such command", keep));
  }
  const std::uint64_t id = next_call_++;
  waiting_.emplace(id, session);
  auto answered = std::make_shared<std::atomic_flag>();
  auto answer = [this, mailbox = mailbox_, answered, id, keep](platform::CommandAnswer a) {
    if (answered->test_and_set()) return;
    mailbox->post([this, id, keep, body = answer_envelope(a)]() mutable {
      finish_call(id, std::move(body), keep);
    });
  };
  std::string args = request.body().empty() ? std::string("{}") : std::move(request.body());
  platform::CommandCall call{*name, std::move(args), std::move(answer)};
  const bool handled = hooks_.command_handler && hooks_.command_handler(*this, std::move(call));
  if (!handled) {
    answered->test_and_set();
    finish_call(id, answer_envelope(std::unexpected(platform::command_not_found(*name))), keep);
  }
}

void HttpShell::finish_call(std::uint64_t id, std::string body, bool keep_alive) {
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  auto session = std::move(found->second);
  waiting_.erase(found);
  session->send(make_response(http::status::ok, "application/json", std::move(body), keep_alive));
}

void HttpShell::page_window_request(const std::shared_ptr<Session>& session, const Request& request,
                                    std::string_view op_name) {
  const bool keep = request.keep_alive();
  auto op = page_window_op(context_.rights, op_name);
  if (!op)
    return session->send(json_response(http::status::forbidden, std::unexpected(op.error()), keep));
  auto applied = apply_window_op(*op);
  if (!applied) {
    return session->send(
        json_response(http::status::conflict, std::unexpected(applied.error()), keep));
  }
  std::function<void()> after;
  // The page hears that its close went through before the server stops.
  if (*op == platform::WindowOp::Close) after = [this] { request_exit(0); };
  session->send(json_response(http::status::ok, "null", keep), std::move(after));
}

void HttpShell::handle_get(const std::shared_ptr<Session>& session, const Request& request,
                           std::string_view path, std::string_view query) {
  const bool keep = request.keep_alive();
  if (path == "/events" || path.starts_with("/asset/") || path.starts_with("/dev/")) {
    if (!authorized(request)) {
      return session->send(refusal(http::status::forbidden, "forbidden", keep));
    }
    if (path == "/events") return open_events(session);
    if (path.starts_with("/asset/")) return serve_file(session, request, path.substr(7));
#if MH_DEV_OVERRIDES
    // Development builds only: GET /dev/window with the token answers the state
    // the page's window operations left, e.g. {"ok":{"visible":true,...}}.
    if (path == "/dev/window") {
      return session->send(json_response(http::status::ok, window_state_json(), keep));
    }
#endif
    return session->send(refusal(http::status::not_found, "not found", keep));
  }
  serve_embedded(session, request, path, query);
}

#if MH_DEV_OVERRIDES
std::string HttpShell::window_state_json() {
  std::lock_guard guard(window_lock_);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"opened\":") + flag(window_.opened) +
         ",\"visible\":" + flag(window_.visible) + ",\"minimized\":" + flag(window_.minimized) +
         ",\"focused\":" + flag(window_.focused) + "}";
}
#endif

void HttpShell::open_events(const std::shared_ptr<Session>& session) {
  // No Content-Length: the stream's body lasts as long as the connection.
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n"
      ": connected\n\n";
  subscribers_.push_back(session->become_event_stream(std::move(head)));
}

void HttpShell::serve_file(const std::shared_ptr<Session>& session, const Request& request,
                           std::string_view encoded_path) {
  const bool keep = request.keep_alive();
  auto path = percent_decode(encoded_path);
  if (!path) return session->send(refusal(http::status::forbidden, "forbidden", keep));
  auto bytes = scope_.read(*path);
  if (!bytes) {
    const bool missing = bytes.error() == AssetRefusal::NotFound;
    return session->send(refusal(missing ? http::status::not_found : http::status::forbidden,
                                 missing ? "not found" : "forbidden", keep));
  }
  Response response =
      make_response(http::status::ok, mime_for_path(*path), std::move(*bytes), keep);
  // A local file opened as a document must not act as the page.
  response.set("Content-Security-Policy", "default-src 'none'; sandbox");
  session->send(std::move(response));
}

void HttpShell::serve_embedded(const std::shared_ptr<Session>& session, const Request& request,
                               std::string_view path, std::string_view query) {
  const bool keep = request.keep_alive();
  const auto query_token = find_pair(query, '&', "token");
  const bool by_query = query_token && same_secret(*query_token, token_);
  if (query_token ? !by_query : !authorized(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  const std::string key = path == "/" ? std::string("/index.html") : std::string(path);
  const app::EmbeddedAsset* asset = context_.assets.find(key);
  if (asset == nullptr) return session->send(refusal(http::status::not_found, "not found", keep));
  auto bytes = app::AssetTable::contents(*asset);
  if (!bytes) {
    return session->send(refusal(http::status::internal_server_error, bytes.error(), keep));
  }
  Response response = make_response(http::status::ok, asset->mime, std::move(*bytes), keep);
  response.set("Content-Security-Policy", csp_);
  if (by_query) {
    response.set(http::field::set_cookie,
                 cookie_name_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
  }
  if (key == "/index.html") {
    std::lock_guard guard(window_lock_);
    if (!window_.opened) window_ = {true, true, false, true};
  }
  session->send(std::move(response));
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
