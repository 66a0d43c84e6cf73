// TCP client connections over Winsock.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "platform/tcp.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Joins a label and the system's message for a numeric code; used both for Winsock errors and for
// the codes GetAddrInfoW returns directly.
std::string system_text(std::string_view what, int code) {
  return std::string(what) + ": " + win32::error_text(static_cast<DWORD>(code));
}

std::string socket_text(std::string_view what) {
  return system_text(what, ::WSAGetLastError());
}

// Winsock is started once for the process and left running.
bool winsock_started() {
  // A function-local static runs the start-up once, even across threads, and keeps its result, so
  // a failed start is never retried and every later connect_tcp fails the same way.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET socket_of(std::intptr_t value) {
  return static_cast<SOCKET>(value);
}

// Makes the socket non-blocking, starts the connect, waits for writability with WSAPoll, then
// reads SO_ERROR for the outcome. The socket is still non-blocking on return; set_timeouts is what
// makes it blocking again.
std::expected<void, std::string> connect_within(SOCKET socket, const addrinfo& address,
                                                std::chrono::milliseconds timeout) {
  u_long non_blocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0)
    return std::unexpected(socket_text("ioctlsocket"));
  if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return {};
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(socket_text("connect"));
  WSAPOLLFD wait{};
  wait.fd = socket;
  wait.events = POLLWRNORM;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  // A negative count means an endless wait to WSAPoll, so the timeout is clamped at zero: a
  // timeout of -5 ms polls once and returns at once.
  const int ready = ::WSAPoll(&wait, 1, static_cast<INT>(std::max<std::int64_t>(0, left.count())));
  if (ready == 0) return std::unexpected("connect: timed out");
  if (ready < 0) return std::unexpected(socket_text("poll"));
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return std::unexpected(socket_text("getsockopt"));
  }
  // A nonzero SO_ERROR, such as a refusal, is the connect's own failure.
  if (error != 0) return std::unexpected(system_text("connect", error));
  // A refused connection shows as an error event with no error code on some systems.
  if ((wait.revents & (POLLERR | POLLHUP)) != 0 && (wait.revents & POLLWRNORM) == 0) {
    return std::unexpected(system_text("connect", WSAECONNREFUSED));
  }
  return {};
}

}  // namespace

void TcpConnection::close() {
  // The field is set to -1 before the socket is closed, so a second close does nothing.
  if (socket_ != -1) ::closesocket(socket_of(std::exchange(socket_, -1)));
}

std::expected<void, std::string> TcpConnection::set_timeouts(std::chrono::milliseconds timeout) {
  const SOCKET socket = socket_of(socket_);
  u_long blocking = 0;
  if (::ioctlsocket(socket, FIONBIO, &blocking) != 0)
    return std::unexpected(socket_text("ioctlsocket"));
  // Zero in SO_RCVTIMEO and SO_SNDTIMEO means no limit, so the timeout is raised to at least 1 ms:
  // a 0 ms timeout becomes 1 ms, not an endless wait.
  const auto limit = static_cast<DWORD>(std::max<std::int64_t>(1, timeout.count()));
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) != 0) {
    return std::unexpected(socket_text("setsockopt"));
  }
  return {};
}

std::expected<void, std::string> TcpConnection::send_all(std::string_view bytes) {
  // Windows raises no signal for a peer that has gone; the send fails instead.
  while (!bytes.empty()) {
    // Each send is capped at 2^30 bytes so the length fits an int; 3 GiB goes out in at least
    // three calls.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int sent = ::send(socket_of(socket_), bytes.data(), chunk, 0);
    // A send of zero bytes is a failure too, since the loop would otherwise never advance.
    if (sent <= 0) return std::unexpected(socket_text("send"));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpConnection::receive(char* into, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  const int got = ::recv(socket_of(socket_), into, chunk, 0);
  // Zero bytes is returned as success: it means the peer closed its end, and the caller must treat
  // it as the end of data.
  if (got >= 0) return static_cast<std::size_t>(got);
  // This is the limit set by set_timeouts running out.
  if (::WSAGetLastError() == WSAETIMEDOUT) return std::unexpected("receive: timed out");
  return std::unexpected(socket_text("receive"));
}

std::expected<TcpConnection, std::string> connect_tcp(const std::string& host,
                                                      const std::string& port,
                                                      std::chrono::milliseconds timeout) {
  if (host.find('\0') != std::string::npos) return std::unexpected("look-up: NUL in the host");
  if (!winsock_started()) return std::unexpected("socket: Winsock did not start");
  auto wide_host = win32::widen(host);
  auto wide_port = win32::widen(port);
  if (!wide_host || !wide_port) return std::unexpected("look-up: the host is not UTF-8");
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICSERV requires a numeric port: a service name such as "http" makes the look-up fail.
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  if (const int failed = ::GetAddrInfoW(wide_host->c_str(), wide_port->c_str(), &hints, &found);
      failed != 0) {
    return std::unexpected(system_text("look-up", failed));
  }
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> hold(found, &::FreeAddrInfoW);
  if (found == nullptr) return std::unexpected("look-up: no address");
  // Not inheritable: the game and other children never hold the connection.
  const SOCKET socket = ::WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol,
                                     nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::unexpected(socket_text("socket"));
  TcpConnection connection(static_cast<std::intptr_t>(socket));
  // A narrow addrinfo copied from the wide one for connect_within, which reads only ai_addr and
  // ai_addrlen; the wide canonical name and the chain are left out.
  const addrinfo address{.ai_flags = found->ai_flags,
                         .ai_family = found->ai_family,
                         .ai_socktype = found->ai_socktype,
                         .ai_protocol = found->ai_protocol,
                         .ai_addrlen = found->ai_addrlen,
                         .ai_canonname = nullptr,
                         .ai_addr = found->ai_addr,
                         .ai_next = nullptr};
  if (auto connected = connect_within(socket, address, timeout); !connected) {
    return std::unexpected(connected.error());
  }
  return connection;
}

}  // namespace mh::platform
