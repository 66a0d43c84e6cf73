#include "base/fd.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mh::base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> UniqueFd::close() {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  // send() first, for its MSG_NOSIGNAL; anything but a socket answers ENOTSOCK once.
  bool socket = true;
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (socket && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> read_exact(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, into, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::no_message_available));
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace mh::base
