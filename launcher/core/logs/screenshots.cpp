#include "logs/screenshots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "store/store.hpp"

namespace mh::logs {
namespace {

struct Found {
  Screenshot shot;
  std::string raw_name;  // orders names that read the same once made text
};

std::uint64_t unix_secs_of(const struct timespec& time) {
  using namespace std::chrono;
  return unix_secs_at(system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec))));
}

// Closes the listing when dropped.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool is_screenshot_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 3 || !is_valid_utf8(extension)) return false;
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower == "png" || lower == "jpg";
}

std::filesystem::path screenshots_folder(const std::filesystem::path& game_root) {
  return game_root / "game" / "screenshots";
}

std::vector<Screenshot> list_screenshots(const std::filesystem::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd.get()));
  if (!listing) return {};
  const int folder_fd = fd.release();  // the listing owns it now
  const std::string& folder_text = folder.native();

  std::vector<Found> found;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_screenshot_name(name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    std::string path = folder_text;
    if (!path.ends_with('/')) path += '/';
    path += name;
    found.push_back(
        {Screenshot{replace_ill_formed_utf8(name), replace_ill_formed_utf8(path),
                    static_cast<std::uint64_t>(info.st_size), unix_secs_of(info.st_mtim)},
         std::string(name)});
  }

  std::ranges::sort(found, [](const Found& a, const Found& b) {
    if (a.shot.modified != b.shot.modified) return a.shot.modified > b.shot.modified;
    if (a.shot.name != b.shot.name) return a.shot.name < b.shot.name;
    return a.raw_name < b.raw_name;
  });
  std::vector<Screenshot> shots;
  shots.reserve(found.size());
  for (Found& f : found) shots.push_back(std::move(f.shot));
  return shots;
}

}  // namespace mh::logs
