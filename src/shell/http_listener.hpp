#pragma once
// The loopback listener: one socket on 127.0.0.1, an ephemeral port, and an
// accept loop that hands each new connection on.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "shell/http_message.hpp"

namespace mh::shell {

class HttpListener {
 public:
  using OnConnection = std::function<void(tcp::socket)>;

  explicit HttpListener(asio::io_context& io);

  // Binds 127.0.0.1 on an ephemeral port.
  std::expected<void, std::string> listen();
  std::uint16_t port() const { return port_; }

  // Accepts until the loop stops, handing every connection to `on_connection`.
  void start(OnConnection on_connection);

 private:
  void accept_next();
  // False when accepting failed for a reason that will not pass at once.
  bool on_acceptable();

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  OnConnection on_connection_;
  std::uint16_t port_ = 0;
};

}  // namespace mh::shell
