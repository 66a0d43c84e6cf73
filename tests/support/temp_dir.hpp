#pragma once
// A fresh folder per test, removed afterwards, and helpers for the files in it.

#include <filesystem>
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
