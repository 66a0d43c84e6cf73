#include "online/presence_transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mh::online {
namespace {

timeval as_timeval(std::chrono::milliseconds time) {
  timeval out{};
  out.tv_sec = static_cast<time_t>(time.count() / 1000);
  out.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  return out;
}

}  // namespace

std::optional<base::UniqueFd> connect_presence_endpoint(const std::string& name,
                                                        std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  // Set before the connect: the send time-out also bounds a connect that waits
  // for room in a busy listener's queue.
  const timeval limit = as_timeval(timeout);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::nullopt;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return fd;
}

std::expected<void, std::error_code> write_stream(int fd, std::string_view bytes,
                                                  std::chrono::milliseconds /*timeout*/) {
  // Bounded by the send time-out set when the socket was connected.
  return base::write_all(fd, bytes);
}

Readiness wait_readable(int fd, std::chrono::milliseconds within) {
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(within.count()));
  if (ready < 0 && errno != EINTR) return Readiness::Failed;
  return ready > 0 ? Readiness::Readable : Readiness::NotYet;
}

std::optional<std::size_t> read_available(int fd, char* into, std::size_t size) {
  const ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  if (n < 0) return 0;  // a reset ends the stream as a close does
  return static_cast<std::size_t>(n);
}

}  // namespace mh::online
