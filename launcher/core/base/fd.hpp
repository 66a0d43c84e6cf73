#pragma once
// The one owner of a file descriptor, and whole reads and writes on one. On
// Windows a descriptor is the C runtime's, over a handle of the system's
// (fd_win32.cpp); the open flags are the runtime's, with the POSIX ones it
// lacks defined below.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
// Folders only; never follow a reparse point (open_beneath always adds it);
// handles are never inherited anyway; files never block. Bits the C runtime
// leaves unused.
#define O_DIRECTORY 0x00200000
#define O_NOFOLLOW 0x00100000
#define O_CLOEXEC _O_NOINHERIT
#define O_NONBLOCK 0
#endif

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
// A file it creates gets `mode` less the umask (the folder's ACL on Windows).
std::expected<UniqueFd, std::error_code> open_beneath(int folder,
                                                      const std::filesystem::path& relative,
                                                      int flags, unsigned mode = 0666);

// On Windows the folder's descriptor holds a handle to it; each component is
// opened relative to the one before it (NtCreateFile with a root handle), as
// the reparse point itself, and refused with ELOOP when it is one. Names the
// system would read as a stream or a device are refused with EINVAL. Every
// open shares reading, writing and deleting, so a file held open can still be
// renamed over, as on Linux; the creation mode is left to the folder's ACL.

// The walk alone, the fallback of open_beneath.
std::expected<UniqueFd, std::error_code> open_beneath_by_walk(int folder,
                                                              const std::filesystem::path& relative,
                                                              int flags, unsigned mode = 0666);

// Opens the folder at `path` (a path of the launcher's own, so links in it are
// followed as by open(2)) for use as the `folder` of the calls here.
std::expected<UniqueFd, std::error_code> open_directory(const std::filesystem::path& path);

// Flushes the file's data and metadata to the disk (fsync, FlushFileBuffers).
std::expected<void, std::error_code> sync(int fd);

// Renames `from` to `to`, both names directly below `folder`, replacing what is
// at `to` in one step (a reader never finds the name missing) and never
// following a link at either name; durable when it returns (the folder's entry
// flushed: fsync of the folder, or the Windows rename's write-through). Whoever
// holds the old file open keeps reading the old content. On Windows a holder
// that did not share deleting makes it fail (EBUSY), the old file left intact.
// With `durable` unset nothing is flushed: the caller makes the file system
// durable later as a whole (the download engine's files).
std::expected<void, std::error_code> rename_beneath(int folder, const std::filesystem::path& from,
                                                    const std::filesystem::path& to,
                                                    bool durable = true);

// Removes the file (not a folder) named `name` directly below `folder`, never
// following a link there: Linux removes the link itself; Windows refuses a
// reparse point (ELOOP).
std::expected<void, std::error_code> remove_beneath(int folder, const std::filesystem::path& name);

// What a name stands for, as the calls below report it (a link is never followed).
enum class FileKind : std::uint8_t { regular, folder, link, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  // The last modification, whole seconds since 1970-01-01 UTC.
  std::int64_t modified_secs = 0;
  // The file's identity on its volume (device and inode, volume serial and file id).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 1;
};

// The file `fd` is open on.
std::expected<FileInfo, std::error_code> info_of(int fd);

// The entry `name` (one component) directly below `folder`, a link as itself.
std::expected<FileInfo, std::error_code> info_beneath(int folder,
                                                      const std::filesystem::path& name);

// The entry at `path` (a path of the launcher's own), a link in the last place as
// itself unless `follow` is set.
std::expected<FileInfo, std::error_code> info_at(const std::filesystem::path& path, bool follow);

// Opens `path` (a path of the launcher's own) with open flags; O_CLOEXEC is
// always added, O_NOFOLLOW refuses a link in the last place.
std::expected<UniqueFd, std::error_code> open_path(const std::filesystem::path& path, int flags);

// A second descriptor on the same open file or folder.
std::expected<UniqueFd, std::error_code> duplicate(int fd);

// Creates the folder `name` directly below `folder`; one already there is EEXIST.
std::expected<void, std::error_code> make_folder_beneath(int folder,
                                                         const std::filesystem::path& name);

// Removes the empty folder `name` directly below `folder`, never following a link.
std::expected<void, std::error_code> remove_folder_beneath(int folder,
                                                           const std::filesystem::path& name);

// The names in `folder` ("." and ".." left out), each with its kind as the
// listing gives it (a link as a link).
struct FolderEntry {
  std::string name;  // UTF-8
  FileKind kind = FileKind::other;
};
std::expected<std::vector<FolderEntry>, std::error_code> list_folder(int folder);

// Reads up to `size` bytes at `offset` without moving a shared position;
// fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size,
                                                    std::uint64_t offset);

// Writes all of `bytes` at `offset`.
std::expected<void, std::error_code> write_all_at(int fd, std::string_view bytes,
                                                  std::uint64_t offset);

// Takes the advisory lock of the whole file for this descriptor without waiting
// (flock, LockFileEx); false when another descriptor holds it. The system drops
// the lock with the descriptor, and with its process.
std::expected<bool, std::error_code> try_lock_exclusive(int fd);

// Cuts or extends the file to `size` bytes.
std::expected<void, std::error_code> resize(int fd, std::uint64_t size);

// Sets the permission bits (fchmod). Windows has no such bits: the file keeps
// the access its folder's ACL gives, and this does nothing.
std::expected<void, std::error_code> set_mode(int fd, unsigned mode);

// The UTF-8 text as a path, whatever the platform's own encoding of names.
std::filesystem::path utf8_path(std::string_view utf8);

// The path as UTF-8 text: Linux's bytes as they are, Windows' UTF-16 converted
// with an unpaired surrogate as U+FFFD.
std::string utf8_text(const std::filesystem::path& path);

}  // namespace mh::base
