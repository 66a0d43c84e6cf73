#pragma once
// A TCP client connection with a bounded connect, read and write time-outs and
// sends that never raise SIGPIPE: POSIX sockets on Linux, Winsock on Windows.
// Errors are texts naming the step ("connect: timed out").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace mh::platform {

class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(std::intptr_t socket) : socket_(socket) {}
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  TcpConnection(TcpConnection&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = std::exchange(other.socket_, -1);
    }
    return *this;
  }
  ~TcpConnection() { close(); }

  explicit operator bool() const { return socket_ != -1; }
  std::intptr_t native() const { return socket_; }
  void close();

  // Blocking from here on, each send and receive then limited to `timeout`.
  std::expected<void, std::string> set_timeouts(std::chrono::milliseconds timeout);
  std::expected<void, std::string> send_all(std::string_view bytes);
  // Some bytes, 0 when the peer has closed; a time-out is "receive: timed out".
  std::expected<std::size_t, std::string> receive(char* into, std::size_t size);

 private:
  std::intptr_t socket_ = -1;
};

// Looks `host` up and connects to its first address at `port` (decimal digits)
// within `timeout`. The socket is never inherited by a child.
std::expected<TcpConnection, std::string> connect_tcp(const std::string& host,
                                                      const std::string& port,
                                                      std::chrono::milliseconds timeout);

}  // namespace mh::platform
