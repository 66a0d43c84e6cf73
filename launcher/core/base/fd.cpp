/*
 * Linux side of the descriptor helpers: every call wraps one or a few system calls and reports a
 * failure as the errno of that call in the generic category. Reads and writes loop over EINTR and
 * short transfers until the whole request is done or the end is met. Opening beneath a folder
 * tries openat2 first and falls back to a walk one component at a time. The one shared state is a
 * process-wide flag, set once openat2 is found missing or blocked, after which every open beneath
 * takes the walk directly.
 */
#include "base/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace mh::base {

// The old descriptor is closed before the new one is taken, and any error of that close is
// dropped; reset() with no argument leaves the owner empty.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> UniqueFd::close() {
  // An empty owner closes successfully, so close() may be called twice.
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  // EINTR counts as success: the descriptor is already gone, so there is nothing left to report or
  // retry.
  if (rc != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

// Reads errno as it stands, so it must be taken right after the failing call, before anything else
// can overwrite it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The `socket` flag flips at most once per call; the ENOTSOCK round consumes no bytes, so a pipe
// or file loses nothing and every later round uses write().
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
    // `n` is what the call accepted: a write taking 100 of 300 bytes leaves 200 for the next
    // round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Bytes read before an error stay in `into`; only the count returned as a whole is guaranteed.
std::expected<void, std::error_code> read_exact(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, into, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A read of zero means end of file; ending early is reported as ENODATA.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::no_message_available));
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads in 64 KiB pieces. The limit is checked before each append, so the result never exceeds it:
// with a limit of 100000 the second full piece (131072 bytes in all) fails with EFBIG, a file of
// exactly 100000 bytes succeeds, and a limit of 0 accepts only an empty file.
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

namespace {

// Builds the refusal of an open from a bare error constant.
std::expected<UniqueFd, std::error_code> refused(std::errc code) {
  return std::unexpected(std::make_error_code(code));
}

// Whether the kernel has openat2; learnt from the first call.
std::atomic<bool> g_no_openat2{false};

}  // namespace

std::expected<UniqueFd, std::error_code> open_beneath(int folder,
                                                      const std::filesystem::path& relative,
                                                      int flags, unsigned mode) {
  // An empty or absolute path is refused with EXDEV before any system call.
  if (relative.empty() || relative.is_absolute()) return refused(std::errc::cross_device_link);
  // ".." is refused even where it would stay below, so both ways answer alike.
  for (const auto& component : relative) {
    if (component == "..") return refused(std::errc::cross_device_link);
  }
  // Relaxed order is enough: the flag only chooses between two paths that both refuse the same
  // things, and a race merely tries openat2 once more.
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    // O_NOFOLLOW refuses a link in the last place, while RESOLVE_NO_SYMLINKS covers every
    // component on the way; both fail with ELOOP.
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // openat2 refuses a mode without a create.
    if ((flags & O_CREAT) != 0) how.mode = mode;
    for (;;) {
      // The structure's size is passed so the kernel knows which layout it was given.
      const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      // openat2 answers EAGAIN when a concurrent rename or mount may have disturbed a
      // RESOLVE_BENEATH lookup, so the call is simply repeated.
      if (errno == EINTR || errno == EAGAIN) continue;
      // ENOSYS: an older kernel; EPERM: a filter that blocks the call.
      if (errno != ENOSYS && errno != EPERM) return std::unexpected(last_error());
      // Any other error, such as ENOENT or ELOOP, returned above without falling back; only ENOSYS
      // and EPERM mark openat2 as absent for the rest of the process.
      g_no_openat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return open_beneath_by_walk(folder, relative, flags, mode);
}

// Each folder on the way is opened with O_NOFOLLOW relative to the one before, so no link and no
// ".." can lead out of `folder`.
std::expected<UniqueFd, std::error_code> open_beneath_by_walk(int folder,
                                                              const std::filesystem::path& relative,
                                                              int flags, unsigned mode) {
  if (relative.empty() || relative.is_absolute()) return refused(std::errc::cross_device_link);
  std::vector<std::string> names;
  for (const auto& component : relative) {
    const std::string& name = component.native();
    // Empty and "." components are skipped, so "a/./b" and "a//b" both walk ["a", "b"].
    if (name.empty() || name == ".") continue;
    if (name == "..") return refused(std::errc::cross_device_link);
    names.push_back(name);
  }
  // A path made of "." alone names the folder itself, not a file below it, and fails with EISDIR.
  if (names.empty()) return refused(std::errc::is_a_directory);
  // A duplicate of `folder` is walked, so replacing `here` step by step never closes the caller's
  // descriptor.
  UniqueFd here(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!here) return std::unexpected(last_error());
  // Every name but the last must be a real folder; the last is opened with the caller's flags.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // O_NOFOLLOW fails with ELOOP on a link, so each step stays a real folder.
    UniqueFd next(
        ::openat(here.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const std::error_code error = last_error();
      // A link here fails as "not a folder"; call it what it is, as openat2 does.
      struct stat info {};
      if (error == std::errc::not_a_directory &&
          ::fstatat(here.get(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return refused(std::errc::too_many_symbolic_link_levels);
      }
      return std::unexpected(error);
    }
    // Move-assigning closes the folder of the previous step, so only one step's descriptor is held
    // at a time.
    here = std::move(next);
  }
  UniqueFd last(
      ::openat(here.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode_t{mode}));
  if (!last) return std::unexpected(last_error());
  return last;
}

std::expected<UniqueFd, std::error_code> open_directory(const std::filesystem::path& path) {
  // Follows links as open(2) does, and fails with ENOTDIR when the path is not a folder.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<void, std::error_code> sync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_beneath(int folder, const std::filesystem::path& from,
                                                    const std::filesystem::path& to, bool durable) {
  // Both names are taken relative to the same folder; renameat replaces `to` in one step and acts
  // on a link at either name rather than on what it points to.
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  if (!durable) return {};
  // The rename is durable only once the folder's entry is on disk too; some
  // file systems cannot flush a folder (EINVAL) and need not.
  if (::fsync(folder) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_beneath(int folder, const std::filesystem::path& name) {
  // Flags of 0 make unlinkat refuse a folder; a link is removed itself.
  if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

// Only the whole seconds of the modification time are kept; nanoseconds are dropped.
FileInfo info_from(const struct stat& info) {
  return {kind_of(info.st_mode),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_nlink)};
}

}  // namespace

std::expected<FileInfo, std::error_code> info_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  return info_from(info);
}

std::expected<FileInfo, std::error_code> info_beneath(int folder,
                                                      const std::filesystem::path& name) {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW reports a link as itself, so a link there reads as FileKind::link.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(last_error());
  }
  return info_from(info);
}

std::expected<FileInfo, std::error_code> info_at(const std::filesystem::path& path, bool follow) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    return std::unexpected(last_error());
  }
  return info_from(info);
}

std::expected<UniqueFd, std::error_code> open_path(const std::filesystem::path& path, int flags) {
  // The mode 0666, less the umask, applies only when `flags` include O_CREAT.
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<UniqueFd, std::error_code> duplicate(int fd) {
  // The copy gets the lowest free descriptor and close-on-exec, whatever `fd` had.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(last_error());
  return copy;
}

std::expected<void, std::error_code> make_folder_beneath(int folder,
                                                         const std::filesystem::path& name) {
  // The new folder gets 0755 less the umask; one already there is EEXIST.
  if (::mkdirat(folder, name.c_str(), 0755) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_folder_beneath(int folder,
                                                           const std::filesystem::path& name) {
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<FolderEntry>, std::error_code> list_folder(int folder) {
  // The listing reads through a descriptor of its own, so `folder` stays open
  // and its position untouched.
  const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return std::unexpected(last_error());
  // On success the DIR stream owns listing_fd and closedir releases it; only when fdopendir fails
  // is it closed by hand.
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    // The error is captured before close() can overwrite errno.
    const std::error_code error = last_error();
    ::close(listing_fd);
    return std::unexpected(error);
  }
  std::vector<FolderEntry> entries;
  // readdir returns null both at the end and on failure; errno, zeroed here, is what tells them
  // apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::other;
    switch (entry->d_type) {
      case DT_REG:
        kind = FileKind::regular;
        break;
      case DT_DIR:
        kind = FileKind::folder;
        break;
      case DT_LNK:
        kind = FileKind::link;
        break;
      // DT_UNKNOWN comes from file systems that do not fill in the type; a stat of the entry fills
      // it in, and if that fails (say the entry has just been removed) the kind stays other.
      case DT_UNKNOWN: {
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kind_of(info.st_mode);
        }
        break;
      }
      // Devices, pipes and sockets are all reported as other.
      default:
        break;
    }
    entries.push_back({std::string(name), kind});
  }
  // An errno still at zero means the null from readdir was the end of the listing.
  const std::error_code error = errno != 0 ? last_error() : std::error_code();
  ::closedir(listing);
  if (error) return std::unexpected(error);
  return entries;
}

// pread leaves the file position alone; the loop stops early only at end of file. With a 10-byte
// file, offset 8 and size 5, it reads 2 bytes, the next pread returns 0, and 2 is returned.
std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size,
                                                    std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, std::error_code> write_all_at(int fd, std::string_view bytes,
                                                  std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // The offset moves with each accepted piece, so a short write resumes exactly where it
    // stopped.
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// flock belongs to the open file, so a duplicate of `fd` shares the lock; only EWOULDBLOCK,
// another holder, yields false.
std::expected<bool, std::error_code> try_lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_error());
  }
  return true;
}

std::expected<void, std::error_code> resize(int fd, std::uint64_t size) {
  // Growing the file fills the new part with zeros.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> set_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return {};
}

std::filesystem::path utf8_path(std::string_view utf8) {
  // Linux paths are plain bytes, so the UTF-8 text is kept as it is.
  return std::filesystem::path(utf8);
}

std::string utf8_text(const std::filesystem::path& path) {
  // The native string is already the bytes of the name, returned unchanged.
  return path.native();
}

}  // namespace mh::base
