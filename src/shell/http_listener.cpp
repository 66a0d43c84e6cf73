#include "shell/http_listener.hpp"

#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mh::shell {
namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

HttpListener::HttpListener(asio::io_context& io) : io_(io), acceptor_(io), pause_(io) {}

std::expected<void, std::string> HttpListener::listen() {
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
  port_ = acceptor_.local_endpoint(ec).port();
  if (ec) return std::unexpected("cannot read the listening port: " + ec.message());
  return {};
}

void HttpListener::start(OnConnection on_connection) {
  on_connection_ = std::move(on_connection);
  accept_next();
}

void HttpListener::accept_next() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec || on_acceptable()) return accept_next();
    // Out of descriptors or similar: pause instead of spinning on the listener.
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this](beast::error_code wait_error) {
      if (!wait_error) accept_next();
    });
  });
}

bool HttpListener::on_acceptable() {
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
  on_connection_(std::move(socket));
  return true;
}

}  // namespace mh::shell
