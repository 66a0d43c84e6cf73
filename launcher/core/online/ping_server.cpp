// The socket side of the status ping: plain blocking sockets with time-outs,
// close-on-exec, and sends that never raise SIGPIPE.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "online/ping.hpp"

namespace mh::online {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 4000ms;
constexpr auto kSocketTimeout = 4000ms;
constexpr std::size_t kReceiveChunk = 4096;
// However the server spaces its bytes, the exchange ends by then.
constexpr auto kExchangeLimit = 16s;

std::string system_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct AddressList {
  addrinfo* first = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (first != nullptr) freeaddrinfo(first);
  }
};

std::expected<void, std::string> connect_within(int fd, const addrinfo& address) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(system_text("connect"));
  pollfd wait{fd, POLLOUT, 0};
  int ready = 0;
  const auto deadline = Clock::now() + kConnectTimeout;
  do {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    ready = ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return std::unexpected("connect: timed out");
  if (ready < 0) return std::unexpected(system_text("poll"));
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return std::unexpected(system_text("getsockopt"));
  }
  if (error != 0) return std::unexpected("connect: " + std::string(std::strerror(error)));
  return {};
}

std::expected<void, std::string> set_time_outs(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(system_text("fcntl"));
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kSocketTimeout);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(micros.count() / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(micros.count() % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(system_text("setsockopt"));
  }
  return {};
}

std::expected<void, std::string> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return std::unexpected(system_text("send"));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::string, std::string> receive_status(int fd) {
  const auto deadline = Clock::now() + kExchangeLimit;
  std::string buffer;
  char chunk[kReceiveChunk];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected("receive: timed out");
      return std::unexpected(system_text("receive"));
    }
    if (got == 0) return std::unexpected("the server closed the connection");
    buffer.append(chunk, static_cast<std::size_t>(got));
    if (auto text = parse_status_frame(buffer)) return std::move(*text);
    if (buffer.size() > kMaxStatusBytes) return std::unexpected("the response is too large");
    if (Clock::now() > deadline) return std::unexpected("the response took too long");
  }
}

}  // namespace

std::expected<ServerStatus, CoreError> ping_server(std::string_view address) {
  const ServerAddress target = split_address(address);
  // The look-up takes a C string: a NUL would make it ask for another name.
  if (target.host.find('\0') != std::string::npos)
    return std::unexpected(CoreError::network("look-up: NUL in the host"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList found;
  const std::string port = std::to_string(target.port);
  if (const int failed = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found.first);
      failed != 0) {
    return std::unexpected(CoreError::network("look-up: " + std::string(gai_strerror(failed))));
  }
  if (found.first == nullptr) return std::unexpected(CoreError::network("look-up: no address"));
  const addrinfo& first = *found.first;

  // Closed on every path once opened.
  const base::UniqueFd connection(::socket(
      first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol));
  if (!connection) return std::unexpected(CoreError::network(system_text("socket")));
  const int fd = connection.get();
  if (auto connected = connect_within(fd, first); !connected) {
    return std::unexpected(CoreError::network(connected.error()));
  }
  if (auto set = set_time_outs(fd); !set) return std::unexpected(CoreError::network(set.error()));
  if (auto sent = send_all(fd, handshake_packet(target.host, target.port)); !sent) {
    return std::unexpected(CoreError::network(sent.error()));
  }
  if (auto sent = send_all(fd, status_request()); !sent)
    return std::unexpected(CoreError::network(sent.error()));
  auto text = receive_status(fd);
  if (!text) return std::unexpected(CoreError::network(text.error()));
  auto status = parse_status_json(*text);
  if (!status)
    return std::unexpected(CoreError::network("unreadable status: " + status.error().text()));
  return std::move(*status);
}

}  // namespace mh::online
