#pragma once

// Conditions for the cases a system cannot hold. Windows keeps no named pipes
// in the file system (they live under \\.\pipe\), nor device nodes, so no test
// can put one where a file belongs there.
// Under Wine CreateSymbolicLinkW creates nothing, so cases that plant a link
// cannot run there.
// Windows' names are UTF-16 text and compared without case, so cases that need
// two names differing in case only, or a name that is not text, cannot run there;
// nor can a name holding a character Windows refuses (`"`, `:`, control characters).
// A Windows file system holds no file named like a device (con.txt, nul).
// On Windows the token is sealed by the per-user data protection, with no key
// file beside the account.
// Windows keeps no POSIX permission bits (a private file is one by its access
// list), and has no fork, signals, resource limits or mounts (of a small
// file system, to fill it).
// Windows reports memory through GlobalMemoryStatusEx and a process's through
// its handle: it has no process file system a test can stand in for.
// Windows takes a `..` in a path away with the name before it, by the text
// alone, so a `..` after a folder that does not exist names an existing one;
// elsewhere the missing folder makes the path missing.
// On Windows the opener is the shell's ShellExecuteExW, which no program on a
// PATH stands in for (its own test registers a file type for the echo child).
// On Windows an update is the release's installer, handed over in quiet mode
// while the launcher ends; the launcher never replaces its own executable.
// On Windows the graphics-card preference is a value in the user's registry,
// not a file in the data folder that a test can make unwritable.
#ifdef _WIN32
#define MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES 0
#define MH_TEST_HAS_FIFOS 0
#define MH_TEST_CAN_PLANT_LINKS 0
#define MH_TEST_NAMES_TAKE_ANY_CHARACTER 0
#define MH_TEST_HAS_POSIX_MODES 0
#define MH_TEST_HAS_POSIX_PROCESSES 0
#define MH_TEST_TOKEN_KEY_IS_A_FILE 0
#define MH_TEST_HOLDS_WINDOWS_DEVICE_NAMES 0
#define MH_TEST_GPU_PREFERENCE_IS_A_FILE 0
#define MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE 0
#define MH_TEST_HAS_PROC_FILES 0
#define MH_TEST_OPENER_IS_A_PROGRAM 0
#define MH_TEST_DOT_DOT_IS_LOOKED_UP 0
#else
#define MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES 1
#define MH_TEST_HAS_FIFOS 1
#define MH_TEST_CAN_PLANT_LINKS 1
#define MH_TEST_NAMES_TAKE_ANY_CHARACTER 1
#define MH_TEST_HAS_POSIX_MODES 1
#define MH_TEST_HAS_POSIX_PROCESSES 1
#define MH_TEST_TOKEN_KEY_IS_A_FILE 1
#define MH_TEST_HOLDS_WINDOWS_DEVICE_NAMES 1
#define MH_TEST_GPU_PREFERENCE_IS_A_FILE 1
#define MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE 1
#define MH_TEST_HAS_PROC_FILES 1
#define MH_TEST_OPENER_IS_A_PROGRAM 1
#define MH_TEST_DOT_DOT_IS_LOOKED_UP 1
#endif
#define MH_SKIP_UNLESS(condition) \
  if (!(condition)) GTEST_SKIP() << #condition " does not hold on this system"
// A fresh folder per test, removed afterwards, and helpers for the files in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mh::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Which file a name stands for (its device and inode, its volume and file index
// on Windows); none when it cannot be opened.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// Sets a file's access and modification times to `seconds` and `nanoseconds`
// past 1970.
bool set_file_times(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0);
// A file's modification time in whole seconds past 1970 (-1 when it cannot be read).
std::int64_t mtime_seconds(const std::filesystem::path& path);

// Changes the current folder for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& folder);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// The crash report's fixed text around its message, as the player receives it.
inline const std::string kCrashReportHead = "Morven Hald Launcher başlatılamadı.\n\n";
inline const std::string kCrashReportTail =
    "\n\n             Bu dosyayı sunucu yöneticisine iletin.\n";

}  // namespace mh::testing
