/*
 * Opens TCP client connections with a bounded connect time and then does blocking sends and
 * receives under per-call timeouts. connect_tcp resolves the host and numeric port, uses only the
 * first address found, and opens a non-blocking, close-on-exec socket. connect_within then waits
 * for the connect with poll until the deadline. set_timeouts clears non-blocking mode and sets the
 * receive and send limits, which bound each send and recv inside send_all and receive. Failures
 * come back as texts that name the call and carry the system's message.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/tcp.hpp"

namespace mh::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string system_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Owns the getaddrinfo list and frees it on every return path. Copying is deleted so the list
// cannot be freed twice.
struct AddressList {
  addrinfo* first = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (first != nullptr) freeaddrinfo(first);
  }
};

std::expected<void, std::string> connect_within(int fd, const addrinfo& address,
                                                std::chrono::milliseconds timeout) {
  // On a non-blocking socket connect usually fails with EINPROGRESS; an immediate success is taken
  // as it is.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(system_text("connect"));
  pollfd wait{fd, POLLOUT, 0};
  int ready = 0;
  // The remaining time is recomputed on each EINTR retry, so interruptions never stretch the total
  // wait past the timeout. Rounding up means that 0.4 ms left still waits 1 ms; clamping at 0
  // makes a passed deadline one last non-waiting poll.
  const auto deadline = Clock::now() + timeout;
  do {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    ready = ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return std::unexpected("connect: timed out");
  if (ready < 0) return std::unexpected(system_text("poll"));
  // A writable socket only means that the attempt finished; SO_ERROR holds whether the connect
  // succeeded.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return std::unexpected(system_text("getsockopt"));
  }
  if (error != 0) return std::unexpected("connect: " + std::string(std::strerror(error)));
  return {};
}

}  // namespace

void TcpConnection::close() {
  // The member is set to -1 before the close, so a second call does nothing.
  if (socket_ != -1) ::close(static_cast<int>(std::exchange(socket_, -1)));
}

std::expected<void, std::string> TcpConnection::set_timeouts(std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(socket_);
  const int flags = ::fcntl(fd, F_GETFL);
  // The socket must block for the SO_RCVTIMEO and SO_SNDTIMEO limits to govern send and recv.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(system_text("fcntl"));
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  timeval limit{};
  // Splits the timeout into seconds and microseconds. For example, 2500 ms becomes 2500000 µs,
  // which gives tv_sec 2 and tv_usec 500000. A zero timeout gives a zero timeval, which sockets
  // take as no limit.
  limit.tv_sec = static_cast<time_t>(micros.count() / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(micros.count() % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(system_text("setsockopt"));
  }
  return {};
}

std::expected<void, std::string> TcpConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent =
        ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A return of 0 also ends the loop as a failure, so the loop cannot spin without progress.
    if (sent <= 0) return std::unexpected(system_text("send"));
    // A send may take only part of the bytes; the rest is sent on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpConnection::receive(char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(socket_), into, size, 0);
    // A result of 0 means the peer closed the connection; it is returned as a size, not as an
    // error.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // When SO_RCVTIMEO expires, recv fails with EAGAIN or EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected("receive: timed out");
    return std::unexpected(system_text("receive"));
  }
}

std::expected<TcpConnection, std::string> connect_tcp(const std::string& host,
                                                      const std::string& port,
                                                      std::chrono::milliseconds timeout) {
  // The look-up takes a C string: a NUL would make it ask for another name.
  if (host.find('\0') != std::string::npos) return std::unexpected("look-up: NUL in the host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICSERV requires the port to be a number, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  AddressList found;
  if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found.first);
      failed != 0) {
    return std::unexpected("look-up: " + std::string(gai_strerror(failed)));
  }
  if (found.first == nullptr) return std::unexpected("look-up: no address");
  const addrinfo& first = *found.first;
  TcpConnection connection(::socket(
      first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol));
  if (!connection) return std::unexpected(system_text("socket"));
  if (auto connected = connect_within(static_cast<int>(connection.native()), first, timeout);
      !connected) {
    return std::unexpected(connected.error());
  }
  return connection;
}

}  // namespace mh::platform
