#pragma once
// The one owner of a file descriptor, and whole reads and writes on one.

#include <cstddef>
#include <expected>
#include <filesystem>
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

// Opens `relative` below the folder `folder` without following any link on the
// way and without leaving the folder ("..", an absolute path or a link is
// refused with ELOOP or EXDEV): openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or, where the kernel lacks it, a walk one component at a
// time with O_NOFOLLOW. `flags` are open flags for the last component;
// O_NOFOLLOW and O_CLOEXEC are always added.
std::expected<UniqueFd, std::error_code> open_beneath(int folder,
                                                      const std::filesystem::path& relative,
                                                      int flags);

// The walk alone, the fallback of open_beneath.
std::expected<UniqueFd, std::error_code> open_beneath_by_walk(int folder,
                                                              const std::filesystem::path& relative,
                                                              int flags);

}  // namespace mh::base
