#pragma once
// The one owner of a file descriptor, and whole reads and writes on one.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace mh::base {

// Owns one descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now, reporting the close's own error (a late write error shows here).
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// The errno of the last failed call as an error code.
std::error_code last_error();

// Writes all of `bytes`, retrying short writes and EINTR. On a socket whose peer
// has gone it fails with EPIPE instead of raising SIGPIPE.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Reads exactly `size` bytes; an end of file before that is an error (ENODATA).
std::expected<void, std::error_code> read_exact(int fd, char* into, std::size_t size);

// Reads until end of file; more than `limit` bytes is an error (EFBIG).
std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit);

}  // namespace mh::base
