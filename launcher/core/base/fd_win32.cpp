// Descriptors on Windows: the C runtime's descriptors over the system's
// handles, and opening beneath a folder one component at a time relative to
// the folder before it.

#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/safe_path.hpp"

// ntdll has it; the user-mode headers leave it out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK status,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING name,
                                               BOOLEAN restart);

namespace mh::base {
namespace {

std::error_code errc_error(std::errc code) {
  // Builds a generic-category error code from an errc value, matching what the Linux side reports.
  return std::make_error_code(code);
}

// kStoppedOnSymlinkError has no header name here; from_win32 lists it among the link errors that
// map to ELOOP.
constexpr DWORD kStoppedOnSymlinkError = 681;
// The rename, and the one with flags from Windows 10 1709 on.
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
// The Ex rename class is tried first; kFileRenameInformation is the fallback when the system
// refuses it.
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
// kReplaceIfExists and kPosixSemantics are the Flags of the Ex rename, set afresh on each attempt
// in rename_by_handle.
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosixSemantics = 0x2;

// The POSIX meaning of a Windows error, as the Linux side reports its errors.
std::error_code from_win32(DWORD code) {
  // Only the listed codes keep a specific POSIX meaning; every other Windows error becomes EIO, so
  // callers can only tell apart the errors named here.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return errc_error(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return errc_error(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
      return errc_error(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return errc_error(std::errc::device_or_resource_busy);
    case ERROR_DIRECTORY:
      return errc_error(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return errc_error(std::errc::directory_not_empty);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return errc_error(std::errc::invalid_argument);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return errc_error(std::errc::no_space_on_device);
    case ERROR_NOT_SAME_DEVICE:
      return errc_error(std::errc::cross_device_link);
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case kStoppedOnSymlinkError:
      // All three link-related failures become ELOOP, the error the Linux side gives for a link
      // met on the way.
      return errc_error(std::errc::too_many_symbolic_link_levels);
    case ERROR_INVALID_HANDLE:
      return errc_error(std::errc::bad_file_descriptor);
    default:
      return errc_error(std::errc::io_error);
  }
}

// NTSTATUS values compared directly by the rename retry and fallback and by from_status; they are
// matched by value because the status is read before any conversion.
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kReparsePointEncountered = static_cast<NTSTATUS>(0xC000050BL);
constexpr NTSTATUS kStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);

// These statuses get their POSIX meaning here directly; every other status goes through
// RtlNtStatusToDosError and from_win32, and so becomes EIO when that list does not name it.
std::error_code from_status(NTSTATUS status) {
  switch (status) {
    case kNotADirectory:
      return errc_error(std::errc::not_a_directory);
    case kFileIsADirectory:
      return errc_error(std::errc::is_a_directory);
    case kReparsePointEncountered:
    case kStoppedOnSymlink:
      return errc_error(std::errc::too_many_symbolic_link_levels);
    case kDeletePending:
      // A file marked for deletion counts as already gone.
      return errc_error(std::errc::no_such_file_or_directory);
    default:
      return from_win32(::RtlNtStatusToDosError(status));
  }
}

HANDLE handle_of(int fd) {
  // An invalid descriptor gives INVALID_HANDLE_VALUE, which open_beneath_by_walk checks for.
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A descriptor of the C runtime taking over `handle` (closed on failure).
std::expected<UniqueFd, std::error_code> adopt(HANDLE handle, int flags) {
  // Only the access-mode and append bits reach the runtime; _O_BINARY keeps it from translating
  // line ends.
  const int runtime_flags = _O_BINARY | (flags & (_O_APPEND | _O_RDONLY | _O_WRONLY | _O_RDWR));
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), runtime_flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    // Whatever the cause, the failure is reported as EMFILE; the handle is closed first, so on
    // failure the caller owns nothing.
    return std::unexpected(errc_error(std::errc::too_many_files_open));
  }
  return UniqueFd(fd);
}

// A failed attribute query counts as "not a reparse point", leaving the caller to accept the
// handle.
bool is_reparse_point(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the folder `root` lists `name` as a reparse point. The listing's
// name filter is taken from the first query of a handle alone, so each query
// has a fresh handle to the folder.
bool entry_is_reparse_point(HANDLE root, UNICODE_STRING& name) {
  // An empty name relative to `root` opens the folder itself, giving the fresh handle the name
  // filter needs.
  UNICODE_STRING itself{};
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &itself, 0, root, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE listing = nullptr;
  if (::NtCreateFile(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) < 0) {
    // Failing to open or to query counts as "not a reparse point", so the open that follows
    // reports the real error, such as a missing name.
    return false;
  }
  // Room for one directory entry with its name, since the query below asks for a single entry.
  alignas(8) unsigned char buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 520 * sizeof(wchar_t)];
  const NTSTATUS result =
      ::NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                             FileDirectoryInformation, TRUE, &name, TRUE);
  ::CloseHandle(listing);
  if (result < 0) return false;
  const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer);
  return (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct How {
  // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT gives a handle the runtime can read and
  // write synchronously; FILE_OPEN_REPARSE_POINT opens a reparse point itself rather than its
  // target.
  ACCESS_MASK access = SYNCHRONIZE;
  ULONG disposition = FILE_OPEN;
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
};

How translate(int flags) {
  How how;
  // O_RDONLY is 0, so both an explicit read-only open and no access bits at all fall to the
  // default.
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      how.access |= FILE_GENERIC_WRITE;
      break;
    case O_RDWR:
      how.access |= FILE_GENERIC_READ | FILE_GENERIC_WRITE;
      break;
    default:
      how.access |= FILE_GENERIC_READ;
      break;
  }
  // Dropping FILE_WRITE_DATA leaves FILE_APPEND_DATA from the generic write rights, so every write
  // lands at the end, as with O_APPEND.
  if ((flags & O_APPEND) != 0) how.access &= ~static_cast<ACCESS_MASK>(FILE_WRITE_DATA);
  const bool create = (flags & O_CREAT) != 0;
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_CREAT|O_EXCL maps to FILE_CREATE, O_CREAT|O_TRUNC to FILE_OVERWRITE_IF, O_CREAT to
  // FILE_OPEN_IF, O_TRUNC alone to FILE_OVERWRITE, and no flag keeps FILE_OPEN.
  if (create && (flags & O_EXCL) != 0) {
    how.disposition = FILE_CREATE;
  } else if (create) {
    how.disposition = truncate ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  } else if (truncate) {
    how.disposition = FILE_OVERWRITE;
  }
  // O_DIRECTORY demands a folder; a plain read leaves the kind open, so a folder can also be
  // opened for reading.
  if ((flags & O_DIRECTORY) != 0) {
    how.options |= FILE_DIRECTORY_FILE;
  } else if ((flags & (O_WRONLY | O_RDWR)) != 0 || create) {
    // Writing a folder fails as on Linux (EISDIR).
    how.options |= FILE_NON_DIRECTORY_FILE;
  }
  return how;
}

// Opens `name`, one component, relative to the folder `root`, the reparse
// point itself where there is one; refuses one with ELOOP unless it was just
// created.
std::expected<HANDLE, std::error_code> open_relative(HANDLE root, const std::wstring& name,
                                                     const How& how) {
  // UNICODE_STRING lengths are USHORT byte counts: a name of 32766 UTF-16 units (65532 bytes)
  // passes, one of 32767 (65534 bytes) is refused with ENAMETOOLONG.
  if (name.size() * sizeof(wchar_t) > USHRT_MAX - sizeof(wchar_t)) {
    return std::unexpected(errc_error(std::errc::filename_too_long));
  }
  UNICODE_STRING text{};
  // `text` borrows the buffer of `name`, which must outlive both calls below.
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  // OBJ_DONT_REPARSE stops the system at a reparse point where it honours it;
  // FILE_OPEN_REPARSE_POINT and the attribute check below hold where not.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE, root,
                             nullptr);
  // Wine opens what a link names even when asked for the reparse point, but
  // lists a link to a folder as one: the folder's entry is asked first, the
  // opened handle checked after (which alone holds against a swap on Windows).
  if (entry_is_reparse_point(root, text)) {
    // A name the folder lists as a reparse point is refused before any open is attempted.
    return std::unexpected(errc_error(std::errc::too_many_symbolic_link_levels));
  }
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  // FILE_ATTRIBUTE_NORMAL only matters when a file is created; sharing all three accesses lets
  // others keep reading, writing and renaming the file while it is held.
  const NTSTATUS result =
      ::NtCreateFile(&handle, how.access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, how.disposition,
                     how.options, nullptr, 0);
  if (result < 0) return std::unexpected(from_status(result));
  // A file this call just created cannot be a reparse point, so only an opened existing entry is
  // checked.
  if (status.Information != FILE_CREATED && is_reparse_point(handle)) {
    ::CloseHandle(handle);
    return std::unexpected(errc_error(std::errc::too_many_symbolic_link_levels));
  }
  // The caller owns the handle and must close it or pass it to adopt.
  return handle;
}

// The components of `relative` as UTF-16 names; ".." or a rooted path is
// refused with EXDEV, a name the system would read as a stream, a device or
// with its trailing dots dropped with EINVAL.
std::expected<std::vector<std::wstring>, std::error_code> components_of(
    const std::filesystem::path& relative) {
  // "C:x" has a root name and "\x" a root directory; both count as leaving the folder, as an
  // absolute path does on Linux.
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
    return std::unexpected(errc_error(std::errc::cross_device_link));
  }
  std::vector<std::wstring> names;
  for (const auto& component : relative) {
    const std::wstring& name = component.native();
    // Empty and "." components are skipped, as in the Linux walk.
    if (name.empty() || name == L".") continue;
    if (name == L"..") return std::unexpected(errc_error(std::errc::cross_device_link));
    // windows_refuses_name takes UTF-8, so each component is converted from UTF-16 before the
    // check.
    const std::u8string utf8 = component.u8string();
    if (windows_refuses_name(
            std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()))) {
      return std::unexpected(errc_error(std::errc::invalid_argument));
    }
    names.push_back(name);
  }
  // A path made of "." alone names the folder itself, giving EISDIR as on Linux.
  if (names.empty()) return std::unexpected(errc_error(std::errc::is_a_directory));
  return names;
}

}  // namespace

void UniqueFd::reset(int fd) {
  // _close also closes the system handle beneath the runtime descriptor.
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> UniqueFd::close() {
  if (fd_ < 0) return {};
  if (::_close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
  return {};
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  // A pipe whose reader has gone fails with EPIPE here; Windows raises no signal.
  while (!bytes.empty()) {
    // _write takes an unsigned count and returns an int, so at most 1 GiB goes per call: 3 GiB
    // takes three rounds.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Nothing in the Windows build calls this: its pipes are read by pipe_read_exact, sockets by recv.
std::expected<void, std::error_code> read_exact(int fd, char* into, std::size_t size) {
  while (size > 0) {
    // The same 1 GiB cap per _read as in write_all.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int n = ::_read(fd, into, chunk);
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::no_message_available));
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Same limit rule as on Linux: a piece that would take the total past `limit` fails with EFBIG
// before it is appended.
std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit) {
  std::string out;
  std::vector<char> buffer(1 << 16);
  while (true) {
    const int n = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n == 0) return out;
    if (n < 0) return std::unexpected(last_error());
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::expected<UniqueFd, std::error_code> open_beneath(int folder,
                                                      const std::filesystem::path& relative,
                                                      int flags, unsigned mode) {
  // No openat2 here, so every open beneath takes the walk.
  return open_beneath_by_walk(folder, relative, flags, mode);
}

std::expected<UniqueFd, std::error_code> open_beneath_by_walk(int folder,
                                                              const std::filesystem::path& relative,
                                                              int flags, unsigned /*mode*/) {
  // The names are checked in full before anything is opened.
  auto names = components_of(relative);
  if (!names) return std::unexpected(names.error());
  const HANDLE start = handle_of(folder);
  // A descriptor with no handle behind it is reported as EBADF.
  if (start == INVALID_HANDLE_VALUE)
    return std::unexpected(errc_error(std::errc::bad_file_descriptor));
  // Each step holds the folder before it open, so none of them can be swapped
  // for a reparse point behind the walk's back once passed.
  How step;
  // Intermediate folders get traverse, listing and attribute rights so the next step can be opened
  // and checked relative to them.
  step.access |= FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
  step.options |= FILE_DIRECTORY_FILE;
  // Every intermediate handle is kept until the last component is open, then all are closed
  // together.
  std::vector<HANDLE> held;
  auto close_held = [&held] {
    for (HANDLE handle : held) ::CloseHandle(handle);
  };
  HANDLE here = start;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    // `here` is the starting folder at first, so a single-name path goes straight to the last
    // component.
    auto next = open_relative(here, (*names)[i], step);
    if (!next) {
      close_held();
      return std::unexpected(next.error());
    }
    held.push_back(*next);
    here = *next;
  }
  How last = translate(flags);
  // FILE_READ_ATTRIBUTES lets open_relative read the opened entry's attributes to check it for a
  // reparse point, whatever the caller's flags grant.
  last.access |= FILE_READ_ATTRIBUTES;
  auto opened = open_relative(here, names->back(), last);
  // Closing the intermediate folders does not affect the opened handle, which keeps its own
  // reference to the file.
  close_held();
  if (!opened) return std::unexpected(opened.error());
  // The runtime descriptor takes over the handle; from here on the UniqueFd closes it.
  return adopt(*opened, flags);
}

std::expected<UniqueFd, std::error_code> open_directory(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; links in `path` are
  // followed.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(from_win32(::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO info{};
  // A path that opens but is not a folder is closed and refused with ENOTDIR, as O_DIRECTORY does
  // on Linux.
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return std::unexpected(errc_error(std::errc::not_a_directory));
  }
  return adopt(handle, O_RDONLY);
}

std::expected<void, std::error_code> sync(int fd) {
  // FlushFileBuffers needs write access to the handle.
  if (!::FlushFileBuffers(handle_of(fd))) return std::unexpected(from_win32(::GetLastError()));
  return {};
}

// Nothing to start on Windows; always succeeds.
std::expected<void, std::error_code> start_write_back(int /*fd*/) {
  return {};
}

namespace {

// Renames the open file by `info`, replacing the target. POSIX semantics
// replace a target others hold open (with deleting shared), as on Linux;
// systems and file systems without them take the plain rename, which a reader
// holding the target refuses. Such a refusal lasts as long as a read (of the
// target by another thread, a scanner or an indexer), so it is tried again for
// a bounded while before it counts.
NTSTATUS rename_by_handle(HANDLE source, FILE_RENAME_INFO& info, std::size_t size) {
  // With 40 attempts the waits are 1, 2, ... 25 ms and then 25 ms each: 325 + 14 × 25 = 675 ms at
  // most before a busy target counts as failure.
  constexpr int kAttempts = 40;
  NTSTATUS renamed = kSharingViolation;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) ::Sleep(static_cast<DWORD>(std::min(attempt, 25)));
    IO_STATUS_BLOCK status{};
    // Flags are set again on every attempt because the fallback below clears them.
    info.Flags = kReplaceIfExists | kPosixSemantics;
    renamed = ::NtSetInformationFile(source, &status, &info, static_cast<ULONG>(size),
                                     kFileRenameInformationEx);
    // These statuses mean the Ex class or POSIX semantics are not supported here; the plain rename
    // with ReplaceIfExists is tried in the same attempt.
    if (renamed == kInvalidParameter || renamed == kNotSupported || renamed == kInvalidInfoClass ||
        renamed == kNotImplemented) {
      info.Flags = 0;
      info.ReplaceIfExists = TRUE;
      renamed = ::NtSetInformationFile(source, &status, &info, static_cast<ULONG>(size),
                                       kFileRenameInformation);
    }
    // Success and every failure other than access denied or a sharing violation return at once;
    // only those two are waited out.
    if (renamed != kAccessDenied && renamed != kSharingViolation) return renamed;
  }
  return renamed;
}

}  // namespace

std::expected<void, std::error_code> rename_beneath(int folder, const std::filesystem::path& from,
                                                    const std::filesystem::path& to, bool durable) {
  // Both names must be one component each; a stream, device or rooted name is refused before
  // anything is opened.
  auto target = components_of(to);
  if (!target) return std::unexpected(target.error());
  if (target->size() != 1) return std::unexpected(errc_error(std::errc::invalid_argument));
  const HANDLE root = handle_of(folder);
  // The file itself, a reparse point not followed; writing access for the
  // flush that makes the rename durable, as MOVEFILE_WRITE_THROUGH does.
  auto source_names = components_of(from);
  if (!source_names) return std::unexpected(source_names.error());
  if (source_names->size() != 1) return std::unexpected(errc_error(std::errc::invalid_argument));
  How how;
  // DELETE is the right a rename needs; FILE_READ_ATTRIBUTES serves the reparse-point check in
  // open_relative.
  how.access |= DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA;
  how.options |= FILE_NON_DIRECTORY_FILE;
  // Opened through open_relative, so a reparse point at `from` is refused with ELOOP and never
  // renamed.
  auto source = open_relative(root, source_names->front(), how);
  if (!source) return std::unexpected(source.error());
  const std::wstring& name = target->front();
  // The name is counted in bytes and not terminated; the buffer holds the structure followed by
  // the name.
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(size);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // With RootDirectory set, the target name is taken relative to the same folder, so the file
  // stays in it.
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  const NTSTATUS renamed = rename_by_handle(*source, *info, size);
  std::expected<void, std::error_code> result;
  if (renamed < 0) {
    // A holder of the target that did not share deleting, or a folder at the name.
    result = std::unexpected(renamed == kAccessDenied || renamed == kSharingViolation
                                 ? errc_error(std::errc::device_or_resource_busy)
                                 : from_status(renamed));
  } else if (durable && !::FlushFileBuffers(*source)) {
    result = std::unexpected(from_win32(::GetLastError()));
  }
  ::CloseHandle(*source);
  return result;
}

std::expected<void, std::error_code> remove_beneath(int folder, const std::filesystem::path& name) {
  auto names = components_of(name);
  if (!names) return std::unexpected(names.error());
  if (names->size() != 1) return std::unexpected(errc_error(std::errc::invalid_argument));
  How how;
  how.access |= DELETE | FILE_READ_ATTRIBUTES;
  // FILE_NON_DIRECTORY_FILE makes a folder at `name` fail instead of being removed.
  how.options |= FILE_NON_DIRECTORY_FILE;
  // A reparse point is refused: Wine would open, and so delete, what it names.
  auto file = open_relative(handle_of(folder), names->front(), how);
  if (!file) return std::unexpected(file.error());
  FILE_DISPOSITION_INFO disposition{};
  // The entry is deleted once every handle to it is closed; ours closes just below, and others
  // that share deleting keep it until they close.
  disposition.DeleteFile = TRUE;
  std::expected<void, std::error_code> result;
  if (!::SetFileInformationByHandle(*file, FileDispositionInfo, &disposition, sizeof disposition)) {
    result = std::unexpected(from_win32(::GetLastError()));
  }
  ::CloseHandle(*file);
  return result;
}

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

// Ticks of 100 ns since 1601 become whole seconds since 1970: ticks of kEpochOffset + 10000000
// give 1. Division truncates toward zero.
std::int64_t unix_secs(FILETIME time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochOffset) / 10000000LL;
}

FileKind kind_of_attributes(DWORD attributes) {
  // A reparse point is checked first, so a link to a folder reports as a link, not a folder.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::other;
  return FileKind::regular;
}

std::expected<FileInfo, std::error_code> info_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(from_win32(::GetLastError()));
  }
  FileInfo out;
  // A pipe or console handle (not FILE_TYPE_DISK) is always other, whatever its attributes.
  out.kind = ::GetFileType(handle) == FILE_TYPE_DISK ? kind_of_attributes(info.dwFileAttributes)
                                                     : FileKind::other;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified_secs = unix_secs(info.ftLastWriteTime);
  // The 32-bit volume serial and the 64-bit file index stand in for device and inode.
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.links = info.nNumberOfLinks;
  return out;
}

// The one name of `name`, refused as components_of refuses it.
std::expected<std::wstring, std::error_code> single_name(const std::filesystem::path& name) {
  // Exactly one name is accepted; "a\b" fails with EINVAL, "." with EISDIR.
  auto names = components_of(name);
  if (!names) return std::unexpected(names.error());
  if (names->size() != 1) return std::unexpected(errc_error(std::errc::invalid_argument));
  return std::move(names->front());
}

// Whether the last component of `path` is a reparse point, as the folder's
// listing shows it (Wine opens what a link names even when asked not to).
bool listed_as_reparse_point(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  // The path itself is the search pattern; a missing entry or any failure counts as "not a reparse
  // point".
  const HANDLE search =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::expected<FileInfo, std::error_code> info_of(int fd) {
  return info_of_handle(handle_of(fd));
}

std::expected<FileInfo, std::error_code> info_beneath(int folder,
                                                      const std::filesystem::path& name) {
  auto leaf = single_name(name);
  if (!leaf) return std::unexpected(leaf.error());
  How how;
  how.access |= FILE_READ_ATTRIBUTES;
  auto opened = open_relative(handle_of(folder), *leaf, how);
  // open_relative's ELOOP means the entry is a reparse point; it is reported as a link with the
  // other fields left at their defaults (size 0, links 1).
  if (!opened && opened.error() == std::errc::too_many_symbolic_link_levels) {
    return FileInfo{.kind = FileKind::link};
  }
  if (!opened) return std::unexpected(opened.error());
  auto info = info_of_handle(*opened);
  ::CloseHandle(*opened);
  return info;
}

std::expected<FileInfo, std::error_code> info_at(const std::filesystem::path& path, bool follow) {
  // Without `follow` the listing is asked first, then the entry is opened as the reparse point
  // itself, so a link in the last place reads as a link.
  if (!follow && listed_as_reparse_point(path)) return FileInfo{.kind = FileKind::link};
  const HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(from_win32(::GetLastError()));
  auto info = info_of_handle(handle);
  ::CloseHandle(handle);
  return info;
}

std::expected<UniqueFd, std::error_code> open_path(const std::filesystem::path& path, int flags) {
  DWORD access = 0;
  // Access and disposition follow the same flag mapping as translate, in the Win32 CreateFileW
  // terms.
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  const bool create = (flags & O_CREAT) != 0;
  const bool truncate = (flags & O_TRUNC) != 0;
  DWORD disposition = OPEN_EXISTING;
  if (create && (flags & O_EXCL) != 0) {
    disposition = CREATE_NEW;
  } else if (create) {
    disposition = truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  const bool folder = (flags & O_DIRECTORY) != 0;
  const bool no_follow = (flags & O_NOFOLLOW) != 0;
  // O_NOFOLLOW refuses a reparse point before and after the open: ENOTDIR when a folder was asked
  // for, ELOOP otherwise.
  if (no_follow && listed_as_reparse_point(path)) {
    return std::unexpected(
        errc_error(folder ? std::errc::not_a_directory : std::errc::too_many_symbolic_link_levels));
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // A folder can only be opened with FILE_FLAG_BACKUP_SEMANTICS.
  if (folder) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  if (no_follow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(from_win32(::GetLastError()));
  if (no_follow && is_reparse_point(handle)) {
    ::CloseHandle(handle);
    return std::unexpected(
        errc_error(folder ? std::errc::not_a_directory : std::errc::too_many_symbolic_link_levels));
  }
  // With O_DIRECTORY, anything opened that is not a folder is closed and refused with ENOTDIR.
  if (folder) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::CloseHandle(handle);
      return std::unexpected(errc_error(std::errc::not_a_directory));
    }
  }
  return adopt(handle, flags);
}

std::expected<UniqueFd, std::error_code> duplicate(int fd) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(fd), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(from_win32(::GetLastError()));
  }
  // The runtime flags are set as read-only, while the handle keeps the original's access.
  return adopt(copy, O_RDONLY);
}

std::expected<void, std::error_code> make_folder_beneath(int folder,
                                                         const std::filesystem::path& name) {
  auto leaf = single_name(name);
  if (!leaf) return std::unexpected(leaf.error());
  How how;
  how.access |= FILE_LIST_DIRECTORY;
  // FILE_CREATE fails when the name already exists, so an existing folder is never reused.
  how.disposition = FILE_CREATE;
  how.options |= FILE_DIRECTORY_FILE;
  auto made = open_relative(handle_of(folder), *leaf, how);
  if (!made && made.error() == std::errc::too_many_symbolic_link_levels) {
    // An existing reparse point is refused by open_relative with ELOOP before the create is tried;
    // here it is reported as EEXIST.
    return std::unexpected(errc_error(std::errc::file_exists));  // as mkdirat over a link
  }
  if (!made) return std::unexpected(made.error());
  ::CloseHandle(*made);
  return {};
}

std::expected<void, std::error_code> remove_folder_beneath(int folder,
                                                           const std::filesystem::path& name) {
  auto leaf = single_name(name);
  if (!leaf) return std::unexpected(leaf.error());
  How how;
  how.access |= DELETE | FILE_READ_ATTRIBUTES;
  // FILE_DIRECTORY_FILE makes a file at `name` fail with ENOTDIR instead of being removed.
  how.options |= FILE_DIRECTORY_FILE;
  auto opened = open_relative(handle_of(folder), *leaf, how);
  if (!opened) return std::unexpected(opened.error());
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  std::expected<void, std::error_code> result;
  // Marking a folder that still has entries fails (ENOTEMPTY through from_win32); an empty one
  // goes once its last handle closes.
  if (!::SetFileInformationByHandle(*opened, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    result = std::unexpected(from_win32(::GetLastError()));
  }
  ::CloseHandle(*opened);
  return result;
}

std::expected<std::vector<FolderEntry>, std::error_code> list_folder(int folder) {
  // A handle of its own, so the listing starts afresh whatever `folder` read before.
  UNICODE_STRING itself{};
  OBJECT_ATTRIBUTES attributes{};
  // An empty name relative to `folder` opens the folder itself.
  InitializeObjectAttributes(&attributes, &itself, 0, handle_of(folder), nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE listing = nullptr;
  const NTSTATUS opened = ::NtCreateFile(
      &listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (opened < 0) return std::unexpected(from_status(opened));
  // The status that ends the listing; any other failure status is an error.
  constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
  std::vector<FolderEntry> entries;
  std::vector<unsigned char> buffer(1 << 16);
  std::expected<std::vector<FolderEntry>, std::error_code> result;
  // The first query passes restart TRUE so the scan begins at the folder's start; later ones
  // continue from where the last stopped.
  for (bool first = true;; first = false) {
    const NTSTATUS queried = ::NtQueryDirectoryFile(
        listing, nullptr, nullptr, nullptr, &status, buffer.data(),
        static_cast<ULONG>(buffer.size()), FileDirectoryInformation, FALSE, nullptr, first);
    // Reaching the end is not an error: the loop leaves with `result` still holding its default
    // value.
    if (queried == kNoMoreFiles) break;
    if (queried < 0) {
      result = std::unexpected(from_status(queried));
      break;
    }
    // Entries in the buffer are chained by NextEntryOffset, which is 0 on the last one of each
    // query.
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer.data() + at);
      // FileNameLength is in bytes and the name is not terminated, so it is halved into a count of
      // UTF-16 units.
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // The UTF-16 name is converted to UTF-8; the kind comes from the listed attributes, so a
        // reparse point shows as a link.
        const std::u8string utf8 = std::filesystem::path(name).u8string();
        entries.push_back({std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size()),
                           kind_of_attributes(entry->FileAttributes)});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  ::CloseHandle(listing);
  // A query that fails after some entries were read drops them all and returns the error alone.
  if (!result) return result;
  return entries;
}

std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size,
                                                    std::uint64_t offset) {
  const HANDLE handle = handle_of(fd);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const std::uint64_t here = offset + done;
    // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(here);
    at.OffsetHigh = static_cast<DWORD>(here >> 32);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, into + done, chunk, &got, &at)) {
      // ERROR_HANDLE_EOF ends the read; the bytes already read are returned, fewer than `size`.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(from_win32(::GetLastError()));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::expected<void, std::error_code> write_all_at(int fd, std::string_view bytes,
                                                  std::uint64_t offset) {
  const HANDLE handle = handle_of(fd);
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Each WriteFile call takes at most 1 GiB; the offset moves by what was written, so the next
    // round continues after it.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &wrote, &at)) {
      return std::unexpected(from_win32(::GetLastError()));
    }
    bytes.remove_prefix(wrote);
    offset += wrote;
  }
  return {};
}

std::expected<bool, std::error_code> try_lock_exclusive(int fd) {
  OVERLAPPED whole{};
  // Offset 0 with a length of MAXDWORD in both halves covers the whole file, however large it
  // grows.
  if (::LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
    return true;
  }
  // ERROR_LOCK_VIOLATION and ERROR_IO_PENDING both mean another holder, answered as false.
  if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) {
    return false;
  }
  return std::unexpected(from_win32(::GetLastError()));
}

std::expected<void, std::error_code> resize(int fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  // Setting the end of file cuts or extends the file; the position of the descriptor is left
  // alone.
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)) {
    return std::unexpected(from_win32(::GetLastError()));
  }
  return {};
}

std::expected<void, std::error_code> set_mode(int /*fd*/, unsigned /*mode*/) {
  return {};
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  // The first call with no buffer measures the UTF-8 size; the second fills the string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  // A failed measurement (size 0) yields an empty string.
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::filesystem::path utf8_path(std::string_view utf8) {
  // Viewing the bytes as char8_t makes the path convert from UTF-8, not from the active code page.
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace mh::base
