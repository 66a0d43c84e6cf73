#include "shell/http_session.hpp"

#include <chrono>
#include <utility>

namespace mh::shell {
namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kHeaderLimit = std::size_t{16} * 1024;

}  // namespace

void HttpSession::send(Response response, std::function<void()> after) {
  response_ = std::make_shared<Response>(std::move(response));
  after_write_ = std::move(after);
  http::async_write(
      stream_, *response_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void HttpSession::read_request() {
  parser_.emplace();
  parser_->body_limit(handler_.body_limit());
  parser_->header_limit(kHeaderLimit);
  stream_.expires_after(kIdleTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    return send(refusal(http::status::payload_too_large, "request body too large", false));
  }
  if (ec) return close();
  // A command may take long to answer; the connection waits as long.
  stream_.expires_never();
  handler_.handle(shared_from_this(), parser_->release());
}

void HttpSession::on_written(beast::error_code ec) {
  const bool keep_alive = response_ && response_->keep_alive();
  response_.reset();
  if (auto after = std::exchange(after_write_, {})) after();
  if (ec || !keep_alive) return close();
  read_request();
}

void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTimeout);
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(asio::buffer(sink_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->stream_.close();
                            self->drain();
                          });
}

}  // namespace mh::shell
