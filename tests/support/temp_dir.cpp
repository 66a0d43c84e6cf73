/*
 * Makes and removes the per-test temporary folders, and carries the helpers declared beside them.
 * These write and read whole files, report a file's identity, set and read its times, and change
 * the working folder for a scope. POSIX systems use mkdtemp, stat and utimensat. Windows builds a
 * unique name itself and converts FILETIME ticks to and from seconds past 1970. TempDir removes
 * its whole tree when destroyed, and ScopedCwd restores the folder it saved; both ignore errors at
 * that point.
 */
#include "temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mh::testing {

namespace {

#ifdef _WIN32
// Windows has no mkdtemp nor setenv: a fresh name created exclusively, and the
// runtime's own environment calls.
std::filesystem::path make_unique_folder() {
  // The counter is shared across calls, so two folders made in the same clock tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path candidate =
        base / ("mh-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    // create_directory gives false when the name already exists, so an existing folder is never
    // reused. After 100 taken names it throws.
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("no unique temporary folder");
}
int setenv(const char* name, const char* value, int) {
  return ::_putenv_s(name, value);
}
int unsetenv(const char* name) {
  return ::_putenv_s(name, "");
}
#else
std::filesystem::path make_unique_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mh-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the pattern then holds the created folder's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
#endif

}  // namespace

TempDir::TempDir() : path_(make_unique_folder()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing; whatever cannot be removed stays.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Parent folders are made first, so one call can place a file deep in a new tree; a failed write
  // itself is not reported.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  // A file that cannot be opened yields "".
  buffer << in.rdbuf();
  return buffer.str();
}

#ifdef _WIN32
namespace {

// FILETIME counts 100 ns steps from 1601.
constexpr std::int64_t kFileTimeAt1970 = 116444736000000000;

HANDLE open_for_attributes(const std::filesystem::path& path, DWORD access) {
  // Backup semantics let folders be opened as well. Sharing every mode keeps handles that others
  // hold from blocking the open.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  HANDLE file = open_for_attributes(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!got) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool set_file_times(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  HANDLE file = open_for_attributes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  // For example, 1 second and 550 ns add 10,000,000 + 5 ticks to the 1970 offset; any part below
  // 100 ns is dropped.
  const std::int64_t ticks = kFileTimeAt1970 + seconds * 10'000'000 + nanoseconds / 100;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The creation time (nullptr) stays, and the access and write times get the same value.
  const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  CloseHandle(file);
  return set;
}

std::int64_t mtime_seconds(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) return -1;
  const std::int64_t ticks = (std::int64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                             data.ftLastWriteTime.dwLowDateTime;
  const std::int64_t since = ticks - kFileTimeAt1970;
  // Times before 1970 round down, as POSIX seconds do. One tick before 1970 gives -((1 +
  // 9,999,999) / 10,000,000) = -1, not 0.
  return since >= 0 ? since / 10'000'000 : -((-since + 9'999'999) / 10'000'000);
}
#else
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool set_file_times(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  // Both access and modification times are set, and flag 0 follows a symbolic link to its target.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::int64_t mtime_seconds(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec;
}
#endif

// The old folder is saved in the initializer, before the change; if the change throws, nothing is
// restored.
ScopedCwd::ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(old_, ignored);
}

}  // namespace mh::testing
