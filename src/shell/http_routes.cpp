/*
 * Decides who may reach the loopback server and answers its routes. screen checks a request's
 * headers, refusing a duplicated checked header, a wrong Host or Origin, and anything that carries
 * neither the token (header or cookie) nor a query that opens the page; handle then dispatches the
 * request by method and path. Command calls wait in waiting_ by id until their answer, posted
 * through the mailbox onto the loop thread, completes them. NotionalWindow keeps, under its own
 * lock, the window state the page's operations leave, and serving index.html marks it open.
 */
#include "shell/http_routes.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <optional>
#include <utility>

#include "mh/install_settings_values.hpp"
#include "shell/bridge_codec.hpp"

namespace mh::shell {
namespace {

// Constant time in the secret's contents; its length is no secret.
bool same_secret(std::string_view given, std::string_view expected) {
  // The length check comes first, so CRYPTO_memcmp never reads past the end of the shorter string.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Only spaces are stripped, such as the one after each ';' in a cookie header; tabs stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The value of `name` in a `k=v; k=v` cookie header or a `k=v&k=v` query.
std::optional<std::string> find_pair(std::string_view text, char separator, std::string_view name) {
  // Walks the text pair by pair: a pair without '=' is skipped, names are compared as sent, not
  // decoded, and the first match wins, its value percent-decoded. E.g. "a=1&token=x%20y" with '&'
  // and "token" gives "x y".
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view pair = trim(text.substr(0, end));
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return percent_decode(pair.substr(eq + 1));
    }
    // On the last pair end is npos, so the loop stops after it.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

// Only the first call marks the window open, shown and focused; later calls keep whatever state
// the operations have since made.
void NotionalWindow::open_once() {
  std::lock_guard guard(lock_);
  if (opened_) return;
  opened_ = visible_ = focused_ = true;
  minimized_ = false;
}

bool NotionalWindow::is_open() {
  std::lock_guard guard(lock_);
  return opened_;
}

// Every operation fails until the page has been served once; Close only hides here, and
// StartDragging changes nothing.
std::expected<void, std::string> NotionalWindow::apply(platform::WindowOp op) {
  std::lock_guard guard(lock_);
  if (!opened_) return std::unexpected("the page has not been opened");
  switch (op) {
    case platform::WindowOp::Show:
      visible_ = true;
      break;
    case platform::WindowOp::Hide:
      visible_ = false;
      focused_ = false;
      break;
    case platform::WindowOp::Minimize:
      minimized_ = true;
      focused_ = false;
      break;
    case platform::WindowOp::Unminimize:
      minimized_ = false;
      break;
    case platform::WindowOp::SetFocus:
      focused_ = true;
      break;
    case platform::WindowOp::Close:
      visible_ = false;
      break;
    case platform::WindowOp::StartDragging:
      break;
  }
  return {};
}

// Built by hand: the four fields are plain booleans, so nothing needs escaping.
std::string NotionalWindow::state_json() {
  std::lock_guard guard(lock_);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"opened\":") + flag(opened_) + ",\"visible\":" + flag(visible_) +
         ",\"minimized\":" + flag(minimized_) + ",\"focused\":" + flag(focused_) + "}";
}

// The policy sent with embedded pages is worked out once, with the embedded scripts' hashes added
// to the configured policy.
HttpRoutes::HttpRoutes(RouteServices services, ServerIdentity identity, std::size_t body_limit)
    : services_(std::move(services)),
      identity_(std::move(identity)),
      csp_(services_.context.config.csp.with_script_hashes(
          services_.context.assets.script_hashes())),
      body_limit_(body_limit) {}

HttpRoutes::~HttpRoutes() = default;

// Host must match the server's exactly; a missing Origin passes, as a plain navigation may send
// none, but a present one must be the server's own.
bool HttpRoutes::trusted_peer(const Request& request) const {
  if (request[http::field::host] != identity_.host) return false;
  auto origin = request.find(http::field::origin);
  return origin == request.end() || origin->value() == identity_.origin;
}

std::optional<Refusal> HttpRoutes::screen(const Request& head) const {
  // Two of a header the checks read could make them read another one than
  // the rest of the chain does.
  for (auto field : {http::field::host, http::field::origin}) {
    if (head.count(field) > 1) return Refusal{http::status::bad_request, "bad request"};
  }
  for (std::string_view name : {"X-MH-Token", "Sec-Fetch-Site"}) {
    if (head.count(field_of(name)) > 1) return Refusal{http::status::bad_request, "bad request"};
  }
  // Peer first, then the token: a request that neither carries the token nor opens the page is
  // refused before any route sees it.
  if (!trusted_peer(head)) return Refusal{http::status::forbidden, "forbidden"};
  if (!authorized(head) && !opens_the_page(head)) {
    return Refusal{http::status::forbidden, "forbidden"};
  }
  return std::nullopt;
}

// A token in the query decides alone: when present but wrong, an opening code in the same query is
// not tried. E.g. "?token=bad&open=<code>" is refused.
bool HttpRoutes::opens_the_page(const Request& request) const {
  const std::string_view target = text_of(request.target());
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  const auto token = find_pair(target.substr(mark + 1), '&', "token");
  if (token) return same_secret(*token, identity_.token);
  return is_opening_code(target.substr(mark + 1));
}

bool HttpRoutes::is_opening_code(std::string_view query) const {
  // Once serve_embedded clears the code, no query opens the page by code again.
  if (opening_code_.empty()) return false;
  const auto code = find_pair(query, '&', "open");
  return code && same_secret(*code, opening_code_);
}

bool HttpRoutes::authorized(const Request& request) const {
  auto header = request.find("X-MH-Token");
  // A present header decides alone: a wrong header is refused even when the cookie is good.
  if (header != request.end()) return same_secret(text_of(header->value()), identity_.token);
  auto cookie = request.find(http::field::cookie);
  if (cookie == request.end()) return false;
  // Browsers send the cookie along with requests that other pages on loopback
  // start (an image, say): those carry a Sec-Fetch-Site other than the page's own.
  auto site = request.find("Sec-Fetch-Site");
  // A missing Sec-Fetch-Site passes, as do same-origin and none (a navigation the user started);
  // same-site and cross-site requests get nothing from the cookie.
  if (site != request.end() && site->value() != "same-origin" && site->value() != "none") {
    return false;
  }
  auto value = find_pair(text_of(cookie->value()), ';', identity_.cookie_name);
  return value && same_secret(*value, identity_.token);
}

// Host and Origin are checked again on the full request; the token is left to each route, since a
// GET may open the page by query instead.
void HttpRoutes::handle(const std::shared_ptr<HttpSession>& session, Request request) {
  const bool keep = request.keep_alive();
  if (!trusted_peer(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  // path and query are views into this copy, which lasts until the handlers return.
  const std::string target(request.target());
  const std::size_t mark = target.find('?');
  // With no '?', substr(0, npos) keeps the whole target as the path.
  const std::string_view path = std::string_view(target).substr(0, mark);
  const std::string_view query =
      mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
  // Only GET and POST are served; every other method answers 405.
  if (request.method() == http::verb::post) return handle_post(session, request, path);
  if (request.method() == http::verb::get) return handle_get(session, request, path, query);
  session->send(refusal(http::status::method_not_allowed, "method not allowed", keep));
}

void HttpRoutes::handle_post(const std::shared_ptr<HttpSession>& session, Request& request,
                             std::string_view path) {
  const bool keep = request.keep_alive();
  // Every POST needs the token by header or cookie; an opening query does not count here.
  if (!authorized(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  // "/ipc/" is 5 characters and "/shell/window/" 14: what follows is the command or operation
  // name, still percent-encoded.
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
    // An empty body is broadcast as null.
    services_.shell.emit(*event, request.body().empty() ? "null" : request.body());
    return session->send(json_response(http::status::ok, "null", keep));
  }
#endif
  session->send(refusal(http::status::not_found, "not found", keep));
}

void HttpRoutes::call_command(const std::shared_ptr<HttpSession>& session, Request& request,
                              std::string_view encoded_name) {
  const bool keep = request.keep_alive();
  auto name = percent_decode(encoded_name);
  if (!name || name->empty()) {
    return session->send(refusal(http::status::not_found, "no such command", keep));
  }
  // Each call gets a fresh id, and the session waits in waiting_ until finish_call answers it.
  const std::uint64_t id = next_call_++;
  waiting_.emplace(id, session);
  // Shared by the answer callback and the not-found path below: only the first to set it answers,
  // any later call of the callback is dropped.
  auto answered = std::make_shared<std::atomic_flag>();
  auto answer = [this, mailbox = services_.mailbox, answered, id, keep](platform::CommandAnswer a) {
    if (answered->test_and_set()) return;
    // The answer may come on any thread, so finishing is posted onto the loop thread; once the
    // mailbox is closed nothing is posted.
    mailbox->post([this, id, keep, body = answer_envelope(a)]() mutable {
      finish_call(id, std::move(body), keep);
    });
  };
  // An empty body reaches the handler as "{}".
  std::string args = request.body().empty() ? std::string("{}") : std::move(request.body());
  platform::CommandCall call{*name, std::move(args), std::move(answer)};
  const auto& handler = services_.command_handler;
  // No handler, or one returning false, counts as not handled: the flag is taken so a late answer
  // does nothing, and the page hears at once that the command does not exist.
  const bool handled = handler && handler(services_.shell, std::move(call));
  if (!handled) {
    answered->test_and_set();
    finish_call(id, answer_envelope(std::unexpected(platform::command_not_found(*name))), keep);
  }
}

// A second finish for the same id finds nothing and does nothing.
void HttpRoutes::finish_call(std::uint64_t id, std::string body, bool keep_alive) {
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  auto session = std::move(found->second);
  waiting_.erase(found);
  // Always 200: whether the command worked is carried in the envelope.
  session->send(make_response(http::status::ok, "application/json", std::move(body), keep_alive));
}

void HttpRoutes::page_window_request(const std::shared_ptr<HttpSession>& session,
                                     const Request& request, std::string_view op_name) {
  const bool keep = request.keep_alive();
  // The rights decide which operation names the page may use; a refused one answers 403 with the
  // reason.
  auto op = page_window_op(services_.context.rights, op_name);
  if (!op)
    return session->send(json_response(http::status::forbidden, std::unexpected(op.error()), keep));
  // Fails with 409 until the page has been opened.
  auto applied = services_.window.apply(*op);
  if (!applied) {
    return session->send(
        json_response(http::status::conflict, std::unexpected(applied.error()), keep));
  }
  std::function<void()> after;
  // The page hears that its close went through before the server stops.
  if (*op == platform::WindowOp::Close) after = [exit = services_.request_exit] { exit(0); };
  session->send(json_response(http::status::ok, "null", keep), std::move(after));
}

void HttpRoutes::handle_get(const std::shared_ptr<HttpSession>& session, const Request& request,
                            std::string_view path, std::string_view query) {
  const bool keep = request.keep_alive();
  // These paths need the token; every other GET is an embedded asset, whose checks serve_embedded
  // makes.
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
      return session->send(json_response(http::status::ok, services_.window.state_json(), keep));
    }
#endif
    return session->send(refusal(http::status::not_found, "not found", keep));
  }
  serve_embedded(session, request, path, query);
}

void HttpRoutes::open_events(const std::shared_ptr<HttpSession>& session) {
  // No Content-Length: the stream's body lasts as long as the connection.
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n"
      ": connected\n\n";
  // hand_over takes the stream and its ticket out of the session, so from here the events service
  // owns the connection and writes the head.
  HandedOver connection = session->hand_over();
  services_.events.subscribe(std::move(connection.stream), std::move(connection.ticket),
                             std::move(head));
}

void HttpRoutes::serve_file(const std::shared_ptr<HttpSession>& session, const Request& request,
                            std::string_view encoded_path) {
  const bool keep = request.keep_alive();
  auto path = percent_decode(encoded_path);
  // A path that fails to decode is refused as forbidden, not as missing.
  if (!path) return session->send(refusal(http::status::forbidden, "forbidden", keep));
  // The page's path is UTF-8 text, whatever the system's own form of names.
  auto opened =
      services_.scope.open(std::filesystem::path(std::u8string(path->begin(), path->end())));
  if (!opened) {
    // Only NotFound answers 404; any other refusal from the scope answers 403.
    const bool missing = opened.error() == AssetRefusal::NotFound;
    return session->send(refusal(missing ? http::status::not_found : http::status::forbidden,
                                 missing ? "not found" : "forbidden", keep));
  }
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, field_of(mime_for_path(*path)));
  head.set(http::field::cache_control, "no-store");
  head.set("X-Content-Type-Options", "nosniff");
  head.set("Referrer-Policy", "no-referrer");
  // A local file opened as a document must not act as the page.
  head.set("Content-Security-Policy", "default-src 'none'; sandbox");
  head.keep_alive(keep);
  // The body comes from the opened descriptor, with the size the scope reported.
  session->send_file(std::move(head), std::move(opened->fd), opened->size);
}

void HttpRoutes::serve_embedded(const std::shared_ptr<HttpSession>& session, const Request& request,
                                std::string_view path, std::string_view query) {
  const bool keep = request.keep_alive();
  // Three ways in: the token in the query, an opening code when there is no token, or the token by
  // header or cookie. A query naming either is judged by it alone. E.g. "/?open=<wrong>" is
  // refused even with a good cookie.
  const auto query_token = find_pair(query, '&', "token");
  const bool by_code = !query_token && find_pair(query, '&', "open").has_value();
  const bool by_query =
      by_code ? is_opening_code(query) : query_token && same_secret(*query_token, identity_.token);
  if ((query_token || by_code) ? !by_query : !authorized(request)) {
    return session->send(refusal(http::status::forbidden, "forbidden", keep));
  }
  // "/" is served as "/index.html"; any other path is looked up as given, without its query.
  const std::string key = path == "/" ? std::string("/index.html") : std::string(path);
  // The code opens the page itself, once.
  if (by_code) {
    if (key != "/index.html") {
      return session->send(refusal(http::status::forbidden, "forbidden", keep));
    }
    // Used up before the asset is even looked up, so the code opens the page at most once.
    opening_code_.clear();
  }
  const app::EmbeddedAsset* asset = services_.context.assets.find(key);
  if (asset == nullptr) return session->send(refusal(http::status::not_found, "not found", keep));
  auto bytes = app::AssetTable::contents(*asset);
  if (!bytes) {
    return session->send(refusal(http::status::internal_server_error, bytes.error(), keep));
  }
  Response response = make_response(http::status::ok, asset->mime, std::move(*bytes), keep);
  response.set("Content-Security-Policy", csp_);
  // Only a query login sets the cookie, HttpOnly and SameSite=Strict, so the page's later requests
  // carry the token without it in the address.
  if (by_query) {
    response.set(http::field::set_cookie, identity_.cookie_name + "=" + identity_.token +
                                              "; HttpOnly; SameSite=Strict; Path=/");
  }
  // Only a served index.html opens the notional window; window operations fail until then.
  if (key == "/index.html") services_.window.open_once();
  session->send(std::move(response));
}

}  // namespace mh::shell
